/*
 * Lays out a picker's wheels with its cancel and confirm buttons and looks after the keyboard
 * while the panel closes. After attach, the panel filters the picker's events and turns Escape
 * into a click on the cancel button, so key and mouse take one path. A click on either button
 * first hands the focus back to the field.
 */
#include "ui-kit/pickers/WheelPanel.h"

#include <QBoxLayout>
#include <QKeyEvent>

namespace prane {

WheelPanel::WheelPanel(
    QLayout* wheels, ButtonLook confirmLook, const QString& confirmText, Order order, QWidget* parent)
    : QWidget(parent)
    , m_cancel(new PraneButton(ButtonLook::Quiet, QStringLiteral("取消")))
    , m_confirm(new PraneButton(confirmLook, confirmText))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    buttons->addStretch();
    if (order == Order::ButtonsFirst)
        column->addLayout(buttons);
    column->addLayout(wheels);
    if (order == Order::WheelsFirst)
        column->addLayout(buttons);
    // Before the picker's own handlers, which hide the panel and would leave the focus on nothing.
    connect(m_cancel, &QAbstractButton::clicked, this, &WheelPanel::returnFocusToField);
    connect(m_confirm, &QAbstractButton::clicked, this, &WheelPanel::returnFocusToField);
}

void WheelPanel::attach(QWidget* picker, QWidget* field)
{
    m_field = field;
    picker->installEventFilter(this);
}

bool WheelPanel::eventFilter(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    // A hidden panel lets Escape pass, so it can still close the sheet.
    if ((press || event->type() == QEvent::ShortcutOverride) && isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Claimed ahead of any Escape shortcut of the sheet, which would close it.
            event->accept();
            // Accepting the ShortcutOverride makes Qt deliver Escape as a plain KeyPress; clicking
            // only on that second event cancels once per stroke.
            if (press)
                m_cancel->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WheelPanel::returnFocusToField()
{
    const QWidget* focus = window()->focusWidget();
    // Focus outside the panel stays where it is.
    if (m_field && focus && isAncestorOf(focus))
        m_field->setFocus(Qt::OtherFocusReason);
}
}
