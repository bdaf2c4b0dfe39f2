#pragma once

#include "planner-core/ReplicaState.h"
#include "sync/SnapshotStage.h"

#include <QByteArray>

#include <optional>

// The replica's state file: one compact JSON object whose keys are the field names, written by the
// project's one JSON writer and read by its reader, so a batch body reads back equal to what the
// planner file holds. Two layouts: the whole state inline, as earlier builds wrote it, or the small
// mutable part with "logs" naming the record logs (RecordLog) that hold the events, the activities
// and the snapshot stage's events.
namespace prane::ReplicaStateFile {

// A record log beside the state file and how many of its bytes are committed.
struct LogRef {
    QString name;
    qint64 length = 0;

    bool operator==(const LogRef&) const = default;
};

// The logs of the split layout; an absent one holds no records.
struct Logs {
    std::optional<LogRef> events;
    std::optional<LogRef> activities;
    std::optional<LogRef> stage;

    bool operator==(const Logs&) const = default;
};

// Everything the file holds; the stage never leaves the replica.
struct Content {
    ReplicaState state;
    std::optional<SnapshotStage> snapshot;
    // Present in the split layout, where the records are left out of the file.
    std::optional<Logs> logs {};
    // What the replica had to leave out and has not told yet: kept here so that it is told once,
    // across restarts too.
    bool cacheRebuilt = false;
    std::int64_t recordsSkipped = 0;

    bool operator==(const Content&) const = default;
};

// With `logs` the split layout, records left out; otherwise the whole state inline. Throws
// JSONEncodingError.
QByteArray encode(const Content& content);
// Throws JSONDecodingError for text that is not JSON, a required member that is missing or of the
// wrong kind; checks nothing else. In the split layout the records come back empty.
Content decode(const QByteArray& bytes);

// The invariants of a stored state opened for this user, device and generation, in this order:
// version 1 (ReplicaError::unsupportedVersion), the account (accountMismatch), then a sequence of
// at least 0, distinct batch ids, known batch states, batch bodies of this generation, a stage
// id that is UUID text, log lengths of at least 0 and a stage log only with a stage (invalidData).
// The replica checks the log names against its own file's.
void check(const Content& content, const QString& userID, const QString& deviceID, const QString& generation);

}
