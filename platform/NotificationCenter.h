#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "wire/Error.h"

namespace prane {

enum class NotificationAuthorization { notDetermined, denied, authorized, provisional };

// A failure of the notification service, with its one-line description.
class NotificationError : public Error {
public:
    explicit NotificationError(QString description);
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// Fires once, when the wall clock reaches these date and time components in their zone.
struct NotificationTrigger {
    QDate date;
    QTime time;
    QTimeZone timeZone;

    // The instant the components name; invalid when they name none.
    QDateTime fireDate() const;
    bool operator==(const NotificationTrigger&) const = default;
};

struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;
    bool sound = false; // the desktop's default notification sound, unless the app is in front
    QVariantMap userInfo;
    NotificationTrigger trigger;
    // Groups the notifications of one source; kept with the request, as the desktop service has no
    // grouping of its own.
    QString threadIdentifier = {};
    bool operator==(const NotificationRequest&) const = default;
};

// System notifications on the freedesktop notification service over D-Bus. The service only shows
// what it is sent, so the schedule of waiting requests, the list of delivered ones and the
// authorisation are kept here: requests wait on the wall clock and are sent when their time comes.
// Authorisation is granted exactly while a notification service is on the bus, and denied otherwise.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    explicit NotificationCenter(
        const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~NotificationCenter() override;

    // The application's notification centre on the session bus; tests may put another in its place.
    static NotificationCenter& current();
    static void setCurrent(NotificationCenter* center);

    QCoro::Task<NotificationAuthorization> authorizationStatus();
    struct AuthorizationAnswer {
        bool granted = false;
        QString error; // why the request failed; empty when it was answered
    };
    // Grants when a notification service is available; fails when the bus cannot be asked.
    QCoro::Task<AuthorizationAnswer> requestAuthorization();

    // Replaces a waiting request with the same identifier; throws NotificationError when the trigger
    // names no instant. A trigger already past never fires. Virtual so that a test's centre can
    // refuse a request the way a failing notification service would.
    virtual void add(NotificationRequest request);
    QList<NotificationRequest> pendingNotificationRequests() const;
    void removeAllPendingNotificationRequests();
    // Withdraws the waiting requests with these identifiers; others, and unknown names, are left.
    void removePendingNotificationRequests(const QStringList& identifiers);

    // Identifiers of the requests shown and not yet closed.
    QCoro::Task<QStringList> deliveredNotifications();
    void removeDeliveredNotifications(const QStringList& identifiers);

Q_SIGNALS:
    // The user opened the notification of this request.
    void responseReceived(const QString& identifier, const QVariantMap& userInfo);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);
    void serviceOwnerChanged();

private:
    struct Delivered {
        uint serverID = 0;
        QVariantMap userInfo;
    };

    struct Pending {
        NotificationRequest request;
        QDateTime due;
        bool armed = false; // false for a trigger already past when added: it never fires
    };

    void removePending(const QString& identifier);
    void arm();
    void fireDue();
    QCoro::Task<> deliver(NotificationRequest request);
    QCoro::Task<bool> serviceAvailable();

    QDBusConnection m_bus;
    QTimer m_timer;
    QList<Pending> m_pending;
    QHash<QString, Delivered> m_delivered;
};

}
