#pragma once

#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// A keyed set of JSON records kept as an append-only file of lines beside the replica's state
// file: each line is ["key",record] (the record stored under the key) or ["key"] (the key
// removed). The state file names the log and how many of its bytes count; bytes beyond that are
// the tail of a write that never committed and are ignored, then overwritten.
namespace prane::RecordLog {

// Changes to a keyed set of records, by key: the record now stored, or nothing for a key removed.
using Changes = QMap<QString, std::optional<AccountJSON>>;

// Lines that turn `before` into `after`; records shared between the two cost one pointer
// comparison. Adds the number of lines to `lines`.
void appendChanges(QByteArray& out, const QMap<QString, AccountJSON>& before,
    const QMap<QString, AccountJSON>& after, qsizetype& lines);
// Lines for those of `changes` that change `records`, one lookup each. Adds the number of lines to
// `lines` and answers the number of records after the changes.
qsizetype appendChanges(
    QByteArray& out, const QMap<QString, AccountJSON>& records, const Changes& changes, qsizetype& lines);
// Makes `changes` in `records`.
void apply(QMap<QString, AccountJSON>& records, const Changes& changes);
// One line per record.
void appendAll(QByteArray& out, const QMap<QString, AccountJSON>& records);

// Applies the first `length` bytes of the log at `path` to `records`; answers the number of lines.
// ReplicaError::invalidData for a file shorter than `length` or a line that is not one of the two
// forms; FileError when it cannot be read.
qsizetype read(const QString& path, qint64 length, QMap<QString, AccountJSON>& records);

// Writes `bytes` at `offset`, first dropping whatever lies beyond `offset`, and flushes the file to
// the disk before returning, so a state file written afterwards never names bytes that are not
// there. `offset` 0 creates the file (0600, refusing one that exists) and flushes its folder's entry
// too. Never follows a symbolic link. Throws FileError.
void write(const QString& path, qint64 offset, QByteArrayView bytes);

// A fresh log name for the state file named `stateFileName`, and whether `name` is one.
QString newName(const QString& stateFileName);
bool isName(const QString& stateFileName, const QString& name);

}
