#pragma once

#include "planner-core/ReplicaState.h"
#include "sync/RecordLog.h"
#include "sync/ReplicaStateFile.h"
#include "sync/SyncWire.h"
#include "wire/AccountJSON.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace prane {

class ReplicaLock;

// The account connection's authorised request: a method, a path relative to the service's
// versioned base with any query already encoded, and an optional body; the answer's body. It
// throws AccountHTTPError for a status outside 200 to 299 and passes every other failure on.
using ReplicaTransport
    = std::function<QCoro::Task<AccountJSON>(QString method, QString path, std::optional<AccountJSON> body)>;

// One opened sync replica: the local copy of the account's sync state for one user on one device,
// kept in a state file under an exclusive lock. Lives on the main thread: its local operations are
// plain calls, and the push is a coroutine that lets them run while it waits for the service.
// `syncing` is its only guard. Every change is written first and adopted afterwards, so a failed
// write leaves files and state as they were: the changed records are appended to their logs, then
// the small state file naming the logs' committed lengths is replaced (docs/ARCHITECTURE.md). A
// change that leaves the state file's bytes and the records as they were writes nothing.
//
// Held by shared pointer: a push in progress keeps the replica, and with it the lock, alive.
class SyncReplica : public QObject, public std::enable_shared_from_this<SyncReplica> {
    Q_OBJECT

public:
    // Takes the lock of `statePath` (ReplicaLock), then reads and checks the stored state
    // (ReplicaStateFile::check), or starts a fresh one without writing anything when there is no
    // state file. ReplicaError::invalidData for a path that is not absolute or is named
    // "planner.json", and for a state file or its folder that is a symbolic link;
    // unsupportedVersion and accountMismatch for a file of another build or account; the file
    // system's error when the state file cannot be looked at. A failure releases the lock.
    //
    // A damaged cache never stops sync: a state file that cannot be read, decoded or trusted is
    // started afresh (the planner hands its batches over again), and a record log that cannot be
    // read is dropped with the cursor, so the next pull rebuilds from a snapshot while the outbox
    // stays as the state file holds it. Either way takeLosses() tells of it once. Whatever stands
    // at the state file's path and is not a file (a folder, a socket) is removed first.
    static std::shared_ptr<SyncReplica> open(const QString& statePath, const QString& userID,
        const QString& deviceID, const QString& generation, ReplicaTransport transport);
    ~SyncReplica() override;

    const QString& statePath() const { return m_path; }
    ReplicaState currentState() const { return m_content.state; }
    // True while a push runs.
    bool syncing() const { return m_syncing; }
    // Goes up whenever the events, the outbox or whether a cursor is held change, so an unchanged
    // count means there is nothing new for the planner.
    std::uint64_t revision() const { return m_revision; }

    // What the replica had to leave out since they were last taken: a damaged cache started
    // afresh, and remote records passed over because the planner could not take them. Kept in the
    // state file until taken, so a restart neither loses nor repeats them.
    struct Losses {
        bool cacheRebuilt = false;
        qsizetype recordsSkipped = 0;

        bool any() const { return cacheRebuilt || recordsSkipped > 0; }
    };
    Losses takeLosses();

    // Where the writing of a step stands: a record log written, the state file renamed into place
    // (from here on the step is written), its permission set, a superseded log removed.
    enum class WritePoint { logWritten, stateRenamed, statePrivate, logRemoved };
    // Told each point as it is passed, on the thread that writes; for tests that stop a write
    // there. A hook that throws at stateRenamed or later fails the step after it was written.
    static void setWriteHook(std::function<void(WritePoint)> hook);

    // Adds a planner batch body at the end of the outbox as "pending"; an identical copy of a
    // queued batch is accepted without writing. ReplicaError::invalidData for a body of another
    // generation, without UUID "batch_id", without 1 to 20 operations each on a distinct UUID
    // "event_id", or with a queued "batch_id" and another body; ReplicaError::pendingEvent when a
    // queued batch, of any state, touches one of its events.
    void enqueue(const AccountJSON& body);
    // Removes the refused batch `id`. ReplicaError::busy during a push, invalidData unless a batch
    // with this id needs resolution.
    void discardBatch(const QString& id);
    // Stores activity records (UUID "id" and "event_id", string "action") under their "id"; all or
    // none (ReplicaError::invalidData). An empty list writes the state only when there is no file yet.
    void recordActivities(const QList<AccountJSON>& records);
    // ReplicaError::accountMismatch unless the response's "data_generation" is this replica's.
    void checkGeneration(const AccountJSON& response) const;

    // Pages of the change feed and of a snapshot one pull fetches at most.
    static constexpr int pagesPerPull = 100;
    // Fewer pages per pull (at least one), for tests that take a long feed or snapshot over many runs.
    void setPagesPerPull(int pages) { m_pagesPerPull = std::max(1, pages); }

    // One run: checks the account ("me"), pulls, posts every batch that was pending when the posts
    // began, pulls again, drops the accepted batches whose echo has arrived and acknowledges the
    // cursor. A second push while one runs fails with ReplicaError::busy at once. An accepted batch
    // stays until a pull that began after its acceptance reads the feed to its end (a snapshot
    // still downloading, a failed or cut pull keep it), since the planner lets its copies go with
    // it: a batch is posted once. A first pull that fails on what the service sent (a page it
    // cannot take, a refusal, the network) still lets the batches go out; the run then ends with
    // that failure.
    QCoro::Task<> pushOutbox();
    // Waits at the service until the account's change log moves past the cursor, or the service
    // ends the wait: whether something moved. True at once without a cursor to wait from (the next
    // run rebuilds from a snapshot). Throws what the transport throws, and
    // ReplicaError::invalidData for an answer that does not say.
    QCoro::Task<bool> waitForChange();

private:
    SyncReplica(QString statePath, ReplicaTransport transport);

    // What a step changes in the records, beside the maps of the content it writes: applied in
    // place once written, so a page costs what it holds rather than a copy of every record.
    struct RecordEdits {
        RecordLog::Changes events;
        RecordLog::Changes activities;
        RecordLog::Changes stage;
    };
    void persistState(ReplicaStateFile::Content content, RecordEdits edits = {});
    // Reads the change feed after the cursor, rebuilding from a snapshot first when there is no
    // cursor or an unfinished stage, and once per call after a 410. Ends early, keeping what it
    // took, after `m_pagesPerPull` pages or when the feed gives back the cursor it was asked with.
    // Answers whether it read the feed to its end.
    QCoro::Task<bool> pullChanges();
    // Both spend `budget`, one page each; a snapshot left unfinished waits in its stage.
    QCoro::Task<bool> pullPages(int& budget);
    QCoro::Task<> loadSnapshot(int& budget);
    // The feed's page after `cursor`, checked and read after change `sequence` as soon as it
    // arrives; and the stage's next snapshot page.
    QCoro::Task<SyncWire::ChangesPage> changesAfter(QString cursor, std::int64_t sequence);
    QCoro::Task<AccountJSON> snapshotPage(const SnapshotStage& stage);

    // Lines in each log, superseded ones included, to tell when a log is worth writing anew.
    struct LogLines {
        qsizetype events = 0;
        qsizetype activities = 0;
        qsizetype stage = 0;
    };
    LogLines readLogs(ReplicaStateFile::Content& content, bool& rebuilt);
    static bool takeable(const QMap<QString, AccountJSON>& events);

    // One step: the log appends and state file bytes that take it to disk, and what the replica
    // takes on once they are there.
    struct LogWrite {
        QString path;
        qint64 offset;
        QByteArray bytes;
    };
    struct Step {
        ReplicaStateFile::Content next;
        RecordEdits edits;
        QList<LogWrite> writes;
        QByteArray bytes;
        QStringList superseded;
        LogLines lines;
        bool eventsChanged = false;
    };
    // Nothing when the step changes nothing on disk: then it is taken on at once.
    std::optional<Step> prepareStep(ReplicaStateFile::Content next, RecordEdits edits);
    // Throws, the state file untouched, when the step did not reach the disk; once the state file
    // was replaced the step is written, and a later failure is answered for the caller to report.
    static std::exception_ptr writeStep(
        const QList<LogWrite>& writes, const QString& statePath, const QByteArray& bytes);
    void adoptStep(Step step);
    void takeOn(ReplicaStateFile::Content next, const RecordEdits& edits);

    QString logPath(const QString& name) const;
    // Removes the logs the state does not name and the temporaries of killed writes.
    void removeStrayLogs();
    // Whatever took the state file's place since it was written (a folder, a socket, nothing) is
    // moved out of the way, and the file is written again at once. Throws as a step does.
    void reclaimStateFile();
    // False when something stays at `path`.
    static bool removeEntry(const QString& path);

    QString m_path;
    ReplicaTransport m_transport;
    // A log's removal failed: the next written step looks for strays again.
    bool m_strayLogs = false;
    std::unique_ptr<ReplicaLock> m_lock;
    ReplicaStateFile::Content m_content;
    // The state file's bytes as last read or written, and the completion mark, cursor and sequence
    // they hold.
    QByteArray m_written;
    bool m_writtenComplete = false;
    std::optional<QString> m_writtenCursor;
    std::int64_t m_writtenSequence = 0;
    LogLines m_lines;
    // Opened from the inline layout: the first write puts every record in logs.
    bool m_inline = false;
    std::uint64_t m_revision = 0;
    bool m_syncing = false;
    int m_pagesPerPull = pagesPerPull;
};

}
