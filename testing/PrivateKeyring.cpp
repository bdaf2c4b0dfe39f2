#include "testing/PrivateKeyring.h"

#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcessEnvironment>

namespace prane::testing {

PrivateKeyring::PrivateKeyring(PrivateBus& bus)
    : m_bus(bus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_daemon.setProcessEnvironment(environment);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets") });
    if (m_daemon.waitForStarted(30000)) {
        m_daemon.write("throwaway");
        m_daemon.closeWriteChannel();
    }
}

PrivateKeyring::~PrivateKeyring()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30000))
            m_daemon.kill();
    }
}

bool PrivateKeyring::waitUntilReady()
{
    if (m_daemon.state() != QProcess::Running)
        return false;
    QDBusConnection watcher = m_bus.connect(QStringLiteral("keyring-watcher"));
    // The daemon owns its name before it has made and unlocked the login collection.
    const auto loginReady = [&] {
        QDBusMessage read = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("ReadAlias"));
        read << QStringLiteral("default");
        const QDBusMessage reply = watcher.call(read, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QString collection = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
        if (collection.isEmpty() || collection == QLatin1String("/"))
            return false;
        QDBusMessage locked = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage state = watcher.call(locked, QDBus::Block, 5000);
        return state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()
            && !qvariant_cast<QDBusVariant>(state.arguments().constFirst()).variant().toBool();
    };
    return waitUntil(loginReady, 60000);
}

}
