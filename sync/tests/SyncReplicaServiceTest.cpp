// The replica over real HTTP: the account client against the service double.
#include "account/AccountClient.h"
#include "planner-core/CloudEvent.h"
#include "sync/AccountTransport.h"
#include "sync/ReplicaError.h"
#include "sync/tests/ScriptedTransport.h"
#include "testing/CloudServiceDouble.h"
#include "testing/MemorySessionVault.h"
#include "wire/AccountHTTPError.h"
#include "wire/UuidText.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using Fault = testing::CloudServiceDouble::Fault;
    using Object = AccountJSON::Object;

    // The fixture signs in as this subject, and the tests pass the same subject to the service
    // double, so what they change there lands in the feed the replica reads. The installation id
    // serves the same way for the challenge and for looking up the acknowledged cursor.
    const QString subject = QStringLiteral("subject-1");
    const QString installation = QStringLiteral("6B1F0A52-7C55-4F6E-9D0C-1D1A2B3C4D5E");

    // The text is lower case because the replica stores events under lower-case keys, so a test
    // can compare an id made here with a key directly. A test that needs upper case converts it
    // itself.
    QString newID() { return UuidText::lower(QUuid::createUuid()); }

    // The path is a regular expression matched without the leading "/v1/", so "^operations/batch$"
    // stands for a request to /v1/operations/batch. The tests count on a fault being used up by
    // one matching request: a run that failed on one is followed by a run that succeeds, mostly
    // with no clearing between them.
    Fault fault(
        Fault::Kind kind, const char* method, const char* path, int status = 500, const char* code = nullptr)
    {
        Fault result;
        result.kind = kind;
        result.method = method;
        result.pathPattern = QString::fromUtf8(path);
        result.status = status;
        // Without a code the body keeps its default, and a caller that needs a full answer sets
        // the body on the returned value before adding the fault.
        if (code)
            result.body = QByteArray("{\"error\":{\"code\":\"") + code + "\"}}";
        return result;
    }

    class SyncReplicaService : public ::testing::Test {
    protected:
        // The steps depend on each other: the client needs the address of a started service, the
        // sign-in needs the challenge, and open() needs the session that the sign-in leaves. A
        // fatal assertion here makes the framework skip the test body.
        void SetUp() override
        {
            testing::CloudServiceDouble::Options options;
            // Small pages make a handful of events span several requests. Three events take three
            // snapshot pages, and three feed changes take two pages of two and one. The request
            // counts in the tests are worked out from these sizes.
            options.snapshotPageSize = 1;
            options.changesPageSize = 2;
            service = std::make_unique<testing::CloudServiceDouble>(options);
            ASSERT_TRUE(service->start());
            client = std::make_unique<AccountClient>(
                AccountConfiguration(service->baseAddress(), QStringLiteral("0.7.0"),
                    { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, std::nullopt),
                std::make_unique<testing::MemorySessionVault>(vault));
            // The challenge must come first, as its id goes into the sign-in and its raw nonce
            // into the identity token.
            const AccountJSON challenge
                = finish(client->createChallenge(QStringLiteral("macos"), installation, {}));
            finish(client->signIn(Object {
                { "challenge_id", challenge["challenge_id"] },
                { "login_request_id", UuidText::upper(QUuid::createUuid()) },
                { "identity_token",
                    testing::CloudServiceDouble::identityToken(
                        subject, *challenge["raw_nonce"].stringValue()) },
                { "authorization_code", "code" },
            }));
            // open() and batch() dereference these optionals without a check, so their presence is
            // established here once for the tests.
            ASSERT_TRUE(client->session() && client->session()->device && client->session()->data_generation);
            // Drops the sign-in traffic, so that a test's request counts start at zero.
            service->clearRequests();
        }

        // The path stays the same for the whole test, which is what lets a second open() find the
        // state an earlier replica wrote. The folder is temporary, so one test does not see the
        // state of another.
        QString statePath() const { return folder.path() + QStringLiteral("/cloud-cache/device.json"); }

        // Binds the replica to the user, device and data generation of the current session. The
        // transport is given a plain pointer to the client, which the fixture goes on owning, so a
        // replica made here belongs inside the test body.
        std::shared_ptr<SyncReplica> open()
        {
            const AccountSessionRecord session = *client->session();
            return SyncReplica::open(statePath(), session.user.id, session.device->id,
                *session.data_generation, accountTransport(client.get()));
        }

        // An event made on the phone.
        QString remoteEvent(const QString& status = QStringLiteral("active"), const QString& id = newID())
        {
            service->changeEvent(subject, id,
                Object { { "title", "手機上的事" }, { "status", status },
                    { "scheduled_at", CloudEvent::formatTimestamp(service->now().addingSeconds(3600)) } });
            return id;
        }

        // Builds a batch of one operation with fresh batch and operation ids. Two calls with the
        // same arguments therefore give two different batches; to offer the same batch twice, a
        // test must keep the returned value and enqueue that.
        AccountJSON batch(const QString& kind, const QString& eventID)
        {
            Object payload;
            // Only a create carries a title and a time; another kind, such as "complete", goes out
            // with an empty payload.
            if (kind == u"create") {
                payload.insert("title", "新的事");
                payload.insert(
                    "scheduled_at", CloudEvent::formatTimestamp(service->now().addingSeconds(7200)));
            }
            return Object {
                { "batch_id", newID() },
                { "data_generation", *client->session()->data_generation },
                { "timezone", "UTC" },
                { "operations",
                    AccountJSON::Array { Object {
                        { "operation_id", newID() },
                        { "event_id", eventID },
                        { "kind", kind },
                        { "origin", "mac_app" },
                        { "occurred_at", CloudEvent::formatTimestamp(service->now()) },
                        { "payload", payload },
                    } } },
            };
        }

        // Gives the method and the path with the four characters of "/v1/" cut off, so "POST" to
        // "/v1/sync/snapshots" becomes "POST sync/snapshots". The prefix is compared with the path
        // alone. "sync/snapshots" therefore counts the creating POST and the page requests
        // together, while "sync/snapshots/" counts only the pages.
        QStringList targets(const QByteArray& prefix = {}) const
        {
            QStringList result;
            for (const auto& request : service->requests())
                if (request.target.startsWith(QByteArray(QByteArray("/v1/") + prefix)))
                    result.append(QString::fromLatin1(request.method + ' ' + request.target.mid(4)));
            return result;
        }

        // Returns the bodies as raw bytes in the order they were received. Parsing them would hide
        // a change in member order or spacing, which the resend test must notice.
        QList<QByteArray> postedBatches() const
        {
            QList<QByteArray> bodies;
            for (const auto& request : service->requests())
                if (request.target == "/v1/operations/batch")
                    bodies.append(request.body);
            return bodies;
        }

        // Keeps the outbox order and joins an error code with a colon, as in
        // "needs_resolution:EVENT_ENDED", so one list comparison checks the number, order, state
        // and error of the batches.
        static QStringList states(const ReplicaState& state)
        {
            QStringList result;
            for (const PendingBatch& batch : state.outbox)
                result.append(batch.state + (batch.errorCode ? ":" + *batch.errorCode : QString()));
            return result;
        }

        // Members are destroyed in reverse order, so the client goes before the service it talks
        // to, and the folder goes last. Keep that order when adding a member.
        QTemporaryDir folder;
        std::unique_ptr<testing::CloudServiceDouble> service;
        std::shared_ptr<testing::MemoryVaultState> vault = std::make_shared<testing::MemoryVaultState>();
        std::unique_ptr<AccountClient> client;
    };

    // Covers both ways of reading: with no cursor the replica builds itself from a snapshot, and
    // with one it reads the change feed.
    TEST_F(SyncReplicaService, FreshReplicaRebuildsFromThreePagesThenReadsTheChanges)
    {
        const QStringList known { remoteEvent(), remoteEvent(), remoteEvent() };
        const auto replica = open();
        finish(replica->pushOutbox());
        QStringList keys = known;
        // The ids are random, so the order of creation is not the order of the keys; the expected
        // list is sorted to match the keys of the map.
        keys.sort();
        EXPECT_EQ(replica->currentState().events.keys(), keys);
        // One POST creates the snapshot and three GETs fetch its pages of one event each, which
        // makes four.
        EXPECT_EQ(targets("sync/snapshots").size(), 4);

        // Later changes arrive by cursor, sent byte for byte as encoded.
        const QString later = remoteEvent();
        service->deleteEvent(subject, known[0]);
        service->clearRequests();
        finish(replica->pushOutbox());
        const ReplicaState state = replica->currentState();
        EXPECT_TRUE(state.events.contains(later));
        EXPECT_FALSE(state.events.contains(known[0]));
        EXPECT_TRUE(state.lastSyncComplete);
        // The run ends by acknowledging to the service the very cursor it has stored. An older one
        // here would mean that the acknowledgement went out before the last page was taken.
        EXPECT_EQ(service->acknowledgedCursor(subject, installation), *state.cursor);
        for (const QString& line : targets("sync/changes")) {
            // Takes everything after the first equals sign. A slash, plus or further equals sign
            // left there would mean the cursor was not percent-encoded; a plus, for one, may be
            // read as a space by a server.
            const QString query = line.section(QLatin1Char('='), 1);
            EXPECT_FALSE(query.contains(QLatin1Char('/')) || query.contains(QLatin1Char('+'))
                || query.contains(QLatin1Char('=')))
                << line.toStdString();
        }
        // The requests were cleared before this run, so an empty list shows that the stored cursor
        // was enough and no rebuild took place.
        EXPECT_TRUE(targets("sync/snapshots").isEmpty());
    }

    TEST_F(SyncReplicaService, StoppedDownloadResumesAtTheSamePage)
    {
        const QStringList known { remoteEvent(), remoteEvent(), remoteEvent() };
        {
            // The inner scope destroys the first replica, so the second one can know about the
            // finished pages only from the state file.
            const auto replica = open();
            // The third page fails: the pages hold one event each, in the order of their ids, and a
            // page's cursor names the last event before it.
            QStringList order = known;
            order.sort();
            // With sorted ids A, B and C, the request for C's page carries a cursor naming B,
            // which is order[1]. The temporary byte array lives until the end of the full
            // statement, and the helper copies it into a QString before that.
            service->addFault(fault(Fault::Kind::reply, "GET",
                QStringLiteral("^sync/snapshots/.*page_cursor=.*%1").arg(order[1]).toUtf8().constData(),
                503));
            EXPECT_THROW(finish(replica->pushOutbox()), AccountHTTPError);
            // A partly downloaded snapshot gives no cursor. If it did, the next run would read the
            // feed from there and miss the events of the pages not yet fetched.
            EXPECT_FALSE(replica->currentState().cursor);
        }
        service->clearFaults();
        service->clearRequests();
        const auto replica = open();
        finish(replica->pushOutbox());
        QStringList keys = known;
        keys.sort();
        EXPECT_EQ(replica->currentState().events.keys(), keys);
        const QStringList snapshotRequests = targets("sync/snapshots");
        // No POST means that the snapshot begun earlier is continued. Two of the three pages were
        // kept, so a single request for the third finishes it.
        EXPECT_FALSE(snapshotRequests.contains("POST sync/snapshots"));
        EXPECT_EQ(snapshotRequests.size(), 1);
    }

    TEST_F(SyncReplicaService, ExpiredCursorResetsRebuildsAndGoesOn)
    {
        const auto replica = open();
        remoteEvent();
        finish(replica->pushOutbox());
        const QString later = remoteEvent();
        // After this the service answers the stored cursor with 410, and the replica has to fall
        // back to a rebuild within the same run.
        service->expireCursors(subject);
        service->clearRequests();
        finish(replica->pushOutbox());
        EXPECT_TRUE(replica->currentState().events.contains(later));
        ASSERT_FALSE(targets("sync/snapshots").isEmpty());
        // The first snapshot request must be the POST: the earlier snapshot is finished, so there
        // is no stage to continue.
        EXPECT_EQ(targets("sync/snapshots").first(), QStringLiteral("POST sync/snapshots"));

        // A second 410 within the same pull ends the run with it.
        service->expireCursors(subject);
        Fault gone = fault(Fault::Kind::reply, "POST", "^sync/snapshots$", 410, "SNAPSHOT_EXPIRED");
        service->addFault(gone);
        // A try block is used because the value of the error matters as well as its type; the
        // explicit failure catches a run that ends without throwing.
        try {
            finish(replica->pushOutbox());
            ADD_FAILURE() << "no failure";
        } catch (const AccountHTTPError& error) {
            EXPECT_EQ(error, AccountHTTPError(410, "SNAPSHOT_EXPIRED"));
        }
        // The expired cursor is dropped before the rebuild begins, so when the rebuild fails as
        // well, the replica is left with no cursor and not with one the service has refused.
        EXPECT_FALSE(replica->currentState().cursor);
    }

    TEST_F(SyncReplicaService, FailedBatchIsPostedAgainWithTheSameBytes)
    {
        const auto replica = open();
        // This run gives the replica a cursor while the outbox is still empty, so the later runs
        // read the feed and the requests of interest are the batch posts.
        finish(replica->pushOutbox());
        const QList<AccountJSON> bodies { batch("create", newID()), batch("create", newID()),
            batch("create", newID()) };
        for (const AccountJSON& body : bodies)
            replica->enqueue(body);
        service->clearRequests();
        // Hold the first post, so the failure lands on the second.
        service->addFault(fault(Fault::Kind::hold, "POST", "^operations/batch$"));
        auto run = replica->pushOutbox();
        // The loop has to process events, or the posted request would make no progress while the
        // test waits. The deadline turns a request that never arrives into a failed assertion
        // instead of a hang.
        const QDeadlineTimer limit(60000);
        while (service->heldCount() == 0 && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(service->heldCount(), 1);
        // Added while the first post is held, so that post has already met its own fault and this
        // one is left for the second batch.
        service->addFault(fault(Fault::Kind::reply, "POST", "^operations/batch$", 503));
        service->releaseHeld();
        try {
            finish(std::move(run));
            ADD_FAILURE() << "no failure";
        } catch (const AccountHTTPError& error) {
            EXPECT_EQ(error.status, 503);
        }
        // The run stops at the first failed post, so the third batch was never tried. The first
        // stays in the outbox as accepted, because the run ended before a pull could bring its
        // echo.
        EXPECT_EQ(states(replica->currentState()), QStringList({ "accepted", "pending", "pending" }));
        const QList<QByteArray> first = postedBatches();

        service->clearRequests();
        finish(replica->pushOutbox());
        const QList<QByteArray> second = postedBatches();
        // Only the second and third batches go out now, as the first is already accepted. The
        // first list holds batches one and two, so its entry 1 and entry 0 of this list are the
        // same batch, sent twice. Equal bytes let the service see the repeat as the same request.
        ASSERT_EQ(second.size(), 2);
        EXPECT_EQ(second[0], first[1]);
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());
        for (const AccountJSON& body : bodies)
            EXPECT_FALSE(
                service->event(subject, *body["operations"].arrayValue()->first()["event_id"].stringValue())
                    .isNull());
    }

    TEST_F(SyncReplicaService, RefusedBatchesAndAnotherGeneration)
    {
        const auto replica = open();
        // The event is already completed on the service, so an operation to complete it is refused
        // with EVENT_ENDED.
        const QString ended = remoteEvent("completed");
        finish(replica->pushOutbox());
        const AccountJSON refused = batch("complete", ended);
        const AccountJSON next = batch("create", newID());
        replica->enqueue(refused);
        replica->enqueue(next);
        finish(replica->pushOutbox());
        // A refusal does not stop the queue: the batch behind it is still posted, is accepted and
        // leaves the outbox with its echo. The refused one stays until it is discarded.
        EXPECT_EQ(states(replica->currentState()), QStringList { "needs_resolution:EVENT_ENDED" });
        EXPECT_EQ(postedBatches().size(), 2);

        // Another data generation ends the run: no second pull, no acknowledgement.
        replica->discardBatch(*refused["batch_id"].stringValue());
        replica->enqueue(batch("create", newID()));
        service->addFault(
            fault(Fault::Kind::reply, "POST", "^operations/batch$", 409, "DATA_GENERATION_MISMATCH"));
        service->clearRequests();
        try {
            finish(replica->pushOutbox());
            ADD_FAILURE() << "no failure";
        } catch (const ReplicaError& error) {
            EXPECT_EQ(error, ReplicaError::accountMismatch);
        }
        // One feed request is the pull that comes before the posts. A second would mean that the
        // run went on after the mismatch.
        EXPECT_EQ(targets("sync/changes").size(), 1);
        EXPECT_EQ(targets("operations").size(), 1);
        EXPECT_TRUE(targets("devices").isEmpty());
        // The batch keeps its pending state: a mismatch concerns the whole account data and is not
        // a verdict on this batch.
        EXPECT_EQ(states(replica->currentState()), QStringList { "pending" });
    }

    TEST_F(SyncReplicaService, CutPageAppliesNothing)
    {
        const auto replica = open();
        finish(replica->pushOutbox());
        const ReplicaState before = replica->currentState();
        remoteEvent();
        remoteEvent();
        // The connection drops in the middle of the answer. The two events would fill one page of
        // two, so a replica that applied what it had received could end up with half a page.
        service->addFault(fault(Fault::Kind::dropInAnswer, "GET", "^sync/changes\\?"));
        EXPECT_ANY_THROW(finish(replica->pushOutbox()));
        // Cursor, sequence and events must stay together. A cursor that moved without its events
        // would lose them, since the next pull would start after them.
        EXPECT_EQ(replica->currentState().cursor, before.cursor);
        EXPECT_EQ(replica->currentState().sequence, before.sequence);
        EXPECT_EQ(replica->currentState().events, before.events);
    }

    TEST_F(SyncReplicaService, EnqueueWhileThePageIsHeld)
    {
        const auto replica = open();
        finish(replica->pushOutbox());
        const QString remote = remoteEvent();
        const AccountJSON first = batch("create", newID());
        // This batch makes the run reach its posting step, which gives the test a point to hold it
        // between the first pull and the second.
        replica->enqueue(first);
        // Hold the batch, then the second pull's page.
        service->addFault(fault(Fault::Kind::hold, "POST", "^operations/batch$"));
        auto run = replica->pushOutbox();
        const auto waitHeld = [&] {
            const QDeadlineTimer limit(60000);
            while (service->heldCount() == 0 && !limit.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return service->heldCount() == 1;
        };
        ASSERT_TRUE(waitHeld());
        // The hold on the feed is added only now, when the first pull is over; added earlier it
        // would have caught that pull. It has to be in place before the batch is released, because
        // the second pull follows the post.
        service->addFault(fault(Fault::Kind::hold, "GET", "^sync/changes\\?"));
        service->releaseHeld();
        ASSERT_TRUE(waitHeld());
        const AccountJSON late = batch("create", newID());
        replica->enqueue(late);
        service->releaseHeld();
        finish(std::move(run));
        // The late batch arrives after the posting step, so this run does not send it, but it must
        // survive the state being written with the held page. The first batch is gone, because
        // that page carried its echo.
        EXPECT_EQ(states(replica->currentState()), QStringList { "pending" });
        EXPECT_EQ(replica->currentState().outbox.first().body, late);
        EXPECT_EQ(postedBatches().size(), 1);
        EXPECT_TRUE(replica->currentState().events.contains(remote));
    }

    // The service may send UUID text in upper case; the planner core reads the keys in lower case.
    TEST_F(SyncReplicaService, UpperCaseIdsAreStoredUnderLowerCaseKeys)
    {
        // This event comes in through the snapshot and the next one through the feed, so both ways
        // of storing a record have to lower the key.
        const QString early = remoteEvent("active", newID().toUpper());
        const auto replica = open();
        finish(replica->pushOutbox());
        const QString later = remoteEvent("active", newID().toUpper());
        finish(replica->pushOutbox());
        const ReplicaState state = replica->currentState();
        EXPECT_EQ(state.events.keys().size(), 2);
        // Only the key is lowered; the record keeps the id exactly as the service sent it.
        EXPECT_EQ(state.events.value(early.toLower())["id"].stringValue(), early);
        EXPECT_EQ(state.events.value(later.toLower())["id"].stringValue(), later);
        // The deletion names the event in upper case and must still find the lower-case key.
        service->deleteEvent(subject, early);
        finish(replica->pushOutbox());
        EXPECT_EQ(replica->currentState().events.keys(), QStringList { later.toLower() });
    }

    // A service that never ends its feed, or whose snapshot cursors go round, has each pull stop at
    // its budget: what arrived stays, the batch is still posted, and the next run goes on.
    TEST_F(SyncReplicaService, EachPullStopsAtItsPageBudgetAndThePushStillRuns)
    {
        const auto replica = open();
        const QString known = remoteEvent();
        finish(replica->pushOutbox());

        // As used in this test, the first flag makes the feed go on without end and the second
        // makes the snapshot's page cursors go round. Only one is on at a time.
        service->setSyncFaults(subject, true, false);
        const QString later = remoteEvent();
        const AccountJSON body = batch("create", newID());
        replica->enqueue(body);
        service->clearRequests();
        finish(replica->pushOutbox());
        // A run pulls once before the posts and once after them, and each pull has its own budget,
        // so an endless feed costs exactly twice the budget.
        EXPECT_EQ(targets("sync/changes").size(), 2 * SyncReplica::pagesPerPull);
        EXPECT_EQ(postedBatches().size(), 1);
        EXPECT_FALSE(
            service->event(subject, *body["operations"].arrayValue()->first()["event_id"].stringValue()).isNull());
        EXPECT_TRUE(replica->currentState().events.contains(later));
        // A feed that never ends never shows the batch's echo: it stays accepted, posted once.
        EXPECT_EQ(states(replica->currentState()), QStringList { "accepted" });
        // Stopping at the budget is not a failure: the pages taken count, and the cursor reached
        // is stored and acknowledged.
        EXPECT_EQ(service->acknowledgedCursor(subject, installation), *replica->currentState().cursor);
        const std::int64_t reached = replica->currentState().sequence;
        service->clearRequests();
        finish(replica->pushOutbox());
        // The endless feed moves the sequence by one for each page, so the second run gets as far
        // again as one full run can, starting from where the first stopped.
        EXPECT_EQ(replica->currentState().sequence, reached + 2 * SyncReplica::pagesPerPull);

        // A rebuild whose page cursors take turns: the stage is kept, the push runs, no cursor yet.
        // The accepted batch stays until there is one, as the planner keeps its copy until then:
        // offered again, it is not posted again.
        service->setSyncFaults(subject, false, true);
        service->expireCursors(subject);
        const AccountJSON second = batch("create", newID());
        replica->enqueue(second);
        service->clearRequests();
        finish(replica->pushOutbox());
        // The first pull spent one page on the feed's 410.
        EXPECT_EQ(targets("sync/snapshots/").size(), 2 * SyncReplica::pagesPerPull - 1);
        EXPECT_EQ(postedBatches().size(), 1);
        EXPECT_EQ(states(replica->currentState()), QStringList({ "accepted", "accepted" }));
        EXPECT_FALSE(replica->currentState().lastSyncComplete);
        EXPECT_FALSE(replica->currentState().cursor);
        // Without a cursor there is nothing to acknowledge, so no device request is sent.
        EXPECT_TRUE(targets("devices").isEmpty());
        // This is the same value as before, with the same batch id. The requests are not cleared
        // here, so the count of one below covers both runs.
        replica->enqueue(second);
        finish(replica->pushOutbox());
        EXPECT_EQ(postedBatches().size(), 1);

        // Once the service behaves, the kept stage goes on to its end, and the batch goes.
        service->setSyncFaults(subject, false, false);
        service->clearRequests();
        finish(replica->pushOutbox());
        // Continuing the kept stage needs no new POST. When the rebuild is complete the replica
        // has a cursor again, and both accepted batches can leave the outbox without being posted
        // a second time.
        EXPECT_FALSE(targets("sync/snapshots").contains(QStringLiteral("POST sync/snapshots")));
        EXPECT_TRUE(postedBatches().isEmpty());
        EXPECT_TRUE(replica->currentState().cursor);
        EXPECT_TRUE(replica->currentState().events.contains(known));
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());
        EXPECT_TRUE(replica->currentState().lastSyncComplete);
    }

    // A feed page that names the cursor it was asked with ends the pull after it is taken.
    TEST_F(SyncReplicaService, ACursorGivenBackUnchangedEndsThePull)
    {
        const auto replica = open();
        finish(replica->pushOutbox());
        const ReplicaState before = replica->currentState();
        const QString id = newID();
        // The record is taken from the service so that it is one the planner can read; only the
        // page around it is made by hand.
        const AccountJSON record = service->event(subject, remoteEvent("active", id));
        // Builds a page that claims to have more but gives back the cursor it was asked with. Its
        // generation must match the session's, or the run would end with a mismatch before the
        // cursor mattered.
        const auto page = [&](std::int64_t seq, const QString& type, const QString& entity, const AccountJSON& payload) {
            Fault same = fault(Fault::Kind::reply, "GET", "^sync/changes\\?", 200);
            same.body = AccountJSON(Object {
                { "data_generation", *client->session()->data_generation },
                { "changes",
                    AccountJSON::Array { Object { { "seq", QString::number(seq) }, { "entity_type", type },
                        { "entity_id", entity }, { "payload", payload } } } },
                { "through_seq", QString::number(seq) },
                { "next_cursor", *before.cursor },
                { "has_more", true },
            }).toJson();
            service->addFault(same);
        };
        // The two pages answer the two pulls of one run, in the order they are added. Their
        // sequence numbers follow on from the stored one, so the second page is new to the replica
        // although the cursor has not moved.
        page(before.sequence + 1, "event", id, record);
        const QString activity = newID();
        page(before.sequence + 2, "activity", activity, Object { { "id", activity } });
        service->clearRequests();
        finish(replica->pushOutbox());
        // Two requests, one for each pull: following the "has_more" flag alone would have asked
        // again with the same cursor.
        EXPECT_EQ(targets("sync/changes").size(), 2);
        EXPECT_TRUE(replica->currentState().events.contains(id));
        EXPECT_TRUE(replica->currentState().activities.contains(activity));
        EXPECT_EQ(replica->currentState().cursor, before.cursor);
    }

    // One change the planner cannot take is left out and counted, once; the records around it,
    // the cursor and the outbox go on, and a snapshot that carries the record leaves it out too.
    // An event so left out is marked refused (the planner keeps what it holds of it) until a change
    // it can take arrives.
    TEST_F(SyncReplicaService, ARecordThePlannerCannotTakeIsLeftOutAndTheRestGoesOn)
    {
        const auto replica = open();
        finish(replica->pushOutbox());
        // Starts from the service's own record and replaces one member, so that this member is the
        // only reason for the record to be left out.
        const auto spoiled = [&](const QString& id, const QString& member, const AccountJSON& value) {
            Object record = service->event(subject, id).objectValue().value_or(Object());
            record.insert(member, value);
            return AccountJSON(record);
        };
        struct Case {
            const char* name;
            QString type;
            // The event the change names: one the replica holds, unless given.
            QString id;
            // A function and not a value, because the record can be built only once the event of
            // that round exists.
            std::function<AccountJSON(const QString&)> payload;
        };
        // The cases range from a wrong type or an unreadable time to sheer size: the long title
        // takes three bytes a character in UTF-8, about 21 million bytes. The last case creates an
        // extra event as a side effect of building its payload.
        const QList<Case> cases {
            { "unparseable scheduled_at", "event", {},
                [&](const QString& id) { return spoiled(id, "scheduled_at", "明天早上"); } },
            { "unparseable created_at", "event", {},
                [&](const QString& id) { return spoiled(id, "created_at", "2026-13-40T00:00:00Z"); } },
            { "a number version", "event", {}, [&](const QString& id) { return spoiled(id, "version", 2); } },
            { "a null title", "event", {}, [&](const QString& id) { return spoiled(id, "title", nullptr); } },
            { "a title of 7 million characters", "event", {},
                [&](const QString& id) { return spoiled(id, "title", QString(7'000'000, u'長')); } },
            { "an unknown entity type", "reminder", {},
                [&](const QString& id) { return service->event(subject, id); } },
            { "an id that is not a UUID", "event", "not-a-uuid",
                [&](const QString& id) { return spoiled(remoteEvent(), "id", id); } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString held = remoteEvent();
            finish(replica->pushOutbox());
            const QString id = c.id.isEmpty() ? held : c.id;
            const QString key = id.toLower();
            // What the replica held before the bad change. It is empty for the id that is not a
            // UUID, as no event is stored under that key.
            const std::optional<AccountJSON> copy = replica->currentState().events.contains(key)
                ? std::optional(replica->currentState().events.value(key))
                : std::nullopt;
            // Taking the losses also resets them, so the count checked later belongs to this round
            // alone.
            replica->takeLosses();

            // A good change stands on either side of the bad one. With two changes to a page, the
            // bad one shares its page with a good one, so throwing away the whole page would show.
            const QString before = remoteEvent();
            service->appendRawChange(subject, c.type, id, c.payload(id));
            const QString after = remoteEvent();
            const AccountJSON body = batch("create", newID());
            replica->enqueue(body);
            const ReplicaState was = replica->currentState();
            service->clearRequests();
            finish(replica->pushOutbox());
            ReplicaState now = replica->currentState();
            // Only an event with a valid id can be marked. An unknown type or an id that is not a
            // UUID is counted as skipped but leaves no mark.
            const bool refused = c.type == u"event" && UuidText::isValid(id);
            EXPECT_TRUE(now.events.contains(before));
            EXPECT_TRUE(now.events.contains(after));
            EXPECT_EQ(now.events.contains(key) ? std::optional(now.events.value(key)) : std::nullopt, copy);
            EXPECT_EQ(now.refused.contains(key), refused);
            EXPECT_NE(now.cursor, was.cursor);
            // Three changes are certain: the one before, the bad one and the one after. The
            // comparison is not exact because the batch's echo, and in the last case the extra
            // event, add to the sequence.
            EXPECT_GE(now.sequence, was.sequence + 3);
            EXPECT_EQ(postedBatches().size(), 1);
            EXPECT_TRUE(now.outbox.isEmpty());
            EXPECT_TRUE(now.lastSyncComplete);
            EXPECT_EQ(replica->takeLosses().recordsSkipped, 1);
            EXPECT_FALSE(replica->takeLosses().any()) << "counted once";

            // A rebuild meets an event record again in the snapshot.
            service->expireCursors(subject);
            finish(replica->pushOutbox());
            now = replica->currentState();
            EXPECT_TRUE(now.cursor);
            EXPECT_TRUE(now.events.contains(before));
            EXPECT_TRUE(now.events.contains(after));
            // Rebuilt, the replica has no record of a refused event; the planner keeps its own.
            EXPECT_EQ(now.events.contains(key) ? std::optional(now.events.value(key)) : std::nullopt,
                refused ? std::nullopt : copy);
            EXPECT_EQ(now.refused.contains(key), refused);
            // The unknown type is not an event, so the snapshot brings nothing to leave out and
            // the count is 0. The held event of that case is intact and comes back with the
            // rebuild.
            EXPECT_EQ(replica->takeLosses().recordsSkipped, c.type == u"event" ? 1 : 0);

            // Mended, the event arrives as any other.
            if (UuidText::isValid(id)) {
                service->changeEvent(subject, id, Object { { "title", "修好" } });
                finish(replica->pushOutbox());
                EXPECT_EQ(replica->currentState().events.value(key)["title"].stringValue(), "修好");
                EXPECT_FALSE(replica->currentState().refused.contains(key));
            } else {
                // An event with such an id cannot be mended, so it is removed. Its deletion must
                // pass too without being counted as a loss.
                service->deleteEvent(subject, id);
                finish(replica->pushOutbox());
            }
            EXPECT_FALSE(replica->takeLosses().any());
        }
    }

    // A first pull that fails on what the service sent still lets the batches go out; the run ends
    // with the pull's failure, and the next one posts nothing again. The accepted batch is kept
    // until its echo has arrived, so the planner's copy of its event is the service's first.
    TEST_F(SyncReplicaService, AFailedPullDoesNotHoldTheOutbox)
    {
        const auto replica = open();
        finish(replica->pushOutbox());
        // The generation is right and "changes" is an object where a list belongs, so the page
        // fails on its form and not on the generation check.
        const AccountJSON page = AccountJSON(Object {
            { "data_generation", *client->session()->data_generation },
            { "changes", Object() },
            { "through_seq", "0" },
            { "next_cursor", "c" },
            { "has_more", false },
        });
        const struct {
            const char* name;
            Fault fault;
        } cases[] = {
            { "a page it cannot take",
                [&] {
                    Fault broken = fault(Fault::Kind::reply, "GET", "^sync/changes\\?", 200);
                    broken.body = page.toJson();
                    return broken;
                }() },
            { "a refusal", fault(Fault::Kind::reply, "GET", "^sync/changes\\?", 503, "UNAVAILABLE") },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const QString eventID = newID();
            replica->enqueue(batch("create", eventID));
            // The fault meets the first feed request of the run, which is the pull before the
            // posts.
            service->addFault(c.fault);
            service->clearRequests();
            EXPECT_ANY_THROW(finish(replica->pushOutbox()));
            EXPECT_EQ(postedBatches().size(), 1);
            EXPECT_FALSE(service->event(subject, eventID).isNull());
            // The post succeeded but no pull brought the echo, so the batch is kept as accepted.
            ASSERT_EQ(replica->currentState().outbox.size(), 1);
            EXPECT_EQ(replica->currentState().outbox[0].state, QStringLiteral("accepted"));
            EXPECT_FALSE(replica->currentState().lastSyncComplete);
            EXPECT_TRUE(targets("devices").isEmpty());

            finish(replica->pushOutbox());
            // The requests were not cleared between the two runs, so one post in all shows that
            // the accepted batch was not sent again.
            EXPECT_EQ(postedBatches().size(), 1);
            EXPECT_TRUE(replica->currentState().outbox.isEmpty());
            EXPECT_TRUE(replica->currentState().lastSyncComplete);
            EXPECT_TRUE(replica->currentState().events.contains(eventID));
        }

        // Another generation still ends the run before anything is posted.
        const QString eventID = newID();
        replica->enqueue(batch("create", eventID));
        Fault other = fault(Fault::Kind::reply, "GET", "^sync/changes\\?", 200);
        // The page has nothing but a foreign generation. It still ends the run with a replica
        // error before the posts, whereas the malformed page above did not hold them back, so the
        // generation has to be looked at ahead of the missing members.
        other.body = AccountJSON(Object { { "data_generation", newID() } }).toJson();
        service->addFault(other);
        service->clearRequests();
        EXPECT_THROW(finish(replica->pushOutbox()), ReplicaError);
        EXPECT_TRUE(postedBatches().isEmpty());
    }

}
}
