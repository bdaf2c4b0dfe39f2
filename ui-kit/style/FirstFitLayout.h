#pragma once

#include <QLayout>
#include <QList>

namespace prane {

// Shows its items side by side when their preferred widths fit, otherwise one above the other,
// leading-aligned.
class FirstFitLayout : public QLayout {
public:
    explicit FirstFitLayout(QWidget* parent = nullptr);
    ~FirstFitLayout() override;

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
    int rowWidth() const;
    QList<QLayoutItem*> m_items;
};

}
