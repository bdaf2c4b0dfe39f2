// The store's conversation bridge, system notifications and export.
#include "DivavOzazMacBeta/DeskStore.h"

#include "DivavOzazMacBeta/ConversationBridge.h"
#include "planner-core/ConversationRequest.h"
#include "planner-core/ConversationTime.h"
#include "planner-core/PlanningTime.h"
#include "platform/NotificationCenter.h"
#include "wire/Error.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <QCoro/QCoroSignal>

#include <cmath>

namespace prane {

namespace {

    // Longest lead, in seconds, that a request's expiry may have over the wall clock. At 1000 the
    // accepted expiries run from 1000 to 1060 inclusive; 999 has passed and 1061 is too far ahead.
    constexpr double requestLifetime = 60;

    // Refusals carry the same "ok" key as full replies, so a client can test that key first and
    // then read "error".
    QByteArray errorReply(const QString& message)
    {
        return AccountJSON(AccountJSON::Object {
                               { QStringLiteral("error"), message },
                               { QStringLiteral("ok"), false },
                           })
            .toJson();
    }

}

// A bridge that cannot start is not fatal: the constructor's exception becomes a status text and
// the store carries on without conversations.
void DeskStore::startConversationBridge()
{
    try {
        // The handler holds the store through a QPointer because a request may arrive after the
        // store is destroyed; it then gets a fixed refusal and no member is touched.
        m_conversationBridge = std::make_unique<ConversationBridge>(
            m_file.path(), [self = QPointer<DeskStore>(this)](const QByteArray& line) -> QByteArray {
                if (!self)
                    return QByteArrayLiteral("{\"ok\":false,\"error\":\"App 已結束\"}");
                return self->handleConversationRequest(line);
            });
        setConversationStatus(QStringLiteral("Codex 對話連接已就緒"));
    } catch (const ConversationBridgeError& failure) {
        setConversationStatus(QStringLiteral("對話連接未啟用：") + failure.description());
    }
}

// The form in which an item appears in a reply. A missing schedule revision is sent as 0, and the
// time is written in the calendar passed in, the same one the reply uses for "now".
AccountJSON DeskStore::conversationItemJSON(const PlanItem& item, const Calendar& calendar)
{
    return AccountJSON::Object {
        { QStringLiteral("id"), UuidText::upper(item.id) },
        { QStringLiteral("title"), item.title },
        { QStringLiteral("at"), ConversationTime::format(item.scheduledAt, calendar) },
        { QStringLiteral("state"), rawValue(item.state) },
        { QStringLiteral("stateLabel"), label(item.state) },
        { QStringLiteral("scheduleRevision"), double(item.scheduleRevision.value_or(0)) },
    };
}

// Answers one request line with one JSON reply. The checks run in order (decoding, readable data,
// expiry) before anything in the planner can change; the operation then fills the item list, and
// the successful operations share the reply built at the end.
QByteArray DeskStore::handleConversationRequest(const QByteArray& line)
{
    try {
        ConversationRequest request;
        // The inner try returns the decoding error's own text. An Error thrown later reaches the
        // outer catch, which replies with a bare "ok": false.
        try {
            request = ConversationRequest::decode(line);
        } catch (const Error& failure) {
            return errorReply(failure.description());
        }
        if (!m_readable)
            return errorReply(QStringLiteral("原始資料無法讀取；未執行操作。"));
        // Expiry is judged on the system clock even when a scenario clock runs the planner.
        const std::optional<double> expiresAt = request.expiresAt;
        // The finiteness test is needed besides the two comparisons: both are false for NaN, so a
        // NaN expiry would otherwise pass as valid.
        if (!expiresAt || !std::isfinite(*expiresAt) || *expiresAt < wallClock().unixSeconds()
            || *expiresAt > wallClock().unixSeconds() + requestLifetime)
            return errorReply(QStringLiteral("請求已過期或缺少有效期限；請使用相同操作識別碼重試。"));

        // Runs before the operation so that whatever the tick changes is already in the lists and
        // the reply.
        tick();

        const Calendar calendar = this->calendar();
        QList<PlanItem> items;
        bool replayed = false;
        // A status request adds no items; the common fields of the reply are its whole answer.
        if (request.operation == u"status") {
        } else if (request.operation == u"list") {
            const QString scope = request.scope.value_or(QStringLiteral("active"));
            if (scope == u"active") {
                items = activeItems();
                // The stable sort keeps items with the same time in the order activeItems() gave
                // them, so repeated queries do not shuffle ties.
                std::stable_sort(items.begin(), items.end(),
                    [](const PlanItem& a, const PlanItem& b) { return a.scheduledAt < b.scheduledAt; });
            } else if (scope == u"today") {
                items = m_planner.itemsOn(m_now, calendar);
            } else if (scope == u"tomorrow") {
                // Tomorrow is reached through the calendar and not by adding 86400 seconds, since
                // a day with a clock change is not 24 hours long.
                items = m_planner.itemsOn(calendar.addingDays(m_now, 1), calendar);
            } else {
                return errorReply(QStringLiteral("查詢範圍需要 active、today 或 tomorrow。"));
            }
        } else if (request.operation == u"create" || request.operation == u"reschedule") {
            // Receipts are searched before the mutation; afterwards the list could hold a receipt
            // for this very request, and a first run would be reported as a replay. The flag is
            // only reported: the request goes to the planner either way. Without a request ID it
            // stays false.
            if (request.requestID) {
                for (const ConversationReceipt& receipt : m_planner.conversationReceipts)
                    replayed |= receipt.requestID == *request.requestID;
            }
            QList<QUuid> affected;
            // The change is applied to the planner that mutate() hands in. The affected IDs leave
            // through the captured list, which is used only once saving has succeeded.
            const bool saved = mutate(QString::fromLatin1(sourceCodex), true, false, [&](Planner& working) {
                affected = working.applyConversationRequest(request, clock(), calendar);
            });
            if (!saved)
                return errorReply(m_error.value_or(QStringLiteral("儲存失敗；未建立或改期。")));
            tick();
            // IDs are looked up in the store's planner after the save and the tick, so the reply
            // shows the items as they now stand. An ID that is no longer found is left out.
            for (const QUuid& id : affected) {
                if (const PlanItem* item = m_planner.item(id))
                    items.append(*item);
            }
        } else {
            return errorReply(QStringLiteral("不支援的對話操作。"));
        }

        AccountJSON::Array itemObjects;
        for (const PlanItem& item : std::as_const(items))
            itemObjects.append(conversationItemJSON(item, calendar));
        const PlanningTime::Window window = PlanningTime::window(m_now, calendar);
        AccountJSON::Object reply {
            { QStringLiteral("ok"), true },
            { QStringLiteral("operation"), request.operation },
            { QStringLiteral("replayed"), replayed },
            { QStringLiteral("now"), ConversationTime::format(m_now, calendar) },
            { QStringLiteral("timezone"), QString::fromUtf8(calendar.timeZone().id()) },
            { QStringLiteral("planningStart"), ConversationTime::format(window.start, calendar) },
            { QStringLiteral("planningEndExclusive"), ConversationTime::format(window.end, calendar) },
            { QStringLiteral("dataVersion"), double(m_planner.version) },
            { QStringLiteral("qa"), !m_notificationsAllowed },
            { QStringLiteral("runtime"), QStringLiteral("app_running") },
            { QStringLiteral("soundEnabled"), m_soundEnabled },
            { QStringLiteral("notificationStatus"), m_notificationStatus },
            { QStringLiteral("syncStatus"), m_cloudStatus },
            { QStringLiteral("pendingSyncBatches"),
                double(m_planner.cloud ? m_planner.cloud->outbox.size() : 0) },
            { QStringLiteral("items"), itemObjects },
        };
        // The ID is echoed so that the caller can match the reply to its request; a request
        // without one gets no such key.
        if (request.requestID)
            reply.insert(QStringLiteral("requestID"), UuidText::upper(*request.requestID));
        return AccountJSON(reply).toJson();
    } catch (const Error&) {
        return QByteArrayLiteral("{\"ok\":false}");
    }
}

// Notifications

struct DeskStore::NotificationPlanning {
    // A snapshot taken when planning is requested. It waits in the queue, so later planner changes
    // do not alter it; they need a planning of their own.
    QList<PlanItem> upcoming;
    bool sound = false;
};

// A centre supplied by the environment takes precedence over the process-wide one. Callers must
// come through here to reach the same centre.
NotificationCenter& DeskStore::notificationCenter() const
{
    return m_environment.notifications ? *m_environment.notifications : NotificationCenter::current();
}

// The identifier is the item's uppercase UUID. syncNotifications() relies on that to recognise the
// planner's own requests and to match delivered ones with active items, so the format must stay
// the same in both places.
NotificationRequest DeskStore::makeNotificationRequest(
    const PlanItem& item, bool sound, const Calendar& calendar)
{
    const QString identifier = UuidText::upper(item.id);
    // Whole seconds of the item's wall-clock time in the calendar's zone.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(
        std::int64_t(std::floor(item.scheduledAt.unixSeconds())), calendar.timeZone());
    // An item at 09:30:15.8 in the calendar's zone is set for 09:30:15. An empty note is replaced
    // by a general prompt so that the body is not blank.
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

// The authorization answer arrives asynchronously, so status and enabled flag may change after
// this returns. When notifications are not allowed for this store, the centre is not asked and the
// enabled flag is left as it was.
void DeskStore::refreshNotificationStatus()
{
    if (!m_notificationsAllowed) {
        setNotificationStatus(QStringLiteral("隔離測試・系統通知未連接"));
        return;
    }
    QCoro::connect(
        notificationCenter().authorizationStatus(), this, [this](NotificationAuthorization status) {
            const bool enabled = status == NotificationAuthorization::authorized
                || status == NotificationAuthorization::provisional;
            setNotificationEnabled(enabled);
            if (enabled)
                setNotificationStatus(QStringLiteral("系統通知已啟用"));
            else if (status == NotificationAuthorization::denied)
                setNotificationStatus(QStringLiteral("系統通知未允許・App 內仍會提醒"));
            else
                setNotificationStatus(QStringLiteral("啟用系統通知，收起視窗也能提醒"));
        });
}

// An error ends the attempt, while a plain refusal sets a message and still goes on to refresh and
// schedule. That is harmless because syncNotifications() reads the authorization again before
// adding anything.
void DeskStore::requestNotificationAccess()
{
    if (!m_notificationsAllowed) {
        setError(QStringLiteral("隔離測試不會變更系統通知權限。"));
        return;
    }
    QCoro::connect(notificationCenter().requestAuthorization(), this,
        [this](const NotificationCenter::AuthorizationAnswer& answer) {
            if (!answer.error.isEmpty()) {
                setError(QStringLiteral("系統通知無法啟用：") + answer.error);
                return;
            }
            if (!answer.granted)
                setError(QStringLiteral("桌面尚未允許通知。你可以到「桌面設定 → 通知 → 普蘭」開啟；App "
                                        "運作時仍有視窗與鈴聲提醒。"));
            refreshNotificationStatus();
            scheduleNotifications();
        });
}

// Queues a snapshot instead of planning directly. A planning suspends between removing and adding
// requests, so two running at once could undo each other's work.
void DeskStore::scheduleNotifications()
{
    if (!m_notificationsAllowed || !m_readable)
        return;
    auto planning = std::make_shared<NotificationPlanning>();
    planning->upcoming = m_planner.upcomingItems(clock());
    planning->sound = m_soundEnabled;
    m_notificationQueue.append(std::move(planning));
    runNextNotificationPlanning();
}

// Runs one planning at a time. If three are requested in quick succession, the first starts, two
// wait, and the finished signal comes once, after the third.
void DeskStore::runNextNotificationPlanning()
{
    if (m_notificationPlanning || m_notificationQueue.isEmpty())
        return;
    // Set before the call because a QCoro task starts running at once, and a nested call must
    // already see the planning as busy.
    m_notificationPlanning = true;
    QCoro::connect(syncNotifications(m_notificationQueue.takeFirst()), this, [this] {
        m_notificationPlanning = false;
        if (m_notificationQueue.isEmpty())
            Q_EMIT notificationPlanningFinished();
        else
            runNextNotificationPlanning();
    });
}

// Completes at once when nothing is planned. Otherwise the condition is tested again after each
// signal, since another receiver may have queued a new planning, and the guard ends the loop if
// the store is gone.
QCoro::Task<> DeskStore::notificationsPlanned()
{
    QPointer self(this);
    while (self && (m_notificationPlanning || !m_notificationQueue.isEmpty()))
        co_await qCoro(this, &DeskStore::notificationPlanningFinished);
}

// Replaces the planner's pending requests as a whole: removing them all and adding the upcoming
// ones again also drops those of finished or moved items. The snapshot is passed by value so that
// it lives in the coroutine across its suspensions.
QCoro::Task<> DeskStore::syncNotifications(std::shared_ptr<NotificationPlanning> planning)
{
    QPointer self(this);
    NotificationCenter& center = notificationCenter();
    const NotificationAuthorization status = co_await center.authorizationStatus();
    // The store may be destroyed during an await, so each one is followed by this test before any
    // member is used.
    if (!self)
        co_return;
    // Only the planner's own, named by their item's UUID: the centre is shared, and requests under
    // other names (the account's reminders) belong to someone else.
    QStringList own;
    for (const NotificationRequest& request : center.pendingNotificationRequests()) {
        if (UuidText::isValid(request.identifier))
            own.append(request.identifier);
    }
    center.removePendingNotificationRequests(own);
    const QStringList delivered = co_await center.deliveredNotifications();
    if (!self)
        co_return;
    // Built from the current items and not from the snapshot, so an item finished while this was
    // suspended no longer counts as active.
    QSet<QString> open;
    for (const PlanItem& item : std::as_const(m_planner.items)) {
        if (isActive(item.state))
            open.insert(UuidText::upper(item.id));
    }
    QStringList stale;
    for (const QString& identifier : delivered) {
        // A delivered notification stays while its item is active and goes once the item is
        // finished or no longer in the planner.
        if (UuidText::isValid(identifier) && !open.contains(identifier))
            stale.append(identifier);
    }
    center.removeDeliveredNotifications(stale);

    if (status == NotificationAuthorization::authorized || status == NotificationAuthorization::provisional) {
        const Calendar calendar = this->calendar();
        for (const PlanItem& item : std::as_const(planning->upcoming)) {
            // The snapshot was chosen by clock(), which may differ from real time, so past times
            // are filtered again on the wall clock. An item due exactly now is skipped too.
            if (!(item.scheduledAt > wallClock()))
                continue;
            // Caught per item, so one rejected request does not keep the remaining items from
            // being scheduled.
            try {
                center.add(makeNotificationRequest(item, planning->sound, calendar));
            } catch (const NotificationError& failure) {
                setError(QStringLiteral("「") + item.title + QStringLiteral("」的系統通知排程失敗：")
                    + failure.description());
            }
        }
    }
}

// Export

QString DeskStore::exportFileName(Date now, const Calendar& calendar)
{
    const QDate day = calendar.day(now);
    return QString::asprintf("普蘭紀錄-%04d-%02d-%02d.json", day.year(), day.month(), day.day());
}

// The suffix is appended, not exchanged: "plan.JSON" stays as it is, while "plan.txt" becomes
// "plan.txt.json".
QString DeskStore::exportPath(const QString& chosen)
{
    // Only a JSON name: the lock file or the socket beside the data file must never be replaced.
    if (chosen.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".json");
}

// Returns the message to show, or nothing on success; showing it is left to the caller.
std::optional<QString> DeskStore::exportPlanner(const QString& path) const
{
    // Both paths are made absolute and lexically cleaned before comparison, so
    // "/data/old/../plan.json" counts as "/data/plan.json" and the live file is not chosen under
    // another spelling.
    const auto standardized
        = [](const QString& file) { return QDir::cleanPath(QFileInfo(file).absoluteFilePath()); };
    if (standardized(path) == standardized(m_file.path()))
        return QStringLiteral("請選擇不同的備份檔名，避免覆寫正在使用的資料檔。");
    try {
        PlannerFile(path).save(m_planner);
    } catch (const Error& failure) {
        return QStringLiteral("匯出失敗：") + failure.description();
    }
    return std::nullopt;
}

// Asks for a target and passes it through exportPath() to the overload above. Unreadable data is
// refused before the dialog opens; cancelling ends without a message.
void DeskStore::exportPlanner()
{
    if (!m_readable) {
        setError(QStringLiteral("原始資料尚未成功讀取，無法匯出；請先保留並檢查原檔。"));
        return;
    }
    QFileDialog dialog(nullptr, QString(), QFileInfo(m_file.path()).absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(exportFileName(m_now, calendar()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    if (const std::optional<QString> failure = exportPlanner(exportPath(dialog.selectedFiles().constFirst())))
        setError(failure);
}

}
