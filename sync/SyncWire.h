#pragma once

#include "sync/RecordLog.h"
#include "sync/SnapshotStage.h"
#include "wire/AccountJSON.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// The rules of the sync wire that the pull and the snapshot rebuild share. Every check throws
// ReplicaError::invalidData; nothing here looks at the data generation, which the replica checks
// first.
namespace prane::SyncWire {

// Decimal number text: a JSON string holding an optional "+" or "-" and one or more ASCII digits,
// within the signed 64-bit range. A JSON number is not one.
std::optional<std::int64_t> decimal(const AccountJSON& value);

// A cursor for a query: its UTF-8 bytes percent-encoded, only ASCII letters and digits left bare.
// On the wire "-", ".", "_" and "~" still go bare: QUrl always normalises unreserved characters.
QString encodeCursor(const QString& cursor);

// The key an event record is stored under: the planner core reads these keys as lower-case text.
QString eventKey(const QString& id);

// A remote event record stored under `id`: "id" equal to `id` (exactly), `id` UUID text, "version"
// decimal text of at least 1, "title" a string, "status" one of "active", "completed", "skipped"
// and "legacy_missed"; then what the planner needs to take it: "scheduled_at", "original_at" and
// "created_at" service timestamps, a title of at most PlanItem::maximumTitleLength characters and
// a note (when it is a string) of at most PlanItem::maximumNoteLength.
bool isRemoteEvent(const AccountJSON& record, const QString& id);
// The same, throwing ReplicaError::invalidData for a record that is not one.
void validateRemoteEvent(const AccountJSON& record, const QString& id);

// One page of "sync/changes": what it changes, by key, in the replica's records.
struct ChangesPage {
    RecordLog::Changes events;
    RecordLog::Changes activities;
    QString nextCursor;
    std::int64_t throughSequence = 0;
    bool hasMore = false;
    // Changes left out: a record the planner could not take, an unknown kind or an activity that
    // breaks its rule. Each is passed over; the page and the cursor go on.
    qsizetype skipped = 0;
    // Events whose last change here the planner could not take, by key; the record held before
    // (an earlier change here, or the replica's) stays.
    QSet<QString> refused;
};

// Checks the whole page and collects its changes after the change numbered `sequence`, in order,
// a later change of a key replacing an earlier one: each "seq" is the previous plus 1,
// "through_seq" is the last one reached, and a page that asks for more has moved forward. A
// change that breaks a rule of its own is left out and counted, so one record never holds the
// feed; a tombstone with a payload refuses the page, so a deletion is never passed over.
ChangesPage readChangesPage(const AccountJSON& page, std::int64_t sequence);

// The path of the stage's next page.
QString snapshotPagePath(const SnapshotStage& stage);

// One page of a snapshot download.
struct SnapshotPage {
    // This page's records, none of them in the stage yet.
    RecordLog::Changes events;
    // Another page follows from this cursor; otherwise the last page's two members below are set.
    std::optional<QString> nextPage;
    QString syncCursor;
    std::int64_t throughSequence = 0;
    // Items left out because they fail the event record check, and the keys of those that name one.
    qsizetype skipped = 0;
    QStringList skippedKeys;
};

// Checks a page answer for `stage`: the same snapshot id, items not collected before (letter case
// aside), a new cursor after a non-empty page, or on the last page a sync cursor and a through
// sequence of at least 0. An item that fails the event record check is left out and counted.
SnapshotPage readSnapshotPage(const AccountJSON& page, const SnapshotStage& stage);

}
