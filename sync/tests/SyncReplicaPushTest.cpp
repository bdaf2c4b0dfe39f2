/*
 * Drives whole push runs against a transport that answers from a script. A run asks who it is
 * talking to, pulls, posts the pending batches in order, pulls again and acknowledges the cursor
 * it reached. A pull starts from a snapshot when there is no cursor and otherwise reads the change
 * log page by page. The tests queue answers in that order, run the push, and then check the error,
 * the requests made and the stored state. State is saved as the run goes, so several tests stop a
 * run halfway and let the next one carry on from there.
 */
#include "sync/ReplicaError.h"
#include "sync/tests/ReplicaTestSupport.h"
#include "wire/AccountHTTPError.h"

#include <QFile>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using namespace ReplicaTestSupport;

    const QString methodGet = QStringLiteral("GET");
    const QString methodPost = QStringLiteral("POST");

    // The least that confirms a batch: its own id sent back. Any other id in that place makes the
    // run fail with invalidData.
    AccountJSON accepted(const AccountJSON& body) { return Object { { "batch_id", body["batch_id"] } }; }

    // Gives the outbox in order as "state" or "state:code", so a table row can spell out the
    // expected outcome.
    QStringList states(const ReplicaState& state)
    {
        QStringList result;
        for (const PendingBatch& batch : state.outbox)
            result.append(batch.state + (batch.errorCode ? ":" + *batch.errorCode : QString()));
        return result;
    }

    class SyncReplicaPush : public ReplicaFixture {
    protected:
        // Each batch gets an event of its own, because the outbox refuses a second batch for an
        // event already queued. The bodies come back in the order they must be posted.
        QList<AccountJSON> enqueueThree(SyncReplica& replica)
        {
            QList<AccountJSON> bodies;
            for (int i = 0; i < 3; ++i) {
                bodies.append(batchBody(newID(), { newID() }));
                replica.enqueue(bodies.last());
            }
            return bodies;
        }
    };

    // The full course of a run with nothing to post: identity, snapshot, two pulls and the
    // acknowledgement.
    TEST_F(SyncReplicaPush, EmptyOutboxOfAFreshReplica)
    {
        const auto replica = open();
        const QString snapshot = newID();
        // The server may send an id in upper case. The replica files the event under the
        // lower-case id but keeps its content untouched, as the expected map below shows.
        const QString upper = newID().toUpper();
        transport.reply(methodGet, "me", me());
        transport.reply(methodPost, "sync/snapshots", snapshotMade(snapshot));
        transport.reply(
            methodGet, "sync/snapshots/" + snapshot, lastSnapshotPage(snapshot, { event(upper) }, "c/1=", 3));
        // The snapshot's cursor "c/1=" must be percent-encoded in the query, which gives
        // "c%2F1%3D". The answer moves the cursor on to "c2", where the second pull begins.
        expectQuietPull("c%2F1%3D", 3, "c2");
        expectQuietPull("c2", 3);
        expectAcknowledgement();
        push(*replica);

        EXPECT_EQ(transport.remaining(), 0);
        // Request 0 was "me", so this is the snapshot request; its body is an empty object, not
        // absent.
        EXPECT_EQ(transport.requests.value(1).body, AccountJSON(Object()));
        // The cursor acknowledged is the last one reached, not the one the snapshot ended on.
        EXPECT_EQ(transport.requests.last().body, AccountJSON(Object { { "cursor", "c2" } }));
        const ReplicaState state = replica->currentState();
        EXPECT_EQ(state.events, (QMap<QString, AccountJSON> { { upper.toLower(), event(upper) } }));
        EXPECT_EQ(state.cursor, QStringLiteral("c2"));
        EXPECT_EQ(state.sequence, 3);
        EXPECT_TRUE(state.lastSyncComplete);
        EXPECT_FALSE(replica->syncing());
    }

    // The answer to "me" must name the same user, device and generation, with exact case and type.
    // Otherwise the run ends before its first write.
    TEST_F(SyncReplicaPush, IdentityIsCheckedBeforeAnythingIsWritten)
    {
        const AccountJSON answers[] = {
            me("user-2"),
            me(userID, deviceID.toLower()),
            me(userID, deviceID, "gen-2"),
            me(userID, deviceID, nullptr),
            me(userID, deviceID, 1),
            without(me(), "user"),
            Object(),
        };
        for (const AccountJSON& answer : answers) {
            // A new replica per answer, closed at the end of each round so that the next open
            // finds the lock free.
            const auto replica = open();
            transport.reply(methodGet, "me", answer);
            EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::accountMismatch)
                << answer.toJson().constData();
            EXPECT_FALSE(QFile::exists(statePath()));
            // A failed run must clear the mark too, or later pushes would be turned away as busy.
            EXPECT_FALSE(replica->syncing());
        }
    }

    // Shows which answers put a batch aside, which end the run, and what the outbox holds
    // afterwards.
    TEST_F(SyncReplicaPush, OutcomesPerBatchAnswer)
    {
        struct Case {
            const char* name;
            // Per batch: "ok", an HTTP status and code "422 EVENT_ENDED", "id" (another batch_id),
            // "lost" (no answer), or "" (not posted).
            QStringList answers;
            // At most one of these two is set; both are empty when the run succeeds or the
            // connection is lost.
            std::optional<ReplicaError::Case> replicaError;
            std::optional<int> httpStatus;
            // The outbox as rendered by states. Confirmed batches are missing from it if the run
            // got through its second pull, and read "accepted" if it did not.
            QStringList after;
            // True when the run gets past posting, to the second pull and the acknowledgement.
            bool secondPull;
        };
        // A refusal such as 422, 404 or 409 VERSION_CONFLICT concerns one batch, which is set
        // aside while the next is posted. A 503, a 410, a lost connection or a generation mismatch
        // ends the run and leaves the batch pending. Status 409 appears in both groups, so the
        // code decides and not the status alone. In the second row batches one and three stay with
        // their codes, and the confirmed one between them is gone.
        const Case cases[] = {
            { "all confirmed", { "ok", "ok", "ok" }, {}, {}, {}, true },
            { "one refused, the next still posted", { "422 EVENT_ENDED", "ok", "404 HTTP_ERROR" }, {}, {},
                { "needs_resolution:EVENT_ENDED", "needs_resolution:HTTP_ERROR" }, true },
            { "conflict", { "409 VERSION_CONFLICT", "ok", "ok" }, {}, {},
                { "needs_resolution:VERSION_CONFLICT" }, true },
            { "another generation ends the run", { "409 DATA_GENERATION_MISMATCH", "", "" },
                ReplicaError::accountMismatch, {}, { "pending", "pending", "pending" }, false },
            { "server error on the second", { "ok", "503 UNAVAILABLE", "" }, {}, 503,
                { "accepted", "pending", "pending" }, false },
            { "410 on a batch is no reset", { "410 GONE", "", "" }, {}, 410,
                { "pending", "pending", "pending" }, false },
            { "connection lost", { "lost", "", "" }, {}, {}, { "pending", "pending", "pending" }, false },
            { "answer names another batch", { "ok", "id", "" }, ReplicaError::invalidData, {},
                { "accepted", "pending", "pending" }, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A folder per case keeps the outbox of one case out of the next.
            QTemporaryDir caseFolder;
            auto replica = SyncReplica::open(caseFolder.path() + "/cloud-cache/d.json", userID, deviceID,
                generation, transport.transport());
            const QList<AccountJSON> bodies = enqueueThree(*replica);
            // The transport is shared by all cases, so earlier requests are dropped before the
            // posted bodies are counted.
            transport.requests.clear();
            transport.reply(methodGet, "me", me());
            expectFreshSnapshot();
            expectQuietPull("c1", 0);
            for (qsizetype i = 0; i < bodies.size(); ++i) {
                // An answer like "422 EVENT_ENDED" is split at the space into status 422 and code
                // EVENT_ENDED. "id" replies with the number 1, which can never equal a UUID text.
                // An empty answer scripts nothing, since that batch must not be posted.
                const QString answer = c.answers[i];
                if (answer == "ok")
                    transport.reply(methodPost, "operations/batch", accepted(bodies[i]));
                else if (answer == "id")
                    transport.reply(methodPost, "operations/batch", Object { { "batch_id", 1 } });
                else if (answer == "lost")
                    transport.expect(
                        methodPost, "operations/batch", []() -> AccountJSON { throw ConnectionLost(); });
                else if (!answer.isEmpty())
                    transport.fail(
                        methodPost, "operations/batch", answer.section(' ', 0, 0).toInt(), answer.section(' ', 1));
            }
            if (c.secondPull) {
                expectQuietPull("c1", 0);
                expectAcknowledgement();
            }
            // The three kinds of failure are recorded apart, so a run that fails in the wrong way
            // is told from one that fails as expected.
            std::optional<ReplicaError::Case> replicaError;
            std::optional<int> httpStatus;
            bool lost = false;
            try {
                push(*replica);
            } catch (const ReplicaError& error) {
                replicaError = error.errorCase();
            } catch (const AccountHTTPError& error) {
                httpStatus = int(error.status);
            } catch (const ConnectionLost&) {
                lost = true;
            }
            EXPECT_EQ(replicaError, c.replicaError);
            EXPECT_EQ(httpStatus, c.httpStatus);
            // Checking the first answer is enough because the table uses "lost" in that place
            // alone.
            EXPECT_EQ(lost, c.answers.first() == "lost");
            // Nothing left over means that the run went as far as the script expected.
            EXPECT_EQ(transport.remaining(), 0);
            EXPECT_EQ(states(replica->currentState()), c.after);
            // The sync counts as complete only with an empty outbox, so a refused batch keeps it
            // false even when the run ends without an error.
            EXPECT_EQ(replica->currentState().lastSyncComplete, c.after.isEmpty());
            EXPECT_FALSE(replica->syncing());
            // Posted with the stored bodies, unchanged and in order.
            QList<AccountJSON> posted;
            for (const auto& request : transport.requests)
                if (request.path == "operations/batch")
                    posted.append(*request.body);
            // Compares as many bodies as were posted. In the 503 case that is two, so the first
            // two must match.
            EXPECT_EQ(posted, bodies.mid(0, posted.size()));
            // Every step was written before it was adopted.
            const ReplicaState held = replica->currentState();
            // Closing first frees the lock on the file for the open that follows.
            replica.reset();
            EXPECT_EQ(SyncReplica::open(caseFolder.path() + "/cloud-cache/d.json", userID, deviceID,
                          generation, transport.transport())
                          ->currentState(),
                held);
        }
    }

    // A batch waiting for the user is not offered to the server again, yet the run still does both
    // pulls and acknowledges.
    TEST_F(SyncReplicaPush, OnlyRefusedBatchesLeftPostsNothing)
    {
        const auto replica = open();
        rejectInFirstPush(*replica, batchBody(newID(), { newID() }), "EVENT_ENDED");
        EXPECT_FALSE(replica->currentState().lastSyncComplete);
        transport.requests.clear();
        transport.reply(methodGet, "me", me());
        expectQuietPull("c1", 0);
        expectQuietPull("c1", 0);
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(states(replica->currentState()), QStringList { "needs_resolution:EVENT_ENDED" });
        // The run itself succeeded; the refused batch is what keeps the sync incomplete.
        EXPECT_FALSE(replica->currentState().lastSyncComplete);
    }

    // A confirmed batch stays in the outbox as "accepted" until a later pull has succeeded. If
    // that pull fails, the next run must clear the batch without sending it twice.
    TEST_F(SyncReplicaPush, AcceptedBatchesLeftByAFailedRunAreRemovedNotPostedAgain)
    {
        const auto replica = synced();
        const QList<AccountJSON> bodies { batchBody(newID(), { newID() }), batchBody(newID(), { newID() }) };
        for (const AccountJSON& body : bodies)
            replica->enqueue(body);
        transport.reply(methodGet, "me", me());
        expectQuietPull("c1", 0);
        transport.reply(methodPost, "operations/batch", accepted(bodies[0]));
        transport.reply(methodPost, "operations/batch", accepted(bodies[1]));
        // Both posts have succeeded by now; this is the second pull of the run.
        transport.fail(methodGet, "sync/changes?cursor=c1", 500, "HTTP_ERROR");
        EXPECT_THROW(push(*replica), AccountHTTPError);
        EXPECT_EQ(states(replica->currentState()), QStringList({ "accepted", "accepted" }));

        transport.requests.clear();
        transport.reply(methodGet, "me", me());
        expectQuietPull("c1", 0);
        expectQuietPull("c1", 0);
        expectAcknowledgement();
        push(*replica);
        // The full list of requests proves that neither batch was posted again.
        EXPECT_EQ(transport.lines(),
            QStringList({ "GET me", "GET sync/changes?cursor=c1", "GET sync/changes?cursor=c1",
                "POST devices/current/sync-ack" }));
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());
        EXPECT_TRUE(replica->currentState().lastSyncComplete);
    }

    // Stops one run at two points and checks which local calls are allowed there and that none of
    // their effects are lost.
    TEST_F(SyncReplicaPush, LocalOperationsWhileTheRunWaits)
    {
        const auto replica = synced();
        const AccountJSON first = batchBody(newID(), { newID() });
        const QString remote = newID();
        replica->enqueue(first);
        transport.reply(methodGet, "me", me());
        expectQuietPull("c1", 0);
        // The last argument holds this answer back until release is called, which leaves the run
        // waiting in the middle of its post.
        transport.reply(methodPost, "operations/batch", accepted(first), true);
        transport.reply(methodGet, "sync/changes?cursor=c1",
            changesPage({ change(1, "event", remote, event(remote)) }, 1, "c2"), true);
        expectAcknowledgement();

        // The run starts at once and goes on to the first held answer before the call returns, so
        // the checks can follow directly.
        auto run = replica->pushOutbox();
        ASSERT_TRUE(transport.holding());
        EXPECT_TRUE(replica->syncing());
        // A second push and a discard are refused at once, without a request; enqueue still runs.
        const qsizetype asked = transport.requests.size();
        EXPECT_EQ(failure([&] { finish(replica->pushOutbox()); }), ReplicaError::busy);
        // The batch is still pending, which alone would give invalidData; busy shows that the
        // running push is checked first.
        EXPECT_EQ(
            failure([&] { replica->discardBatch(*first["batch_id"].stringValue()); }), ReplicaError::busy);
        EXPECT_EQ(transport.requests.size(), asked);
        // The script has one answer for a post, so this batch must wait for a later run.
        const AccountJSON whilePosting = batchBody(newID(), { newID() });
        replica->enqueue(whilePosting);

        // Held again on the page of the second pull, whose write must keep what is queued now.
        transport.release();
        ASSERT_TRUE(transport.holding());
        const AccountJSON whilePulling = batchBody(newID(), { newID() });
        replica->enqueue(whilePulling);
        transport.release();
        finish(std::move(run));

        EXPECT_EQ(transport.remaining(), 0);
        // The first batch was confirmed and removed, while the two queued during the run remain in
        // the order they were added.
        const ReplicaState state = replica->currentState();
        EXPECT_EQ(states(state), QStringList({ "pending", "pending" }));
        EXPECT_EQ(state.outbox.value(0).body, whilePosting);
        EXPECT_EQ(state.outbox.value(1).body, whilePulling);
        EXPECT_TRUE(state.events.contains(remote));
        // Batches still wait, so a run that ended well does not count as a complete sync.
        EXPECT_FALSE(state.lastSyncComplete);
        EXPECT_FALSE(replica->syncing());
    }

    // A run in progress keeps its replica alive even when the caller lets go of it, and the file
    // stays locked until the run is over.
    TEST_F(SyncReplicaPush, TheRunKeepsTheReplicaAndItsLock)
    {
        auto replica = synced();
        transport.reply(methodGet, "me", me(), true);
        expectQuietPull("c1", 0);
        expectQuietPull("c1", 0);
        expectAcknowledgement();
        auto run = replica->pushOutbox();
        ASSERT_TRUE(transport.holding());
        // Drops the test's own reference while the run waits for the answer to "me".
        replica.reset();
        EXPECT_EQ(failure([&] { open(); }), ReplicaError::alreadyOpen);
        transport.release();
        // The run is moved into finish, so the test keeps no handle on it when the file is opened
        // again.
        finish(std::move(run));
        EXPECT_NO_THROW(open());
    }

    // Applies several pages of changes in two pulls and refuses one that does not follow on.
    TEST_F(SyncReplicaPush, ChangesAfterTheCursor)
    {
        const auto replica = synced();
        const QString moved = newID();
        const QString activity = newID();
        transport.reply(methodGet, "me", me());
        // The last argument says that more is waiting, so the same pull goes on from "c2". The
        // event arrives in upper case and is found under its lower-case id below.
        transport.reply(methodGet, "sync/changes?cursor=c1",
            changesPage({ change(1, "event", moved.toUpper(), event(moved.toUpper(), "一")),
                            change(2, "activity", activity, Object { { "id", activity } }) },
                2, "c2", true));
        // A tombstone for an event the replica never had is accepted and still moves the sequence
        // to 3.
        transport.reply(
            methodGet, "sync/changes?cursor=c2", changesPage({ change(3, "tombstone", newID()) }, 3, "c3"));
        // The second pull refuses a page: what the first pull applied stays.
        transport.reply(
            methodGet, "sync/changes?cursor=c3", changesPage({ change(5, "tombstone", moved) }, 5, "c4"));
        // The change after sequence 3 must be number 4, but the page offers 5. It is refused
        // whole, so its tombstone does not remove the event and the cursor stays at "c3".
        EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::invalidData);
        const ReplicaState state = replica->currentState();
        EXPECT_EQ(state.events.keys(), QStringList { moved });
        EXPECT_EQ(state.activities.keys(), QStringList { activity });
        EXPECT_EQ(state.cursor, QStringLiteral("c3"));
        EXPECT_EQ(state.sequence, 3);
        EXPECT_EQ(transport.remaining(), 0);
    }

    // Pages carry the generation as well, and it is checked on each page, not just in the answer
    // to "me".
    TEST_F(SyncReplicaPush, PagesOfAnotherGeneration)
    {
        const auto replica = synced();
        transport.reply(methodGet, "me", me());
        // Apart from its generation this page is a valid empty one that would move the cursor to
        // "c2", so a cursor still at "c1" shows that nothing of it was applied.
        transport.reply(
            methodGet, "sync/changes?cursor=c1", with(changesPage({}, 0, "c2"), "data_generation", "gen-2"));
        EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::accountMismatch);
        EXPECT_EQ(replica->currentState().cursor, QStringLiteral("c1"));
    }

    // A 410 on the change log means that the cursor is no longer known. The replica then drops it,
    // rebuilds from a snapshot and reads on from there, at most once in each pull.
    TEST_F(SyncReplicaPush, ExpiredCursorRebuildsOncePerPull)
    {
        const auto replica = synced();
        const QString kept = newID();
        const QString snapshot = newID();
        transport.reply(methodGet, "me", me());
        transport.fail(methodGet, "sync/changes?cursor=c1", 410, "CURSOR_EXPIRED");
        transport.reply(methodPost, "sync/snapshots", snapshotMade(snapshot));
        transport.reply(
            methodGet, "sync/snapshots/" + snapshot, lastSnapshotPage(snapshot, { event(kept) }, "s1", 9));
        // The first pull goes on from the snapshot's cursor "s1" and ends well, so the rebuild
        // allowed to the second pull is still unused.
        expectQuietPull("s1", 9);
        // The second pull may reset once of its own; a second 410 in it ends the run.
        transport.fail(methodGet, "sync/changes?cursor=s1", 410, "CURSOR_EXPIRED");
        transport.fail(methodPost, "sync/snapshots", 410, "GONE");
        try {
            push(*replica);
            ADD_FAILURE() << "no failure";
        } catch (const AccountHTTPError& error) {
            // The error that comes out is the one from the snapshot request, not the expired
            // cursor that led to it.
            EXPECT_EQ(error, AccountHTTPError(410, "GONE"));
        }
        const ReplicaState state = replica->currentState();
        // The reset was written; the events stay until a snapshot replaces them.
        EXPECT_EQ(state.cursor, std::nullopt);
        EXPECT_EQ(state.events.keys(), QStringList { kept });
        EXPECT_EQ(state.sequence, 9);
        EXPECT_EQ(transport.remaining(), 0);

        // The next run starts from a new snapshot.
        transport.requests.clear();
        const QString again = newID();
        transport.reply(methodGet, "me", me());
        transport.reply(methodPost, "sync/snapshots", snapshotMade(again));
        // This snapshot is empty and replaces the events as a whole, which is why the event kept
        // until now disappears.
        transport.reply(methodGet, "sync/snapshots/" + again, lastSnapshotPage(again, {}, "s2", 12));
        expectQuietPull("s2", 12);
        expectQuietPull("s2", 12);
        expectAcknowledgement();
        push(*replica);
        EXPECT_TRUE(replica->currentState().events.isEmpty());
        EXPECT_EQ(replica->currentState().sequence, 12);
    }

    // Snapshot pages are saved as they arrive, together with the cursor of the next page, so a
    // broken download goes on where it stopped, even in a newly opened replica.
    TEST_F(SyncReplicaPush, StoppedSnapshotResumesAtTheSamePage)
    {
        const QString snapshot = newID();
        const QString first = newID();
        const QString second = newID();
        const QString third = newID();
        {
            const auto replica = open();
            const QString activity = newID();
            // An activity recorded locally before the snapshot; the event pages must not wipe it
            // out.
            replica->recordActivities(
                { Object { { "id", activity }, { "event_id", newID() }, { "action", "a" } } });
            transport.reply(methodGet, "me", me());
            transport.reply(methodPost, "sync/snapshots", snapshotMade(snapshot));
            transport.reply(
                methodGet, "sync/snapshots/" + snapshot, snapshotPage(snapshot, { event(first) }, "p/1"));
            // The page cursor "p/1" is percent-encoded in the query, just as the change cursor is.
            transport.reply(methodGet, "sync/snapshots/" + snapshot + "?page_cursor=p%2F1",
                snapshotPage(snapshot, { event(second) }, "p2"));
            transport.expect(methodGet, "sync/snapshots/" + snapshot + "?page_cursor=p2",
                []() -> AccountJSON { throw ConnectionLost(); });
            EXPECT_THROW(push(*replica), ConnectionLost);
            // Two pages are stored, but the replica has no cursor until the last page has come in.
            EXPECT_EQ(replica->currentState().cursor, std::nullopt);
        }
        transport.requests.clear();
        const auto replica = open();
        transport.reply(methodGet, "me", me());
        // There is no new snapshot request: the run asks the same snapshot for page "p2" straight
        // away. The first two events can come only from the state file.
        transport.reply(methodGet, "sync/snapshots/" + snapshot + "?page_cursor=p2",
            lastSnapshotPage(snapshot, { event(third) }, "c5", 5));
        expectQuietPull("c5", 5);
        expectQuietPull("c5", 5);
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(transport.remaining(), 0);
        // Sorted because the map returns its keys in ascending order.
        QStringList keys { first, second, third };
        keys.sort();
        EXPECT_EQ(replica->currentState().events.keys(), keys);
        EXPECT_EQ(replica->currentState().activities.size(), 1);
        EXPECT_EQ(replica->currentState().sequence, 5);
    }

    // Bad answers at each stage of a snapshot, given to one replica in turn. After each failure
    // the next run starts from the last step that was stored.
    TEST_F(SyncReplicaPush, RefusedSnapshotAnswers)
    {
        const auto replica = open();
        transport.reply(methodGet, "me", me());
        // The snapshot id must be a UUID.
        transport.reply(methodPost, "sync/snapshots", snapshotMade("abc"));
        EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::invalidData);
        transport.reply(methodGet, "me", me());
        transport.reply(methodPost, "sync/snapshots", with(snapshotMade(newID()), "data_generation", "gen-0"));
        EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::accountMismatch);
        // No stage was stored: the next run makes a new snapshot.
        const QString snapshot = newID();
        transport.reply(methodGet, "me", me());
        transport.reply(methodPost, "sync/snapshots", snapshotMade(snapshot));
        // The last page has to bring the cursor from which the change log is read; without it the
        // page is refused.
        transport.reply(methodGet, "sync/snapshots/" + snapshot,
            without(lastSnapshotPage(snapshot, {}, "c", 0), "sync_cursor"));
        EXPECT_EQ(failure([&] { push(*replica); }), ReplicaError::invalidData);
        // The stage stays as before that page and is asked for again.
        transport.reply(methodGet, "me", me());
        // The same snapshot is asked for its first page again, with no new snapshot request before
        // it.
        transport.reply(methodGet, "sync/snapshots/" + snapshot, lastSnapshotPage(snapshot, {}, "c", 0));
        expectQuietPull("c", 0);
        expectQuietPull("c", 0);
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(transport.remaining(), 0);
    }

}
}
