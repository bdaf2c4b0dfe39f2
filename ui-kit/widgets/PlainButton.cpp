#include "ui-kit/widgets/PlainButton.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PraneText.h"

#include <QKeyEvent>
#include <QLayout>
#include <QPainter>

namespace prane {

namespace {

    // A push button for assistive technology. Qt names a button by its text, which a laid-out label
    // lacks: without a name of its own the button is read as the texts it shows, in their order.
    class PlainButtonAccessible : public ButtonAccessible {
    public:
        explicit PlainButtonAccessible(PlainButton* button)
            : ButtonAccessible(button)
        {
        }

        QAccessible::State state() const override
        {
            QAccessible::State state = ButtonAccessible::state();
            state.pressed = button()->isDown();
            if (button()->isCheckable()) {
                state.checkable = true;
                state.checked = button()->isChecked();
            }
            return state;
        }

    protected:
        QString fallbackName() const override { return static_cast<PlainButton*>(button())->shownText(); }
    };

}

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
    installAccessibleInterface<PlainButton, PlainButtonAccessible>();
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

QString PlainButton::shownText() const
{
    QStringList texts;
    for (const PraneText* text : findChildren<PraneText*>()) {
        if (text->isVisibleTo(this) && !text->text().isEmpty())
            texts << text->text();
    }
    return texts.join(QStringLiteral("，"));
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
