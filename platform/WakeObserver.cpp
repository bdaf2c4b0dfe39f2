/*
 * Subscribes to logind's sleep signal on the system bus and passes on its waking half as woke().
 */
#include "platform/WakeObserver.h"

#include <QDBusConnection>

namespace prane {

WakeObserver::WakeObserver(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    m_observing = bus.connect(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void WakeObserver::prepareForSleep(bool sleeping)
{
    // logind sends true before sleep and false after waking.
    if (!sleeping)
        Q_EMIT woke();
}

}
