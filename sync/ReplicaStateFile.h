#pragma once

#include "planner-core/ReplicaState.h"
#include "sync/SnapshotStage.h"

#include <QByteArray>

#include <optional>

// The replica's state file: one compact JSON object whose keys are the field names, written by the
// project's one JSON writer and read by its reader, so a batch body reads back equal to what the
// planner file holds.
namespace prane::ReplicaStateFile {

// Everything the file holds; the stage never leaves the replica.
struct Content {
    ReplicaState state;
    std::optional<SnapshotStage> snapshot;

    bool operator==(const Content&) const = default;
};

// Throws JSONEncodingError.
QByteArray encode(const Content& content);
// Throws JSONDecodingError for text that is not JSON, a required member that is missing or of the
// wrong kind; checks nothing else.
Content decode(const QByteArray& bytes);

// The invariants of a stored state opened for this user, device and generation, in this order:
// version 1 (ReplicaError::unsupportedVersion), the account (accountMismatch), then a sequence of
// at least 0, distinct batch ids, known batch states, batch bodies of this generation and a stage
// id that is UUID text (invalidData).
void check(const Content& content, const QString& userID, const QString& deviceID, const QString& generation);

}
