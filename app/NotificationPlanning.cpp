/*
 * Keeps the desktop's pending notifications in step with the planner's items. A call to schedule
 * takes a snapshot of the plan and queues it; runNext starts one run at a time, and each run
 * withdraws the planner's earlier requests before adding new ones, so the last queued snapshot
 * decides what stays pending. Answers from the centre are awaited, so the object may be destroyed
 * in the middle of a run. With m_allowed false, the status, access and scheduling calls return
 * before they reach the centre.
 */
#include "app/NotificationPlanning.h"

#include "platform/NotificationCenter.h"
#include "wire/ObjectLifetime.h"
#include "wire/UuidText.h"

#include <QDateTime>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <cmath>

namespace prane {

NotificationPlanning::NotificationPlanning(
    bool allowed, NotificationCenter* center, Sources sources, QObject* parent)
    : QObject(parent)
    , m_allowed(allowed)
    , m_center(center)
    , m_sources(std::move(sources))
{
}

NotificationPlanning::~NotificationPlanning() = default;

NotificationCenter& NotificationPlanning::center() const
{
    return m_center ? *m_center : NotificationCenter::current();
}

void NotificationPlanning::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void NotificationPlanning::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

// The item's UUID in upper case becomes the request's identifier, which is how run later tells the
// planner's requests from others. The time is rounded down, so 08:00:00.9 is announced for
// 08:00:00, and a missing revision is sent as 0.
NotificationRequest NotificationPlanning::makeRequest(
    const PlanItem& item, bool sound, const Calendar& calendar)
{
    const QString identifier = UuidText::upper(item.id);
    // Whole seconds of the item's wall-clock time in the calendar's zone.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(
        std::int64_t(std::floor(item.scheduledAt.unixSeconds())), calendar.timeZone());
    return {
        identifier,
        QStringLiteral("時間到了 · ") + item.title,
        item.note.isEmpty() ? QStringLiteral("打開「普蘭」，處理這件行程或延後 5 分鐘。") : item.note,
        sound,
        {
            { QStringLiteral("itemID"), identifier },
            { QStringLiteral("scheduleRevision"), qlonglong(item.scheduleRevision.value_or(0)) },
        },
        { local.date(), local.time(), calendar.timeZone() },
    };
}

void NotificationPlanning::refreshStatus()
{
    if (!m_allowed) {
        setStatus(QStringLiteral("隔離測試・系統通知未連接"));
        return;
    }
    QCoro::connect(center().authorizationStatus(), this, [this](NotificationAuthorization status) {
        const bool enabled = status == NotificationAuthorization::authorized
            || status == NotificationAuthorization::provisional;
        setEnabled(enabled);
        if (enabled)
            setStatus(QStringLiteral("系統通知已啟用"));
        else if (status == NotificationAuthorization::denied)
            setStatus(QStringLiteral("系統通知未允許・App 內仍會提醒"));
        else
            setStatus(QStringLiteral("啟用系統通知，收起視窗也能提醒"));
    });
}

void NotificationPlanning::requestAccess()
{
    if (!m_allowed) {
        m_sources.showError(QStringLiteral("隔離測試不會變更系統通知權限。"));
        return;
    }
    // An error ends here and leaves the shown status as it was; a refusal without an error still
    // refreshes the status and plans again.
    QCoro::connect(
        center().requestAuthorization(), this, [this](const NotificationCenter::AuthorizationAnswer& answer) {
            if (!answer.error.isEmpty()) {
                m_sources.showError(QStringLiteral("系統通知無法啟用：") + answer.error);
                return;
            }
            if (!answer.granted)
                m_sources.showError(
                    QStringLiteral("桌面尚未允許通知。你可以到「桌面設定 → 通知 → 普蘭」開啟；"
                                   "App 運作時仍有視窗與鈴聲提醒。"));
            refreshStatus();
            schedule();
        });
}

void NotificationPlanning::schedule()
{
    if (!m_allowed)
        return;
    std::optional<Plan> plan = m_sources.plan();
    if (!plan)
        return;
    // Two quick calls queue two snapshots; the second run removes what the first one added.
    m_queue.append(std::make_shared<Plan>(std::move(*plan)));
    runNext();
}

void NotificationPlanning::runNext()
{
    if (m_running || m_queue.isEmpty())
        return;
    m_running = true;
    QCoro::connect(run(m_queue.takeFirst()), this, [this] {
        // Cleared before the signal and before the next start: runNext returns at once while it is
        // set, and a slot that calls schedule from finished must be able to start a run.
        m_running = false;
        if (m_queue.isEmpty())
            Q_EMIT finished();
        else
            runNext();
    });
}

QCoro::Task<> NotificationPlanning::planned()
{
    QPointer self(this);
    // A new planning may have been queued by the time this resumes, so the state is looked at
    // again after each wait; self is tested first because the members go with the object.
    while (self && (m_running || !m_queue.isEmpty()))
        co_await qCoro(this, &NotificationPlanning::finished);
}

QCoro::Task<> NotificationPlanning::run(std::shared_ptr<Plan> plan)
{
    QPointer self(this);
    NotificationCenter& center = this->center();
    const NotificationAuthorization status = co_await center.authorizationStatus();
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // Only the planner's own, named by their item's UUID: the centre is shared, and requests under
    // other names (the account's reminders) belong to someone else.
    QStringList own;
    for (const NotificationRequest& request : center.pendingNotificationRequests()) {
        if (UuidText::isValid(request.identifier))
            own.append(request.identifier);
    }
    // Done whatever the status is: without permission the old requests go and none replace them.
    center.removePendingNotificationRequests(own);
    const QStringList delivered = co_await center.deliveredNotifications();
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // Read after the waits, not when the plan was queued, so an item closed meanwhile loses its
    // delivered notification.
    const QSet<QString> open = m_sources.openIdentifiers();
    QStringList stale;
    for (const QString& identifier : delivered) {
        if (UuidText::isValid(identifier) && !open.contains(identifier))
            stale.append(identifier);
    }
    center.removeDeliveredNotifications(stale);

    if (status == NotificationAuthorization::authorized || status == NotificationAuthorization::provisional) {
        const Calendar calendar = m_sources.calendar();
        for (const PlanItem& item : std::as_const(plan->upcoming)) {
            // The plan may have waited in the queue; an item due by now, even at this very
            // instant, is skipped.
            if (!(item.scheduledAt > m_sources.wallClock()))
                continue;
            // Caught per item, so one failed request does not keep the later ones from being
            // added.
            try {
                center.add(makeRequest(item, plan->sound, calendar));
            } catch (const NotificationError& failure) {
                m_sources.showError(QStringLiteral("「") + item.title
                    + QStringLiteral("」的系統通知排程失敗：") + failure.description());
            }
        }
    }
}

}
