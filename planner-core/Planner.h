#pragma once

#include "planner-core/Activity.h"
#include "planner-core/ConversationReceipt.h"
#include "planner-core/DesktopCloudState.h"
#include "planner-core/History.h"
#include "planner-core/PlanItem.h"
#include "planner-core/ReplicaState.h"
#include "wire/Calendar.h"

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
    History activities;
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
    // The earliest time a pending item falls due, none without one: `advance` before it changes nothing.
    std::optional<Date> nextDue() const;

    // All or nothing; throws ReplanError, or the PlannerError of the item rules unchanged.
    void applyAdjustments(const QList<PlanAdjustment>& adjustments, Date now, const Calendar& calendar);

    // Sync mapping. The calendar gives the planning window and each batch's "timezone".
    // Active items of the planning window that the service does not know yet: what linking uploads.
    QList<PlanItem> itemsInPlanningWindow(Date now, const Calendar& calendar) const;
    // Links the planner (version 4) and queues a "create" for every item of the planning window, 20
    // per batch. Linking again with the same identity does nothing. Throws DesktopSyncError.
    void makeInitialBatches(const QString& userID, const QString& deviceID, const QString& generation,
        Date now, const Calendar& calendar);
    // Called on the planner after a change with the planner before it: queues at most one batch of
    // the operations the change makes. Does nothing for an unlinked planner. Throws DesktopSyncError.
    void recordLocalChange(
        const Planner& old, Date now, const QString& source, bool isPrivate, const Calendar& calendar);
    // One service operation; without a payload the item's "create" payload. Kinds other than "create"
    // carry the remote copy's "version" as "base_version".
    AccountJSON makeOperation(const QString& kind, const PlanItem& item, Date occurredAt,
        const QString& origin, std::optional<AccountJSON::Object> payload = std::nullopt) const;
    // A new batch around the operations; the planner must be linked.
    DesktopBatch makeBatch(const QList<AccountJSON>& operations, const Calendar& calendar) const;
    // Brings the planner in line with the replica after a sync cycle: settles the outbox, applies the
    // service's events (local changes still in the outbox win) and removes items the service no
    // longer has. The one place that decides what the planner keeps of an event: one a local change
    // waits on, or one the replica marks refused, keeps its item and copy as they are. `handed`: ids
    // of the batches handed to the replica in this cycle; one the replica no longer holds was
    // accepted and its echo arrived. All or nothing; throws DesktopSyncError.
    void applyRemoteEvents(const ReplicaState& replica, const QSet<QString>& handed, Date now);
    // Drops a rejected batch and takes the replica's copies of its events as the remote copies.
    // Throws DesktopSyncError::malformed for a batch that is missing or was not rejected.
    void discardRejectedBatch(const QString& batchID, const QMap<QString, AccountJSON>& events);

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
