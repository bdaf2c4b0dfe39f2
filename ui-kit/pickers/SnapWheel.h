#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace prane {

// A three-row column of labels that snaps to whole rows, with the selection band at its centre.
// It reports the centre row only when the user moves it (drag, wheel, keys, a tap on a row or an
// accessibility adjustment), never when the owner places it.
class SnapWheel : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;
    static constexpr int visibleRows = 3;

    explicit SnapWheel(const QStringList& labels, const QFont& font, QWidget* parent = nullptr);

    const QStringList& labels() const { return m_labels; }
    // The highlighted row; -1 for none, which shows the first row in the band.
    int selection() const { return m_selection; }
    // Places the wheel on a row without reporting it.
    void setSelection(int row);
    // The row that stands in the band now.
    int centreRow() const;
    // Whether the selected row is drawn in the accent ink and the others in the secondary ink; off,
    // every row takes the ink.
    void setHighlightSelection(bool highlight);
    // Increment or decrement by one row, clamped at both ends.
    void adjust(bool increment);
    // Moves to a row (clamped) and reports it, as the user's own choice.
    void choose(int row);
    // The accessibility value: the selected row's label, or empty outside the labels.
    QString accessibleValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void rowChosen(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int clamp(int row) const;

    QStringList m_labels;
    QFont m_font;
    int m_selection = -1;
    double m_offset = 0; // pixels scrolled: row r is centred at offset r * rowHeight
    // The pointer moved over the wheel since it last left: it was put there, not scrolled under it.
    bool m_pointerRests = false;
    bool m_dragging = false;
    bool m_dragMoved = false;
    double m_dragStartY = 0;
    double m_dragStartOffset = 0;
    int m_wheelRemainder = 0;
    bool m_highlight = true;
};

}
