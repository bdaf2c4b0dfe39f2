/*
 * Supplies the accessibility interfaces that replace Qt's default ones for scroll areas, for
 * widgets given a role and for buttons. The two install functions register factories with Qt, each
 * on its first call; a factory returns null for objects it does not handle, and Qt then goes on
 * looking. The role travels as a dynamic property on the widget, which the factory reads when the
 * interface is first requested.
 */
#include "ui-kit/widgets/AccessibleFactory.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace prane {

namespace {

    constexpr auto roleProperty = "praneAccessibleRole";

    class ScrollAreaAccessible final : public QAccessibleWidget {
    public:
        explicit ScrollAreaAccessible(QAbstractScrollArea* area)
            : QAccessibleWidget(area, QAccessible::Client)
        {
        }

        // Without a viewport the area counts as invalid.
        bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
        int childCount() const override { return int(shownParts().size()); }
        QAccessibleInterface* child(int index) const override
        {
            // The parts are listed afresh and the index is checked against that list, since a
            // client's index may come from an earlier count. With both bars hidden and no corner
            // widget, only index 0 gives a child.
            const QWidgetList parts = shownParts();
            return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts.at(index))
                                                      : nullptr;
        }
        int indexOfChild(const QAccessibleInterface* child) const override
        {
            if (!child || !child->object())
                return -1;
            // An object that is no widget, or no part shown now, gives -1 as well.
            return int(shownParts().indexOf(qobject_cast<QWidget*>(child->object())));
        }
        QAccessibleInterface* childAt(int x, int y) const override
        {
            if (!area()->isVisible())
                return nullptr;
            for (QWidget* part : shownParts()) {
                // Clients ask in screen coordinates, so each part's rectangle is mapped to the
                // screen before the test.
                if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                    return QAccessible::queryAccessibleInterface(part);
            }
            return nullptr;
        }

    private:
        QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }

        // Read anew on every request: the scroll bars come and go with the content.
        QWidgetList shownParts() const
        {
            // The order is viewport, horizontal bar, vertical bar, corner. Child indices follow
            // from it, so child() and indexOfChild() must both go through this list.
            QWidgetList parts;
            if (QWidget* viewport = area()->viewport())
                parts << viewport;
            for (const QScrollBar* bar : { area()->horizontalScrollBar(), area()->verticalScrollBar() }) {
                if (bar && bar->isVisible())
                    parts << bar->parentWidget();
            }
            if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible())
                parts << corner;
            return parts;
        }
    };

}

void installScrollAreaAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            // Qt tries the object's own class name and then those of its bases, so a subclass
            // without an interface of its own arrives here under one of these names.
            if (className != QLatin1String("QScrollArea")
                && className != QLatin1String("QAbstractScrollArea"))
                return nullptr;
            auto* area = qobject_cast<QAbstractScrollArea*>(object);
            return area ? new ScrollAreaAccessible(area) : nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (!object || !object->isWidgetType())
                return nullptr;
            // An unset property reads as an invalid QVariant, which leaves all other widgets to
            // the remaining factories.
            const QVariant role = object->property(roleProperty);
            if (!role.isValid())
                return nullptr;
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
        });
        return true;
    }();
    Q_UNUSED(installed);
    // Qt keeps an interface once it is built, so a role set after the first request would not be
    // picked up.
    widget->setProperty(roleProperty, int(role));
}

ButtonAccessible::ButtonAccessible(QAbstractButton* button, QAccessible::Role role)
    : QAccessibleWidget(button, role)
{
}

QString ButtonAccessible::text(QAccessible::Text type) const
{
    QString text = QAccessibleWidget::text(type);
    // Only an empty name is replaced; descriptions and other texts pass through unchanged.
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
    // Other actions go to the base class. A press on a disabled button ends here without effect.
    if (name != pressAction())
        QAccessibleWidget::doAction(name);
    else if (button()->isEnabled())
        button()->click();
}

// The cast holds because the constructor accepts only a QAbstractButton.
QAbstractButton* ButtonAccessible::button() const { return static_cast<QAbstractButton*>(widget()); }

}
