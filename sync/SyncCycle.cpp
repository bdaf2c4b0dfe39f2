/*
 * Moves planner batches into the replica's outbox, pushes them, then lets the caller's apply bring
 * the results back. Failures of these three steps travel as exception pointers in the outcome, so
 * a failed push still leads to apply. No state is kept here between calls.
 */
#include "sync/SyncCycle.h"

#include "sync/ReplicaError.h"
#include "sync/SyncReplica.h"

#include <algorithm>

namespace prane::SyncCycle {

const QString synced = QStringLiteral("已同步至帳號");

HandOver handOver(SyncReplica& replica, const QList<DesktopBatch>& outbox)
{
    HandOver result;
    for (const DesktopBatch& batch : outbox) {
        if (batch.error && !replica.currentState().heldBatch(batch.id))
            continue;
        try {
            // A batch already queued with the same body returns normally, so handing it over again
            // still counts as handed.
            replica.enqueue(batch.body);
        } catch (const ReplicaError& error) {
            // Leaves `failure` null, so run() still pushes, which can free the event for a later
            // cycle.
            if (error == ReplicaError::pendingEvent)
                break;
            result.failure = std::current_exception();
            break;
        } catch (...) {
            result.failure = std::current_exception();
            break;
        }
        result.handed.insert(batch.id);
    }
    return result;
}

QCoro::Task<Outcome> run(SyncReplica& replica, QList<DesktopBatch> outbox,
    std::function<void(const QSet<QString>& handed, bool failed)> apply, std::function<bool()> goOn)
{
    Outcome outcome;
    HandOver given = handOver(replica, outbox);
    outcome.handed = std::move(given.handed);
    outcome.failure = given.failure;
    if (!goOn()) {
        outcome.stopped = true;
        co_return outcome;
    }
    if (!outcome.failure) {
        try {
            co_await replica.pushOutbox();
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // Asked again because other code may have run while the push was suspended.
        if (!goOn()) {
            outcome.stopped = true;
            co_return outcome;
        }
    }
    try {
        apply(outcome.handed, bool(outcome.failure));
    } catch (...) {
        outcome.applyFailure = std::current_exception();
    }
    co_return outcome;
}

QMap<QString, AccountJSON> discard(SyncReplica& replica, const QString& batchID)
{
    const PendingBatch* held = replica.currentState().heldBatch(batchID);
    // discardBatch() throws for a batch in any other state; this check leaves such a batch alone.
    if (held && held->state == QLatin1String("needs_resolution"))
        replica.discardBatch(batchID);
    return replica.currentState().events;
}

qsizetype waiting(const QList<DesktopBatch>& outbox, const ReplicaState& replica)
{
    qsizetype count = outbox.size();
    for (const PendingBatch& batch : replica.outbox) {
        // Counts a batch on both sides once: planner A, B and replica B, C give 2 + 1 = 3.
        if (std::none_of(outbox.cbegin(), outbox.cend(), [&](const DesktopBatch& own) { return own.id == batch.id; }))
            ++count;
    }
    return count;
}

QString status(const QList<DesktopBatch>& outbox, const ReplicaState& replica)
{
    const qsizetype left = waiting(outbox, replica);
    return left == 0 ? synced : QString::number(left) + QStringLiteral(" 批變更待傳／需處理");
}

}
