#pragma once

#include <QAccessible>
#include <QLatin1String>
#include <QObject>

namespace prane {

// Has Qt build `Interface` for every widget of the Q_OBJECT class `Widget`; installed once per pair,
// before the first widget of the class is asked for its interface.
template <typename Widget, typename Interface> void installAccessibleInterface()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            if (object && object->isWidgetType()
                && className == QLatin1String(Widget::staticMetaObject.className()))
                return new Interface(static_cast<Widget*>(object));
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

}
