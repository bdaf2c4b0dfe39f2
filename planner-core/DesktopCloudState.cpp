/*
 * Checks the saved sync state and collects the events its waiting batches touch. Both validate and
 * pendingEventIDs rely on eventIDs, which reads the ids out of a batch's JSON body.
 */
#include "planner-core/DesktopCloudState.h"

#include "planner-core/PlannerError.h"
#include "wire/UuidText.h"

namespace prane {

// Operations without a string "event_id" are skipped and repeated ids collapse into one. A body
// without an operations array gives an empty set, which validate rejects.
QSet<QString> DesktopBatch::eventIDs(const AccountJSON& body)
{
    QSet<QString> ids;
    const auto operations = body.value(QStringLiteral("operations")).arrayValue();
    if (!operations)
        return ids;
    for (const AccountJSON& operation : *operations) {
        if (const auto id = operation.value(QStringLiteral("event_id")).stringValue())
            ids.insert(*id);
    }
    return ids;
}

void DesktopCloudState::validate() const
{
    if (validateMarker != 1)
        throw DesktopSyncError(DesktopSyncError::malformed);
    if (!UuidText::isValid(userID) || !UuidText::isValid(deviceID) || !UuidText::isValid(generation))
        throw DesktopSyncError(DesktopSyncError::malformed);
    QSet<QString> batchIDs;
    for (const DesktopBatch& batch : outbox) {
        if (batchIDs.contains(batch.id))
            throw DesktopSyncError(DesktopSyncError::malformed);
        batchIDs.insert(batch.id);
    }
    for (const DesktopBatch& batch : outbox) {
        // A body with no "data_generation" string yields an absent value, which compares unequal
        // to the generation, so it is refused like a differing one.
        if (!UuidText::isValid(batch.id)
            || batch.body.value(QStringLiteral("data_generation")).stringValue() != generation
            || DesktopBatch::eventIDs(batch.body).isEmpty())
            throw DesktopSyncError(DesktopSyncError::malformed);
    }
}

QSet<QString> DesktopCloudState::pendingEventIDs() const
{
    QSet<QString> ids;
    for (const DesktopBatch& batch : outbox)
        ids.unite(DesktopBatch::eventIDs(batch.body));
    return ids;
}

}
