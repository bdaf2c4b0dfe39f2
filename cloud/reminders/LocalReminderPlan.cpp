/*
 * Works out which events call for a reminder and at what second, from the replica state alone. The
 * waiting outbox operations are replayed over the stored events, each result is tested and its
 * time rounded down, and the future ones are sorted and cut to the limit. The event alarm
 * coordinator uses the first two steps too, so a change to them alters alarms as well as
 * notifications.
 */
#include "cloud/reminders/LocalReminderPlan.h"

#include "cloud/environment/ReplicaOutbox.h"

#include "planner-core/CloudEvent.h"
#include "wire/UuidText.h"

#include <algorithm>
#include <cmath>

namespace prane::LocalReminderPlan {

QMap<QString, AccountJSON> pendingOverrides(const ReplicaState& state)
{
    QMap<QString, AccountJSON> events = state.events;
    // Order matters: an edit finds a new event only after its create, and a later change
    // overwrites an earlier one.
    for (const PendingBatch& batch : state.outbox) {
        if (ReplicaOutbox::isRefused(batch))
            continue;
        for (const AccountJSON& operation : ReplicaOutbox::operations(batch)) {
            const auto eventID = operation.value(QStringLiteral("event_id")).stringValue();
            const auto kind = operation.value(QStringLiteral("kind")).stringValue();
            if (!eventID || !kind)
                continue;
            const AccountJSON payload = operation.value(QStringLiteral("payload"));
            if (*kind == QLatin1String("create")) {
                // Replaces any event already under this key as a whole.
                events.insert(*eventID,
                    AccountJSON::Object {
                        { QStringLiteral("id"), *eventID },
                        { QStringLiteral("title"), payload.value(QStringLiteral("title")) },
                        { QStringLiteral("scheduled_at"), payload.value(QStringLiteral("scheduled_at")) },
                        { QStringLiteral("status"), QStringLiteral("active") },
                    });
            } else if (*kind == QLatin1String("complete") || *kind == QLatin1String("skip")) {
                // Removed, not marked, so a later edit of the same event in the outbox finds
                // nothing and is passed over.
                events.remove(*eventID);
            } else if (*kind == QLatin1String("edit") || *kind == QLatin1String("reschedule")) {
                const auto found = events.find(*eventID);
                if (found == events.end())
                    continue;
                auto event = found->objectValue();
                const auto changes = payload.objectValue();
                if (!event || !changes)
                    continue;
                // Only members present in the payload change: a payload with just a title keeps
                // the old time. A null time does replace it, and plannable() then rejects the
                // event.
                for (const QString& member : { QStringLiteral("title"), QStringLiteral("scheduled_at") }) {
                    const auto change = changes->constFind(member);
                    if (change != changes->cend())
                        event->insert(member, *change);
                }
                *found = AccountJSON(*event);
            }
        }
    }
    return events;
}

std::optional<PlannableEvent> plannable(const QString& eventID, const AccountJSON& event)
{
    // A missing or non-text status also compares unequal and is rejected.
    if (event.value(QStringLiteral("status")).stringValue() != QLatin1String("active"))
        return std::nullopt;
    if (!UuidText::isValid(eventID))
        return std::nullopt;
    const auto title = event.value(QStringLiteral("title")).stringValue();
    if (!title)
        return std::nullopt;
    const auto scheduledAt = event.value(QStringLiteral("scheduled_at")).stringValue();
    const auto date = scheduledAt ? CloudEvent::parseTimestamp(*scheduledAt) : std::nullopt;
    if (!date)
        return std::nullopt;
    // The reference date lies on a whole second, so this is also the floor of the seconds since 1970.
    return PlannableEvent { *title, Date(std::floor(date->secondsSinceReferenceDate())) };
}

QString identifier(const QString& prefix, const QString& userID, const QString& eventID)
{
    return prefix + userID + QLatin1Char('.') + eventID;
}

QList<LocalReminder> plan(const ReplicaState& state, Date now, qsizetype limit, const QString& prefix)
{
    QList<LocalReminder> reminders;
    const QMap<QString, AccountJSON> events = pendingOverrides(state);
    for (auto event = events.cbegin(); event != events.cend(); ++event) {
        const auto candidate = plannable(event.key(), event.value());
        // The rounded time is compared: at 12:00:00.5, an event at 12:00:00.9 counts as 12:00:00
        // and is left out.
        if (!candidate || !(candidate->at > now))
            continue;
        reminders.append({ identifier(prefix, state.userID, event.key()), candidate->title, candidate->at,
            event.key(), state.userID });
    }
    std::sort(reminders.begin(), reminders.end(), order);
    // Cut after sorting, so the earliest stay. The clamp turns a limit of -1 into 0, and keeps a
    // limit of 60 from padding five reminders with empty ones.
    reminders.resize(std::clamp<qsizetype>(limit, 0, reminders.size()));
    return reminders;
}

bool order(const LocalReminder& a, const LocalReminder& b)
{
    if (a.at != b.at)
        return a.at < b.at;
    // Identifiers within one plan differ, so ties are settled the same way each time and the cut
    // keeps the same reminders.
    return a.identifier < b.identifier;
}

}
