#pragma once

#include "Activity.h"
#include "Calendar.h"
#include "ConversationReceipt.h"
#include "ConversationRequest.h"
#include "DesktopCloudState.h"
#include "PlanItem.h"

#include <optional>

namespace prane {

// One entry of a batch replan: the item as the caller last saw it, and either a new time or a skip.
struct PlanAdjustment {
    PlanItem original;
    Date date;
    bool skip = false;
};

// The whole content of the data file. Every changing operation checks everything before its first
// change, so an operation that throws leaves the planner exactly as it was.
struct Planner {
    static constexpr std::int64_t currentVersion = 3;

    std::int64_t version = currentVersion;
    QList<PlanItem> items;
    QList<Activity> activities;
    std::optional<DesktopCloudState> cloud;
    QList<ConversationReceipt> conversationReceipts;

    bool operator==(const Planner&) const = default;

    // The trimmed title, or PlannerError emptyTitle / tooLong. Lengths count graphemes.
    static QString validateItemText(const QString& title, const QString& note);

    // Item rules. Throws PlannerError.
    QUuid add(const QString& title, const QString& note, Date at, Date now, const Calendar& calendar);
    void update(const QUuid& id, const QString& title, const QString& note, Date at, Date now,
        const Calendar& calendar);
    void finish(const QUuid& id, Date now, bool skip);
    void snooze(const QUuid& id, std::int64_t minutes, Date now, const Calendar& calendar);
    void stopRinging(const QList<QUuid>& ids, Date now);
    // Makes due pending items ring; returns the ids of those due today, in planner order.
    QList<QUuid> advance(Date now, const Calendar& calendar);

    // All or nothing; throws ReplanError, or the PlannerError of the item rules unchanged.
    void applyAdjustments(const QList<PlanAdjustment>& adjustments, Date now, const Calendar& calendar);

    // A "create" or "reschedule" of the conversation bridge, all or nothing; a request whose identifier
    // has a receipt with the same digest is answered from it. Returns the affected item ids in request
    // order; throws ConversationError or the item rules' PlannerError.
    QList<QUuid> applyConversationRequest(const ConversationRequest& request, Date now, const Calendar& calendar);

    // Queries; items in time order (scheduledAt, createdAt, id text) unless said otherwise.
    QList<PlanItem> itemsOn(Date day, const Calendar& calendar) const;
    QList<PlanItem> upcomingItems(Date after) const;
    QList<PlanItem> ringingItems() const;
    // Later day first, then time order within a day.
    QList<PlanItem> filteredItems(
        std::optional<Date> day, std::optional<TaskState> state, const Calendar& calendar) const;
    // Latest first; of equal times the later recorded first.
    QList<Activity> historyEntries(
        std::optional<QUuid> itemID, std::optional<Date> day, const Calendar& calendar) const;

    // The planner in version 3; version 1 items get revision and timestamps from their history.
    Planner migrated() const;

    // Index of the first item with `id`, or -1.
    qsizetype indexOfItem(const QUuid& id) const;
    const PlanItem* item(const QUuid& id) const;
};

}
