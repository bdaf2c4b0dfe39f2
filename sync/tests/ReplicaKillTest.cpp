// A step of the replica killed with SIGKILL at every point of its writing (a record log written,
// the state file renamed into place, its permission set, a superseded log removed): the next
// opening finds an undamaged cache and one more push ends exactly where an unbroken run ends.
#include "sync/ReplicaError.h"
#include "sync/ReplicaStateFile.h"
#include "sync/tests/ReplicaTestSupport.h"
#include "testing/TestEnvironment.h"
#include "wire/AccountHTTPError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace prane::ReplicaKill {

using namespace ReplicaTestSupport;

// Fixed identifiers, so that every run meets the same service.
QString fixedID(int number)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

const QString firstSnapshot = fixedID(9001);
const QString secondSnapshot = fixedID(9002);

AccountJSON changeOf(qint64 seq)
{
    // Every change kind on a few events, so that logs are appended, events replaced and removed.
    const QString id = fixedID(100 + int(seq % 5));
    switch (seq % 4) {
    case 0:
        return change(seq, "tombstone", id);
    case 1:
        return change(seq, "activity", fixedID(500 + int(seq)),
            Object { { "id", fixedID(500 + int(seq)) }, { "event_id", id }, { "action", "edit" } });
    default:
        return change(
            seq, "event", id, event(id, QStringLiteral("第 %1 次").arg(seq), "active", QString::number(seq)));
    }
}

// The feed from `from` (exclusive) to `to`, in pages of three, behind cursors `prefix` + sequence.
AccountJSON feedPage(const QString& prefix, qint64 from, qint64 to)
{
    const qint64 end = std::min(from + 3, to);
    Array changes;
    for (qint64 seq = from + 1; seq <= end; ++seq)
        changes.append(changeOf(seq));
    return changesPage(changes, end, prefix + QString::number(end), end < to);
}

// The service: a first sync reads snapshot one (cursors "c"), then the service forgets those
// cursors, and every later run rebuilds from snapshot two (three pages) and reads its feed
// (cursors "d"). Answers depend on the request alone, so a run started again meets the same.
bool forgotten = false;

AccountJSON answer(const QString& method, const QString& path, const std::optional<AccountJSON>& body)
{
    if (path == u"me")
        return me();
    if (path == u"operations/batch")
        return Object { { "batch_id", (*body)["batch_id"] } };
    if (path == u"devices/current/sync-ack")
        return Object();
    if (method == u"POST" && path == u"sync/snapshots")
        return snapshotMade(forgotten ? secondSnapshot : firstSnapshot);
    if (path == u"sync/snapshots/" + firstSnapshot)
        return lastSnapshotPage(firstSnapshot, { event(fixedID(100)), event(fixedID(101)) }, "c0", 0);
    const QString second = u"sync/snapshots/" + secondSnapshot;
    if (path == second)
        return snapshotPage(secondSnapshot, { event(fixedID(100)), event(fixedID(102)) }, "p/1");
    if (path == second + "?page_cursor=p%2F1")
        return snapshotPage(secondSnapshot, { event(fixedID(103)), event(fixedID(104)) }, "p/2");
    if (path == second + "?page_cursor=p%2F2")
        return lastSnapshotPage(secondSnapshot, { event(fixedID(105)) }, "d20", 20);
    const QString feed = QStringLiteral("sync/changes?cursor=");
    if (path.startsWith(feed)) {
        const QString cursor = path.mid(feed.size());
        if (!cursor.startsWith(u'c'))
            return feedPage("d", cursor.mid(1).toLongLong(), 30);
        if (forgotten)
            throw AccountHTTPError(410, "CURSOR_EXPIRED");
        return feedPage("c", cursor.mid(1).toLongLong(), 6);
    }
    throw AccountHTTPError(404, "NOT_FOUND");
}

QCoro::Task<AccountJSON> serve(QString method, QString path, std::optional<AccountJSON> body)
{
    co_return answer(method, path, body);
}

QString statePathIn(const QString& folder)
{
    return folder + QStringLiteral("/cloud-cache/") + deviceID + QStringLiteral(".json");
}

std::shared_ptr<SyncReplica> openIn(const QString& folder)
{
    return SyncReplica::open(statePathIn(folder), userID, deviceID, generation, serve);
}

// A replica that synced once from snapshot one, with two batches waiting.
void seed(const QString& folder)
{
    forgotten = false;
    auto replica = openIn(folder);
    finish(replica->pushOutbox());
    replica->enqueue(batchBody(fixedID(1), { fixedID(201) }));
    replica->enqueue(batchBody(fixedID(2), { fixedID(202), fixedID(203) }));
}

// The state file, and whether every record log in the folder is one it names, of its named length.
bool logsAsNamed(const QString& folder)
{
    const QString cache = folder + QStringLiteral("/cloud-cache");
    const ReplicaStateFile::Content content
        = ReplicaStateFile::decode(testing::readFile(statePathIn(folder)));
    QMap<QString, qint64> named;
    if (content.logs)
        for (const auto& log : { content.logs->events, content.logs->activities, content.logs->stage })
            if (log)
                named.insert(log->name, log->length);
    QMap<QString, qint64> found;
    for (const QFileInfo& file : QDir(cache).entryInfoList({ QStringLiteral("*.records") }, QDir::Files))
        found.insert(file.fileName(), file.size());
    EXPECT_EQ(found, named);
    return found == named;
}

// The child: the second run, killed at the `PRANE_KILL_AT`-th write point.
TEST(ReplicaKill, DISABLED_RunsUntilKilled)
{
    const QString folder = qEnvironmentVariable("PRANE_KILL_FOLDER");
    const int killAt = qEnvironmentVariableIntValue("PRANE_KILL_AT");
    ASSERT_FALSE(folder.isEmpty());
    int passed = 0;
    SyncReplica::setWriteHook([&](SyncReplica::WritePoint) {
        if (++passed == killAt)
            ::raise(SIGKILL);
    });
    forgotten = true;
    auto replica = openIn(folder);
    finish(replica->pushOutbox());
    SyncReplica::setWriteHook({});
}

TEST(ReplicaKill, AKillAtEveryWritePointResumesExactly)
{
    // What an unbroken second run leaves.
    const QString reference = testing::makeTemporaryFolder(QStringLiteral("reference"));
    seed(reference);
    forgotten = true;
    ReplicaState expected;
    {
        auto replica = openIn(reference);
        finish(replica->pushOutbox());
        expected = replica->currentState();
    }
    ASSERT_EQ(expected.cursor, QStringLiteral("d30"));
    ASSERT_TRUE(expected.outbox.isEmpty());
    ASSERT_FALSE(expected.activities.isEmpty());

    int kills = 0;
    for (int killAt = 1; killAt < 200; ++killAt) {
        SCOPED_TRACE(killAt);
        const QString folder = testing::makeTemporaryFolder(QStringLiteral("killed"));
        seed(folder);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PRANE_KILL_FOLDER"), folder);
        environment.insert(QStringLiteral("PRANE_KILL_AT"), QString::number(killAt));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=ReplicaKill.DISABLED_RunsUntilKilled") });
        ASSERT_TRUE(child.waitForFinished(120000));
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        if (!killed) {
            ASSERT_TRUE(child.readAll().contains("[  PASSED  ] 1 test")) << "the run itself failed";
        }

        forgotten = true;
        auto replica = openIn(folder);
        EXPECT_FALSE(replica->takeLosses().any()) << "a kill never damages the cache";
        if (killed) {
            ++kills;
            finish(replica->pushOutbox());
        }
        EXPECT_EQ(replica->currentState(), expected);
        replica.reset();
        EXPECT_TRUE(logsAsNamed(folder));
        replica = openIn(folder);
        EXPECT_EQ(replica->currentState(), expected);
        if (!killed)
            break;
    }
    // Every kind of write of a step was met: several pages, the swap and the posts.
    EXPECT_GT(kills, 20);
}

}
