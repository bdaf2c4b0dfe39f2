#pragma once

#include "planner-core/DesktopCloudState.h"
#include "planner-core/ReplicaState.h"

#include <QList>
#include <QSet>
#include <QString>

#include <exception>

namespace prane {

class SyncReplica;

// What a sync cycle does beside the replica's push, the same for the application's connection and
// for the simulation that checks it.
namespace SyncCycle {

    // What the hand-over gave the replica, and the failure that stopped it, if any.
    struct HandOver {
        QSet<QString> handed;
        std::exception_ptr failure;
    };

    // Hands the planner's batches to the replica in order. A refused batch that the replica no
    // longer holds was discarded there and is not handed again; one on an event that the replica
    // still holds a batch for (from a save a power cut took back) waits, with the later ones, until
    // the push lets that one go. Any other failure stops the hand-over.
    HandOver handOver(SyncReplica& replica, const QList<DesktopBatch>& outbox);

    // The batches that still wait after a cycle: the planner's, and those the replica holds that the
    // planner no longer knows.
    qsizetype waiting(const QList<DesktopBatch>& outbox, const ReplicaState& replica);

    // The status a finished cycle shows: "已同步至帳號" only when no batch waits anywhere.
    QString status(const QList<DesktopBatch>& outbox, const ReplicaState& replica);
    extern const QString synced;

}

}
