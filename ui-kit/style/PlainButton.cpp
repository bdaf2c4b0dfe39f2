/*
 * Sizes the button from its layout and paints in two layers, the optional background first and the
 * focus ring over it. Without a layout the size hints are invalid and heightForWidth() gives -1.
 */
#include "ui-kit/style/PlainButton.h"

#include <QLayout>
#include <QPainter>

namespace prane {

PlainButton::PlainButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // With Tab focus alone, clicking an unfocused button doesn't bring up the ring.
    setFocusPolicy(Qt::TabFocus);
}

void PlainButton::makeChildrenTransparent()
{
    // The search is recursive but covers just the widgets present now; one added later would take
    // the clicks itself.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlainButton::setBackground(std::function<void(QPainter&, const QRectF&)> paint)
{
    m_background = std::move(paint);
    update();
}

QSize PlainButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

QSize PlainButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

bool PlainButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int PlainButton::heightForWidth(int width) const
{
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void PlainButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintChrome(painter, QRectF(rect()));
}

void PlainButton::paintChrome(QPainter& painter, const QRectF& bounds)
{
    paintBackground(painter, bounds);
    if (hasFocus() && focusPolicy() != Qt::NoFocus)
        paintFocusRing(painter, bounds);
}

void PlainButton::paintBackground(QPainter& painter, const QRectF& bounds)
{
    if (m_background)
        m_background(painter, bounds);
}

void PlainButton::paintFocusRing(QPainter& painter, const QRectF& bounds)
{
    // Pen and brush are set afresh because the background painter drew with the same QPainter.
    // Half of the 1.5 pen on a 2 pixel inset leaves 1.25 to the bounds.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bounds.adjusted(2, 2, -2, -2));
}
}
