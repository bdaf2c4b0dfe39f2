/*
 * Builds the service's JSON answers and runs a SyncReplica against them in a temporary folder. The
 * free functions return plain AccountJSON values; ReplicaFixture queues them on its
 * ScriptedTransport, opens the replica on statePath and drives a push to its end. The replies for
 * a push have to be queued before the run needs them, in the order account, snapshot if one is
 * due, changes, batches, changes again, acknowledgement. The account constants are shared by the
 * answers, the batch bodies and open, so they agree unless a test overrides one.
 */
#pragma once

#include "sync/SyncReplica.h"
#include "sync/tests/ScriptedTransport.h"
#include "wire/AccountJSON.h"
#include "wire/UuidText.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace prane::ReplicaTestSupport {

// The case of the ReplicaError a call throws, or none when it returns.
template <typename Call> std::optional<ReplicaError::Case> failure(Call&& call)
{
    // Only ReplicaError is turned into a value; any other exception, such as a FileError, passes
    // through to the caller.
    try {
        call();
    } catch (const ReplicaError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

using Object = AccountJSON::Object;
using Array = AccountJSON::Array;

// The user id is lower case and the device id upper case, and the state file's check compares both
// exactly, so changing the case of either makes an account mismatch.
inline const QString userID = QStringLiteral("3f1c2a7e-8b4d-4e2a-9c6f-1a2b3c4d5e6f");
inline const QString deviceID = QStringLiteral("7D0C7A9E-3C1B-4F0E-9B5A-2E6F0D4C8B11");
inline const QString generation = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

// Random on each call, so keep the result when it is needed again for a path or a comparison.
inline QString newID() { return UuidText::lower(QUuid::createUuid()); }

inline AccountJSON with(const AccountJSON& object, const QString& key, const AccountJSON& value)
{
    // Works on a copy, so the argument is unchanged. A value that is not an object counts as an
    // empty one, and the result then holds just the new member.
    Object members = object.objectValue().value_or(Object());
    members.insert(key, value);
    return members;
}

inline AccountJSON without(const AccountJSON& object, const QString& key)
{
    // Removing a key that is not there gives back an equal object, so a misspelt key goes
    // unnoticed here.
    Object members = object.objectValue().value_or(Object());
    members.remove(key);
    return members;
}

inline AccountJSON event(const QString& id, const QString& title = QStringLiteral("散步"),
    const QString& status = QStringLiteral("active"), const QString& version = QStringLiteral("1"))
{
    // The version is text, not a number. created_at has no milliseconds while the other two times
    // do, so both spellings pass through the replica.
    return Object {
        { QStringLiteral("id"), id },
        { QStringLiteral("title"), title },
        { QStringLiteral("status"), status },
        { QStringLiteral("version"), version },
        { QStringLiteral("scheduled_at"), QStringLiteral("2026-09-13T11:30:00.000Z") },
        { QStringLiteral("original_at"), QStringLiteral("2026-09-13T11:30:00.000Z") },
        { QStringLiteral("created_at"), QStringLiteral("2026-09-12T08:00:00Z") },
    };
}

inline AccountJSON change(qint64 seq, const QString& type, const QString& id, const AccountJSON& payload = {})
{
    // The sequence is sent as text: 3 becomes "3".
    Object members {
        { QStringLiteral("seq"), QString::number(seq) },
        { QStringLiteral("entity_type"), type },
        { QStringLiteral("entity_id"), id },
    };
    // Without a payload the member is left out rather than sent as null, as in change(2,
    // "tombstone", id), which has three members.
    if (!payload.isNull())
        members.insert(QStringLiteral("payload"), payload);
    return members;
}

inline AccountJSON changesPage(const Array& changes, qint64 through, const QString& next, bool more = false)
{
    // through is given separately from the changes, so a page without changes still names the
    // sequence it reaches. has_more is false unless asked for, which makes the page the last one.
    return Object {
        { QStringLiteral("data_generation"), generation },
        { QStringLiteral("changes"), changes },
        { QStringLiteral("through_seq"), QString::number(through) },
        { QStringLiteral("next_cursor"), next },
        { QStringLiteral("has_more"), more },
    };
}

inline AccountJSON batchBody(const QString& batchID, const QStringList& eventIDs)
{
    // One create operation per event id, each with a new operation id, so two calls with the same
    // arguments give different bodies. Keep the first body when comparing it later.
    Array operations;
    for (const QString& id : eventIDs)
        operations.append(Object {
            { QStringLiteral("operation_id"), newID() },
            { QStringLiteral("event_id"), id },
            { QStringLiteral("kind"), QStringLiteral("create") },
        });
    return Object {
        { QStringLiteral("batch_id"), batchID },
        { QStringLiteral("data_generation"), generation },
        { QStringLiteral("timezone"), QStringLiteral("Asia/Taipei") },
        { QStringLiteral("operations"), operations },
    };
}

inline AccountJSON me(const QString& user = userID, const QString& device = deviceID,
    const AccountJSON& dataGeneration = generation)
{
    Object members {
        { QStringLiteral("user"), Object { { QStringLiteral("id"), user } } },
        { QStringLiteral("device"), Object { { QStringLiteral("id"), device } } },
    };
    // Passing a null generation leaves the member out of the answer altogether.
    if (!dataGeneration.isNull())
        members.insert(QStringLiteral("data_generation"), dataGeneration);
    return members;
}

inline AccountJSON snapshotMade(const QString& id)
{
    // The id must be the one used in the paths and bodies of the snapshot pages queued after this
    // answer.
    return Object { { QStringLiteral("data_generation"), generation },
        { QStringLiteral("snapshot_id"), id } };
}

// A page that names a next one.
inline AccountJSON snapshotPage(const QString& id, const Array& items, const QString& next)
{
    return Object {
        { QStringLiteral("data_generation"), generation },
        { QStringLiteral("snapshot_id"), id },
        { QStringLiteral("items"), items },
        { QStringLiteral("next_page_cursor"), next },
    };
}

inline AccountJSON lastSnapshotPage(
    const QString& id, const Array& items, const QString& cursor, qint64 through)
{
    // Has no next_page_cursor; it carries the cursor and sequence from which the changes feed goes
    // on. With "c3" and 3, the next request is for the changes at cursor c3.
    return Object {
        { QStringLiteral("data_generation"), generation },
        { QStringLiteral("snapshot_id"), id },
        { QStringLiteral("items"), items },
        { QStringLiteral("sync_cursor"), cursor },
        { QStringLiteral("through_seq"), QString::number(through) },
    };
}

// A replica in a temporary "cloud-cache" folder, answered by a script.
class ReplicaFixture : public ::testing::Test {
protected:
    QString statePath() const
    {
        // The fixture does not create cloud-cache itself, so a test that writes this file by hand
        // has to make the folder first.
        return folder.path() + QStringLiteral("/cloud-cache/") + deviceID + QStringLiteral(".json");
    }

    std::shared_ptr<SyncReplica> open()
    {
        // The path is the same on every call, so dropping a replica and opening again acts as a
        // restart from what was stored.
        return SyncReplica::open(statePath(), userID, deviceID, generation, transport.transport());
    }

    // Runs a push to its end; rethrows its failure.
    void push(SyncReplica& replica) { finish(replica.pushOutbox()); }

    // The requests of a first pull of a fresh replica: an empty one-page snapshot at `cursor`.
    void expectFreshSnapshot(
        const QString& cursor = QStringLiteral("c1"), const Array& items = {}, qint64 through = 0)
    {
        // One id serves both replies, because the page is requested under the id that the first
        // answer hands out.
        const QString id = newID();
        transport.reply(QStringLiteral("POST"), QStringLiteral("sync/snapshots"), snapshotMade(id));
        transport.reply(QStringLiteral("GET"), QStringLiteral("sync/snapshots/") + id,
            lastSnapshotPage(id, items, cursor, through));
    }

    // A replica that has synced once from a one-page snapshot of `items`: cursor "c1", sequence 0.
    std::shared_ptr<SyncReplica> synced(const Array& items = {})
    {
        auto replica = open();
        // The replies stand in the order of the run. The changes are pulled twice, before and
        // after the outbox is sent, even though the outbox is empty here.
        transport.reply(QStringLiteral("GET"), QStringLiteral("me"), me());
        expectFreshSnapshot(QStringLiteral("c1"), items, 0);
        expectQuietPull(QStringLiteral("c1"), 0);
        expectQuietPull(QStringLiteral("c1"), 0);
        expectAcknowledgement();
        push(*replica);
        // Forgets the requests made so far, so a test that counts requests sees only its own.
        transport.requests.clear();
        return replica;
    }

    // One final page without changes.
    void expectQuietPull(const QString& cursor, qint64 through, const QString& next = {})
    {
        // Without next the page hands back the cursor it was asked with, so the following pull
        // repeats the same path; with one, as from "c1" to "c1a", the following pull has to use
        // the new cursor.
        transport.reply(QStringLiteral("GET"), QStringLiteral("sync/changes?cursor=") + cursor,
            changesPage({}, through, next.isEmpty() ? cursor : next));
    }

    void expectAcknowledgement()
    {
        transport.reply(QStringLiteral("POST"), QStringLiteral("devices/current/sync-ack"), Object());
    }

    // A first push of a fresh replica in which the service refuses `body` with status 422 and
    // `code`: the batch ends "needs_resolution".
    void rejectInFirstPush(SyncReplica& replica, const AccountJSON& body, const QString& code)
    {
        // Queued before the push, so the batch goes out in this run, between the two pulls.
        replica.enqueue(body);
        transport.reply(QStringLiteral("GET"), QStringLiteral("me"), me());
        expectFreshSnapshot();
        expectQuietPull(QStringLiteral("c1"), 0);
        // The refusal does not end the run: the second pull and the acknowledgement still follow,
        // and push returns without throwing.
        transport.fail(QStringLiteral("POST"), QStringLiteral("operations/batch"), 422, code);
        expectQuietPull(QStringLiteral("c1"), 0);
        expectAcknowledgement();
        push(replica);
    }

    // Each test gets its own fixture, and the folder is deleted with it, so no stored state passes
    // between tests. Replicas held in a test body are gone before these members are destroyed.
    QTemporaryDir folder;
    ScriptedTransport transport;
};

}
