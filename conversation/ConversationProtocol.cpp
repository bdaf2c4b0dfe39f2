/*
 * Answers one request line with one JSON object: handle decodes it, checks that the data is
 * readable and the expiry is near, then runs the operation through the functions in m_store. Lists
 * come from the planner the store publishes, while changes go through the store's save, which runs
 * applyConversationRequest on a working copy. The items from either path end up in the same reply
 * shape. Ticks before the operation and after a save bring the planner and its time up to date for
 * that reply.
 */
#include "conversation/ConversationProtocol.h"

#include "conversation/ConversationOperations.h"
#include "conversation/ConversationTime.h"
#include "planner-core/PlanningTime.h"
#include "wire/Error.h"
#include "wire/UuidText.h"

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    // The requested items of a "list" for the scope, or none for an unknown scope.
    std::optional<QList<PlanItem>> listed(
        const QString& scope, const Planner& planner, Date now, const Calendar& calendar)
    {
        if (scope == u"active") {
            QList<PlanItem> active;
            for (const PlanItem& item : planner.items) {
                if (isActive(item.state))
                    active.append(item);
            }
            // A stable sort keeps items with the same time in the planner's order.
            std::stable_sort(active.begin(), active.end(),
                [](const PlanItem& a, const PlanItem& b) { return a.scheduledAt < b.scheduledAt; });
            return active;
        }
        if (scope == u"today")
            return planner.itemsOn(now, calendar);
        // Tomorrow is found by calendar day and not by adding 86400 seconds, because a day with a
        // clock change is longer or shorter.
        if (scope == u"tomorrow")
            return planner.itemsOn(calendar.addingDays(now, 1), calendar);
        return std::nullopt;
    }

}

ConversationProtocol::ConversationProtocol(ConversationStore store)
    : m_store(std::move(store))
{
}

QByteArray ConversationProtocol::errorReply(const QString& message)
{
    return AccountJSON(AccountJSON::Object {
                           { QStringLiteral("error"), message },
                           { QStringLiteral("ok"), false },
                       })
        .toJson();
}

AccountJSON ConversationProtocol::itemJSON(const PlanItem& item, const Calendar& calendar)
{
    // A missing revision is sent as 0, the value applyConversationRequest also assumes, so the
    // agent can return it as expectedRevision.
    return AccountJSON::Object {
        { QStringLiteral("id"), UuidText::upper(item.id) },
        { QStringLiteral("title"), item.title },
        { QStringLiteral("at"), ConversationTime::format(item.scheduledAt, calendar) },
        { QStringLiteral("state"), rawValue(item.state) },
        { QStringLiteral("stateLabel"), label(item.state) },
        { QStringLiteral("scheduleRevision"), double(item.scheduleRevision.value_or(0)) },
    };
}

QByteArray ConversationProtocol::handle(QByteArrayView line) const
{
    try {
        ConversationRequest request;
        try {
            request = ConversationRequest::decode(line);
        } catch (const Error& failure) {
            return errorReply(failure.description());
        }
        if (!m_store.readable())
            return errorReply(QStringLiteral("原始資料無法讀取；未執行操作。"));
        const double systemNow = m_store.wallClock().unixSeconds();
        const std::optional<double> expiresAt = request.expiresAt;
        // With a system time of 1000, an expiresAt from 1000 through 1060 passes, while 999 and
        // 1061 are refused. The finite test is needed because NaN would slip through both
        // comparisons.
        if (!expiresAt || !std::isfinite(*expiresAt) || *expiresAt < systemNow
            || *expiresAt > systemNow + requestLifetime)
            return errorReply(QStringLiteral("請求已過期或缺少有效期限；請使用相同操作識別碼重試。"));

        // Runs after the checks above, so a line they refuse does not move the planner, and before
        // the operation, so a list shows items that have just fallen due.
        m_store.tick();

        const Calendar calendar = m_store.calendar();
        QList<PlanItem> items;
        bool replayed = false;
        switch (request.operation) {
        case ConversationOperation::status:
            break;
        case ConversationOperation::list: {
            std::optional<QList<PlanItem>> scoped = listed(
                request.scope.value_or(QStringLiteral("active")), m_store.planner(), m_store.now(), calendar);
            if (!scoped)
                return errorReply(QStringLiteral("查詢範圍需要 active、today 或 tomorrow。"));
            items = std::move(*scoped);
            break;
        }
        case ConversationOperation::create:
        case ConversationOperation::reschedule: {
            ConversationResult result;
            // The edit fills result by reference, and a refusal thrown inside it comes back from
            // save as text. A replay leaves the working copy unchanged, so nothing is saved.
            const std::optional<QString> failure = m_store.save([&](Planner& working) {
                result = applyConversationRequest(working, request, m_store.clock(), calendar);
            });
            // An empty string inside failure still means the save failed, so the optional is
            // tested and not its text.
            if (failure)
                return errorReply(failure->isEmpty() ? QStringLiteral("儲存失敗；未建立或改期。") : *failure);
            replayed = result.replayed;
            // An item made with allowPast may be due already; this tick lets the reply show the
            // state that follows.
            m_store.tick();
            const Planner& planner = m_store.planner();
            // Items are looked up in the published planner. A replayed receipt can name an item
            // that is gone; it is skipped, so the reply may hold fewer items than the request.
            for (const QUuid& id : std::as_const(result.itemIDs)) {
                if (const PlanItem* item = planner.item(id))
                    items.append(*item);
            }
            break;
        }
        case ConversationOperation::unsupported:
            return errorReply(QStringLiteral("不支援的對話操作。"));
        }

        const Planner& planner = m_store.planner();
        const Date now = m_store.now();
        const ConversationStatus status = m_store.status();
        AccountJSON::Array itemObjects;
        for (const PlanItem& item : std::as_const(items))
            itemObjects.append(itemJSON(item, calendar));
        const PlanningTime::Window window = PlanningTime::window(now, calendar);
        // A status request gets this same object with an empty items array. Without cloud data the
        // pending batches count as 0.
        AccountJSON::Object reply {
            { QStringLiteral("ok"), true },
            { QStringLiteral("operation"), operationName(request.operation) },
            { QStringLiteral("replayed"), replayed },
            { QStringLiteral("now"), ConversationTime::format(now, calendar) },
            { QStringLiteral("timezone"), QString::fromUtf8(calendar.timeZone().id()) },
            { QStringLiteral("planningStart"), ConversationTime::format(window.start, calendar) },
            { QStringLiteral("planningEndExclusive"), ConversationTime::format(window.end, calendar) },
            { QStringLiteral("dataVersion"), double(planner.version) },
            { QStringLiteral("qa"), status.qa },
            { QStringLiteral("runtime"), QStringLiteral("app_running") },
            { QStringLiteral("soundEnabled"), status.soundEnabled },
            { QStringLiteral("notificationStatus"), status.notificationStatus },
            { QStringLiteral("syncStatus"), status.syncStatus },
            { QStringLiteral("pendingSyncBatches"),
                double(planner.cloud ? planner.cloud->outbox.size() : 0) },
            { QStringLiteral("items"), itemObjects },
        };
        if (request.requestID)
            reply.insert(QStringLiteral("requestID"), UuidText::upper(*request.requestID));
        return AccountJSON(reply).toJson();
    } catch (const Error&) {
        // These fixed bytes need no AccountJSON, so an Error raised while building the reply
        // cannot be raised again here.
        return QByteArrayLiteral("{\"ok\":false}");
    }
}

}
