#include "sync/SyncReplica.h"

#include "planner-core/FileIO.h"
#include "sync/ReplicaError.h"
#include "sync/ReplicaLock.h"
#include "wire/Error.h"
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

    const QByteArray name = QFile::encodeName(statePath);
    struct stat status { };
    if (::lstat(name.constData(), &status) != 0) {
        if (errno != ENOENT)
            throw FileError(FileError::Operation::read, statePath, errno);
    } else if (S_ISLNK(status.st_mode)) {
        refuse();
    }
    const auto bytes = FileIO::readIfExists(statePath);
    if (!bytes) {
        replica->m_content.state = ReplicaState { userID, deviceID, generation, {}, {}, std::nullopt };
        return replica;
    }
    ReplicaStateFile::Content content = ReplicaStateFile::decode(*bytes);
    ReplicaStateFile::check(content, userID, deviceID, generation);
    replica->m_content = std::move(content);
    return replica;
}

void SyncReplica::persistState(ReplicaStateFile::Content content)
{
    const QByteArray bytes = ReplicaStateFile::encode(content);
    // The temporary is created 0600, so the state is never readable by others, even for a moment.
    FileIO::writeAtomically(m_path, bytes, 0600);
    if (::chmod(QFile::encodeName(m_path).constData(), 0600) != 0)
        throw FileError(FileError::Operation::write, m_path, errno);
    m_content = std::move(content);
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
    const QList<PendingBatch>& outbox = m_content.state.outbox;
    const bool held = std::any_of(outbox.cbegin(), outbox.cend(),
        [&](const PendingBatch& batch) { return batch.id == id && batch.state == u"needs_resolution"; });
    if (!held)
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
