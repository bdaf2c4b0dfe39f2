#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <functional>
#include <vector>

class QAbstractItemModel;

namespace prane {

// A vertical list over a model whose rows are widgets, built only while they are in or near the
// viewport and dropped when they leave it, so a list of any length costs what is on screen. Rows
// not built yet count at the mean height of the rows measured so far. A model change updates the
// rows in place: rows around it keep their widgets, and the rows on screen stay where they stand.
//
// What belongs to a row rather than to its widget (its open disclosure sections, a text selected
// in one of its labels) is kept under the row's key (RowKeyRole) when the widget goes, whether it
// scrolls away or is built again for a changed value, and given to the next widget of that key.
// The row holding the keyboard focus is kept while it is off screen, and a row built again takes the
// focus back.
//
// On a page that scrolls as a whole (setScrollsItself(false)) the column has no scroll bar of its
// own: it asks for the height of all its rows and builds those the enclosing scroll area shows.
class LazyColumn : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Build = std::function<QWidget*(const QModelIndex&)>;

    explicit LazyColumn(QWidget* parent = nullptr);
    ~LazyColumn() override;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return m_model; }
    void setBuild(Build build) { m_build = std::move(build); }
    void setSpacing(int spacing);
    void setContentMargins(QMargins margins);

    // The widget of a row while it is built, else null.
    QWidget* rowWidget(int row) const;
    // The rows built now, in order.
    QList<int> builtRows() const;
    // Scrolls so that the row is on screen, building it.
    void scrollToRow(int row);
    // The full height of the rows as known now.
    int contentHeight() const;
    void setScrollsItself(bool scrolls);
    bool scrollsItself() const { return m_scrollsItself; }

    // On a page, the height of all the rows, as the height for the width and the hint: as a box
    // layout of the rows would ask for it.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Up and Down on the list itself go into its rows.
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        int height = -1; // measured at m_width, or -1 while estimated
        QPointer<QWidget> widget;
    };

    void reset();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void layoutRows();
    void scheduleLayout();
    void keepAnchor(qint64 y);
    int estimate() const;
    int heightOf(int row) const;
    void computeOffsets();
    int rowAt(int y) const;
    QWidget* build(int row);
    void measure(int row);
    void discard(int row);
    QString keyOf(int row) const;
    QVariant saveState(QWidget* widget) const;
    void restoreState(QWidget* widget, const QVariant& state) const;
    void chainFocus();
    void revealFocus(QWidget* focused);
    void restoreFocus();
    // Gives the focus to the nearest row on screen that takes it, from `row` on.
    void focusNear(int row);
    // The enclosing scroll area on a page that scrolls as a whole, followed as it scrolls, and the
    // widgets between it and the column, followed as they move.
    void followPage();
    // The part of the content the viewport shows now, as top and bottom.
    std::pair<qint64, qint64> shownSpan() const;

    QAbstractItemModel* m_model = nullptr;
    Build m_build;
    int m_spacing = 0;
    QMargins m_margins;
    std::vector<Slot> m_slots;
    std::vector<qint64> m_offsets; // top of each row, and the end after the last
    qint64 m_measuredSum = 0;
    qint64 m_measuredCount = 0;
    int m_width = -1;
    bool m_layingOut = false;
    bool m_layoutPending = false;
    bool m_orderPending = false;
    // The row at the top of the viewport and how far into it the viewport starts; -1 while at the top.
    int m_anchorRow = -1;
    qint64 m_anchorDelta = 0;
    QSet<QWidget*> m_stale;
    QHash<QString, QVariant> m_states;
    // The key of the row whose widget held the focus when a model change took it.
    QString m_focusKey;
    bool m_scrollsItself = true;
    Qt::ScrollBarPolicy m_ownPolicy = Qt::ScrollBarAsNeeded;
    Qt::FocusPolicy m_ownFocusPolicy = Qt::StrongFocus;
    QPointer<QAbstractScrollArea> m_page;
    QList<QPointer<QWidget>> m_between;
    QMetaObject::Connection m_pageScrolled;
    int m_hintedHeight = -1;
};

}
