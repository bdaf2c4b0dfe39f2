/*
 * Checks how DeskStore links a planner to a cloud account and then takes in sync results,
 * comparing the published planner, the data file and the backup copies in the folder. Linking
 * writes a backup, attaches the sync state and queues existing items in the outbox; results and
 * resolutions are applied on top of that state. The DeskStoreCloudImport tests build their own
 * stores to cover linking and refusals, while the DeskStoreCloud tests begin with a store already
 * linked in SetUp. The pretend service data is built from the store's own items, so it agrees with
 * the planner unless a test alters it.
 */
#include "planner-core/CloudEvent.h"
#include "DeskStoreFixture.h"
#include "testing/FileSizeLimit.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlannerFile.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Linking and replica() use this same identity triple, so a replica is accepted unless a test
// swaps one of the values.
const QString userID = QStringLiteral("6b0e3d2a-1f4c-4a8e-9b7d-2c5e8f1a3b6d");
const QString deviceID = QStringLiteral("1a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d");
const QString generation = QStringLiteral("9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");

// Counts copies by name, so a backup that was cut short or failed its check is counted as well.
QStringList backups(const DeskStoreFixture& fixture)
{
    return QDir(fixture.folder).entryList({ QStringLiteral("planner.before-cloud-*.json") }, QDir::Files);
}

// The service's copy of an item.
AccountJSON eventJSON(const PlanItem& item, const QString& version = QStringLiteral("1"))
{
    return AccountJSON::Object {
        { QStringLiteral("id"), UuidText::lower(item.id) },
        { QStringLiteral("title"), item.title },
        { QStringLiteral("note"), item.note },
        { QStringLiteral("scheduled_at"), CloudEvent::formatTimestamp(item.scheduledAt) },
        { QStringLiteral("original_at"), CloudEvent::formatTimestamp(item.originalAt) },
        { QStringLiteral("created_at"), CloudEvent::formatTimestamp(item.createdAt) },
        { QStringLiteral("status"), QStringLiteral("active") },
        { QStringLiteral("version"), version },
    };
}

// A store whose data file holds two items of today, linked to the account by the first import.
class DeskStoreCloud : public ::testing::Test {
protected:
    // Both items end up in a single outbox batch, which is why one entry is expected after
    // linking. A fatal failure here keeps googletest from running the test body, so the tests can
    // rely on the cloud state being present.
    void SetUp() override
    {
        store = fixture.makeStore();
        for (const char* title : { "開會", "寄信" }) {
            ASSERT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
                store->saveItem(planner, std::nullopt, QString::fromUtf8(title), QString(),
                    fixture.now().addingSeconds(600), store->clock());
            }));
        }
        store->backupBeforeCloudImport(userID, deviceID, generation);
        ASSERT_EQ(store->planner().cloud->outbox.size(), 1);
    }

    // By default the outbox is empty, which tells the store that the service holds nothing back. A
    // test passes a batch here to have it kept. Events are keyed by the same lower-case identifier
    // that eventJSON puts in the object.
    ReplicaState replica(QList<PendingBatch> outbox = {}) const
    {
        QMap<QString, AccountJSON> events;
        for (const PlanItem& item : store->planner().items)
            events.insert(UuidText::lower(item.id), eventJSON(item));
        return { userID, deviceID, generation, events, std::move(outbox), QStringLiteral("c1") };
    }

    // Needs a linked planner with a non-empty outbox, so read it before the batch is accepted or
    // discarded.
    QString batchID() const { return store->planner().cloud->outbox.first().id; }

    void expectFileHoldsPublishedPlanner() const
    {
        // Reads the file afresh, so this compares what is on disk with what the store holds in
        // memory.
        EXPECT_EQ(PlannerFile(fixture.dataFile).read(), store->planner());
    }

    // Declared before the store so that it is destroyed after it: the store's environment borrows
    // a raw settings pointer from the fixture.
    DeskStoreFixture fixture;
    std::unique_ptr<DeskStore> store;
};

}

// Runs once with a saved item and once with no file at all, since the backup comes from the file's
// bytes in the first case and has to be encoded from the planner in the second.
TEST(DeskStoreCloudImport, BackupIsAnExactPrivateCopyAndThePlannerIsThenLinked)
{
    for (const bool fileExists : { true, false }) {
        SCOPED_TRACE(fileExists ? "data file on disk" : "no data file yet");
        DeskStoreFixture fixture;
        auto store = fixture.makeStore();
        if (fileExists) {
            ASSERT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
                store->saveItem(planner, std::nullopt, QStringLiteral("開會"), QStringLiteral("帶筆電"),
                    fixture.now().addingSeconds(600), store->clock());
            }));
        }
        // Taken by value, because linking changes the planner that the store publishes.
        const Planner unlinked = store->planner();
        const QByteArray dataBytes = fileExists ? readFile(fixture.dataFile) : QByteArray();

        store->backupBeforeCloudImport(userID, deviceID, generation);

        const QStringList names = backups(fixture);
        ASSERT_EQ(names.size(), 1);
        // The prefix "planner.before-cloud-" is 21 characters long and a hyphenated UUID is 36, so
        // this cuts out just the identifier before ".json".
        const QString uuid = names.first().mid(21, 36);
        EXPECT_TRUE(UuidText::parse(uuid)) << names.first().toStdString();
        EXPECT_EQ(uuid, uuid.toUpper());
        const QString backup = fixture.folder + u'/' + names.first();
        if (fileExists)
            EXPECT_EQ(readFile(backup), dataBytes);
        else
            EXPECT_FALSE(readFile(backup).contains('\n')) << "compact JSON";
        // Holds for both cases: whichever way the copy was made, it decodes to the planner as it
        // was before linking.
        EXPECT_EQ(PlannerFile::decode(readFile(backup)), unlinked);
        struct stat status { };
        ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &status), 0);
        // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions, so
        // equality means owner read and write and nothing else.
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        const Planner& linked = store->planner();
        ASSERT_TRUE(linked.cloud);
        EXPECT_EQ(linked.version, 4);
        // The one saved item gives one batch; an empty planner has nothing to upload and queues
        // none.
        EXPECT_EQ(linked.cloud->outbox.size(), fileExists ? 1 : 0);
        EXPECT_EQ(PlannerFile(fixture.dataFile).read(), linked);
        // The linked file holds the account's identifiers: private to the user from now on.
        ASSERT_EQ(::stat(QFile::encodeName(fixture.dataFile).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(store->cloudStatus(), QStringLiteral("本機模式")) << "linking starts no sync";

        // Linking again with the same account copies nothing and changes nothing.
        store->backupBeforeCloudImport(userID, deviceID, generation);
        EXPECT_EQ(backups(fixture).size(), 1);
        EXPECT_EQ(store->planner(), linked);
    }
}

// Goes through the failures on one store in turn, so the backup count carries over from step to
// step: 1 after the short write, 2 after the mismatch, 3 after the link that succeeds.
TEST(DeskStoreCloudImport, FailuresStopBeforeLinking)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    ASSERT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        // The note alone takes at least 2700 bytes in UTF-8, so a limit of half the file size cuts
        // the copy off well inside its content.
        store->saveItem(planner, std::nullopt, QStringLiteral("開會"), QString(900, QChar(u'字')),
            fixture.now().addingSeconds(600), store->clock());
    }));
    const Planner unlinked = store->planner();
    const QByteArray dataBytes = readFile(fixture.dataFile);

    // The backup cannot be written whole: the partial copy stays, the planner is not linked.
    {
        // The braces end the limit before the later steps, which have to write whole files.
        const FileSizeLimit limit(dataBytes.size() / 2);
        EXPECT_THROW(store->backupBeforeCloudImport(userID, deviceID, generation), FileError);
    }
    EXPECT_EQ(backups(fixture).size(), 1);
    EXPECT_EQ(store->planner(), unlinked);
    EXPECT_EQ(readFile(fixture.dataFile), dataBytes);

    // The file no longer holds what was loaded (the lock is only advisory): the copy does not read
    // back as the published planner.
    Planner elsewhere = unlinked;
    elsewhere.items.first().title = QStringLiteral("別處改過");
    // Written through a separate PlannerFile, so the store's planner in memory stays as it was and
    // the two now differ.
    PlannerFile(fixture.dataFile).save(elsewhere);
    try {
        store->backupBeforeCloudImport(userID, deviceID, generation);
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error's value is checked too, not just its type.
        ADD_FAILURE() << "no error";
    } catch (const PlannerError& error) {
        EXPECT_EQ(error, PlannerError::fileChanged);
    }
    EXPECT_EQ(backups(fixture).size(), 2);
    EXPECT_EQ(store->planner(), unlinked);
    // The refused link leaves the other edit in the file instead of writing the store's planner
    // over it.
    EXPECT_EQ(PlannerFile(fixture.dataFile).read(), elsewhere);
    // Puts the file back in step with the store; otherwise the link further down would be refused
    // for the same mismatch.
    PlannerFile(fixture.dataFile).save(unlinked);

    // An identity the sync state refuses is passed on before anything is written.
    EXPECT_THROW(
        store->backupBeforeCloudImport(QStringLiteral("not-a-uuid"), deviceID, generation), DesktopSyncError);
    EXPECT_EQ(backups(fixture).size(), 2);
    EXPECT_EQ(store->planner(), unlinked);

    // Linked, then asked to link to another account: refused, nothing copied.
    store->backupBeforeCloudImport(userID, deviceID, generation);
    ASSERT_EQ(backups(fixture).size(), 3);
    const Planner linked = store->planner();
    // A fresh UUID is well formed, so the refusal comes from the account being a different one and
    // not from the format.
    EXPECT_THROW(store->backupBeforeCloudImport(
                     QUuid::createUuid().toString(QUuid::WithoutBraces), deviceID, generation),
        DesktopSyncError);
    EXPECT_EQ(backups(fixture).size(), 3);
    EXPECT_EQ(store->planner(), linked);
}

TEST(DeskStoreCloudImport, UnreadableDataFileRefusesEveryCloudEntryPoint)
{
    DeskStoreFixture fixture;
    // The broken file has to be in place before the store is made, because the test expects it to
    // be unreadable from the start.
    writeFile(fixture.dataFile, "{ not json");
    auto store = fixture.makeStore();
    ASSERT_FALSE(store->readable());
    const QString refusal = QStringLiteral("原始資料讀取失敗，請先從選單開啟資料夾檢查；App 不會覆寫檔案。");

    // The entry points report the same condition differently: linking throws invalidData, applying
    // changes throws fileChanged and sets the error line, and a resolution returns false and sets
    // the error line.
    try {
        store->backupBeforeCloudImport(userID, deviceID, generation);
        ADD_FAILURE() << "no error";
    } catch (const PlannerError& error) {
        EXPECT_EQ(error, PlannerError::invalidData);
    }
    try {
        store->applyRemoteChanges({ userID, deviceID, generation, {}, {}, QStringLiteral("c1") }, {});
        ADD_FAILURE() << "no error";
    } catch (const PlannerError& error) {
        EXPECT_EQ(error, PlannerError::fileChanged);
    }
    EXPECT_EQ(store->error(), refusal);
    // Cleared so that the next check proves saveSyncResolution sets the message itself instead of
    // finding the earlier one.
    store->setError(std::nullopt);
    EXPECT_FALSE(store->saveSyncResolution(
        QUuid::createUuid().toString(QUuid::WithoutBraces), {}, macApp, SyncRecording::off));
    EXPECT_EQ(store->error(), refusal);

    EXPECT_TRUE(backups(fixture).isEmpty());
    EXPECT_EQ(readFile(fixture.dataFile), QByteArray("{ not json"));
}

TEST_F(DeskStoreCloud, AcceptedBatchesLeaveTheOutboxAndTheClockTicks)
{
    int changes = 0;
    // Installed after SetUp, so the saves and the link made there are not counted.
    store->setOnChange([&] { ++changes; });
    fixture.advance(5);

    // The batch is named as handed over and is missing from the replica's outbox; together these
    // mean the service took it, so it is dropped.
    store->applyRemoteChanges(replica(), { batchID() });

    const Planner& applied = store->planner();
    EXPECT_TRUE(applied.cloud->outbox.isEmpty());
    EXPECT_EQ(applied.cloud->remote.size(), 2);
    // Still two: the service's events are matched to the existing items by identifier and not
    // added as new ones.
    EXPECT_EQ(applied.items.size(), 2);
    expectFileHoldsPublishedPlanner();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->now(), fixture.now()) << "the result is followed by a tick";
    EXPECT_EQ(store->cloudStatus(), QStringLiteral("本機模式"));

    // A result that changes nothing writes nothing but still ticks.
    fixture.advance(5);
    // File times come from the real system and not from the fixture's clock, so the time is noted
    // before the call and compared afterwards.
    const QDateTime written = QFileInfo(fixture.dataFile).lastModified();
    store->applyRemoteChanges(replica(), {});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(QFileInfo(fixture.dataFile).lastModified(), written);
    EXPECT_EQ(store->now(), fixture.now());
}

TEST_F(DeskStoreCloud, FailedResultLeavesPlannerAndFileAsTheyWere)
{
    const Planner before = store->planner();
    const QByteArray bytes = readFile(fixture.dataFile);

    // The planner core refuses: its error is passed on as it is.
    ReplicaState otherDevice = replica();
    // Only the device differs from the linked identity, which is enough for the result to be
    // refused.
    otherDevice.deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        store->applyRemoteChanges(otherDevice, { batchID() });
        ADD_FAILURE() << "no error";
    } catch (const DesktopSyncError& error) {
        EXPECT_EQ(error.errorCase(), DesktopSyncError::identity);
    }
    // A refusal from the planner core reaches the caller without touching the error line, unlike
    // the failed write below.
    EXPECT_FALSE(store->error());

    // The write fails: reported as fileChanged, the reason in the error line.
    {
        // Half the current size is too small for the new planner, so saving breaks off partway.
        // The old bytes must survive, and the store must not publish a planner it could not save.
        const FileSizeLimit limit(bytes.size() / 2);
        try {
            store->applyRemoteChanges(replica(), { batchID() });
            ADD_FAILURE() << "no error";
        } catch (const PlannerError& error) {
            EXPECT_EQ(error, PlannerError::fileChanged);
        }
    }
    ASSERT_TRUE(store->error());
    EXPECT_TRUE(store->error()->startsWith(QStringLiteral("儲存未完成："))) << store->error()->toStdString();
    EXPECT_EQ(store->planner(), before);
    EXPECT_EQ(readFile(fixture.dataFile), bytes);
}

TEST_F(DeskStoreCloud, RejectedBatchStaysUntilDiscarded)
{
    const QString rejected = batchID();
    // Same identifier and body as the queued batch, now marked with the state and error that the
    // service answered.
    const PendingBatch held { rejected, store->planner().cloud->outbox.first().body,
        QStringLiteral("needs_resolution"), QStringLiteral("VERSION_CONFLICT") };
    // Although the batch was handed over, the replica's outbox still holds it, so it stays and
    // takes on the error.
    store->applyRemoteChanges(replica({ held }), { rejected });
    ASSERT_EQ(store->planner().cloud->outbox.size(), 1);
    EXPECT_EQ(store->planner().cloud->outbox.first().error, QStringLiteral("VERSION_CONFLICT"));

    // A later cycle that no longer hands it keeps it too.
    store->applyRemoteChanges(replica({ held }), {});
    ASSERT_EQ(store->planner().cloud->outbox.size(), 1);

    // Built without an outbox, it supplies the service's events that replace the remote copy once
    // the batch is discarded.
    const ReplicaState service = replica();
    EXPECT_TRUE(store->saveSyncResolution(rejected, service.events, macApp, SyncRecording::off));
    EXPECT_TRUE(store->planner().cloud->outbox.isEmpty());
    EXPECT_EQ(store->planner().cloud->remote, service.events);
    expectFileHoldsPublishedPlanner();
    EXPECT_EQ(store->cloudStatus(), QStringLiteral("本機模式"));

    // Discarding it again is refused and changes nothing.
    const Planner discarded = store->planner();
    // The outbox no longer holds this identifier, so the call returns false and the malformed
    // error's description follows the usual prefix in the error line.
    EXPECT_FALSE(store->saveSyncResolution(rejected, service.events, macApp, SyncRecording::off));
    EXPECT_EQ(store->error(),
        QStringLiteral("儲存未完成：") + DesktopSyncError(DesktopSyncError::malformed).description());
    EXPECT_EQ(store->planner(), discarded);
    expectFileHoldsPublishedPlanner();
}
