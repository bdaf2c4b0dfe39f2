#include "DivavOzazMacBeta/FocusKeeper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

namespace prane {

FocusKeeper::FocusKeeper(QWidget* container)
    : m_container(container)
{
    for (QWidget* widget = QApplication::focusWidget(); widget && widget != container;
         widget = widget->parentWidget()) {
        if (!container->isAncestorOf(widget))
            return;
        // An inner editor stands for the named control that holds it.
        if (QString key = keyOf(widget); !key.isEmpty()) {
            m_key = std::move(key);
            return;
        }
    }
}

void FocusKeeper::restore() const
{
    if (m_key.isEmpty() || !m_container)
        return;
    // Queued behind the showing of the controls just added to the layout.
    QTimer::singleShot(0, m_container, [container = m_container, key = m_key] {
        for (QWidget* widget : container->findChildren<QWidget*>()) {
            if (widget->isVisibleTo(container) && keyOf(widget) == key) {
                widget->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    });
}

void FocusKeeper::retire(QWidget* widget)
{
    widget->hide();
    widget->deleteLater();
}

QString FocusKeeper::keyOf(const QWidget* widget)
{
    // Qt's own inner parts are named for their role, not for the control they belong to.
    QString name = widget->objectName();
    if (name.startsWith(QLatin1String("qt_")))
        name.clear();
    if (name.isEmpty())
        name = widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); name.isEmpty() && button)
        name = button->text();
    if (name.isEmpty())
        return {};
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('/') + name;
}

}
