#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1String>
#include <QObject>

class QAbstractButton;
class QWidget;

namespace prane {

// Has Qt build `Interface` for every widget of the class `Widget`; installed once per pair, before the
// first widget of the class is asked for its interface. A class without Q_OBJECT is reported under its
// base's name, so the object is checked to be a `Widget` as well.
template <typename Widget, typename Interface> void installAccessibleInterface()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            if (!object || !object->isWidgetType()
                || className != QLatin1String(Widget::staticMetaObject.className()))
                return nullptr;
            auto* widget = dynamic_cast<Widget*>(object);
            return widget ? new Interface(widget) : nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

// Has every scroll area Qt reads as a plain scroll area (the kit's page scrolls and lists among them)
// read by an interface of the app's own: like Qt's, its children are the viewport, each shown scroll
// bar's container and a shown corner widget, but an index it no longer has gives nothing. A scroll bar
// that hides between an assistive client's count and its request made Qt's read past its list and
// crash. Later calls do nothing.
void installScrollAreaAccessible();
// A widget that is no control of its own read as `role` (a page tab list, a static text) instead of
// Qt's plain client; its name and description stay the widget's. Before anything asks for its interface.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
// A kit button for assistive technology: pressing it clicks it, as a tap does, and without a name of
// its own it is read as `fallbackName()`.
class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(QAbstractButton* button, QAccessible::Role role = QAccessible::Button);

    QString text(QAccessible::Text type) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

protected:
    QAbstractButton* button() const;
    virtual QString fallbackName() const { return {}; }
};
}
