// The replica's wire protocol: push, pull and snapshot rebuild. Each state change is made on the
// state of the moment, taken after the last wait, because local operations may have run meanwhile.
#include "sync/SyncReplica.h"

#include "account/AccountClientError.h"
#include "sync/ReplicaError.h"
#include "sync/SyncWire.h"
#include "wire/AccountHTTPError.h"
#include "wire/URLError.h"
#include "wire/UuidText.h"

#include <QSet>

#include <exception>
#include <optional>

namespace prane {

namespace {

    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");

    // Clears the flag on every way out of a push.
    class SyncingScope {
    public:
        explicit SyncingScope(bool& flag)
            : m_flag(flag)
        {
            m_flag = true;
        }
        ~SyncingScope() { m_flag = false; }
        SyncingScope(const SyncingScope&) = delete;
        SyncingScope& operator=(const SyncingScope&) = delete;

    private:
        bool& m_flag;
    };

    // Runs `write`; answers what it threw, so that a caller can wait for something before
    // throwing it again (no wait is allowed in a handler).
    template <typename Write> std::exception_ptr failureOf(Write write)
    {
        try {
            write();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Waits for a request made ahead whose answer is no longer wanted, whatever it ends with, so
    // that no request outlives the call that made it.
    template <typename Answer> QCoro::Task<> settle(std::optional<QCoro::Task<Answer>> request)
    {
        if (!request)
            co_return;
        try {
            co_await std::move(*request);
        } catch (...) {
        }
    }

    struct PostedBatch {
        QString id;
        AccountJSON body;
    };

    // A failed first pull that still lets the batches go out: the service's answers could not be
    // taken or were refused, or the network failed on the way; the posts meet such a failure on
    // their own if it is theirs too. Another account or generation, a refused session and a state
    // that cannot be written end the run.
    bool postsDespite(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const ReplicaError& error) {
            return error == ReplicaError::invalidData;
        } catch (const AccountHTTPError& error) {
            return error.status != 401;
        } catch (const URLError&) {
            return true;
        } catch (const AccountClientError& error) {
            return error == AccountClientError::invalidResponse;
        } catch (...) {
            return false;
        }
    }

}

QCoro::Task<> SyncReplica::pushOutbox()
{
    if (m_syncing)
        throw ReplicaError(ReplicaError::busy);
    // Whoever lets go of the replica while the run waits, it lives until the run ends.
    const std::shared_ptr<SyncReplica> self = shared_from_this();
    const SyncingScope scope(m_syncing);
    reclaimStateFile();

    const AccountJSON me = co_await m_transport(get, QStringLiteral("me"), std::nullopt);
    const ReplicaState& identity = m_content.state;
    if (me.value(QStringLiteral("user")).value(QStringLiteral("id")).stringValue() != identity.userID
        || me.value(QStringLiteral("device")).value(QStringLiteral("id")).stringValue() != identity.deviceID
        || me.value(QStringLiteral("data_generation")).stringValue() != identity.generation)
        throw ReplicaError(ReplicaError::accountMismatch);

    // Written with the run's first change: a run that changes nothing leaves the file as the last
    // complete run left it, which still describes it.
    m_content.state.lastSyncComplete = false;

    // An accepted batch is let go once the service's version of it has arrived: after a pull that
    // began once the batch was accepted and read the feed to its end, which brings the batch's echo
    // or a snapshot made after it. Until then the planner's copies of its events are the ones it
    // had, and the next change of them would go out with an old base.
    QSet<QString> echoed;
    const auto acceptedNow = [this] {
        QSet<QString> ids;
        for (const PendingBatch& batch : m_content.state.outbox)
            if (batch.state == u"accepted")
                ids.insert(batch.id);
        return ids;
    };

    std::exception_ptr pullFailure;
    try {
        const QSet<QString> before = acceptedNow();
        if (co_await pullChanges())
            echoed.unite(before);
    } catch (...) {
        pullFailure = std::current_exception();
        if (!postsDespite(pullFailure))
            throw;
    }

    // Fixed here: a batch queued while the posts wait goes in the next run.
    QList<PostedBatch> waiting;
    for (const PendingBatch& batch : m_content.state.outbox)
        if (batch.state == u"pending")
            waiting.append({ batch.id, batch.body });

    for (const PostedBatch& batch : waiting) {
        std::optional<AccountHTTPError> refusal;
        AccountJSON answer;
        try {
            answer = co_await m_transport(post, QStringLiteral("operations/batch"), batch.body);
        } catch (const AccountHTTPError& error) {
            if (error.status != 404 && error.status != 409 && error.status != 422)
                throw;
            refusal = error;
        }
        ReplicaStateFile::Content next = m_content;
        QList<PendingBatch>& outbox = next.state.outbox;
        const auto entry = std::find_if(
            outbox.begin(), outbox.end(), [&](const PendingBatch& held) { return held.id == batch.id; });
        if (refusal) {
            if (refusal->code == u"DATA_GENERATION_MISMATCH")
                throw ReplicaError(ReplicaError::accountMismatch);
            if (entry != outbox.end()) {
                entry->state = QStringLiteral("needs_resolution");
                entry->errorCode = refusal->code;
            }
        } else {
            if (answer.value(QStringLiteral("batch_id")).stringValue() != batch.id || entry == outbox.end())
                throw ReplicaError(ReplicaError::invalidData);
            entry->state = QStringLiteral("accepted");
        }
        persistState(std::move(next));
    }

    if (!pullFailure) {
        const QSet<QString> before = acceptedNow();
        if (co_await pullChanges())
            echoed.unite(before);
    }

    {
        ReplicaStateFile::Content next = m_content;
        next.state.outbox.removeIf([&](const PendingBatch& batch) {
            return batch.state == u"accepted" && echoed.contains(batch.id);
        });
        next.state.lastSyncComplete = !pullFailure && next.state.outbox.isEmpty();
        persistState(std::move(next));
    }
    if (pullFailure)
        std::rethrow_exception(pullFailure);

    if (const auto cursor = m_content.state.cursor) {
        const AccountJSON acknowledgement(AccountJSON::Object { { QStringLiteral("cursor"), *cursor } });
        co_await m_transport(post, QStringLiteral("devices/current/sync-ack"), acknowledgement);
    }
}

QCoro::Task<bool> SyncReplica::pullChanges()
{
    bool reset = false;
    // Pages this call may still fetch: a service that never ends its feed or its snapshot cannot
    // hold the push; what was taken stays and the next call goes on from there.
    int budget = m_pagesPerPull;
    for (;;) {
        bool expired = false;
        try {
            co_return co_await pullPages(budget);
        } catch (const AccountHTTPError& error) {
            // The service no longer knows the cursor or the snapshot: once per call, start over
            // from a new snapshot.
            if (error.status != 410 || reset)
                throw;
            expired = true;
        }
        if (expired) {
            ReplicaStateFile::Content next = m_content;
            next.state.cursor.reset();
            next.snapshot.reset();
            persistState(std::move(next));
            reset = true;
        }
    }
}

QCoro::Task<bool> SyncReplica::pullPages(int& budget)
{
    std::optional<QCoro::Task<SyncWire::ChangesPage>> ahead;
    for (;;) {
        if (!m_content.state.cursor || m_content.snapshot) {
            co_await loadSnapshot(budget);
            if (m_content.snapshot)
                co_return false;
        }
        if (!m_content.state.cursor)
            throw ReplicaError(ReplicaError::invalidData);
        if (budget <= 0)
            co_return false;
        --budget;
        const QString cursor = *m_content.state.cursor;
        QCoro::Task<SyncWire::ChangesPage> request
            = ahead ? std::move(*ahead) : changesAfter(cursor, m_content.state.sequence);
        ahead.reset();
        SyncWire::ChangesPage changes = co_await std::move(request);
        // No wait from here to the write, so it keeps what local operations did meanwhile.
        // A feed that answers with the cursor it was asked for would only repeat itself.
        const bool last = !changes.hasMore || changes.nextCursor == cursor;
        // The next page is asked for before this one is written, so the service prepares it
        // meanwhile.
        if (!last && budget > 0)
            ahead = changesAfter(changes.nextCursor, changes.throughSequence);
        ReplicaStateFile::Content next = m_content;
        next.state.cursor = std::move(changes.nextCursor);
        next.state.sequence = changes.throughSequence;
        for (auto change = changes.events.cbegin(); change != changes.events.cend(); ++change)
            next.state.refused.remove(change.key());
        next.state.refused.unite(changes.refused);
        next.recordsSkipped += changes.skipped;
        if (const std::exception_ptr failure = failureOf([&] {
                persistState(
                    std::move(next), { std::move(changes.events), std::move(changes.activities), {} });
            })) {
            co_await settle(std::move(ahead));
            std::rethrow_exception(failure);
        }
        if (last)
            co_return true;
    }
}

QCoro::Task<SyncWire::ChangesPage> SyncReplica::changesAfter(QString cursor, std::int64_t sequence)
{
    // The request is made outside the co_await expression: g++ 12 may destroy a temporary of such
    // an expression twice.
    const QString path = QStringLiteral("sync/changes?cursor=") + SyncWire::encodeCursor(cursor);
    QCoro::Task<AccountJSON> request = m_transport(get, path, std::nullopt);
    const AccountJSON page = co_await std::move(request);
    checkGeneration(page);
    co_return SyncWire::readChangesPage(page, sequence);
}

QCoro::Task<bool> SyncReplica::waitForChange()
{
    const std::optional<QString> cursor = m_content.state.cursor;
    if (!cursor || m_content.snapshot)
        co_return true;
    const std::shared_ptr<SyncReplica> self = shared_from_this();
    const QString path = QStringLiteral("sync/wait?cursor=") + SyncWire::encodeCursor(*cursor);
    QCoro::Task<AccountJSON> request = m_transport(get, path, std::nullopt);
    const AccountJSON answer = co_await std::move(request);
    const std::optional<bool> changed = answer.value(QStringLiteral("changed")).boolValue();
    if (!changed)
        throw ReplicaError(ReplicaError::invalidData);
    // A pull meanwhile moved the cursor: what the answer is about may already be read.
    co_return *changed || self->m_content.state.cursor != cursor;
}

QCoro::Task<AccountJSON> SyncReplica::snapshotPage(const SnapshotStage& stage)
{
    return m_transport(get, SyncWire::snapshotPagePath(stage), std::nullopt);
}

QCoro::Task<> SyncReplica::loadSnapshot(int& budget)
{
    if (!m_content.snapshot) {
        const AccountJSON made = co_await m_transport(
            post, QStringLiteral("sync/snapshots"), AccountJSON(AccountJSON::Object()));
        checkGeneration(made);
        const auto id = made.value(QStringLiteral("snapshot_id")).stringValue();
        if (!id || !UuidText::isValid(*id))
            throw ReplicaError(ReplicaError::invalidData);
        ReplicaStateFile::Content next = m_content;
        next.snapshot = SnapshotStage { *id, std::nullopt, {} };
        persistState(std::move(next));
    }
    std::optional<QCoro::Task<AccountJSON>> ahead;
    while (m_content.snapshot && budget > 0) {
        --budget;
        QCoro::Task<AccountJSON> request = ahead ? std::move(*ahead) : snapshotPage(*m_content.snapshot);
        ahead.reset();
        const AccountJSON answer = co_await std::move(request);
        checkGeneration(answer);
        // Only the push changes the stage, so it is the one the page was asked for.
        SyncWire::SnapshotPage page = SyncWire::readSnapshotPage(answer, *m_content.snapshot);
        ReplicaStateFile::Content next = m_content;
        // An event left out is marked, so the planner neither drops nor changes what it holds of it.
        for (const QString& key : std::as_const(page.skippedKeys))
            if (UuidText::isValid(key))
                next.snapshot->refused.insert(key);
        next.recordsSkipped += page.skipped;
        RecordEdits edits;
        if (page.nextPage) {
            next.snapshot->page = std::move(page.nextPage);
            edits.stage = std::move(page.events);
            // The next page is asked for before this one is written, so the service prepares it
            // meanwhile.
            if (budget > 0)
                ahead = snapshotPage(*next.snapshot);
        } else {
            next.state.events = next.snapshot->events;
            next.state.refused = next.snapshot->refused;
            next.state.cursor = std::move(page.syncCursor);
            next.state.sequence = page.throughSequence;
            next.snapshot.reset();
            edits.events = std::move(page.events);
        }
        if (const std::exception_ptr failure
            = failureOf([&] { persistState(std::move(next), std::move(edits)); })) {
            co_await settle(std::move(ahead));
            std::rethrow_exception(failure);
        }
    }
}

}
