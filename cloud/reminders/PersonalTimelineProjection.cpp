/*
 * Builds the timeline in two passes over one hash keyed by event ID: first the replica's events,
 * then the waiting outbox operations, whose entries replace those of the same ID. The second pass
 * fills what an operation leaves out from the entry already there, so the passes cannot be
 * swapped. The hash has no order of its own; sorting comes once, at the end.
 */
#include "cloud/reminders/PersonalTimelineProjection.h"

#include "cloud/environment/CloudActions.h"
#include "cloud/environment/ReplicaOutbox.h"

#include "planner-core/CloudEvent.h"

#include <QHash>

namespace prane::PersonalTimelineProjection {

namespace {

    const QString companion = QStringLiteral("自己");

    TimelineEvent entry(const CloudEvent& event, Date now)
    {
        // Any other status leaves history as the one action, whatever the date. An active event
        // dated exactly `now` counts as due, since the comparison is strict, and gains snooze.
        const bool active = event.status == QLatin1String("active");
        QList<TimelineAction> actions;
        if (!active)
            actions = { TimelineAction::history };
        else if (now < event.date)
            actions = { TimelineAction::edit, TimelineAction::complete, TimelineAction::skip,
                TimelineAction::history, TimelineAction::visibility };
        else
            actions = { TimelineAction::edit, TimelineAction::snooze, TimelineAction::complete,
                TimelineAction::skip, TimelineAction::history, TimelineAction::visibility };
        return { event.id, event.title, event.note, event.date, false, companion,
            CloudActions::statusLabel(event, now), !active, event.version, actions, true };
    }

}

QList<TimelineEvent> timeline(const std::optional<ReplicaState>& state, Date now)
{
    if (!state)
        return {};
    QHash<QString, TimelineEvent> entries;
    for (const AccountJSON& value : state->events) {
        if (const auto event = CloudEvent::fromJSON(value))
            entries.insert(event->id, entry(*event, now));
    }

    for (const PendingBatch& batch : state->outbox) {
        const QString status
            = ReplicaOutbox::isRefused(batch) ? QStringLiteral("變更需處理") : QStringLiteral("待同步");
        for (const AccountJSON& operation : ReplicaOutbox::operations(batch)) {
            const auto eventID = operation.value(QStringLiteral("event_id")).stringValue();
            if (!eventID)
                continue;
            const auto current = entries.constFind(*eventID);
            const bool known = current != entries.cend();
            const AccountJSON payload = operation.value(QStringLiteral("payload"));

            const auto scheduledAt = payload.value(QStringLiteral("scheduled_at")).stringValue();
            std::optional<Date> date = scheduledAt ? CloudEvent::parseTimestamp(*scheduledAt) : std::nullopt;
            // The borrowed date or title may itself come from an earlier operation in the outbox.
            // With an unknown ID nothing fills the gap, and the operation is skipped.
            if (!date && known)
                date = current->date;
            std::optional<QString> title = payload.value(QStringLiteral("title")).stringValue();
            if (!title && known)
                title = current->title;
            if (!date || !title)
                continue;
            // The check on `known` is needed even when the payload has a note, because the
            // argument of value_or is evaluated either way.
            const QString note = payload.value(QStringLiteral("note"))
                                     .stringValue()
                                     .value_or(known ? current->note : QString());
            entries.insert(*eventID,
                { *eventID, *title, note, *date, false, companion, status, false, QString(),
                    { TimelineAction::sync }, false });
        }
    }
    return TimelineEvent::newestFirst(entries.values());
}

}
