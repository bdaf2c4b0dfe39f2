/*
 * Turns a batch of replanned rows into operation objects in two passes. The first looks at the
 * batch alone: its size, and that no entry comes twice. The second compares each row with the
 * replica state and builds its operation from the stored event. Every refusal is thrown, so a
 * failing third row also drops the two operations before it. Neither the state nor its outbox is
 * changed here.
 */
#include "cloud/collaboration/CloudReplanning.h"

#include "cloud/environment/CloudActions.h"
#include "cloud/environment/ReplicaOutbox.h"

#include "account/AccountClientError.h"
#include "planner-core/CloudEvent.h"
#include "wire/UuidText.h"

#include <QSet>
#include <QUuid>

namespace prane {

QString ReplanningConflict::description() const
{
    return QStringLiteral("安排已更新或仍有待同步變更，請關閉後重新查看再調整。");
}

namespace CloudReplanning {

    namespace {

        // Searches the operations of every batch. One whose "event_id" is absent or not a string
        // never matches, since an empty optional is unequal to any text.
        bool waitsInOutbox(const ReplicaState& state, const QString& eventID)
        {
            for (const PendingBatch& batch : state.outbox) {
                for (const AccountJSON& operation : ReplicaOutbox::operations(batch)) {
                    if (operation.value(QStringLiteral("event_id")).stringValue() == eventID)
                        return true;
                }
            }
            return false;
        }

        // The stored event exactly as the row showed it, with nothing of it waiting to sync.
        CloudEvent unchangedEvent(const PlanChange& change, const ReplicaState& state)
        {
            const TimelineEvent& shown = change.original;
            if (shown.shared)
                throw ReplanningConflict();
            const auto stored = state.events.constFind(shown.rawID);
            if (stored == state.events.cend())
                throw ReplanningConflict();
            const std::optional<CloudEvent> event = CloudEvent::fromJSON(*stored);
            // The null test must come first, as the later conditions dereference the event.
            // Version and date are both compared with the shown row: a row drawn at one version is
            // refused once the replica holds another.
            if (!event || event->status != QLatin1String("active") || event->version != shown.version
                || event->date != shown.date || waitsInOutbox(state, event->id))
                throw ReplanningConflict();
            return *event;
        }

    }

    QList<AccountJSON> operations(const QList<PlanChange>& changes, const ReplicaState& state, Date now,
        const QString& origin, const Calendar& calendar)
    {
        // The limit itself is allowed: 20 rows pass, 21 are refused.
        if (changes.isEmpty() || changes.size() > rowLimit)
            throw AccountClientError(AccountClientError::invalidResponse);
        QSet<QString> rows;
        for (const PlanChange& change : changes) {
            const QString id = change.original.id();
            if (rows.contains(id))
                throw AccountClientError(AccountClientError::invalidResponse);
            rows.insert(id);
        }

        const QString occurredAt = CloudEvent::formatTimestamp(now);
        QList<AccountJSON> operations;
        for (const PlanChange& change : changes) {
            const CloudEvent event = unchangedEvent(change, state);
            // A skip gets an empty object and so never meets the input checks of eventPayload. An
            // edit hands over the stored title and note and takes just the date from the row.
            const AccountJSON payload = change.skip ? AccountJSON(AccountJSON::Object())
                                                    : CloudActions::eventPayload(&event, event.title,
                                                        event.note, change.date, false, now, calendar, false);
            // The stored version serves as base; unchangedEvent has found it equal to the shown
            // one. The identifier is new on each call, so building the same batch twice gives
            // different operations.
            operations.append(AccountJSON::Object {
                { QStringLiteral("operation_id"), UuidText::upper(QUuid::createUuid()) },
                { QStringLiteral("event_id"), event.id },
                { QStringLiteral("base_version"), event.version },
                { QStringLiteral("kind"), change.skip ? QStringLiteral("skip") : QStringLiteral("edit") },
                { QStringLiteral("origin"), origin },
                { QStringLiteral("occurred_at"), occurredAt },
                { QStringLiteral("payload"), payload },
            });
        }
        return operations;
    }

}

}
