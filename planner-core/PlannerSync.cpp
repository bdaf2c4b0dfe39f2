// The planner side of sync: recording local changes in the outbox and applying the service's events.
#include "planner-core/CloudEvent.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlanningTime.h"
#include "wire/ClientNames.h"
#include "wire/UuidText.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace prane {

namespace {

    constexpr std::int64_t linkedVersion = 4;
    constexpr qsizetype maximumOperations = 20;
    QString newLowerUuid() { return UuidText::lower(QUuid::createUuid()); }

    CloudEventContent content(const PlanItem& item) { return { item.title, item.note, item.scheduledAt }; }

    AccountJSON::Object createPayload(const PlanItem& item)
    {
        return CloudEvent::writePayload(std::nullopt, content(item), true);
    }

    // What changed of an item the service knows; everything when there was no item before.
    AccountJSON::Object editPayload(const PlanItem* before, const PlanItem& after)
    {
        return CloudEvent::writePayload(
            before ? std::optional(content(*before)) : std::nullopt, content(after), true);
    }

    QString remoteAction(TaskState state)
    {
        switch (state) {
        case TaskState::completed:
            return QStringLiteral("其他裝置完成");
        case TaskState::skipped:
            return QStringLiteral("其他裝置略過");
        case TaskState::pending:
        case TaskState::ringing:
        case TaskState::missed:
            break;
        }
        return QStringLiteral("其他裝置更新");
    }

    TaskState stateOf(const QString& status, const PlanItem* existing, bool moved)
    {
        if (status == u"active")
            return existing && existing->state == TaskState::ringing && !moved ? TaskState::ringing
                                                                               : TaskState::pending;
        if (status == u"completed")
            return TaskState::completed;
        if (status == u"skipped")
            return TaskState::skipped;
        return TaskState::missed;
    }

    // A service event with the parts the planner needs.
    struct RemoteEvent {
        QUuid id;
        CloudEvent event;
        Date originalAt;
        Date createdAt;
        std::optional<Date> updatedAt;
    };

    RemoteEvent readRemoteEvent(const QString& key, const AccountJSON& json)
    {
        const auto event = CloudEvent::fromJSON(json);
        const auto id = UuidText::parse(key);
        const auto timestamp = [&](const char* member) -> std::optional<Date> {
            const auto text = json.value(QString::fromLatin1(member)).stringValue();
            return text ? CloudEvent::parseTimestamp(*text) : std::nullopt;
        };
        const auto originalAt = timestamp("original_at");
        const auto createdAt = timestamp("created_at");
        if (!event || !id || !originalAt || !createdAt)
            throw DesktopSyncError(DesktopSyncError::malformed);
        return { *id, *event, *originalAt, *createdAt, timestamp("updated_at") };
    }

    // Every record read, in key order; the first malformed one (by key) is thrown.
    std::vector<RemoteEvent> readRemoteEvents(const QMap<QString, AccountJSON>& events)
    {
        std::vector<RemoteEvent> read;
        read.reserve(size_t(events.size()));
        for (auto it = events.cbegin(); it != events.cend(); ++it)
            read.push_back(readRemoteEvent(it.key(), it.value()));
        return read;
    }

    // Calls `missing` with each key of `records` that `other` lacks, in one walk of both in key order.
    template <typename Missing>
    void forEachMissing(
        const QMap<QString, AccountJSON>& records, const QMap<QString, AccountJSON>& other, Missing missing)
    {
        auto next = other.cbegin();
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            while (next != other.cend() && next.key() < it.key())
                ++next;
            if (next == other.cend() || it.key() < next.key())
                missing(it.key());
        }
    }

}

QList<PlanItem> Planner::itemsInPlanningWindow(Date now, const Calendar& calendar) const
{
    const Date start = calendar.startOfDay(now);
    const Date end = calendar.addingDays(start, 2);
    QList<PlanItem> result;
    for (const PlanItem& item : items) {
        if (!isActive(item.state) || !(item.scheduledAt >= start && item.scheduledAt < end))
            continue;
        if (cloud && cloud->remote.contains(UuidText::lower(item.id)))
            continue;
        result.append(item);
    }
    return result;
}

void Planner::makeInitialBatches(const QString& userID, const QString& deviceID, const QString& generation,
    Date now, const Calendar& calendar)
{
    if (cloud) {
        if (cloud->userID == userID && cloud->deviceID == deviceID && cloud->generation == generation)
            return;
        throw DesktopSyncError(DesktopSyncError::identity);
    }
    Planner linked = *this;
    linked.cloud = DesktopCloudState { userID, deviceID, generation, {}, {}, 1 };
    linked.cloud->validate();
    linked.version = linkedVersion;

    const QList<PlanItem> uploads = linked.itemsInPlanningWindow(now, calendar);
    for (qsizetype first = 0; first < uploads.size(); first += maximumOperations) {
        QList<AccountJSON> operations;
        for (const PlanItem& item : uploads.mid(first, maximumOperations))
            operations.append(
                linked.makeOperation(QStringLiteral("create"), item, now, ClientNames::application));
        linked.cloud->outbox.append(linked.makeBatch(operations, calendar));
    }
    *this = std::move(linked);
}

void Planner::recordLocalChange(
    const Planner& old, Date now, const QString& source, bool isPrivate, const Calendar& calendar)
{
    if (!cloud)
        return;
    const QSet<QString> pending = cloud->pendingEventIDs();
    const PlanningTime::Window window = PlanningTime::window(now, calendar);
    // The first item of each id before the change, without a search per item.
    QHash<QUuid, const PlanItem*> previous;
    previous.reserve(old.items.size());
    for (const PlanItem& item : old.items)
        if (!previous.contains(item.id))
            previous.insert(item.id, &item);
    QList<AccountJSON> operations;
    for (const PlanItem& item : items) {
        const PlanItem* before = previous.value(item.id);
        if (before && before->title == item.title && before->note == item.note
            && CloudEvent::sameTime(before->scheduledAt, item.scheduledAt)
            && (before->state == item.state || isActive(item.state)))
            continue;
        const QString eventID = UuidText::lower(item.id);
        if (pending.contains(eventID))
            throw DesktopSyncError(DesktopSyncError::waiting);

        if (cloud->remote.contains(eventID)) {
            switch (item.state) {
            case TaskState::completed:
                operations.append(
                    makeOperation(QStringLiteral("complete"), item, now, source, AccountJSON::Object()));
                break;
            case TaskState::skipped:
                operations.append(
                    makeOperation(QStringLiteral("skip"), item, now, source, AccountJSON::Object()));
                break;
            case TaskState::missed:
                break;
            case TaskState::pending:
            case TaskState::ringing:
                if (AccountJSON::Object payload = editPayload(before, item); !payload.isEmpty())
                    operations.append(
                        makeOperation(QStringLiteral("edit"), item, now, source, std::move(payload)));
                break;
            }
            continue;
        }
        // The service does not know the item: only an active one inside the window is created.
        if (!isActive(item.state) || !item.scheduledAt.isFinite() || !window.contains(item.scheduledAt))
            continue;
        AccountJSON::Object payload = createPayload(item);
        if (isPrivate)
            payload.insert(QStringLiteral("is_private"), true);
        operations.append(makeOperation(QStringLiteral("create"), item, now, source, std::move(payload)));
    }
    if (operations.size() > maximumOperations)
        throw DesktopSyncError(DesktopSyncError::tooMany);
    if (!operations.isEmpty())
        cloud->outbox.append(makeBatch(operations, calendar));
}

AccountJSON Planner::makeOperation(const QString& kind, const PlanItem& item, Date occurredAt,
    const QString& origin, std::optional<AccountJSON::Object> payload) const
{
    const QString eventID = UuidText::lower(item.id);
    AccountJSON::Object operation {
        { QStringLiteral("operation_id"), newLowerUuid() },
        { QStringLiteral("event_id"), eventID },
        { QStringLiteral("kind"), kind },
        { QStringLiteral("origin"), origin },
        { QStringLiteral("occurred_at"), CloudEvent::formatTimestamp(occurredAt) },
        { QStringLiteral("payload"), payload ? std::move(*payload) : createPayload(item) },
    };
    if (kind != u"create" && cloud) {
        const auto copy = cloud->remote.constFind(eventID);
        if (copy != cloud->remote.cend())
            operation.insert(QStringLiteral("base_version"), copy->value(QStringLiteral("version")));
    }
    return operation;
}

DesktopBatch Planner::makeBatch(const QList<AccountJSON>& operations, const Calendar& calendar) const
{
    const QString id = newLowerUuid();
    const AccountJSON body = AccountJSON::Object {
        { QStringLiteral("batch_id"), id },
        { QStringLiteral("data_generation"), cloud ? cloud->generation : QString() },
        { QStringLiteral("timezone"), QString::fromUtf8(calendar.timeZone().id()) },
        { QStringLiteral("operations"), operations },
    };
    return DesktopBatch { id, body, std::nullopt };
}

void Planner::applyRemoteEvents(const ReplicaState& replica, const QSet<QString>& handed, Date now)
{
    if (!cloud || cloud->userID != replica.userID || cloud->deviceID != replica.deviceID
        || cloud->generation != replica.generation)
        throw DesktopSyncError(DesktopSyncError::identity);

    // Found by id, not by a search of the list for each event.
    QHash<QUuid, qsizetype> indexByID;
    indexByID.reserve(items.size());
    for (qsizetype index = 0; index < items.size(); ++index)
        indexByID.insert(items[index].id, index);

    // A local item and a service event with the same id that the sync state never connected.
    const QSet<QString> waiting = cloud->pendingEventIDs();
    forEachMissing(replica.events, cloud->remote, [&](const QString& key) {
        if (waiting.contains(key))
            return;
        const auto id = UuidText::parse(key);
        if (id && indexByID.contains(*id) && UuidText::lower(*id) == key)
            throw DesktopSyncError(DesktopSyncError::collision);
    });

    Planner working = *this;
    DesktopCloudState& state = *working.cloud;
    QList<DesktopBatch> outbox;
    // Events of the batches the service accepted: the service knows them, whether or not the
    // planner ever held a copy.
    QSet<QString> settled;
    for (DesktopBatch batch : state.outbox) {
        if (const PendingBatch* held = replica.heldBatch(batch.id)) {
            batch.error = held->errorCode;
            outbox.append(std::move(batch));
        } else if (!(handed.contains(batch.id) && replica.cursor)) {
            outbox.append(std::move(batch));
        } else {
            // The service accepted it, and the replica let go of it once its version arrived.
            settled.unite(DesktopBatch::eventIDs(batch.body));
        }
    }
    state.outbox = std::move(outbox);
    if (!replica.cursor) {
        *this = std::move(working);
        return;
    }
    const QSet<QString> pending = state.pendingEventIDs();
    // What the planner keeps as it holds it: events a local change still waits on, and events the
    // service holds that this build cannot take and the replica has no earlier record of. Every
    // other event is the replica's.
    QSet<QString> kept = pending;
    for (const QString& key : replica.refused)
        if (!replica.events.contains(key))
            kept.insert(key);

    // Room for the events the planner has not seen, which become items.
    working.items.reserve(
        working.items.size() + std::max<qsizetype>(0, replica.events.size() - state.remote.size()));
    // Every event is read, those a local change waits on too: one malformed record refuses the
    // whole apply, and nothing of it is kept.
    const std::vector<RemoteEvent> read = readRemoteEvents(replica.events);
    size_t at = 0;
    for (auto copy = replica.events.cbegin(); copy != replica.events.cend(); ++copy, ++at) {
        const QString& key = copy.key();
        const RemoteEvent& remote = read[at];
        if (kept.contains(key))
            continue;
        const qsizetype index = indexByID.value(remote.id, -1);
        const PlanItem* existing = index < 0 ? nullptr : &working.items[index];
        const bool moved = existing && !CloudEvent::sameTime(existing->scheduledAt, remote.event.date);

        PlanItem item;
        if (existing) {
            item = *existing;
        } else {
            item.id = remote.id;
            item.originalAt = remote.originalAt;
            item.createdAt = remote.createdAt;
            item.scheduleRevision = 0;
        }
        item.title = remote.event.title;
        item.note = remote.event.note;
        if (!existing || moved)
            item.scheduledAt = remote.event.date;
        item.updatedAt = remote.updatedAt;
        item.state = stateOf(remote.event.status, existing, moved);
        if (moved) {
            const std::int64_t revision = existing->scheduleRevision.value_or(0);
            item.scheduleRevision
                = revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;
            item.lastScheduleAction = QStringLiteral("其他裝置改期");
        }
        const bool changed = !existing || moved || existing->title != item.title
            || existing->note != item.note || existing->state != item.state;
        if (changed) {
            item.statusChangedAt = item.updatedAt.value_or(now);
            working.activities.append(
                Activity::make(item, existing ? remoteAction(item.state) : QStringLiteral("從帳號同步"), now,
                    ActivitySource::system, existing ? std::optional(*existing) : std::nullopt));
        }
        if (existing) {
            working.items[index] = std::move(item);
        } else {
            indexByID.insert(item.id, working.items.size());
            working.items.append(std::move(item));
        }
    }

    // The copies of the service's events are the replica's, shared rather than copied, except
    // those kept: they keep the copy they had, or none. Events the service no longer has go,
    // unless kept.
    QSet<QString> gone;
    forEachMissing(state.remote, replica.events, [&](const QString& key) {
        if (!kept.contains(key))
            gone.insert(key);
    });
    // An event this device created and the service deleted before its copy arrived goes too.
    for (const QString& key : std::as_const(settled))
        if (!replica.events.contains(key) && !kept.contains(key))
            gone.insert(key);
    QMap<QString, AccountJSON> remote = replica.events;
    for (const QString& key : kept) {
        const auto copy = state.remote.constFind(key);
        if (copy != state.remote.cend())
            remote.insert(key, *copy);
        else if (settled.contains(key) && replica.refused.contains(key))
            // Created here and accepted, but the service's record is one this build cannot take:
            // a copy without a version still marks the event as the service's, so its deletion
            // reaches the item.
            remote.insert(key, AccountJSON::Object { { QStringLiteral("id"), key } });
        else
            remote.remove(key);
    }
    state.remote = std::move(remote);
    if (!gone.isEmpty())
        working.items.removeIf([&](const PlanItem& item) { return gone.contains(UuidText::lower(item.id)); });
    *this = std::move(working);
}

void Planner::discardRejectedBatch(const QString& batchID, const QMap<QString, AccountJSON>& events)
{
    if (!cloud)
        throw DesktopSyncError(DesktopSyncError::malformed);
    QList<DesktopBatch>& outbox = cloud->outbox;
    const auto batch = std::find_if(outbox.cbegin(), outbox.cend(),
        [&](const DesktopBatch& candidate) { return candidate.id == batchID; });
    if (batch == outbox.cend() || !batch->error)
        throw DesktopSyncError(DesktopSyncError::malformed);
    const qsizetype index = batch - outbox.cbegin();
    for (const QString& eventID : DesktopBatch::eventIDs(outbox[index].body)) {
        const auto copy = events.constFind(eventID);
        if (copy != events.cend())
            cloud->remote.insert(eventID, *copy);
    }
    outbox.removeAt(index);
}

}
