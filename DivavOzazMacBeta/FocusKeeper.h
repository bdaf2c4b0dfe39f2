#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace prane {

// Carries the keyboard focus across a rebuild of a container's content: the rebuilt control that
// matches the one that had the focus takes it again, so a keyboard user is not thrown out of the
// page each time the store publishes.
class FocusKeeper {
public:
    // Notes the focused control inside the container, if any.
    explicit FocusKeeper(QWidget* container);

    // Focuses the shown control that matches the noted one; replaced controls must be hidden first.
    void restore() const;

    // Hides a replaced control and deletes it once control returns to the event loop.
    static void retire(QWidget* widget);

private:
    static QString keyOf(const QWidget* widget);

    QPointer<QWidget> m_container;
    QString m_key;
};

}
