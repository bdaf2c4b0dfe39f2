#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace prane {

// One operation batch in the sync replica's outbox, made from the planner batch with the same id.
struct PendingBatch {
    // The body's "batch_id" exactly as sent.
    QString id;
    // The whole batch object as it goes to the service.
    AccountJSON body;
    // "pending" (waits to be posted), "accepted" (the service confirmed it; removed at the end of
    // the push) or "needs_resolution" (refused; waits until the user discards it).
    QString state;
    // The service's error code of a refused batch.
    std::optional<QString> errorCode;

    bool operator==(const PendingBatch&) const = default;
};

// The sync replica's stored state, copied out of the replica as a whole. The members after
// `cursor` have defaults, so the short form { user, device, generation, events, outbox, cursor }
// makes a state too.
struct ReplicaState {
    QString userID;
    QString deviceID;
    QString generation;
    // The service's current events, keyed by lower-case event id; each record as the service sent it.
    QMap<QString, AccountJSON> events;
    // Batches in the order they were queued.
    QList<PendingBatch> outbox;
    // Present once the replica has pulled changes.
    std::optional<QString> cursor;
    // The account's activity records by activity id, as sent.
    QMap<QString, AccountJSON> activities {};
    // The change sequence number reached; never negative.
    std::int64_t sequence = 0;
    // True after a push that ended with an empty outbox.
    bool lastSyncComplete = false;
    // Format version of the state file.
    std::int64_t version = 1;
    // Events whose last record from the service the planner cannot take, by lower-case event id.
    // `events` holds the last record it could take, if any; without one (a rebuilt cache) the
    // planner keeps what it holds of them.
    QSet<QString> refused {};

    // The batch of `outbox` with this id, or null.
    const PendingBatch* heldBatch(const QString& batchID) const
    {
        for (const PendingBatch& batch : outbox)
            if (batch.id == batchID)
                return &batch;
        return nullptr;
    }

    bool operator==(const ReplicaState&) const = default;
};

}
