#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace prane {

// One outgoing batch of operations, kept until the service accepts it or the user discards it.
struct DesktopBatch {
    // Lower-case UUID text, the same as the body's "batch_id".
    QString id;
    // The batch exactly as sent: "batch_id", "data_generation", "timezone", "operations".
    AccountJSON body;
    // The service's error code once it rejected the batch.
    std::optional<QString> error;

    // The "event_id" texts of the body's operations; elements without a string one add nothing.
    static QSet<QString> eventIDs(const AccountJSON& body);

    bool operator==(const DesktopBatch&) const = default;
};

// The sync state of a planner linked to an account.
struct DesktopCloudState {
    QString userID;
    QString deviceID;
    QString generation;
    // The service's last known copy of each shared event, keyed by lower-case event id.
    QMap<QString, AccountJSON> remote;
    QList<DesktopBatch> outbox;
    std::int64_t validateMarker = 1;

    // Throws DesktopSyncError::malformed for a state unfit for use.
    void validate() const;
    // Event ids named by any batch of the outbox, rejected ones included.
    QSet<QString> pendingEventIDs() const;

    bool operator==(const DesktopCloudState&) const = default;
};

}
