/*
 * Blocks key, input method, mouse button and wheel events for a widget by filtering the whole
 * application's events, and only while holding is on.
 */
#include "ui-kit/widgets/InputHold.h"

#include <QApplication>
#include <QEvent>

namespace prane {

InputHold::InputHold(QWidget* held)
    : QObject(held)
    , m_held(held)
{
}

InputHold::~InputHold() { setHolding(false); }

void InputHold::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    if (holding)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool InputHold::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        break;
    default:
        return false;
    }
    auto* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
    // True stops the event here. isAncestorOf looks no further than the same window, so a dialog
    // opened from the held widget still gets its input.
    return widget && m_held && (widget == m_held || m_held->isAncestorOf(widget));
}

}
