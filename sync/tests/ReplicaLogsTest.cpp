// The replica's split files: the records in append-only logs, the small state file naming how much
// of each counts. Idle runs write nothing, changes cost their own lines, and a write stopped
// between a log and the state file resumes from the last completed step.
#include "planner-core/FileIO.h"
#include "sync/ReplicaError.h"
#include "sync/ReplicaStateFile.h"
#include "sync/tests/ReplicaTestSupport.h"
#include "testing/TestEnvironment.h"
#include "wire/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace prane {
namespace {

    using namespace ReplicaTestSupport;

    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");

    class ReplicaLogs : public ReplicaFixture {
    protected:
        QString cache() const { return folder.path() + "/cloud-cache"; }

        // Every file of the cache folder with its inode, size and change time: equal listings mean
        // nothing was written.
        QString listing() const
        {
            QStringList result;
            for (const QString& name : QDir(cache()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                struct stat status { };
                ::stat(QFile::encodeName(cache() + "/" + name).constData(), &status);
                result << QStringLiteral("%1 %2 %3 %4.%5")
                              .arg(name)
                              .arg(status.st_ino)
                              .arg(status.st_size)
                              .arg(status.st_ctim.tv_sec)
                              .arg(status.st_ctim.tv_nsec);
            }
            return result.join('\n');
        }

        QStringList logs() const { return QDir(cache()).entryList({ "*.records" }, QDir::Files); }

        ReplicaStateFile::Content stored() const
        {
            QFile file(statePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            return ReplicaStateFile::decode(file.readAll());
        }

        // A replica rebuilt from a one-page snapshot of `events`, at cursor "c1".
        std::shared_ptr<SyncReplica> syncedWith(const QStringList& events)
        {
            Array items;
            for (const QString& id : events)
                items.append(event(id));
            return synced(items);
        }
    };

    TEST_F(ReplicaLogs, AnIdleRunWritesNothingAndChangesCostTheirOwnLines)
    {
        QStringList ids;
        for (int i = 0; i < 40; ++i)
            ids << newID();
        auto replica = syncedWith(ids);
        const ReplicaStateFile::Content first = stored();
        ASSERT_TRUE(first.logs && first.logs->events);
        EXPECT_TRUE(first.state.events.isEmpty()) << "records stay out of the state file";
        EXPECT_EQ(logs().size(), 1);

        const QString before = listing();
        std::uint64_t revision = replica->revision();
        transport.reply(get, "me", me());
        expectQuietPull("c1", 0);
        expectQuietPull("c1", 0);
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(listing().toStdString(), before.toStdString());
        EXPECT_EQ(replica->revision(), revision);

        // Feed pages that bring nothing but hand out new cursors for the same sequence: the run
        // goes on from them and writes nothing; a restart goes on from the stored one.
        transport.reply(get, "me", me());
        expectQuietPull("c1", 0, "c1a");
        expectQuietPull("c1a", 0, "c1b");
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(listing().toStdString(), before.toStdString());
        EXPECT_EQ(replica->revision(), revision);
        EXPECT_EQ(replica->currentState().cursor, "c1b");
        replica.reset();
        replica = open();
        EXPECT_EQ(replica->currentState().cursor, "c1");
        revision = replica->revision();

        // A run whose feed page after `sequence` changes ids[3] and removes ids[7].
        const auto pushChangedAndRemoved = [&](int sequence) {
            const QString cursor = QStringLiteral("c%1").arg(sequence / 2 + 1);
            const QString next = QStringLiteral("c%1").arg(sequence / 2 + 2);
            transport.reply(get, "me", me());
            transport.reply(get, "sync/changes?cursor=" + cursor,
                changesPage({ change(sequence + 1, "event", ids[3], event(ids[3], "改過", "active", "2")),
                                change(sequence + 2, "tombstone", ids[7]) },
                    sequence + 2, next));
            expectQuietPull(next, sequence + 2);
            expectAcknowledgement();
            push(*replica);
        };

        // One changed event and one removed: two lines on the log, nothing written again.
        const QString logPath = cache() + "/" + first.logs->events->name;
        const qint64 length = QFileInfo(logPath).size();
        pushChangedAndRemoved(0);
        EXPECT_NE(replica->revision(), revision);
        const qint64 added = QFileInfo(logPath).size() - length;
        EXPECT_GT(added, 0);
        EXPECT_LT(added, 400);
        EXPECT_EQ(stored().logs->events->length, QFileInfo(logPath).size());

        const ReplicaState state = replica->currentState();
        EXPECT_EQ(state.events.size(), 39);
        EXPECT_EQ(state.events.value(ids[3]).value("title").stringValue(), "改過");

        // The same page again sends a record as it is held and removes one already gone: no line
        // and nothing new for the planner.
        const qint64 settled = QFileInfo(logPath).size();
        const std::uint64_t changed = replica->revision();
        pushChangedAndRemoved(2);
        EXPECT_EQ(QFileInfo(logPath).size(), settled);
        EXPECT_EQ(replica->revision(), changed);
        EXPECT_EQ(replica->currentState().events, state.events);
        replica.reset();
        EXPECT_EQ(open()->currentState().events, state.events);
    }

    // The state file's rename fails from the moment a page is answered, so the page's records reach
    // their log and the state file is never replaced: what a kill between the two leaves. The next start
    // asks for the same page again, takes its records once and posts every batch once.
    TEST_F(ReplicaLogs, AWriteStoppedBetweenTheRecordsAndTheStateResumes)
    {
        struct Row {
            const char* name;
            bool snapshot;
        };
        for (const Row row : { Row { "a snapshot page", true }, Row { "a changes page", false } }) {
            SCOPED_TRACE(row.name);
            QDir(cache()).removeRecursively();
            transport.requests.clear();
            const QStringList old { newID(), newID() };
            auto replica = row.snapshot ? open() : syncedWith(old);
            const AccountJSON body = batchBody(newID(), { newID() });
            replica->enqueue(body);

            QByteArray saved;
            const FileIO::SystemCalls calls = FileIO::systemCalls();
            const auto stopWrites = [&] {
                saved = FileIO::readIfExists(statePath()).value_or(QByteArray());
                FileIO::systemCalls().rename = [](const char*, const char*) {
                    errno = EIO;
                    return -1;
                };
            };
            const QString snapshot = newID();
            const QStringList fresh { newID(), newID(), newID() };
            const AccountJSON stoppedPage = row.snapshot
                ? snapshotPage(snapshot, { event(fresh[1]) }, "p2")
                : changesPage(
                    { change(1, "event", fresh[1], event(fresh[1])), change(2, "tombstone", old[0]) }, 2,
                    "c2");
            const QString stoppedPath = row.snapshot ? "sync/snapshots/" + snapshot + "?page_cursor=p1"
                                                     : QStringLiteral("sync/changes?cursor=c1");
            transport.reply(get, "me", me());
            if (row.snapshot) {
                transport.reply(post, "sync/snapshots", snapshotMade(snapshot));
                transport.reply(
                    get, "sync/snapshots/" + snapshot, snapshotPage(snapshot, { event(fresh[0]) }, "p1"));
            } else {
                expectQuietPull("c1", 0);
                transport.reply(post, "operations/batch", Object { { "batch_id", body["batch_id"] } });
            }
            // Held, so that the writes stop once the run waits for the page, after what came before
            // it was written.
            transport.reply(get, stoppedPath, stoppedPage, true);
            if (row.snapshot) {
                // Asked for while the stopped page is written; its answer is never taken.
                transport.reply(get, "sync/snapshots/" + snapshot + "?page_cursor=p2",
                    lastSnapshotPage(snapshot, { event(fresh[2]) }, "c3", 3));
            }
            auto run = replica->pushOutbox();
            ASSERT_TRUE(transport.holding());
            // The page before it may still be on its way to the disk while the run waits.
            ASSERT_TRUE(testing::waitUntil([&] {
                const ReplicaStateFile::Content content = stored();
                return content.logs && (row.snapshot ? content.logs->stage : content.logs->events);
            }));
            stopWrites();
            transport.release();
            EXPECT_THROW(finish(std::move(run)), FileError);
            FileIO::systemCalls() = calls;
            const std::optional<ReplicaStateFile::LogRef> committed = [&] {
                const ReplicaStateFile::Content content = ReplicaStateFile::decode(saved);
                return row.snapshot ? content.logs->stage : content.logs->events;
            }();
            ASSERT_TRUE(committed);
            EXPECT_GT(QFileInfo(cache() + "/" + committed->name).size(), committed->length)
                << "the page's records were written past the committed length";
            replica.reset();
            EXPECT_EQ(FileIO::readIfExists(statePath()), saved);

            replica = open();
            EXPECT_EQ(replica->currentState().outbox.size(), 1);
            transport.reply(get, "me", me());
            transport.reply(get, stoppedPath, stoppedPage);
            if (row.snapshot) {
                transport.reply(get, "sync/snapshots/" + snapshot + "?page_cursor=p2",
                    lastSnapshotPage(snapshot, { event(fresh[2]) }, "c3", 3));
                expectQuietPull("c3", 3);
                transport.reply(post, "operations/batch", Object { { "batch_id", body["batch_id"] } });
                expectQuietPull("c3", 3);
            } else {
                expectQuietPull("c2", 2);
            }
            expectAcknowledgement();
            push(*replica);
            EXPECT_EQ(transport.remaining(), 0);
            EXPECT_EQ(transport.lines().count("POST operations/batch"), 1);
            EXPECT_TRUE(replica->currentState().outbox.isEmpty());

            QStringList expected = row.snapshot ? fresh : QStringList { old[1], fresh[1] };
            expected.sort();
            EXPECT_EQ(replica->currentState().events.keys(), expected);
            const ReplicaState state = replica->currentState();
            replica.reset();
            EXPECT_EQ(open()->currentState(), state);
            // Only the logs the state file names are left.
            const ReplicaStateFile::Content content = stored();
            EXPECT_EQ(logs().size(), int(bool(content.logs->events)) + int(bool(content.logs->activities)));
        }
    }

    // A failure after the state file was replaced (here a hook at that point; setting its
    // permission or flushing its folder could fail there): the step is written, so the logs it
    // names stay whole, the replica takes it on, and the next step goes on from it.
    TEST_F(ReplicaLogs, AFailureAfterTheStateIsReplacedKeepsTheStep)
    {
        struct HookScope {
            ~HookScope() { SyncReplica::setWriteHook({}); }
        } scope;
        bool armed = false;
        SyncReplica::setWriteHook([&](SyncReplica::WritePoint point) {
            if (point == SyncReplica::WritePoint::stateRenamed && std::exchange(armed, false))
                throw FileError(FileError::Operation::write, statePath(), EIO);
        });
        const auto activity = [] {
            return AccountJSON(Object { { "id", newID() }, { "event_id", newID() }, { "action", "edit" } });
        };
        auto replica = open();
        QMap<QString, AccountJSON> expected;
        // A step that makes its log, then one that appends to it.
        for (int step = 0; step < 2; ++step) {
            SCOPED_TRACE(step);
            const AccountJSON record = activity();
            expected.insert(*record["id"].stringValue(), record);
            armed = true;
            EXPECT_THROW(replica->recordActivities({ record }), FileError);
            EXPECT_EQ(replica->currentState().activities, expected);
            const ReplicaStateFile::Content content = stored();
            ASSERT_TRUE(content.logs && content.logs->activities);
            EXPECT_EQ(QFileInfo(cache() + "/" + content.logs->activities->name).size(),
                content.logs->activities->length);
        }
        const AccountJSON last = activity();
        expected.insert(*last["id"].stringValue(), last);
        replica->recordActivities({ last });
        EXPECT_EQ(replica->currentState().activities, expected);
        replica.reset();
        replica = open();
        EXPECT_FALSE(replica->takeLosses().any());
        EXPECT_EQ(replica->currentState().activities, expected);
    }

    // A step made while the pull waits for its next page (a batch queued) comes after the page
    // before it and keeps what that page wrote.
    TEST_F(ReplicaLogs, AStepMadeWhileAPageIsWrittenComesAfterIt)
    {
        auto replica = open();
        const QString snapshot = newID();
        QStringList ids { newID(), newID() };
        const AccountJSON body = batchBody(newID(), { newID() });
        transport.reply(get, "me", me());
        transport.reply(post, "sync/snapshots", snapshotMade(snapshot));
        transport.reply(get, "sync/snapshots/" + snapshot, snapshotPage(snapshot, { event(ids[0]) }, "p1"));
        transport.reply(get, "sync/snapshots/" + snapshot + "?page_cursor=p1",
            lastSnapshotPage(snapshot, { event(ids[1]) }, "c1", 2), true);
        expectQuietPull("c1", 2);
        transport.reply(post, "operations/batch", Object { { "batch_id", body["batch_id"] } });
        expectQuietPull("c1", 2);
        expectAcknowledgement();

        auto run = replica->pushOutbox();
        ASSERT_TRUE(transport.holding());
        replica->enqueue(body);
        const ReplicaStateFile::Content queued = stored();
        ASSERT_TRUE(queued.snapshot && queued.logs && queued.logs->stage);
        EXPECT_EQ(queued.snapshot->page.value_or(QString()), "p1");
        EXPECT_EQ(queued.state.outbox.size(), 1);

        transport.release();
        finish(std::move(run));
        EXPECT_EQ(transport.remaining(), 0);
        EXPECT_EQ(transport.lines().count("POST operations/batch"), 1);
        ids.sort();
        EXPECT_EQ(replica->currentState().events.keys(), ids);
        EXPECT_TRUE(replica->currentState().outbox.isEmpty());
        const ReplicaState state = replica->currentState();
        replica.reset();
        EXPECT_EQ(open()->currentState(), state);
    }

    // A state file as earlier builds wrote it, everything inline: it opens as it was, and its
    // first write moves the records into logs.
    TEST_F(ReplicaLogs, AStateFileWithTheRecordsInlineOpens)
    {
        const QByteArray written
            = R"({"activities":{"6c1f0e2a-2b3c-4d5e-8f90-a1b2c3d4e5f6":{"action":"edited",)"
              R"("event_id":"0b7d5a8e-1c2d-4e3f-9a4b-5c6d7e8f9a0b","id":"6c1f0e2a-2b3c-4d5e-8f90-a1b2c3d4e5f6"}},)"
              R"("cursor":"c9","deviceID":"7D0C7A9E-3C1B-4F0E-9B5A-2E6F0D4C8B11","events":{)"
              R"("0b7d5a8e-1c2d-4e3f-9a4b-5c6d7e8f9a0b":{"id":"0B7D5A8E-1C2D-4E3F-9A4B-5C6D7E8F9A0B",)"
              R"("created_at":"2026-09-12T08:00:00.000Z","original_at":"2026-09-13T11:30:00.000Z",)"
              R"("scheduled_at":"2026-09-13T11:30:00.000Z","status":"active","title":"散步","version":"3"}},)"
              R"("generation":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","lastSyncComplete":false,"outbox":[{"body":)"
              R"({"batch_id":"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b","data_generation":)"
              R"("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","operations":[{"event_id":)"
              R"("1d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a","kind":"create","operation_id":)"
              R"("2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b"}],"timezone":"Asia/Taipei"},)"
              R"("id":"5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b","state":"pending"}],"sequence":9,)"
              R"("snapshot":{"events":{"3f4a5b6c-7d8e-4f9a-8b1c-2d3e4f5a6b7c":{"id":"3f4a5b6c-7d8e-4f9a-8b1c-2d3e4f5a6b7c",)"
              R"("created_at":"2026-09-12T08:00:00.000Z","original_at":"2026-09-13T11:30:00.000Z",)"
              R"("scheduled_at":"2026-09-13T11:30:00.000Z","status":"completed","title":"讀書","version":"1"}},)"
              R"("id":"4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d",)"
              R"("page":"p1"},"userID":"3f1c2a7e-8b4d-4e2a-9c6f-1a2b3c4d5e6f","version":1})";
        ASSERT_TRUE(QDir().mkpath(cache()));
        QFile file(statePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();

        auto replica = open();
        const ReplicaState state = replica->currentState();
        EXPECT_EQ(state.cursor, "c9");
        EXPECT_EQ(state.sequence, 9);
        EXPECT_EQ(state.events.keys(), QStringList { "0b7d5a8e-1c2d-4e3f-9a4b-5c6d7e8f9a0b" });
        EXPECT_EQ(state.events.first().value("version").stringValue(), "3");
        EXPECT_EQ(state.activities.size(), 1);
        ASSERT_EQ(state.outbox.size(), 1);
        EXPECT_EQ(state.outbox.first().body.value("operations").arrayValue()->size(), 1);

        // The stopped download goes on at its page, its first page's records kept.
        transport.reply(get, "me", me());
        transport.expect(get, "sync/snapshots/4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d?page_cursor=p1",
            []() -> AccountJSON { throw ConnectionLost(); });
        EXPECT_THROW(push(*replica), ConnectionLost);
        EXPECT_FALSE(listing().contains(".records")) << "a run that changed nothing wrote no logs";
        replica->recordActivities(
            { Object { { "id", newID() }, { "event_id", newID() }, { "action", "a" } } });
        const ReplicaStateFile::Content split = stored();
        ASSERT_TRUE(split.logs);
        EXPECT_TRUE(split.state.events.isEmpty());
        EXPECT_EQ(logs().size(), 3);
        ReplicaState expected = state;
        expected.activities = replica->currentState().activities;
        expected.lastSyncComplete = false;
        replica.reset();
        replica = open();
        EXPECT_EQ(replica->currentState(), expected);

        transport.reply(get, "me", me());
        transport.reply(get, "sync/snapshots/4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d?page_cursor=p1",
            lastSnapshotPage("4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d",
                { event("5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e") }, "c20", 20));
        expectQuietPull("c20", 20);
        transport.fail(post, "operations/batch", 422, "EVENT_ENDED");
        expectQuietPull("c20", 20);
        expectAcknowledgement();
        push(*replica);
        EXPECT_EQ(replica->currentState().events.keys(),
            QStringList({ "3f4a5b6c-7d8e-4f9a-8b1c-2d3e4f5a6b7c", "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e" }));
        EXPECT_EQ(replica->currentState().outbox.size(), 1);
    }

}
}
