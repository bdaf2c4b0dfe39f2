#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace prane {

// One batch held by the sync replica, made from the planner batch with the same id.
struct PendingBatch {
    QString id;
    AccountJSON body;
    // "pending" or "needs_resolution".
    QString state;
    // The service's error code of a rejected batch.
    std::optional<QString> errorCode;

    bool operator==(const PendingBatch&) const = default;
};

// The sync replica's stored state, copied out after a sync cycle.
struct ReplicaState {
    QString userID;
    QString deviceID;
    QString generation;
    // The service's current events, keyed by lower-case event id.
    QMap<QString, AccountJSON> events;
    QList<PendingBatch> outbox;
    // Present once the replica has pulled changes.
    std::optional<QString> cursor;

    bool operator==(const ReplicaState&) const = default;
};

}
