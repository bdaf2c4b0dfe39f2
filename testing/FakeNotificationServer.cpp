/*
 * Answers a client's desktop notification calls over D-Bus and keeps each Notify and
 * CloseNotification in public lists that a test can read afterwards. The constructor exports the
 * object before it claims the service name, so a client that sees the name finds the object in
 * place; the destructor gives both back in the reverse order.
 */
#include "testing/FakeNotificationServer.h"

namespace prane::testing {

namespace {
    const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection)
    : m_connection(std::move(connection))
{
    m_registered = m_connection.registerObject(
                       objectPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_connection.registerService(serviceName);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterService(serviceName);
    m_connection.unregisterObject(objectPath);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesID, const QString&,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    // With m_nextID at 3, replacing 1 answers 1 and leaves the counter alone, so the next new
    // notification gets 3.
    const uint id = replacesID ? replacesID : m_nextID++;
    shown.append({ id, appName, replacesID, summary, body, actions, hints });
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    closedByClient.append(id);
    // Reason 3 is the specification's value for a notification closed through this call.
    Q_EMIT NotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities() { return capabilities; }

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

}
