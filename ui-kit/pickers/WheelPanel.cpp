#include "ui-kit/pickers/WheelPanel.h"

#include <QBoxLayout>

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
}

}
