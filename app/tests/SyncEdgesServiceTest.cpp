// Sync cycles at their edges, against the service double over HTTP: a snapshot that takes several
// cycles, a damaged cache, a record the planner cannot take. Each ends synced with the waiting
// change posted once.
#include "ConnectionFixture.h"

#include "planner-core/CloudEvent.h"
#include "sync/ReplicaStateFile.h"
#include "sync/SyncReplica.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane::testing::syncedges {

const QString rebuiltSentence = QStringLiteral("同步快取已損壞，已從帳號重新下載並同步；待傳變更都保留。");

class SyncEdges : public SmallPagesService {
protected:
    // Posts of the batch `id` since the requests were last cleared.
    int postsOf(const QString& id) const
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.method == "POST" && request.target.endsWith("/operations/batch")
                && request.body.contains(id.toUtf8());
        return count;
    }

    // An event made on the phone, `minutes` from the fixture's now.
    QString phoneEvent(const Device& desk, const QString& title, int minutes)
    {
        const QString id = UuidText::lower(QUuid::createUuid());
        service.changeEvent(desk.subject, id,
            AccountJSON::Object { { QStringLiteral("title"), title },
                { QStringLiteral("scheduled_at"),
                    CloudEvent::formatTimestamp(desk.fixture.now().addingSeconds(minutes * 60)) } });
        return id;
    }

    static QString cacheFolder(const Device& desk)
    {
        return QFileInfo(desk.fixture.dataFile).absolutePath() + QStringLiteral("/cloud-cache");
    }

    static QString statePath(const Device& desk)
    {
        return cacheFolder(desk) + QLatin1Char('/') + desk.planner().cloud->deviceID
            + QStringLiteral(".json");
    }

    // The application closed and started again: the session restored, the replica opened, one cycle.
    static void restart(Device& desk)
    {
        desk.store.reset();
        desk.open();
        QCoro::waitFor(desk.account->configure());
        ASSERT_TRUE(desk.account->signedIn());
    }
};

// While a snapshot takes several cycles, the batch handed over is posted once: it stays accepted
// in the replica, and in the planner, until there is a cursor.
TEST_F(SyncEdges, ABatchIsPostedOnceWhileALongSnapshotDownloads)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    phoneEvent(desk, QStringLiteral("手機"), 30);
    service.setSyncFaults(desk.subject, false, true);
    service.expireCursors(desk.subject);
    service.clearRequests();
    const QUuid local = desk.add(QStringLiteral("寄信"));
    ASSERT_EQ(desk.outbox().size(), 1);
    const QString batchID = desk.outbox().first().id;
    for (int cycle = 0; cycle < 3; ++cycle)
        desk.sync();
    EXPECT_EQ(postsOf(batchID), 1);
    EXPECT_FALSE(desk.account->replica()->currentState().cursor);
    EXPECT_EQ(desk.outbox().size(), 1);

    service.setSyncFaults(desk.subject, false, false);
    desk.sync();
    EXPECT_EQ(postsOf(batchID), 1);
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_TRUE(desk.outbox().isEmpty());
    EXPECT_TRUE(desk.account->replica()->currentState().outbox.isEmpty());
    EXPECT_FALSE(service.event(desk.subject, UuidText::lower(local)).isNull());
}

// Whatever the damage of the cache, with a change waiting in the outbox: what cannot be read is
// dropped, the replica rebuilds from a snapshot, says so once, and the change is posted once.
TEST_F(SyncEdges, ADamagedCacheIsRebuiltAndTheWaitingChangeIsPostedOnce)
{
    using Damage = std::function<void(const QString& statePath, const QString& logPath)>;
    const auto cut = [](const QString& path, qint64 size) {
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    };
    const auto logLength = [](const QString& statePath) {
        const auto content = ReplicaStateFile::decode(readFile(statePath));
        return content.logs->events->length;
    };
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        Damage damage;
        // A damage root reads through: left out when the tests run as root.
        bool unreadableOnlyToOthers = false;
    };
    const QList<Row> rows {
        { "a log cut in the middle of a line",
            [&](const QString& state, const QString& log) { cut(log, logLength(state) - 5); } },
        { "a log cut at a line but shorter than the state says",
            [&](const QString& state, const QString& log) {
                const QByteArray bytes = readFile(log).left(logLength(state) - 1);
                cut(log, bytes.lastIndexOf('\n') + 1);
            } },
        { "a log garbled inside its saved part",
            [&](const QString& state, const QString& log) {
                QFile file(log);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                file.seek(logLength(state) / 2);
                file.write("\n{]\n");
            } },
        { "a log deleted", [](const QString&, const QString& log) { ASSERT_TRUE(QFile::remove(log)); } },
        { "a log that cannot be read (mode 000)",
            [](const QString&, const QString& log) {
                ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0), 0);
            },
            true },
        { "a log that cannot be read (a folder in its place)",
            [](const QString&, const QString& log) {
                ASSERT_TRUE(QFile::remove(log));
                ASSERT_TRUE(QDir().mkdir(log));
            } },
        { "a state file that cannot be read (mode 000)",
            [](const QString& state, const QString&) {
                ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0), 0);
            },
            true },
        { "a state file that cannot be read (a socket in its place)",
            [](const QString& state, const QString&) {
                ASSERT_TRUE(QFile::remove(state));
                const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(socket, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                // Bound by its name from its folder: the whole path may be too long for an address.
                const QByteArray name = QFile::encodeName(QFileInfo(state).fileName());
                ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
                std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                const QString working = QDir::currentPath();
                ASSERT_TRUE(QDir::setCurrent(QFileInfo(state).absolutePath()));
                const int bound
                    = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                QDir::setCurrent(working);
                ::close(socket);
                ASSERT_EQ(bound, 0);
            } },
        { "a state file cut short",
            [&](const QString& state, const QString&) { cut(state, QFileInfo(state).size() / 2); } },
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.unreadableOnlyToOthers && root) {
            std::printf("[ SKIPPED  ] %s: the tests run as root, who reads a file of mode 000\n", row.name);
            continue;
        }
        Device desk(QStringLiteral("damage-") + QString::fromLatin1(row.name));
        const QString before = phoneEvent(desk, QStringLiteral("之前"), 20);
        phoneEvent(desk, QStringLiteral("也在之前"), 25);
        phoneEvent(desk, QStringLiteral("還在之前"), 35);
        desk.link();
        ASSERT_EQ(desk.store->cloudStatus(), synced);

        // The change reaches the replica's outbox, and the service fails its post.
        CloudServiceDouble::Fault failing;
        failing.method = "POST";
        failing.pathPattern = QStringLiteral("^operations/batch$");
        failing.status = 503;
        failing.count = 100;
        service.addFault(failing);
        const QUuid local = desk.add(QStringLiteral("待傳"));
        desk.sync();
        service.clearFaults();
        ASSERT_EQ(desk.outbox().size(), 1);
        const QString batchID = desk.outbox().first().id;
        const ReplicaState held = desk.account->replica()->currentState();
        ASSERT_EQ(held.outbox.size(), 1);
        ASSERT_EQ(held.outbox.first().state, QStringLiteral("pending"));
        const QString state = statePath(desk);
        const auto content = ReplicaStateFile::decode(readFile(state));
        ASSERT_TRUE(content.logs && content.logs->events);
        const QString log = cacheFolder(desk) + QLatin1Char('/') + content.logs->events->name;

        desk.store.reset();
        row.damage(state, log);
        const QString after = phoneEvent(desk, QStringLiteral("之後"), 40);
        service.clearRequests();
        restart(desk);

        EXPECT_EQ(desk.account->message(), rebuiltSentence);
        EXPECT_EQ(desk.store->cloudStatus(), synced);
        EXPECT_EQ(postsOf(batchID), 1);
        EXPECT_TRUE(desk.outbox().isEmpty());
        const ReplicaState rebuilt = desk.account->replica()->currentState();
        EXPECT_TRUE(rebuilt.outbox.isEmpty());
        EXPECT_TRUE(rebuilt.events.contains(before));
        EXPECT_TRUE(rebuilt.events.contains(after));
        EXPECT_TRUE(rebuilt.events.contains(UuidText::lower(local)));
        EXPECT_FALSE(service.event(desk.subject, UuidText::lower(local)).isNull());

        // Said once; the cache is whole again.
        desk.sync();
        EXPECT_EQ(desk.account->message(), synced);
        EXPECT_EQ(postsOf(batchID), 1);
        restart(desk);
        EXPECT_EQ(desk.account->message(), synced);
        EXPECT_EQ(desk.account->replica()->currentState().events, rebuilt.events);
        EXPECT_EQ(desk.planner().items.size(), 5);
    }
}

// A record the planner cannot take is passed over, said once; the records around it arrive and
// the waiting change is posted once.
TEST_F(SyncEdges, ARecordThePlannerCannotTakeIsSaidOnceAndTheRestSyncs)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    const QString before = phoneEvent(desk, QStringLiteral("之前"), 20);
    const QString poison = phoneEvent(desk, QStringLiteral("壞掉"), 25);
    AccountJSON::Object record
        = service.event(desk.subject, poison).objectValue().value_or(AccountJSON::Object());
    record.insert(QStringLiteral("title"), QString(7'000'000, u'長'));
    service.appendRawChange(desk.subject, QStringLiteral("event"), poison, AccountJSON(record));
    const QString after = phoneEvent(desk, QStringLiteral("之後"), 30);
    service.clearRequests();
    QStringList messages;
    const auto recording = QObject::connect(
        desk.account, &DesktopConnection::messageChanged, [&] { messages << desk.account->message(); });
    const QUuid local = desk.add(QStringLiteral("待傳"));
    const QString batchID = desk.outbox().first().id;
    desk.sync();
    desk.sync();
    QObject::disconnect(recording);
    EXPECT_EQ(messages.count(QStringLiteral("帳號中有 1 筆行程無法讀取，已略過；其餘都已同步。")), 1);
    EXPECT_EQ(messages.last(), synced);
    EXPECT_EQ(desk.store->cloudStatus(), synced);
    EXPECT_EQ(postsOf(batchID), 1);
    EXPECT_TRUE(desk.outbox().isEmpty());
    EXPECT_FALSE(service.event(desk.subject, UuidText::lower(local)).isNull());
    for (const QString& id : { before, after, poison })
        EXPECT_GE(desk.planner().indexOfItem(QUuid::fromString(id)), 0) << id.toStdString();
    EXPECT_EQ(desk.planner().items[desk.planner().indexOfItem(QUuid::fromString(poison))].title,
        QStringLiteral("壞掉"));
}

}
