/*
 * Brings the desktop's notifications into line with the planned reminders and answers with a
 * status text for the user. A reconcile plans, withdraws pending requests that are no longer
 * planned, clears delivered notifications whose events are over, then adds what is missing. The
 * withdrawals come before the answers for switched off, not allowed and signed out, so old
 * requests go in those cases too. Ownership is decided by the identifier's prefix, and
 * notifications without it are left alone. The centre may vanish during a wait, so reconcile
 * checks it again after each one.
 */
#include "cloud/reminders/LocalReminderScheduler.h"

#include "cloud/reminders/LocalReminderPlan.h"
#include "cloud/environment/ReplicaOutbox.h"

#include "platform/NotificationCenter.h"

#include <QSet>
#include <QTimeZone>

#include <cmath>

namespace prane {

namespace {

    const QString switchedOff = QStringLiteral("這台裝置的提醒已關閉");
    const QString notAllowed = QStringLiteral("系統尚未允許通知，請在設定中開啟");
    const QString signedOut = QStringLiteral("登入後才能排程提醒");


    // The reminder identifiers of the events that are still on: the service's active events, then
    // the creations, completions and skips waiting in the outbox, in order. Refused batches count
    // for nothing.
    QSet<QString> liveIdentifiers(const ReplicaState& state, const QString& prefix)
    {
        // Time plays no part here. A delivered notification belongs to an event whose time has
        // come, so comparing it with the plan, which holds future events only, would clear it at
        // once.
        QSet<QString> live;
        for (auto event = state.events.cbegin(); event != state.events.cend(); ++event) {
            if (event->value(QStringLiteral("status")).stringValue() == QLatin1String("active"))
                live.insert(LocalReminderPlan::identifier(prefix, state.userID, event.key()));
        }
        for (const PendingBatch& batch : state.outbox) {
            if (ReplicaOutbox::isRefused(batch))
                continue;
            for (const AccountJSON& operation : ReplicaOutbox::operations(batch)) {
                const auto eventID = operation.value(QStringLiteral("event_id")).stringValue();
                if (!eventID)
                    continue;
                const QString identifier = LocalReminderPlan::identifier(prefix, state.userID, *eventID);
                // A missing kind becomes empty text and matches neither branch. Edits and
                // reschedules leave the set as it is, because they do not end an event.
                const QString kind
                    = operation.value(QStringLiteral("kind")).stringValue().value_or(QString());
                if (kind == QLatin1String("create"))
                    live.insert(identifier);
                else if (kind == QLatin1String("complete") || kind == QLatin1String("skip"))
                    live.remove(identifier);
            }
        }
        return live;
    }

    // Fires once at `at`, whatever this computer's zone: the components are UTC's.
    NotificationRequest request(const LocalReminder& reminder)
    {
        const QDateTime at = reminder.at.toDateTime();
        return {
            reminder.identifier,
            reminder.title,
            QStringLiteral("時間到了，點一下開啟普蘭。"),
            true,
            {
                { QStringLiteral("event_id"), reminder.eventID },
                { QStringLiteral("user_id"), reminder.userID },
            },
            { at.date(), at.time(), QTimeZone::utc() },
            QStringLiteral("divavozaz.") + reminder.userID,
        };
    }

    // Registered already as planned: same title, and a trigger within a second of the time.
    bool isRegistered(const LocalReminder& reminder, const QList<NotificationRequest>& owned)
    {
        for (const NotificationRequest& existing : owned) {
            if (existing.identifier != reminder.identifier)
                continue;
            // The first request with the identifier decides. One whose trigger gives no valid
            // date, or which is 1.0 second or more off, counts as not registered, and reconcile
            // adds the reminder again under the same identifier.
            const QDateTime fireDate = existing.trigger.fireDate();
            return existing.title == reminder.title && fireDate.isValid()
                && std::fabs(reminder.at.secondsSince(Date::fromDateTime(fireDate))) < 1.0;
        }
        return false;
    }

}

LocalReminderScheduler::LocalReminderScheduler(QString prefix, QObject* parent)
    : QObject(parent)
    , m_center(&NotificationCenter::current())
    , m_prefix(std::move(prefix))
{
}

QCoro::Task<bool> LocalReminderScheduler::requestAuthorization()
{
    // A local copy, so nothing after the wait reads a member of a scheduler that may be gone.
    const QPointer<NotificationCenter> center = m_center;
    if (!center)
        throw NotificationError(QStringLiteral("無法連線到桌面的通知服務。"));
    const NotificationCenter::AuthorizationAnswer answer = co_await center->requestAuthorization();
    // An error is thrown, while a plain refusal comes back as false.
    if (!answer.error.isEmpty())
        throw NotificationError(answer.error);
    co_return answer.granted;
}

QCoro::Task<QString> LocalReminderScheduler::reconcile(
    std::optional<ReplicaState> state, bool enabled, Date now)
{
    // Copies, so that a scheduler dropped while this waits leaves the reconcile whole.
    const QPointer<NotificationCenter> center = m_center;
    const QString prefix = m_prefix;
    if (!center)
        co_return enabled ? notAllowed : switchedOff;

    const NotificationAuthorization authorization = co_await center->authorizationStatus();
    if (!center)
        co_return enabled ? notAllowed : switchedOff;
    const bool allowed = authorization == NotificationAuthorization::authorized
        || authorization == NotificationAuthorization::provisional;

    // When permission, the switch or the state is missing, the plan is empty. Every pending
    // request with the prefix then counts as stale and is withdrawn below.
    const QList<LocalReminder> plan = allowed && enabled && state
        ? LocalReminderPlan::plan(*state, now, limit, prefix)
        : QList<LocalReminder>();
    QSet<QString> desired;
    for (const LocalReminder& reminder : plan)
        desired.insert(reminder.identifier);

    QList<NotificationRequest> owned;
    QStringList stale;
    for (const NotificationRequest& pending : center->pendingNotificationRequests()) {
        if (!pending.identifier.startsWith(prefix))
            continue;
        // Stale requests are kept in this list too; isRegistered() looks only for planned
        // identifiers, which are never stale.
        owned.append(pending);
        if (!desired.contains(pending.identifier))
            stale.append(pending.identifier);
    }
    center->removePendingNotificationRequests(stale);

    const QStringList delivered = co_await center->deliveredNotifications();
    if (!center)
        co_return enabled ? notAllowed : switchedOff;
    // Permission is not asked about here: without it the pending requests go, but delivered
    // notifications of live events stay. Switched off or signed out, the set is empty and all
    // delivered ones with the prefix are cleared.
    const QSet<QString> live = enabled && state ? liveIdentifiers(*state, prefix) : QSet<QString>();
    QStringList cleared;
    for (const QString& identifier : delivered) {
        if (identifier.startsWith(prefix) && !live.contains(identifier))
            cleared.append(identifier);
    }
    center->removeDeliveredNotifications(cleared);

    // The order picks the text when several reasons hold: someone signed out with reminders
    // switched off reads that they are off.
    if (!enabled)
        co_return switchedOff;
    if (!allowed)
        co_return notAllowed;
    if (!state)
        co_return signedOut;

    int failures = 0;
    for (const LocalReminder& reminder : plan) {
        // Time goes on while the centre is asked: a reminder already due is left out, not failed.
        if (!(reminder.at > Date::now()))
            continue;
        if (isRegistered(reminder, owned))
            continue;
        // One refused reminder does not stop the rest. Only NotificationError is counted; another
        // exception ends the reconcile.
        try {
            center->add(request(reminder));
        } catch (const NotificationError&) {
            ++failures;
        }
    }
    // Any failure replaces the count of scheduled reminders with the count of failed ones.
    if (failures > 0)
        co_return QStringLiteral("有 %1 件提醒未排程成功，請重試同步").arg(failures);

    // Counts what the centre now lists, not what was added: with three planned reminders already
    // registered and two added, the answer is five, provided none has fired meanwhile.
    int scheduled = 0;
    for (const NotificationRequest& pending : center->pendingNotificationRequests()) {
        if (desired.contains(pending.identifier))
            ++scheduled;
    }
    // The 60 in the text is written out, so a change to the limit given to the plan must be
    // repeated here.
    co_return QStringLiteral("已排程 %1 件未來提醒（最多 60 件）").arg(scheduled);
}

}
