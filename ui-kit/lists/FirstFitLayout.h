#pragma once

#include <QLayout>
#include <QList>

namespace prane {

// Shows its items side by side when their preferred widths fit, otherwise one above the other,
// leading-aligned. Hidden items are left out, gaps included.
class FirstFitLayout : public QLayout {
public:
    explicit FirstFitLayout(QWidget* parent = nullptr);
    ~FirstFitLayout() override;

    // The gap between stacked items; the layout's spacing until set.
    void setStackSpacing(int spacing) { m_stackSpacing = spacing; }
    int stackSpacing() const { return m_stackSpacing < 0 ? spacing() : m_stackSpacing; }

    // True when the items fit side by side in width.
    bool fitsInRow(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    // The items that take room: a hidden widget takes neither its width nor a gap.
    QList<QLayoutItem*> shownItems() const;
    int rowWidth() const;
    QList<QLayoutItem*> m_items;
    int m_stackSpacing = -1;
};

}
