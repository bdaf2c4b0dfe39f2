/*
 * Lets a test play the desktop's side of the notification protocol. Calls of the client arrive at
 * the public slots and end up in shown and closedByClient, while click, dismiss and expire emit
 * the signals that a user or a timeout would cause. Slots and signals are exported as they stand,
 * so their names and signatures are the D-Bus interface.
 */
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace prane::testing {

// A freedesktop notification server on a bus connection of its own that records what it is asked.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QDBusConnection connection);
    ~FakeNotificationServer() override;

    // False when either the object path or the service name could not be registered.
    bool isRegistered() const { return m_registered; }

    QList<Shown> shown;
    QList<uint> closedByClient;
    // Read at each GetCapabilities call, so a change shows in the next answer.
    QStringList capabilities { QStringLiteral("body"), QStringLiteral("body-markup"),
        QStringLiteral("actions") };

    // What the server sends when the user clicks, dismisses, or the notification times out.
    void click(uint id) { Q_EMIT ActionInvoked(id, QStringLiteral("default")); }
    void dismiss(uint id) { Q_EMIT NotificationClosed(id, 2); }
    void expire(uint id) { Q_EMIT NotificationClosed(id, 1); }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    // Starts at 1 because a replacesID of 0 means that nothing is replaced.
    uint m_nextID = 1;
};

}
