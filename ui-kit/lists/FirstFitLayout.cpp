/*
 * Arranges items in a row or a stack, whichever the width allows. heightForWidth() and
 * setGeometry() both decide through fitsInRow() and use the items' preferred heights, so the
 * height promised is the height used.
 */
#include "ui-kit/lists/FirstFitLayout.h"

#include <QWidget>

namespace prane {

FirstFitLayout::FirstFitLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
}

// The layout owns its items, and QLayout does not delete them. takeAt(0) returns null once the
// list is empty, which ends the loop.
FirstFitLayout::~FirstFitLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FirstFitLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FirstFitLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QLayoutItem*> FirstFitLayout::shownItems() const
{
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

// Items 100 and 60 wide with a spacing of 8 need 168: they fit at 168 and stack at 167. The max()
// keeps an empty layout from counting a negative gap.
int FirstFitLayout::rowWidth() const
{
    const QList<QLayoutItem*> items = shownItems();
    int width = 0;
    for (const QLayoutItem* item : items)
        width += item->sizeHint().width();
    return width + spacing() * std::max(0, int(items.size()) - 1);
}

bool FirstFitLayout::fitsInRow(int width) const { return rowWidth() <= width; }

QSize FirstFitLayout::sizeHint() const
{
    int height = 0;
    for (const QLayoutItem* item : shownItems())
        height = std::max(height, item->sizeHint().height());
    return { rowWidth(), height };
}

// As narrow as the widest single minimum, since items can stack; the height is then the one needed
// at that width.
QSize FirstFitLayout::minimumSize() const
{
    int width = 0;
    for (const QLayoutItem* item : shownItems())
        width = std::max(width, item->minimumSize().width());
    return { width, heightForWidth(width) };
}

int FirstFitLayout::heightForWidth(int width) const
{
    const QList<QLayoutItem*> items = shownItems();
    int height = 0;
    if (fitsInRow(width)) {
        for (const QLayoutItem* item : items)
            height = std::max(height, item->sizeHint().height());
        return height;
    }
    for (const QLayoutItem* item : items)
        height += item->sizeHint().height();
    return height + stackSpacing() * std::max(0, int(items.size()) - 1);
}

void FirstFitLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const bool row = fitsInRow(rect.width());
    int x = rect.x();
    int y = rect.y();
    for (QLayoutItem* item : shownItems()) {
        const QSize hint = item->sizeHint();
        // An item wider than the layout is cut to its width, which can only happen when stacked.
        const int width = std::min(hint.width(), rect.width());
        if (row) {
            // Centered vertically: an item 24 high in a row of 40 starts 8 down.
            item->setGeometry(QRect(x, rect.y() + (rect.height() - hint.height()) / 2, width, hint.height()));
            x += hint.width() + spacing();
        } else {
            item->setGeometry(QRect(rect.x(), y, width, hint.height()));
            y += hint.height() + stackSpacing();
        }
    }
}

}
