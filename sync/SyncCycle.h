#pragma once

#include "planner-core/DesktopCloudState.h"
#include "planner-core/ReplicaState.h"

#include "wire/AccountJSON.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>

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

    // How a cycle went: what it handed over, what stopped the hand-over or the push, and what stopped
    // the apply. `stopped`: the caller said not to go on, and nothing after that ran.
    struct Outcome {
        QSet<QString> handed;
        std::exception_ptr failure;
        std::exception_ptr applyFailure;
        bool stopped = false;
    };

    // One cycle: hands `outbox` over, pushes (which pulls), then `apply` brings the planner in line
    // with the replica, told what was handed over and whether the hand-over or the push failed: what
    // the replica completed before a failure still reaches the planner. `goOn` is asked after the
    // hand-over and after the push; once it answers no, nothing more runs.
    QCoro::Task<Outcome> run(SyncReplica& replica, QList<DesktopBatch> outbox,
        std::function<void(const QSet<QString>& handed, bool failed)> apply, std::function<bool()> goOn);

    // The replica's half of the user's discard of a refused batch: its copy goes when it holds one
    // that awaits resolution. Answers the replica's events, which the planner's half takes as the
    // remote copies of the batch's events. Throws what the replica throws.
    QMap<QString, AccountJSON> discard(SyncReplica& replica, const QString& batchID);

    // The batches that still wait after a cycle: the planner's, and those the replica holds that the
    // planner no longer knows.
    qsizetype waiting(const QList<DesktopBatch>& outbox, const ReplicaState& replica);

    // The status a finished cycle shows: "已同步至帳號" only when no batch waits anywhere.
    QString status(const QList<DesktopBatch>& outbox, const ReplicaState& replica);
    extern const QString synced;

}

}
