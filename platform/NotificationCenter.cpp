/*
 * Keeps scheduled requests in memory and shows each through the desktop's notification service
 * when its time comes. Changes to m_pending lead to arm(), which sets the one timer; fireDue()
 * takes out what is due and hands it to deliver(), which stores the server's id under the
 * request's identifier in m_delivered. Signals from the server are matched by that id, to report a
 * click or forget a closed notification. Coroutines resume from the event loop, possibly after the
 * center is gone, so they check for that before using its members again.
 */
#include "platform/NotificationCenter.h"

#include "wire/ObjectLifetime.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include <QCoro/QCoroDBus>

#include <algorithm>

namespace prane {

namespace {

    const QString service = QStringLiteral("org.freedesktop.Notifications");
    const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString interface = QStringLiteral("org.freedesktop.Notifications");
    const QString defaultAction = QStringLiteral("default");
    // Requests wait on the wall clock; the timer runs on a clock that stops during suspend, so the
    // schedule is looked at again at least this often.
    constexpr qint64 longestWaitMilliseconds = 30'000;
    constexpr uint closedExpired = 1;

    // Not an owning pointer: a center made by current() belongs to the application object, one
    // given to setCurrent() to its caller.
    NotificationCenter* currentCenter = nullptr;

    QDBusMessage busCall(const QString& method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    }

}

NotificationError::NotificationError(QString description)
    : m_description(std::move(description))
{
}

QDateTime NotificationTrigger::fireDate() const
{
    // One invalid part makes the whole date invalid, which add() answers with a NotificationError.
    if (!date.isValid() || !time.isValid() || !timeZone.isValid())
        return {};
    return QDateTime(date, time, timeZone);
}

NotificationCenter::NotificationCenter(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NotificationCenter::fireDue);
    // Without a bus the schedule still runs, but no server signals arrive.
    if (!m_bus.isConnected())
        return;
    // These slots are found by their text at run time, so a changed name or parameter type would
    // still compile but no longer connect. The types must match the signal's: an id with a key
    // here, an id with a reason below.
    m_bus.connect(service, objectPath, interface, QStringLiteral("ActionInvoked"), this,
        SLOT(actionInvoked(uint, QString)));
    m_bus.connect(service, objectPath, interface, QStringLiteral("NotificationClosed"), this,
        SLOT(notificationClosed(uint, uint)));
    // Notification ids belong to one server: after it changes, ours name nothing or someone else's.
    auto* watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &NotificationCenter::serviceOwnerChanged);
}

NotificationCenter::~NotificationCenter()
{
    // Lets the next current() make a new center instead of returning a dangling one.
    if (currentCenter == this)
        currentCenter = nullptr;
}

NotificationCenter& NotificationCenter::current()
{
    if (!currentCenter)
        currentCenter = new NotificationCenter(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *currentCenter;
}

// The previous center is not deleted. With null, the next current() creates a center on the
// session bus.
void NotificationCenter::setCurrent(NotificationCenter* center) { currentCenter = center; }

QCoro::Task<bool> NotificationCenter::serviceAvailable()
{
    // Taken before the first wait, because the center can be destroyed while the reply is
    // outstanding.
    QPointer self(this);
    QDBusMessage hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << service;
    const QDBusMessage owned = co_await m_bus.asyncCall(hasOwner);
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        co_return true;
    PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    // A service the bus starts on demand counts as well.
    const QDBusMessage activatable
        = co_await m_bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    co_return activatable.type()
        == QDBusMessage::ReplyMessage&& activatable.arguments().value(0).toStringList().contains(service);
}

QCoro::Task<NotificationAuthorization> NotificationCenter::authorizationStatus()
{
    // Nothing can be asked for on this desktop: without a service notifications are simply not
    // delivered, which is what a refusal means to the user.
    if (!m_bus.isConnected())
        co_return NotificationAuthorization::denied;
    const bool available = co_await serviceAvailable();
    co_return available ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
}

QCoro::Task<NotificationCenter::AuthorizationAnswer> NotificationCenter::requestAuthorization()
{
    // Only a missing bus carries a message; a missing service gives a plain refusal with empty
    // text.
    if (!m_bus.isConnected())
        co_return AuthorizationAnswer { false, QStringLiteral("無法連線到桌面的通知服務。") };
    const bool granted = co_await serviceAvailable();
    co_return AuthorizationAnswer { granted, {} };
}

void NotificationCenter::add(NotificationRequest request)
{
    // Checked before anything changes, so a request with an invalid time leaves an earlier one
    // with the same identifier in place.
    const QDateTime due = request.trigger.fireDate();
    if (!due.isValid())
        throw NotificationError(QStringLiteral("通知的時間無效。"));
    removePending(request.identifier);
    // Decided once, on adding. A request for 09:00 added at 09:05 stays listed as pending but does
    // not fire; added at 08:59 it is armed, and still fires if the clock then jumps past 09:00.
    const bool armed = due > QDateTime::currentDateTimeUtc();
    m_pending.push_back({ std::move(request), due, armed });
    arm();
}

// Leaves the timer alone; add() arms it after putting in the replacement.
void NotificationCenter::removePending(const QString& identifier)
{
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                        [&](const Pending& pending) { return pending.request.identifier == identifier; }),
        m_pending.end());
}

QList<NotificationRequest> NotificationCenter::pendingNotificationRequests() const
{
    QList<NotificationRequest> requests;
    for (const Pending& pending : m_pending)
        requests.append(pending.request);
    return requests;
}

void NotificationCenter::removeAllPendingNotificationRequests()
{
    m_pending.clear();
    m_timer.stop();
}

void NotificationCenter::removePendingNotificationRequests(const QStringList& identifiers)
{
    const QSet<QString> withdrawn(identifiers.cbegin(), identifiers.cend());
    const auto named = [&](const Pending& pending) { return withdrawn.contains(pending.request.identifier); };
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), named), m_pending.end());
    // The withdrawn request may have been the earliest, so the wait is worked out again.
    arm();
}

QCoro::Task<QStringList> NotificationCenter::deliveredNotifications() { co_return m_delivered.keys(); }

void NotificationCenter::removeDeliveredNotifications(const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        const auto found = m_delivered.constFind(identifier);
        // Also reached when an identifier is listed twice, since its entry is gone after the first
        // time.
        if (found == m_delivered.cend())
            continue;
        m_bus.asyncCall(QDBusMessage::createMethodCall(
                            service, objectPath, interface, QStringLiteral("CloseNotification"))
            << found->serverID);
        // Forgotten without waiting for the server; the NotificationClosed signal that follows
        // then finds no entry.
        m_delivered.erase(found);
    }
}

// Waits for the earliest armed request, but no longer than 30 seconds. With requests due in 45 and
// 12 seconds the wait is 12; with only the first it is 30, after which fireDue() finds nothing due
// and arms the remaining 15. An overdue request gives 0, and with none armed the timer stops.
void NotificationCenter::arm()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<qint64> wait;
    for (const Pending& pending : std::as_const(m_pending)) {
        if (pending.armed)
            wait = std::min(
                wait.value_or(longestWaitMilliseconds), std::max<qint64>(0, now.msecsTo(pending.due)));
    }
    if (wait)
        m_timer.start(int(std::min(*wait, longestWaitMilliseconds)));
    else
        m_timer.stop();
}

void NotificationCenter::fireDue()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Due requests are collected first and delivered after the loop, because deliver() starts
    // running at once and should not meet a half-walked list.
    QList<NotificationRequest> due;
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        if (pending->armed && pending->due <= now) {
            due.append(std::move(pending->request));
            pending = m_pending.erase(pending);
        } else {
            ++pending;
        }
    }
    arm();
    // The returned tasks are not awaited: deliveries run side by side and may finish in another
    // order.
    for (NotificationRequest& request : due)
        deliver(std::move(request));
}

// Takes the request by value, since a reference would dangle once the coroutine is suspended and
// fireDue() has returned.
QCoro::Task<> NotificationCenter::deliver(NotificationRequest request)
{
    QPointer self(this);
    const QDBusMessage capabilities = co_await m_bus.asyncCall(
        QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("GetCapabilities")));
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // Titles and notes come from the user, the agent or the account: never let the server read them
    // as markup.
    QString body = request.body;
    // Escaped only for servers that parse markup; others would show the entities as they are
    // written.
    if (capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();

    // The server finds the planner's name and icon through its desktop entry, named as the
    // application's desktop file name; the icon has the same name.
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QVariantMap hints {
        { QStringLiteral("desktop-entry"), desktopEntry },
    };
    // While the app is in front its own chime rings: the notification is shown without a sound.
    if (request.sound && QGuiApplication::applicationState() != Qt::ApplicationActive)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    // An identifier that is already on show passes its server id, so the new notification replaces
    // the old one instead of appearing beside it.
    const uint replaces = m_delivered.value(request.identifier).serverID;
    QDBusMessage notify
        = QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("Notify"));
    // The order is fixed by the Notify method. Actions are pairs of key and label, and -1 leaves
    // the expiry to the server.
    notify << QStringLiteral("普蘭") << replaces << desktopEntry << request.title << body
           << QStringList { defaultAction, QStringLiteral("打開") } << hints << -1;
    const QDBusMessage reply = co_await m_bus.asyncCall(notify);
    // A failed delivery is not repeated: the request has already left m_pending, and nothing is
    // recorded as delivered.
    if (!self || reply.type() != QDBusMessage::ReplyMessage)
        co_return;
    m_delivered.insert(request.identifier, { reply.arguments().value(0).toUInt(), request.userInfo });
}

void NotificationCenter::actionInvoked(uint id, const QString& actionKey)
{
    if (actionKey != defaultAction)
        return;
    for (auto delivered = m_delivered.cbegin(); delivered != m_delivered.cend(); ++delivered) {
        if (delivered->serverID == id) {
            Q_EMIT responseReceived(delivered.key(), delivered->userInfo);
            // The loop must not go on after the signal, because a receiver that removes
            // notifications invalidates the iterator.
            return;
        }
    }
}

void NotificationCenter::notificationClosed(uint id, uint reason)
{
    // An expired notification may still be listed by the server, so it stays removable.
    if (reason == closedExpired)
        return;
    // For other reasons the entry goes, so the identifier is no longer listed and its next
    // notification replaces nothing.
    for (auto delivered = m_delivered.begin(); delivered != m_delivered.end(); ++delivered) {
        if (delivered->serverID == id) {
            m_delivered.erase(delivered);
            return;
        }
    }
}

// Pending requests are kept and will be delivered to whichever server owns the name by then.
void NotificationCenter::serviceOwnerChanged() { m_delivered.clear(); }

}
