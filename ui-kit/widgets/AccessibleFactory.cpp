#include "ui-kit/widgets/AccessibleFactory.h"

#include <QAbstractButton>
#include <QWidget>

namespace prane {

namespace {

    constexpr auto roleProperty = "praneAccessibleRole";

}

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (!object || !object->isWidgetType())
                return nullptr;
            const QVariant role = object->property(roleProperty);
            if (!role.isValid())
                return nullptr;
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
        });
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(roleProperty, int(role));
}

ButtonAccessible::ButtonAccessible(QAbstractButton* button, QAccessible::Role role)
    : QAccessibleWidget(button, role)
{
}

QString ButtonAccessible::text(QAccessible::Text type) const
{
    QString text = QAccessibleWidget::text(type);
    if (type == QAccessible::Name && text.isEmpty())
        text = fallbackName();
    return text;
}

QStringList ButtonAccessible::actionNames() const
{
    return QStringList(pressAction()) << QAccessibleWidget::actionNames();
}

void ButtonAccessible::doAction(const QString& name)
{
    if (name != pressAction())
        QAccessibleWidget::doAction(name);
    else if (button()->isEnabled())
        button()->click();
}

QAbstractButton* ButtonAccessible::button() const { return static_cast<QAbstractButton*>(widget()); }

}
