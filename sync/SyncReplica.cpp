#include "sync/SyncReplica.h"

#include "planner-core/FileIO.h"
#include "sync/RecordLog.h"
#include "sync/ReplicaError.h"
#include "sync/ReplicaLock.h"
#include "wire/Error.h"
#include "wire/JSONReader.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <sys/stat.h>

namespace prane {

namespace {

    [[noreturn]] void refuse(ReplicaError::Case errorCase = ReplicaError::invalidData)
    {
        throw ReplicaError(errorCase);
    }

    // The lower-case "event_id" texts of a body's operations; operations without one add nothing.
    QSet<QString> lowerEventIDs(const AccountJSON& body)
    {
        QSet<QString> ids;
        for (const AccountJSON& operation :
            body.value(QStringLiteral("operations")).arrayValue().value_or(AccountJSON::Array()))
            if (const auto id = operation.value(QStringLiteral("event_id")).stringValue())
                ids.insert(id->toLower());
        return ids;
    }

}

namespace {

    std::function<void(SyncReplica::WritePoint)>& writeHook()
    {
        static std::function<void(SyncReplica::WritePoint)> hook;
        return hook;
    }

    void passed(SyncReplica::WritePoint point)
    {
        if (const auto& hook = writeHook())
            hook(point);
    }

}

void SyncReplica::setWriteHook(std::function<void(WritePoint)> hook) { writeHook() = std::move(hook); }

SyncReplica::SyncReplica(QString statePath, ReplicaTransport transport)
    : m_path(std::move(statePath))
    , m_transport(std::move(transport))
{
}

SyncReplica::~SyncReplica() = default;

std::shared_ptr<SyncReplica> SyncReplica::open(const QString& statePath, const QString& userID,
    const QString& deviceID, const QString& generation, ReplicaTransport transport)
{
    // Never the planner data file's name, nor so its lock file's.
    if (!QDir::isAbsolutePath(statePath) || QFileInfo(statePath).fileName().isEmpty()
        || QFileInfo(statePath).fileName() == u"planner.json")
        refuse();
    std::shared_ptr<SyncReplica> replica(new SyncReplica(statePath, std::move(transport)));
    // Before the file is looked at, so a second opener is refused whatever the file holds.
    replica->m_lock = std::make_unique<ReplicaLock>(statePath);
    // The state file and the logs as a killed process left them are on the disk before they are
    // trusted; a failed flush leaves it to the next write's own.
    FileIO::flushFolderOnOpen(statePath);

    const QByteArray name = QFile::encodeName(statePath);
    bool damaged = false;
    struct stat status { };
    if (::lstat(name.constData(), &status) != 0) {
        if (errno != ENOENT)
            throw FileError(FileError::Operation::read, statePath, errno);
    } else if (S_ISLNK(status.st_mode)) {
        refuse();
    } else if (!S_ISREG(status.st_mode)) {
        // The cache folder is the planner's: what stands in the state file's place goes, and the
        // cache is rebuilt.
        removeEntry(statePath);
        damaged = true;
    }
    // A state file that cannot be read, decoded or trusted is a damaged cache, started afresh;
    // one of another build or account is refused and kept.
    std::optional<QByteArray> bytes;
    std::optional<ReplicaStateFile::Content> content;
    try {
        bytes = FileIO::readIfExists(statePath);
        if (bytes) {
            content = ReplicaStateFile::decode(*bytes);
            ReplicaStateFile::check(*content, userID, deviceID, generation);
            const QString stateName = QFileInfo(statePath).fileName();
            if (const auto& logs = content->logs)
                for (const auto& log : { logs->events, logs->activities, logs->stage })
                    if (log && !RecordLog::isName(stateName, log->name))
                        refuse();
        }
    } catch (const ReplicaError& error) {
        if (error != ReplicaError::invalidData)
            throw;
        damaged = true;
    } catch (const FileError&) {
        damaged = true;
    } catch (const JSONDecodingError&) {
        damaged = true;
    } catch (const simdjson::simdjson_error&) {
        damaged = true;
    }
    if (damaged || !content) {
        replica->m_content.state = ReplicaState { userID, deviceID, generation, {}, {}, std::nullopt };
        replica->m_content.cacheRebuilt = damaged;
        // The logs of a state that is gone, whatever it named.
        replica->removeStrayLogs();
        return replica;
    }
    bool rebuilt = false;
    if (content->logs) {
        replica->m_lines = replica->readLogs(*content, rebuilt);
    } else {
        replica->m_inline = true;
        if (!takeable(content->state.events) || (content->snapshot && !takeable(content->snapshot->events))) {
            rebuilt = true;
            content->state.events.clear();
            content->state.cursor.reset();
            content->snapshot.reset();
        }
    }
    replica->m_content = std::move(*content);
    // What the logs lost is written with the next step, whatever it is.
    if (rebuilt)
        replica->m_content.cacheRebuilt = true;
    else
        replica->m_written = *bytes;
    replica->m_writtenComplete = replica->m_content.state.lastSyncComplete;
    replica->m_writtenCursor = replica->m_content.state.cursor;
    replica->m_writtenSequence = replica->m_content.state.sequence;
    replica->removeStrayLogs();
    return replica;
}

// Whether every event record is one the pull would take: bytes garbled into other valid JSON, or a
// record an earlier build took, would otherwise reach the planner, which refuses every apply that
// holds one.
bool SyncReplica::takeable(const QMap<QString, AccountJSON>& events)
{
    for (auto record = events.cbegin(); record != events.cend(); ++record) {
        const auto id = record->value(QStringLiteral("id")).stringValue();
        if (!id || SyncWire::eventKey(*id) != record.key() || !SyncWire::isRemoteEvent(*record, *id))
            return false;
    }
    return true;
}

// Reads the records of the logs that `content` names. A log that cannot be read is dropped: the
// events' or the stage's with the cursor and the stage, so the next pull rebuilds from a snapshot
// (the outbox, the sequence and the completion mark stay, as after a 410); the activities' alone.
SyncReplica::LogLines SyncReplica::readLogs(ReplicaStateFile::Content& content, bool& rebuilt)
{
    ReplicaStateFile::Logs& logs = *content.logs;
    const auto read = [&](std::optional<ReplicaStateFile::LogRef>& log, QMap<QString, AccountJSON>& records,
                          qsizetype& lines, bool events) {
        lines = 0;
        if (!log)
            return true;
        try {
            lines = RecordLog::read(logPath(log->name), log->length, records);
            if (!events || takeable(records))
                return true;
        } catch (const ReplicaError&) {
        } catch (const FileError&) {
        }
        rebuilt = true;
        records.clear();
        log.reset();
        return false;
    };
    LogLines lines;
    read(logs.activities, content.state.activities, lines.activities, false);
    const bool events = read(logs.events, content.state.events, lines.events, true);
    const bool stage = !content.snapshot || read(logs.stage, content.snapshot->events, lines.stage, true);
    if (!stage)
        content.snapshot.reset();
    if (!events || !stage)
        content.state.cursor.reset();
    return lines;
}

QString SyncReplica::logPath(const QString& name) const
{
    return QFileInfo(m_path).absolutePath() + QLatin1Char('/') + name;
}

// Logs of a write that never committed, or left behind by one that did, whatever stands at a log's
// name, and the state file's temporaries that a stopped write left.
void SyncReplica::removeStrayLogs()
{
    const QFileInfo info(m_path);
    const QString stateName = info.fileName();
    QSet<QString> kept;
    if (const auto& logs = m_content.logs)
        for (const auto& log : { logs->events, logs->activities, logs->stage })
            if (log)
                kept.insert(log->name);
    const QString temporary = QLatin1Char('.') + stateName + QLatin1Char('.');
    bool left = false;
    const QStringList names
        = QDir(info.absolutePath())
              .entryList({ stateName + QStringLiteral(".*"), temporary + QStringLiteral("*.tmp") },
                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if ((RecordLog::isName(stateName, name) && !kept.contains(name)) || name.startsWith(temporary))
            left |= !removeEntry(logPath(name));
    m_strayLogs = left;
}

// Never follows a symbolic link: a link is removed itself.
bool SyncReplica::removeEntry(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return FileIO::systemCalls().unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

void SyncReplica::reclaimStateFile()
{
    if (m_written.isEmpty())
        return;
    struct stat status { };
    if (::lstat(QFile::encodeName(m_path).constData(), &status) == 0) {
        if (S_ISREG(status.st_mode))
            return;
        if (!S_ISLNK(status.st_mode))
            removeEntry(m_path);
    }
    m_written.clear();
    persistState(m_content);
}

SyncReplica::Losses SyncReplica::takeLosses()
{
    const Losses losses { m_content.cacheRebuilt, qsizetype(m_content.recordsSkipped) };
    if (!losses.any())
        return losses;
    ReplicaStateFile::Content next = m_content;
    next.cacheRebuilt = false;
    next.recordsSkipped = 0;
    try {
        persistState(std::move(next));
    } catch (...) {
        // Told now all the same; the next step writes the file without them.
        m_content.cacheRebuilt = false;
        m_content.recordsSkipped = 0;
    }
    return losses;
}

void SyncReplica::persistState(ReplicaStateFile::Content next, RecordEdits edits)
{
    std::optional<Step> step = prepareStep(std::move(next), std::move(edits));
    if (!step)
        return;
    std::exception_ptr late;
    try {
        late = writeStep(step->writes, m_path, step->bytes);
    } catch (...) {
        // Its new logs may have outlived a failed removal: the next written step looks again.
        m_strayLogs = true;
        throw;
    }
    adoptStep(std::move(*step));
    if (late)
        std::rethrow_exception(late);
}

std::optional<SyncReplica::Step> SyncReplica::prepareStep(ReplicaStateFile::Content next, RecordEdits edits)
{
    using ReplicaStateFile::LogRef;
    using Records = QMap<QString, AccountJSON>;
    QList<LogWrite> writes;
    QStringList superseded;
    ReplicaStateFile::Logs logs = m_content.logs.value_or(ReplicaStateFile::Logs {});
    LogLines lines = m_lines;
    const QString stateName = QFileInfo(m_path).fileName();
    bool eventsChanged = false;

    // Brings `log`, which holds `base`, to `after` with `changes` made: the changed records
    // appended, or, once most of its lines are superseded (or it is to hold everything anew), all
    // of them in a new log. Answers whether it wrote anything.
    const auto place = [&](std::optional<LogRef>& log, qsizetype& count, const Records& base,
                           const Records& after, const RecordLog::Changes& changes, bool anew) {
        if (!anew) {
            QByteArray bytes;
            qsizetype added = 0;
            RecordLog::appendChanges(bytes, base, after, added);
            const qsizetype size = RecordLog::appendChanges(bytes, after, changes, added);
            if (bytes.isEmpty())
                return false;
            if (!log) {
                log = LogRef { RecordLog::newName(stateName), 0 };
                count = 0;
            }
            if (log->length == 0 || count + added <= 2 * size + 4096) {
                writes.append({ logPath(log->name), log->length, bytes });
                log->length += bytes.size();
                count += added;
                return true;
            }
        }
        if (log && log->length > 0)
            superseded << log->name;
        log.reset();
        count = 0;
        Records whole = after;
        RecordLog::apply(whole, changes);
        if (whole.isEmpty())
            return true;
        QByteArray bytes;
        RecordLog::appendAll(bytes, whole);
        log = LogRef { RecordLog::newName(stateName), bytes.size() };
        count = whole.size();
        writes.append({ logPath(log->name), 0, bytes });
        return true;
    };

    const std::optional<SnapshotStage>& stage = m_content.snapshot;
    if (stage && !next.snapshot && !next.state.events.isSharedWith(m_content.state.events)) {
        // A finished download: its log becomes the events' log, short of the last page.
        if (logs.events)
            superseded << logs.events->name;
        logs.events = std::exchange(logs.stage, std::nullopt);
        lines.events = std::exchange(lines.stage, 0);
        place(logs.events, lines.events, stage->events, next.state.events, edits.events, m_inline);
        eventsChanged = true;
    } else {
        eventsChanged = place(
            logs.events, lines.events, m_content.state.events, next.state.events, edits.events, m_inline);
        const bool sameStage = stage && next.snapshot && stage->id == next.snapshot->id;
        if (!sameStage && logs.stage) {
            superseded << logs.stage->name;
            logs.stage.reset();
            lines.stage = 0;
        }
        if (next.snapshot)
            place(logs.stage, lines.stage, sameStage ? stage->events : Records(), next.snapshot->events,
                edits.stage, m_inline);
    }
    place(logs.activities, lines.activities, m_content.state.activities, next.state.activities,
        edits.activities, m_inline);
    next.logs = logs;

    const QByteArray bytes = ReplicaStateFile::encode(next);
    // Not written on their own: a run's mark that it has not completed (it goes to the file with
    // the run's first change), and a new cursor for the sequence already written (a feed page that
    // brought nothing), which names the same position after a restart as the cursor on disk.
    const auto unchanged = [&] {
        if (!writes.isEmpty())
            return false;
        if (bytes == m_written)
            return true;
        ReplicaStateFile::Content stored = next;
        bool adjusted = false;
        if (!next.state.lastSyncComplete && m_writtenComplete) {
            stored.state.lastSyncComplete = true;
            adjusted = true;
        }
        if (next.state.cursor && m_writtenCursor && next.state.cursor != m_writtenCursor
            && next.state.sequence == m_writtenSequence) {
            stored.state.cursor = m_writtenCursor;
            adjusted = true;
        }
        return adjusted && ReplicaStateFile::encode(stored) == m_written;
    };
    if (unchanged()) {
        takeOn(std::move(next), edits);
        return std::nullopt;
    }
    return Step { std::move(next), std::move(edits), std::move(writes), bytes, std::move(superseded), lines,
        eventsChanged };
}

std::exception_ptr SyncReplica::writeStep(
    const QList<LogWrite>& writes, const QString& statePath, const QByteArray& bytes)
{
    try {
        for (const LogWrite& write : writes) {
            RecordLog::write(write.path, write.offset, write.bytes);
            passed(WritePoint::logWritten);
        }
        // Whatever stands in the state file's place and is not a file (a folder, a socket) goes:
        // the cache folder is the planner's, and the rename could never replace it.
        struct stat status { };
        if (::lstat(QFile::encodeName(statePath).constData(), &status) == 0 && !S_ISREG(status.st_mode)
            && !S_ISLNK(status.st_mode))
            removeEntry(statePath);
        // The temporary is created 0600, so the state is never readable by others, even for a moment.
        FileIO::writeAtomically(statePath, bytes, 0600);
    } catch (...) {
        // A failure after the rename (flushing the folder, say) leaves the new state in place: the
        // step is written, and the logs it names stay.
        std::optional<QByteArray> now;
        try {
            now = FileIO::readIfExists(statePath);
        } catch (...) {
        }
        if (now == bytes)
            return std::current_exception();
        // New logs that the state file never named; a longer tail of a named one is cut by the
        // next write.
        for (const LogWrite& write : writes)
            if (write.offset == 0)
                removeEntry(write.path);
        throw;
    }
    try {
        passed(WritePoint::stateRenamed);
        // The temporary was made 0600 and the umask can only narrow it; a file system without Unix
        // modes refuses this, and the step is written all the same.
        FileIO::systemCalls().chmod(QFile::encodeName(statePath).constData(), 0600);
        passed(WritePoint::statePrivate);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void SyncReplica::adoptStep(Step step)
{
    ReplicaStateFile::Content& next = step.next;
    const RecordEdits& edits = step.edits;
    m_written = step.bytes;
    m_writtenComplete = next.state.lastSyncComplete;
    m_writtenCursor = next.state.cursor;
    m_writtenSequence = next.state.sequence;
    for (const QString& name : std::as_const(step.superseded)) {
        if (!removeEntry(logPath(name)))
            m_strayLogs = true;
        passed(WritePoint::logRemoved);
    }
    const ReplicaState& before = m_content.state;
    if (step.eventsChanged || !next.state.events.isSharedWith(before.events)
        || next.state.outbox != before.outbox || next.state.cursor.has_value() != before.cursor.has_value())
        ++m_revision;
    takeOn(std::move(next), edits);
    m_lines = step.lines;
    m_inline = false;
    // A log whose removal failed earlier is looked for again once a step is written, so that none
    // lingers until the next open.
    if (m_strayLogs)
        removeStrayLogs();
}

// The old content goes first, so the maps the edits change are held once and change in place.
void SyncReplica::takeOn(ReplicaStateFile::Content next, const RecordEdits& edits)
{
    m_content = std::move(next);
    RecordLog::apply(m_content.state.events, edits.events);
    RecordLog::apply(m_content.state.activities, edits.activities);
    if (m_content.snapshot)
        RecordLog::apply(m_content.snapshot->events, edits.stage);
}

void SyncReplica::enqueue(const AccountJSON& body)
{
    const ReplicaState& state = m_content.state;
    if (body.value(QStringLiteral("data_generation")).stringValue() != state.generation)
        refuse();
    const auto batchID = body.value(QStringLiteral("batch_id")).stringValue();
    if (!batchID || !UuidText::isValid(*batchID))
        refuse();
    const auto operations = body.value(QStringLiteral("operations")).arrayValue();
    if (!operations || operations->isEmpty() || operations->size() > 20)
        refuse();
    for (const PendingBatch& batch : state.outbox) {
        if (batch.id == *batchID) {
            if (batch.body == body)
                return;
            refuse();
        }
    }
    const QSet<QString> eventIDs = lowerEventIDs(body);
    if (eventIDs.size() != operations->size())
        refuse();
    for (const QString& id : eventIDs)
        if (!UuidText::isValid(id))
            refuse();
    for (const PendingBatch& batch : state.outbox)
        if (lowerEventIDs(batch.body).intersects(eventIDs))
            refuse(ReplicaError::pendingEvent);

    ReplicaStateFile::Content next = m_content;
    next.state.outbox.append(PendingBatch { *batchID, body, QStringLiteral("pending"), std::nullopt });
    persistState(std::move(next));
}

void SyncReplica::discardBatch(const QString& id)
{
    if (m_syncing)
        refuse(ReplicaError::busy);
    const PendingBatch* held = m_content.state.heldBatch(id);
    if (!held || held->state != u"needs_resolution")
        refuse();
    ReplicaStateFile::Content next = m_content;
    next.state.outbox.removeIf([&](const PendingBatch& batch) { return batch.id == id; });
    persistState(std::move(next));
}

void SyncReplica::recordActivities(const QList<AccountJSON>& records)
{
    ReplicaStateFile::Content next = m_content;
    for (const AccountJSON& record : records) {
        const auto id = record.value(QStringLiteral("id")).stringValue();
        const auto eventID = record.value(QStringLiteral("event_id")).stringValue();
        if (!id || !UuidText::isValid(*id) || !eventID || !UuidText::isValid(*eventID)
            || !record.value(QStringLiteral("action")).stringValue())
            refuse();
        next.state.activities.insert(*id, record);
    }
    persistState(std::move(next));
}

void SyncReplica::checkGeneration(const AccountJSON& response) const
{
    if (response.value(QStringLiteral("data_generation")).stringValue() != m_content.state.generation)
        refuse(ReplicaError::accountMismatch);
}

}
