#pragma once

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QStringList>

namespace prane::testing {

// Records, while it lives, the sentences said to assistive technology as notifications: each widget
// read as a notification that shows, with its name then. Qt tells assistive technology of a shown
// object exactly where it sends the widget its show event, which works on any platform.
class Announcements : public QObject {
public:
    Announcements() { qApp->installEventFilter(this); }
    ~Announcements() override { qApp->removeEventFilter(this); }

    const QStringList& said() const { return m_said; }
    void clear() { m_said.clear(); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
            if (face && face->role() == QAccessible::Notification)
                m_said.append(face->text(QAccessible::Name));
        }
        return false;
    }

private:
    QStringList m_said;
};

}
