/*
 * Applies a create or reschedule request to a copy of the planner and replaces the caller's
 * planner only after each item has passed. Receipts kept in the planner are searched before the
 * items are read, so a repeated request gets its first answer back. A refusal is thrown and leaves
 * the caller's planner as it was.
 */
#include "conversation/ConversationOperations.h"

#include "conversation/ConversationError.h"
#include "conversation/ConversationTime.h"
#include "planner-core/PlanningTime.h"

namespace prane {

namespace {

    constexpr qsizetype maximumConversationItems = 20;

    [[noreturn]] void refuse(const char16_t* message)
    {
        throw ConversationError::invalid(QString::fromUtf16(message));
    }

}

ConversationResult applyConversationRequest(
    Planner& planner, const ConversationRequest& request, Date now, const Calendar& calendar)
{
    const bool create = request.operation == ConversationOperation::create;
    if (!request.changesPlanner() || !request.requestID || !request.items || request.items->isEmpty()
        || request.items->size() > maximumConversationItems)
        refuse(u"需要操作識別碼與 1 至 20 件行程。");

    const QString digest = request.digest();
    // This comes before the time and revision checks, which a repeat of a completed request might
    // no longer pass.
    for (const ConversationReceipt& receipt : planner.conversationReceipts) {
        if (receipt.requestID != *request.requestID)
            continue;
        if (receipt.digest == digest)
            return { receipt.itemIDs, true };
        refuse(u"操作識別碼已用於不同內容；請先查詢結果。");
    }

    Planner working = planner;
    QList<QUuid> result;
    for (const ConversationItem& item : *request.items) {
        const Date at = ConversationTime::parse(item.at);
        PlanningTime::validate(at, now, calendar);
        // A time equal to now already counts as past, and a missing allowPast refuses just like
        // false.
        if (!(at > now) && request.allowPast != true)
            refuse(u"時間已經過去，可能立即響鈴；請先確認要立即提醒或改成未來時間。");

        if (create) {
            if (!item.title || item.id || item.expectedRevision)
                refuse(u"新增需要名稱，不能指定既有事件識別碼。");
            result.append(working.add(*item.title, item.note.value_or(QString()), at, now, calendar));
            continue;
        }

        const PlanItem* current = item.id ? working.item(*item.id) : nullptr;
        // The null test must come first, because later terms dereference current and item.id. A
        // stored item without a revision matches 0.
        if (!current || result.contains(*item.id) || !item.expectedRevision
            || current->scheduleRevision.value_or(0) != *item.expectedRevision || item.title || item.note)
            refuse(u"行程不存在、重複或已改期；請重新查詢後再調整。改期只接受時間。");
        // Copied out first, since current points at an item of the planner that update changes.
        const QString title = current->title;
        const QString note = current->note;
        working.update(*item.id, title, note, at, now, calendar);
        result.append(*item.id);
    }

    // The receipt joins the same copy as the changes, so neither is kept without the other.
    working.conversationReceipts.append(ConversationReceipt { *request.requestID, digest, result });
    planner = std::move(working);
    return { result, false };
}

}
