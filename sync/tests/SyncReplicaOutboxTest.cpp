/*
 * Exercises the calls that change or check a replica without a request of their own: queueing and
 * discarding batches, recording activities and checking the generation of a response. Each test
 * opens a replica on the fixture's state file, makes calls that must be refused or accepted, and
 * compares the error case and the state held in memory. Where the file matters too, the replica is
 * closed and opened again, or the file is made impossible to write. A batch can be discarded only
 * after a push has had it refused, so that test runs a scripted push first.
 */
#include "sync/ReplicaError.h"
#include "sync/tests/ReplicaTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using namespace ReplicaTestSupport;

    // Adds a way to make the state file unwritable while a replica is already open.
    class SyncReplicaOutbox : public ReplicaFixture {
    protected:
        // Makes every further state write fail, so a call that succeeds has written nothing.
        void blockWrites()
        {
            QFile::remove(statePath());
            // A directory now stands where the state file belongs, and its child keeps it from
            // being empty, so no file can be put in its place. Call this after open, which has its
            // own use for that path.
            ASSERT_TRUE(QDir().mkpath(statePath() + "/occupied"));
        }
    };

    // A batch needs the replica's own generation as text, a plain UUID as its id, and 1 to 20
    // operations on different events. A batch that breaks a rule throws invalidData and leaves the
    // outbox as it was.
    TEST_F(SyncReplicaOutbox, BatchBodyRules)
    {
        auto replica = open();
        const QString id = newID();
        const AccountJSON body = batchBody(newID(), { newID() });
        QStringList events;
        // One more than the limit; the last id is dropped further down to test the limit itself.
        for (int i = 0; i < 21; ++i)
            events.append(newID());
        const AccountJSON withoutEventID
            = with(body, "operations", Array { Object { { "kind", "create" } } });
        // Nearly all rows start from a valid body and spoil one thing, so a row that gets through
        // points at one rule. Braces are listed because QUuid itself would parse them, and the
        // two-case row because event ids are compared without regard to case.
        const struct {
            const char* name;
            AccountJSON body;
        } refused[] = {
            { "another generation", with(body, "data_generation", "gen-2") },
            { "numeric generation", with(body, "data_generation", 1) },
            { "no generation", without(body, "data_generation") },
            { "batch id not a UUID", with(body, "batch_id", "b1") },
            { "batch id in braces", with(body, "batch_id", QString("{" + newID() + "}")) },
            { "numeric batch id", with(body, "batch_id", 1) },
            { "no operations", batchBody(newID(), {}) },
            { "21 operations", batchBody(newID(), events) },
            { "operations not an array", with(body, "operations", Object()) },
            { "operation without event id", withoutEventID },
            { "the same event twice", batchBody(newID(), { id, id }) },
            { "the same event in two cases", batchBody(newID(), { id, id.toUpper() }) },
            { "event id not a UUID", batchBody(newID(), { "e1" }) },
            { "not an object", AccountJSON(Array()) },
        };
        for (const auto& c : refused)
            EXPECT_EQ(failure([&] { replica->enqueue(c.body); }), ReplicaError::invalidData) << c.name;
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());

        events.removeLast();
        // An upper-case batch id is accepted and kept as written: the expected entry below carries
        // the same text.
        const AccountJSON twenty = batchBody(newID().toUpper(), events);
        replica->enqueue(twenty);
        const QList<PendingBatch> expected { { *twenty["batch_id"].stringValue(), twenty, "pending",
            std::nullopt } };
        EXPECT_EQ(replica->currentState().outbox, expected);

        // Written before it was adopted: the next opener reads the same state.
        const ReplicaState written = replica->currentState();
        // The open replica holds a lock on its file, so it must be gone before the file can be
        // opened again.
        replica.reset();
        EXPECT_EQ(open()->currentState(), written);
    }

    // Offering a batch twice is harmless as long as the body is equal, which lets a caller repeat
    // an enqueue whose outcome it does not know.
    TEST_F(SyncReplicaOutbox, ABatchOfferedAgain)
    {
        const auto replica = open();
        const AccountJSON body = batchBody(newID(), { newID() });
        replica->enqueue(body);
        const ReplicaState queued = replica->currentState();

        // The same batch again is accepted without a write; the same id with another body is not.
        blockWrites();
        // The body goes through text and back, so the match has to be on content and not on a
        // shared object.
        replica->enqueue(AccountJSON::parse(body.toJson()));
        EXPECT_EQ(replica->currentState(), queued);
        // Writing is still blocked, so getting invalidData also shows that the bodies are compared
        // before any write is tried.
        EXPECT_EQ(
            failure([&] { replica->enqueue(with(body, "timezone", "UTC")); }), ReplicaError::invalidData);
    }

    // A refused batch goes on occupying its event until it is discarded; after that the event is
    // free for a new batch.
    TEST_F(SyncReplicaOutbox, OneBatchPerEventUntilTheRefusedOneIsDiscarded)
    {
        const auto replica = open();
        const QString event = newID();
        const AccountJSON refused = batchBody(newID(), { event });
        rejectInFirstPush(*replica, refused, "EVENT_ENDED");
        const PendingBatch held = replica->currentState().outbox.value(0);
        EXPECT_EQ(held.state, QStringLiteral("needs_resolution"));
        EXPECT_EQ(held.errorCode, QStringLiteral("EVENT_ENDED"));

        // Its id with another body is refused whatever its state; its event in another case too.
        EXPECT_EQ(
            failure([&] { replica->enqueue(with(refused, "timezone", "UTC")); }), ReplicaError::invalidData);
        // One of the two events is new, yet the batch is refused whole because the other is taken.
        // The error is pendingEvent, not invalidData, since the body itself is well formed.
        const AccountJSON next = batchBody(newID(), { newID(), event.toUpper() });
        EXPECT_EQ(failure([&] { replica->enqueue(next); }), ReplicaError::pendingEvent);

        const ReplicaState before = replica->currentState();
        // An unknown id is an error, not a silent success.
        EXPECT_EQ(failure([&] { replica->discardBatch(newID()); }), ReplicaError::invalidData);
        replica->discardBatch(held.id);
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());
        // Discarding drops the queued batch alone and leaves the events the replica holds.
        EXPECT_EQ(replica->currentState().events, before.events);
        // The very body refused above is accepted now, so the earlier refusal left nothing behind.
        replica->enqueue(next);
        // A pending batch cannot be discarded.
        EXPECT_EQ(failure([&] { replica->discardBatch(*next["batch_id"].stringValue()); }),
            ReplicaError::invalidData);
        EXPECT_EQ(replica->currentState().outbox.size(), 1);
    }

    // A record needs a UUID id, a UUID event id and a textual action; other fields such as "extra"
    // are kept. The upper-case id stays as written in the map key, unlike the keys of events.
    TEST_F(SyncReplicaOutbox, ActivityRecords)
    {
        const auto replica = open();
        const QString id = newID().toUpper();
        const AccountJSON good
            = Object { { "id", id }, { "event_id", newID() }, { "action", "edit" }, { "extra", 1 } };
        const AccountJSON bad[] = {
            without(good, "action"),
            with(good, "event_id", "e1"),
            with(good, "id", 5),
            with(good, "action", 1),
        };
        for (const AccountJSON& record : bad)
            EXPECT_EQ(failure([&] {
                // The good record comes first, so an empty map afterwards proves that a list is
                // taken whole or not at all.
                replica->recordActivities({ good, record });
            }),
                ReplicaError::invalidData);
        EXPECT_TRUE(replica->currentState().activities.isEmpty());

        // An empty list still writes the state once.
        replica->recordActivities({});
        EXPECT_TRUE(QFile::exists(statePath()));
        replica->recordActivities({ good });
        EXPECT_EQ(replica->currentState().activities, (QMap<QString, AccountJSON> { { id, good } }));
    }

    // The generation must be present, be text and match exactly, case included. A response that
    // fails this counts as coming from another account state and gives accountMismatch.
    TEST_F(SyncReplicaOutbox, GenerationOfAResponse)
    {
        const auto replica = open();
        EXPECT_EQ(failure([&] {
            replica->checkGeneration(Object { { "data_generation", generation } });
        }),
            std::nullopt);
        for (const AccountJSON& response :
            { AccountJSON(Object()), AccountJSON(Object { { "data_generation", 1 } }),
                AccountJSON(Object { { "data_generation", generation.toUpper() } }), AccountJSON(nullptr) })
            EXPECT_EQ(failure([&] { replica->checkGeneration(response); }), ReplicaError::accountMismatch);
    }

}
}
