#include "ui-kit/widgets/PlainButton.h"

#include "ui-kit/style/FocusRing.h"

#include <QKeyEvent>
#include <QLayout>
#include <QPainter>

namespace prane {

bool clickOnEnter(QAbstractButton& button, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A held key clicks once.
    if (!event->isAutoRepeat() && button.isEnabled())
        button.click();
    event->accept();
    return true;
}

PlainButton::PlainButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // A button's default policy keeps it at its hint: a label that wraps (a long title) would widen
    // its row and the page with it, and could not take the lines it needs at a narrower width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PlainButton::makeChildrenTransparent()
{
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
    paintBackground(painter, QRectF(rect()));
}

void PlainButton::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void PlainButton::paintBackground(QPainter& painter, const QRectF& bounds)
{
    if (m_background)
        m_background(painter, bounds);
}

void PlainButton::setFocusRingOnAccent(double inset)
{
    FocusRing::setOnAccent(this);
    FocusRing::setOutline(this, QMarginsF(inset, inset, inset, inset), 14);
}
}
