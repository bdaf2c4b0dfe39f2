// divavozaz-server when its storage fails under it: a full disk and a read-only file system under
// SQLite, and PostgreSQL stopped and started while devices post.
#include "ServiceTestSupport.h"

#include <QDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace prane::server::tests {

namespace {

    // A small tmpfs mounted over a folder for the test's length.
    class SmallDisk {
    public:
        // The constructor does not fail the test when the mount is refused: it keeps the result
        // and the error text, and the test decides whether to skip.
        explicit SmallDisk(const QString& folder)
            : m_folder(folder.toStdString())
        {
            // The mount point has to exist before mount() is called.
            QDir().mkpath(folder);
            m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
            // errno is read straight after the mount, before another call can overwrite it.
            m_error = m_mounted ? std::string() : std::strerror(errno);
        }
        ~SmallDisk()
        {
            // Unmounts only what this object mounted. MNT_DETACH takes the folder out of the tree
            // even if a file on it is still open, where a plain unmount would fail as busy.
            if (m_mounted)
                ::umount2(m_folder.c_str(), MNT_DETACH);
        }
        bool mounted() const { return m_mounted; }
        const std::string& error() const { return m_error; }

        // Changes the mount in place and keeps its files. The flags replace the old ones, so a
        // call with the default 0 also makes a read-only disk writable again.
        bool remount(const char* options, unsigned long flags = 0)
        {
            return ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | flags, options) == 0;
        }

    private:
        std::string m_folder;
        bool m_mounted = false;
        std::string m_error;
    };

    // A file made immutable (the system's own flag) for the object's life: even a descriptor that is
    // already open cannot write it, as on a file system gone read-only.
    class ImmutableFile {
    public:
        // Reading rights are enough to change the flag through ioctl, and the descriptor stays
        // open so that the destructor can clear the flag through it.
        explicit ImmutableFile(const QString& path)
            : m_descriptor(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC))
        {
            EXPECT_GE(m_descriptor, 0) << path.toStdString();
            EXPECT_TRUE(set(true)) << path.toStdString() << ": " << std::strerror(errno);
        }
        ~ImmutableFile()
        {
            set(false);
            ::close(m_descriptor);
        }

        // Whether the flag keeps an open descriptor from writing here (ext4 and most disk file
        // systems; not tmpfs).
        static bool works(const QString& folder)
        {
            const QByteArray path = (folder + QStringLiteral("/probe")).toLocal8Bit();
            // Opened before the flag is set, because an immutable file cannot be opened for
            // writing; the question here is what happens to a descriptor that is already open.
            const int writer = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            bool refused = false;
            {
                // The inner scope ends the probe's life before the unlink: an immutable file
                // cannot be removed.
                ImmutableFile probe(QString::fromLocal8Bit(path));
                // Only EPERM counts, so a write that fails for another reason is not taken as
                // proof.
                refused = ::pwrite(writer, "x", 1, 0) < 0 && errno == EPERM;
            }
            ::close(writer);
            ::unlink(path.constData());
            return refused;
        }

    private:
        bool set(bool immutable)
        {
            // Reads the current flags first and changes one bit, so the file's other attributes
            // are kept. Returns false if the file did not open or the file system has no such
            // flags.
            int flags = 0;
            if (m_descriptor < 0 || ::ioctl(m_descriptor, FS_IOC_GETFLAGS, &flags) != 0)
                return false;
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            return ::ioctl(m_descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }

        int m_descriptor;
    };

    // Each 備 takes 3 bytes in UTF-8, so a note is 3000 * 3 = 9000 bytes and a batch of 5 carries
    // about 45 KB. A 4 MB disk is full after fewer than 100 of these.
    AccountJSON::Array notedCreations(int count, const QString& title)
    {
        AccountJSON::Array operations;
        for (int index = 0; index < count; ++index) {
            AccountJSON::Object operation = *createOf(lowerId(), title).objectValue();
            AccountJSON::Object payload = *operation[QStringLiteral("payload")].objectValue();
            payload[QStringLiteral("note")] = QString(QStringLiteral("備").repeated(3000));
            operation[QStringLiteral("payload")] = AccountJSON(payload);
            operations.append(AccountJSON(operation));
        }
        return operations;
    }

}

class StorageFaults : public AccountsTest {
protected:
    // Owned by the fixture and not by the test body, so it outlives the test and TearDown decides
    // when it is unmounted.
    std::unique_ptr<SmallDisk> disk;

    // The service with its state folder (and so its SQLite database) on a small disk.
    bool startOnSmallDisk()
    {
        // The service object comes first because it knows its state folder, but it is started only
        // after the mount; otherwise its database would lie hidden beneath the disk.
        service = std::make_unique<HostedService>(HostedService::Options { GetParam(), stagingBase, {} });
        disk = std::make_unique<SmallDisk>(service->storageArguments().value(1));
        // False means that no disk could be mounted, which lets the caller skip. A service that
        // does not start is a failure and is reported below.
        if (!disk->mounted())
            return false;
        EXPECT_TRUE(service->start()) << service->log().toStdString();
        return true;
    }

    void TearDown() override
    {
        // The disk goes last, so the folder is still in place while the base class cleans up.
        AccountsTest::TearDown();
        disk.reset();
    }
};

// SQLite alone: the fault is made in the state folder, where its database file lives.
INSTANTIATE_TEST_SUITE_P(Engines, StorageFaults, ::testing::Values(HostedService::Engine::sqlite), engineName);

TEST_P(StorageFaults, AFullDiskRefusesWholeSaysWhyAndGoesOnOnceThereIsSpace)
{
    if (!startOnSmallDisk())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << disk->error();
    const Account alice = account(QStringLiteral("alice"));
    // Taken before the first batch, so that reading the feed from here covers every event the test
    // creates.
    const QString start = headCursor(alice);

    // Batches of 5 events, each with a 9 KB note, until the disk is full.
    QStringList answered;
    // Also ends the loop: it stays empty until a batch is refused, then holds that batch for the
    // retry.
    AccountJSON::Array refused;
    QString refusedBatch;
    // The limit of 400 rounds keeps the test from running on if the disk never fills; the check
    // after the loop reports that case.
    for (int round = 0; round < 400 && refused.isEmpty(); ++round) {
        const AccountJSON::Array operations = notedCreations(5, QStringLiteral("填滿 %1").arg(round));
        const QString batchId = lowerId();
        const HttpTestResponse reply = batch(alice, operations, batchId);
        if (reply.status == 200) {
            for (const AccountJSON& operation : operations)
                answered << text(operation, "operation_id");
            continue;
        }
        EXPECT_EQ(reply.status, 503) << reply.body.toStdString();
        // The whole body is compared: the client learns that the service is unavailable, and the
        // cause is told in the log alone.
        EXPECT_EQ(reply.body, QByteArray(R"({"error":{"code":"SERVICE_UNAVAILABLE"}})"));
        EXPECT_EQ(reply.header("Retry-After"), QByteArray("5"));
        refused = operations;
        refusedBatch = batchId;
    }
    ASSERT_FALSE(refused.isEmpty()) << "the disk never filled";
    ASSERT_FALSE(answered.isEmpty());
    EXPECT_TRUE(service->log().contains("database or disk is full; the disk is full"))
        << service->log().right(2000).toStdString();
    // Reading still works, and nothing of the refused batch is there.
    const QHash<QString, int> whileFull = activitiesInFeed(alice, start);
    for (const QString& operation : answered)
        EXPECT_EQ(whileFull.value(operation), 1);
    // Together with the loop above, equal sizes leave no room for an extra entry, so not even a
    // part of the refused batch was kept.
    EXPECT_EQ(whileFull.size(), answered.size());

    // Space again: the same batch is applied once, and the service goes on.
    ASSERT_TRUE(disk->remount("size=64m,mode=0700")) << std::strerror(errno);
    // Sent with its old batch id and operations, as a device would. The next line sends it once
    // more and must get the same answer without adding anything.
    const HttpTestResponse retried = batch(alice, refused, refusedBatch);
    EXPECT_EQ(retried.status, 200) << retried.body.toStdString();
    EXPECT_EQ(batch(alice, refused, refusedBatch).body, retried.body);
    const QHash<QString, int> after = activitiesInFeed(alice, start);
    // For example, 50 answered and 5 refused operations must now give 55 entries.
    EXPECT_EQ(after.size(), answered.size() + refused.size());
    for (const AccountJSON& operation : refused)
        EXPECT_EQ(after.value(text(operation, "operation_id")), 1);
}

TEST_P(StorageFaults, ADatabaseThatCannotBeWrittenRefusesWritesSaysWhyAndGoesOnOnceWritable)
{
    startService();
    const QString folder = service->storageArguments().value(1);
    // In WAL mode a write goes to the -wal file first and reaches the main file later, so both are
    // locked.
    const QStringList files { folder + QStringLiteral("/service.sqlite3"), folder + QStringLiteral("/service.sqlite3-wal") };
    if (!ImmutableFile::works(folder))
        GTEST_SKIP() << "this file system cannot make an open file read-only";
    const Account alice = account(QStringLiteral("alice"));
    const QString start = headCursor(alice);
    // ImmutableFile opens without creating, so both files must exist before the lock. This write
    // comes first and also gives the feed its first entry.
    ASSERT_EQ(batch(alice, { createOf(lowerId(), QStringLiteral("寫入前")) }).status, 200);

    const AccountJSON::Array operations { createOf(lowerId(), QStringLiteral("唯讀時")) };
    const QString batchId = lowerId();
    {
        // The end of this block clears the flags, which has to happen before the retry. The locks
        // are held by pointer so that a growing vector does not copy an object whose destructor
        // unlocks and closes the file.
        std::vector<std::unique_ptr<ImmutableFile>> locked;
        for (const QString& file : files)
            locked.push_back(std::make_unique<ImmutableFile>(file));
        const HttpTestResponse refused = batch(alice, operations, batchId);
        EXPECT_EQ(refused.status, 503) << refused.body.toStdString();
        EXPECT_EQ(refused.body, QByteArray(R"({"error":{"code":"SERVICE_UNAVAILABLE"}})"));
        EXPECT_TRUE(service->log().contains("database unavailable: ")
            && service->log().contains("cannot be written (Operation not permitted)"))
            << service->log().right(2000).toStdString();
        // Reading goes on.
        EXPECT_EQ(get(QStringLiteral("me"), alice.token).status, 200);
    }
    const HttpTestResponse retried = batch(alice, operations, batchId);
    EXPECT_EQ(retried.status, 200) << retried.body.toStdString();
    const QHash<QString, int> feed = activitiesInFeed(alice, start);
    // Two entries: the write made before the lock and the retried one. The refused attempt left
    // none.
    EXPECT_EQ(feed.size(), 2);
    EXPECT_EQ(feed.value(text(operations[0], "operation_id")), 1);

    // A database on a read-only file system: the service does not start, and says why.
    service->stop();
    service.reset();
    service = std::make_unique<HostedService>(HostedService::Options { GetParam(), stagingBase, {} });
    // Mounted before the start, as in startOnSmallDisk(). Without a tmpfs the test just returns,
    // since its first half has already been checked.
    disk = std::make_unique<SmallDisk>(service->storageArguments().value(1));
    if (!disk->mounted())
        return;
    // A first start on the writable disk creates the database. It is stopped again because a file
    // system with files open for writing refuses to turn read-only.
    ASSERT_TRUE(service->start()) << service->log().toStdString();
    service->stop();
    ASSERT_TRUE(disk->remount("mode=0700", MS_RDONLY)) << std::strerror(errno);
    EXPECT_FALSE(service->start());
    EXPECT_TRUE(service->log().contains("the file system is read-only")) << service->log().right(2000).toStdString();
    ASSERT_TRUE(disk->remount("mode=0700"));
    // The same service object starts once the disk is writable, so the failed start left nothing
    // in the way.
    EXPECT_TRUE(service->start()) << service->log().right(2000).toStdString();
}

// Connections opening a new SQLite file all at once each find it in WAL mode: putting it there takes
// the write lock, and where two would deadlock SQLite answers busy at once instead of waiting.
TEST(SqliteOpen, ManyConnectionsOpeningANewFileAtOnceAllOpen)
{
    // The race depends on timing, so it is run 20 times, each in a new folder: only the first
    // opening of a file has to switch it to WAL.
    for (int round = 0; round < 20; ++round) {
        QTemporaryDir folder;
        const std::string path = folder.filePath(QStringLiteral("service.sqlite3")).toStdString();
        std::atomic<int> ready { 0 };
        std::mutex mutex;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (int index = 0; index < 8; ++index)
            threads.emplace_back([&] {
                ++ready;
                // A start line: each thread counts itself in and spins until all 8 are there, so
                // the openings begin as close together as possible.
                while (ready.load() < 8) { }
                try {
                    // The query shows that the connection can be used. An exception must be caught
                    // inside the thread, since one that left it would end the whole program.
                    Database::open(path)->connect()->queryOne("SELECT 1");
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failures.push_back(error.what());
                }
            });
        // All threads are joined before the failures are read and before the folder is deleted.
        for (std::thread& thread : threads)
            thread.join();
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        ASSERT_TRUE(failures.empty()) << "round " << round << ": " << failures.front();
    }
}

// A suite of its own, so that it can be run for PostgreSQL alone.
class PostgresOutage : public AccountsTest {};
INSTANTIATE_TEST_SUITE_P(Engines, PostgresOutage, ::testing::Values(HostedService::Engine::postgresql), engineName);

TEST_P(PostgresOutage, RequestsInTheGapGet503AndRetriesLoseNothingNorApplyTwice)
{
    QString reason;
    if (!HostedService::available(GetParam(), &reason))
        GTEST_SKIP() << reason.toStdString();
    // A server of the test's own: the shared one serves the other tests.
    prane::testing::PostgresServer postgres;
    QString failure;
    ASSERT_TRUE(postgres.start(&failure)) << failure.toStdString();
    service = std::make_unique<HostedService>(
        HostedService::Options { GetParam(), stagingBase, {} }, postgres.createDatabase());
    ASSERT_TRUE(service->start()) << service->log().toStdString();
    const Account alice = account(QStringLiteral("alice"));
    const QString start = headCursor(alice);

    // Four devices post batches, each retried until it is answered 200, as planners do.
    std::atomic<int> answered { 0 };
    // The counters are atomic because the devices and the main thread use them at once; the two
    // lists below are guarded by the mutex.
    std::atomic<int> unavailable { 0 };
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    QStringList operations;
    QList<QByteArray> refusals;
    const QString base = service->baseAddress();
    std::vector<std::thread> devices;
    for (int device = 0; device < 4; ++device) {
        // The device number is copied because the loop goes on changing it. The rest is captured
        // by reference and outlives the threads, which are joined below.
        devices.emplace_back([&, device] {
            for (int round = 0; !stopping; ++round) {
                const AccountJSON operation = createOf(lowerId(), QStringLiteral("裝置 %1 第 %2 件").arg(device).arg(round));
                // Built once per round, outside the retry loop, so each retry carries the same
                // batch id. A batch that was stored but whose answer was lost in the outage can
                // then be recognised and is not applied again.
                const AccountJSON body = AccountJSON::Object { { QStringLiteral("batch_id"), lowerId() },
                    { QStringLiteral("data_generation"), alice.generation },
                    { QStringLiteral("timezone"), QStringLiteral("UTC") },
                    { QStringLiteral("operations"), AccountJSON::Array { operation } } };
                {
                    // Noted before it is sent, so the final comparison covers it however its first
                    // attempts end.
                    const std::lock_guard lock(mutex);
                    operations << text(operation, "operation_id");
                }
                for (int attempt = 0;; ++attempt) {
                    const HttpTestResponse reply = postTo(base, alice.token, QStringLiteral("operations/batch"), body);
                    if (reply.status == 200)
                        break;
                    if (reply.status == 503)
                        ++unavailable;
                    // During the outage a 503 with Retry-After is the one refusal allowed.
                    // Anything else is recorded for the check at the end, and the batch is still
                    // retried.
                    if (reply.status != 503 || reply.header("Retry-After").isEmpty()) {
                        const std::lock_guard lock(mutex);
                        refusals << QByteArray::number(reply.status) + " " + reply.body;
                    }
                    // Gives up after some 2000 tries, at least 40 seconds at 20 ms each, so that
                    // join() cannot wait for ever.
                    if (attempt > 2000)
                        return;
                    QThread::msleep(20);
                }
                ++answered;
            }
        });
    }
    ASSERT_TRUE(prane::testing::waitUntil([&] { return answered >= 40; }, 120000));
    postgres.interrupt();
    // Proves that requests did fall into the gap; without it the test could pass with no refusal
    // at all.
    EXPECT_TRUE(prane::testing::waitUntil([&] { return unavailable >= 8; }, 120000));
    ASSERT_TRUE(postgres.resume(&failure)) << failure.toStdString();
    // Read after the restart, so the 40 further answers waited for below come from the resumed
    // database.
    const int resumedAt = answered;
    EXPECT_TRUE(prane::testing::waitUntil([&] { return answered >= resumedAt + 40; }, 120000));
    // The devices look at this only between rounds, so each one finishes the batch it is retrying
    // before it ends.
    stopping = true;
    for (std::thread& device : devices)
        device.join();

    EXPECT_TRUE(refusals.isEmpty()) << refusals.join('\n').toStdString();
    const QByteArray log = service->log();
    EXPECT_TRUE(log.contains("database unavailable")) << log.right(2000).toStdString();
    // One line an event, what libpq said over several included, and the return is told.
    for (const QByteArray& line : log.split('\n'))
        EXPECT_FALSE(line.startsWith('\t') || line.startsWith(' ')) << line.toStdString();
    EXPECT_TRUE(log.contains("database available again\n")) << log.right(2000).toStdString();
    // A count of 0 would be a lost operation and 2 one applied twice. The equal sizes below rule
    // out entries that no device sent.
    const QHash<QString, int> feed = activitiesInFeed(alice, start);
    for (const QString& operation : operations)
        EXPECT_EQ(feed.value(operation), 1) << operation.toStdString();
    EXPECT_EQ(feed.size(), operations.size());
}

}
