/*
 * Tests the desk store's central promise, that planner and data file change together or not at
 * all, along with the ticking, sound, settings and calendar built around it. Changes go through
 * mutate, which edits, writes, publishes and then announces. Time moves when a test advances the
 * fixture's clock, and tick() then makes the store act on it. Sounds and settings go to fakes that
 * the tests read back. A store locks its data file while it lives, so tests that reopen the file
 * let the earlier store go first.
 */
#include "DeskStoreFixture.h"
#include "app/account/DesktopConnection.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlannerFile.h"
#include "testing/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

using namespace prane;
using namespace prane::testing;
using prane::testing::DeskStoreFixture;
using prane::testing::FileSizeLimit;

namespace {

// Saves a new item and returns its id, found at the end of the list. If the save failed and the
// list is empty it returns a null id, so the test reports the failed expectation instead of
// reading past the end.
QUuid addItem(DeskStore& store, Date at, const QString& title = QStringLiteral("交報告"),
    const QString& note = QString())
{
    const qsizetype before = store.planner().items.size();
    EXPECT_TRUE(store.mutate(macApp, SyncRecording::on,
        [&](Planner& planner) { store.saveItem(planner, std::nullopt, title, note, at, store.clock()); }));
    EXPECT_EQ(store.planner().items.size(), before + 1);
    return store.planner().items.isEmpty() ? QUuid() : store.planner().items.last().id;
}

// The pointer leads into the store's planner, so it is fetched afresh after each change or tick
// rather than kept.
const PlanItem* itemOf(const DeskStore& store, const QUuid& id) { return store.planner().item(id); }

// The entries as made, less the new id each is given.
QList<Activity> withoutIDs(const History& history)
{
    // A copy, so blanking the ids leaves the store's history untouched.
    QList<Activity> entries(history.begin(), history.end());
    for (Activity& entry : entries)
        entry.id = QUuid();
    return entries;
}

}

TEST(DeskStore, SaveWritesBeforePublishingAndAnnouncesAfter)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    ASSERT_TRUE(store->readable());
    EXPECT_FALSE(QFileInfo::exists(fixture.dataFile))
        << "a missing data file is created by the first save only";

    int changes = 0;
    // The file is read from inside the callback, at the moment of the announcement. If the store
    // announced first and wrote later, the file would still be missing or old here.
    store->setOnChange([&] {
        ++changes;
        EXPECT_EQ(PlannerFile(fixture.dataFile).read(), store->planner()) << "published only after the write";
    });
    addItem(*store, fixture.now().addingSeconds(600));
    EXPECT_EQ(changes, 1);

    // Saving the same title, note and time changes nothing: no write, no announcement.
    const QUuid id = store->planner().items.first().id;
    // The time stamp, together with the change count, shows that the equal save neither touched
    // the file nor told anyone.
    const QDateTime written = QFileInfo(fixture.dataFile).lastModified();
    const Planner before = store->planner();
    EXPECT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        store->saveItem(planner, id, QStringLiteral("交報告"), QString(), fixture.now().addingSeconds(600),
            store->clock());
    }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->planner(), before);
    EXPECT_EQ(QFileInfo(fixture.dataFile).lastModified(), written);
}

TEST(DeskStore, FailedChangeLeavesPlannerAndFileAsTheyWere)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    const QUuid id = addItem(*store, fixture.now().addingSeconds(600));
    const Planner saved = store->planner();
    // The raw bytes are kept as well as the planner, since a rewrite with the same meaning would
    // still count as touching the file.
    const QByteArray bytes = prane::testing::readFile(fixture.dataFile);
    int changes = 0;
    store->setOnChange([&] { ++changes; });

    // A rule of the planner core refuses.
    EXPECT_FALSE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        // Three spaces count as an empty title. The edit throws its error inside mutate, which
        // turns it into the sentence checked below and returns false.
        store->saveItem(planner, id, QStringLiteral("   "), QString(), fixture.now(), store->clock());
    }));
    EXPECT_EQ(store->error(),
        QStringLiteral("儲存未完成：") + PlannerError(PlannerError::emptyTitle).description());

    // The write fails.
    store->setError(std::nullopt);
    {
        // The limit leaves 64 bytes beyond the present file, while the 900 characters of the note
        // take 2700 bytes in UTF-8, so the write must break off. The block ends the limit before
        // anything else is written.
        const FileSizeLimit limit(bytes.size() + 64);
        EXPECT_FALSE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
            store->saveItem(planner, std::nullopt, QStringLiteral("長備註"), QString(900, QChar(u'字')),
                fixture.now().addingSeconds(900), store->clock());
        }));
    }
    ASSERT_TRUE(store->error());
    EXPECT_TRUE(store->error()->startsWith(QStringLiteral("儲存未完成："))) << store->error()->toStdString();

    // Checked once after both failures: neither may leave a trace in memory, in the file or in the
    // count of announcements.
    EXPECT_EQ(store->planner(), saved);
    EXPECT_EQ(prane::testing::readFile(fixture.dataFile), bytes);
    EXPECT_EQ(changes, 0);
}

// A save whose file is in place but whose folder entry the disk did not confirm is the planner's
// state from then on, in the window as in the file, and the user is told.
TEST(DeskStore, AnUnconfirmedSaveIsTakenOnAndSaidSo)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    int changes = 0;
    store->setOnChange([&] { ++changes; });
    // The table of system calls is shared by the whole process. The copy is put back right after
    // the save, before any ASSERT can leave the test, or later tests would inherit the failing
    // flush.
    const FileIO::SystemCalls saved = FileIO::systemCalls();
    FileIO::systemCalls().flushFolder = [](const char*) {
        errno = EIO;
        return -1;
    };
    const bool changed = store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        store->saveItem(planner, std::nullopt, QStringLiteral("繳費"), QString(),
            fixture.now().addingSeconds(600), store->clock());
    });
    FileIO::systemCalls() = saved;

    // Success and an error text come together here: true because the change has been taken on, the
    // text because the disk did not confirm it.
    EXPECT_TRUE(changed);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(store->planner().items.size(), 1);
    EXPECT_EQ(PlannerFile(fixture.dataFile).read(), store->planner());
    EXPECT_EQ(store->error(),
        FileIO::UnconfirmedWrite(FileError::Operation::write, fixture.dataFile, EIO).description());
}

TEST(DeskStore, UnreadableDataFileIsNeverWritten)
{
    DeskStoreFixture fixture;
    prane::testing::writeFile(fixture.dataFile, "{ not json");
    const QDateTime written = QFileInfo(fixture.dataFile).lastModified();
    auto store = fixture.makeStore();

    EXPECT_FALSE(store->readable());
    ASSERT_TRUE(store->error());
    EXPECT_TRUE(store->error()->startsWith(QStringLiteral("無法讀取原有資料，App 已停止寫入以保留檔案。\n")));
    EXPECT_TRUE(store->planner().items.isEmpty());

    // The flag shows that mutate refuses before it runs the edit, not merely before it writes.
    bool edited = false;
    EXPECT_FALSE(store->mutate(macApp, SyncRecording::on, [&](Planner&) { edited = true; }));
    EXPECT_FALSE(edited);
    EXPECT_EQ(
        store->error(), QStringLiteral("原始資料讀取失敗，請先從選單開啟資料夾檢查；App 不會覆寫檔案。"));
    // The other ways that could lead to a write are tried in turn: stopping a ringing, starting,
    // and a tick after an hour has passed.
    EXPECT_FALSE(store->saveStoppedRinging({ QUuid::createUuid() }, macApp, SyncRecording::on));
    store->start();
    fixture.advance(3600);
    store->tick();

    EXPECT_EQ(store->conversationStatus(), QStringLiteral("對話連接尚未啟動"));
    EXPECT_EQ(prane::testing::readFile(fixture.dataFile), QByteArray("{ not json"));
    EXPECT_EQ(QFileInfo(fixture.dataFile).lastModified(), written);
}

TEST(DeskStore, SecondInstanceOnTheSameDataFileIsUnreadable)
{
    DeskStoreFixture fixture;
    auto first = fixture.makeStore();
    addItem(*first, fixture.now().addingSeconds(600));

    // The first store is still alive and holds the lock, so the second gets no planner to show and
    // must not write.
    auto second = fixture.makeStore();
    EXPECT_TRUE(first->readable());
    EXPECT_FALSE(second->readable());
    EXPECT_EQ(second->error(),
        QStringLiteral("無法讀取原有資料，App 已停止寫入以保留檔案。\n")
            + PlannerError(PlannerError::alreadyOpen).description());
    EXPECT_TRUE(second->planner().items.isEmpty());

    // The lock goes with the store that held it.
    first.reset();
    // Both are released before the third opens, so that its success depends on the lock having
    // gone with its holder.
    second.reset();
    auto third = fixture.makeStore();
    EXPECT_TRUE(third->readable());
    EXPECT_EQ(third->planner().items.size(), 1);
}

// The data folder renamed, or swapped for a link to another folder, while the planner runs: the path
// no longer leads to the folder whose lock is held, so no save goes through it unlocked. The change is
// refused with a sentence, and the moved file and the other folder are left as they were.
TEST(DeskStore, NoSaveGoesThroughADataFolderMovedWhileRunning)
{
    const struct {
        const char* name;
        bool linkToAnother;
    } cases[] = { { "renamed", false }, { "swapped for a link to another folder", true } };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        DeskStoreFixture fixture;
        auto store = fixture.makeStore();
        addItem(*store, fixture.now().addingSeconds(600));
        const Planner saved = store->planner();
        const QByteArray bytes = readFile(fixture.dataFile);

        const QString moved = fixture.folder + QStringLiteral("-moved");
        // The folder is moved under a running store, which still holds the lock of the moved
        // folder while its own path leads nowhere or, in the second row, elsewhere.
        ASSERT_TRUE(QDir().rename(fixture.folder, moved));
        const QString another = makeTemporaryFolder(QStringLiteral("another"));
        if (row.linkToAnother) {
            // Makes a link at the old folder's path that points to the other folder, so the path
            // works again but leads to a place whose lock the store does not hold.
            ASSERT_TRUE(QFile::link(another, fixture.folder));
        }

        EXPECT_FALSE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
            store->saveItem(planner, std::nullopt, QStringLiteral("買牛奶"), QString(),
                fixture.now().addingSeconds(900), store->clock());
        }));
        EXPECT_EQ(store->error(),
            QStringLiteral("儲存未完成：")
                + FileError(FileError::Operation::write, fixture.dataFile, FileError::folderMoved).description());
        EXPECT_EQ(store->planner(), saved);
        // The data file is looked for under its new path, since the old one no longer reaches it.
        EXPECT_EQ(readFile(moved + QStringLiteral("/planner.json")), bytes);
        EXPECT_EQ(QDir(another).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
        if (!row.linkToAnother) {
            EXPECT_FALSE(QFileInfo::exists(fixture.folder)) << "a save made the old folder again";
        }
        // The folder back where it was: saves go on.
        QFile::remove(fixture.folder);
        // With the link removed, or none there in the first row, the old name is free for the
        // folder to return to.
        ASSERT_TRUE(QDir().rename(moved, fixture.folder));
        // The same store saves again without being reopened: the refusal lasted only while the
        // path led astray.
        addItem(*store, fixture.now().addingSeconds(1200));
        EXPECT_EQ(PlannerFile(fixture.dataFile).read(), store->planner());
    }
}

// The tick looks only past the earliest pending time it keeps. Over random edits (items added before
// and after that time, completed, snoozed, moved) and random steps of the clock, every tick leaves
// the planner exactly as the plain way does: a copy advanced over every item.
TEST(DeskStore, TheTickAdvancesAsThePlainWayOverRandomEdits)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    store->start();
    // The seed is fixed so that a failing round can be run again with the same edits; the trace
    // names the round.
    std::mt19937 random(20261216);
    // Gives 0 to below - 1, so below must be at least 1.
    const auto pick = [&](int below) { return int(std::uniform_int_distribution<int>(0, below - 1)(random)); };
    // A random item in the given state, or nothing when there is none; the round then makes no
    // edit and just moves the clock.
    const auto anyItem = [&](TaskState state) -> std::optional<QUuid> {
        QList<QUuid> ids;
        for (const PlanItem& item : store->planner().items) {
            if (item.state == state)
                ids.append(item.id);
        }
        return ids.isEmpty() ? std::nullopt : std::optional(ids[pick(int(ids.size()))]);
    };
    int rang = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // Five outcomes for four edits: 4 falls to the default, so some rounds let time pass over
        // an unchanged planner.
        switch (pick(5)) {
        case 0: // an item a few seconds to minutes ahead, often before every other pending one
            store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
                store->saveItem(planner, std::nullopt, QStringLiteral("事項 %1").arg(round), QString(),
                    fixture.now().addingSeconds(1 + pick(240)), store->clock());
            });
            break;
        case 1:
            if (const auto id = anyItem(TaskState::ringing))
                store->mutate(macApp, SyncRecording::on, [&](Planner& planner) { store->completeEdit(planner, *id); });
            break;
        case 2:
            if (const auto id = anyItem(TaskState::ringing))
                store->mutate(macApp, SyncRecording::on, [&](Planner& planner) { store->snoozeEdit(planner, *id); });
            break;
        case 3: // a pending item moved sooner or later
            if (const auto id = anyItem(TaskState::pending)) {
                // Copied, because the edit changes the planner that the pointer leads into.
                const PlanItem item = *store->planner().item(*id);
                store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
                    store->saveItem(planner, *id, item.title, item.note,
                        fixture.now().addingSeconds(1 + pick(600)), store->clock());
                });
            }
            break;
        default:
            break;
        }
        // About one round in four jumps by up to 399 seconds, enough to pass several items at
        // once. The others move 0 to 2 seconds, so ticks with nothing due, or with no time passed,
        // are tried as well.
        fixture.advance(pick(4) == 0 ? pick(400) : pick(3));
        // The copy must be taken before the tick, so that both ways start from the same state and
        // the same time.
        Planner plain = store->planner();
        rang += int(plain.advance(fixture.now(), store->calendar()).size());
        store->tick();
        ASSERT_EQ(store->planner().items, plain.items);
        // Activities get a new id when they are made, so the two runs can agree on everything but
        // that.
        ASSERT_EQ(withoutIDs(store->planner().activities), withoutIDs(plain.activities));
    }
    EXPECT_GT(rang, 20) << "too few items fell due to try the tick";
}

TEST(DeskStore, DueItemRingsRaisesTheAlarmOnceAndChimes)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    int alarms = 0;
    store->setOnAlarm([&] { ++alarms; });
    const QUuid id = addItem(*store, fixture.now().addingSeconds(3));
    store->start();
    EXPECT_EQ(alarms, 0);
    EXPECT_TRUE(fixture.sounds->events.isEmpty());

    // The clock lands exactly on the due time: an item rings at that second, not after it.
    fixture.advance(3);
    store->tick();
    EXPECT_EQ(itemOf(*store, id)->state, TaskState::ringing);
    EXPECT_EQ(store->planner().activities.last().action, QStringLiteral("到點提醒"));
    EXPECT_EQ(alarms, 1);
    EXPECT_TRUE(store->sounding());
    EXPECT_EQ(store->soundingIDs(), QList<QUuid> { id });
    EXPECT_EQ(fixture.sounds->events, QStringList { QStringLiteral("play Glass") });
    EXPECT_TRUE(store->chime().lastPlaybackAccepted());

    // Later ticks raise nothing new; the repeat timer plays again every 3 seconds.
    fixture.advance(3);
    store->tick();
    // Called by hand in place of the repeat timer, so the test need not wait for real seconds.
    store->chime().play();
    EXPECT_EQ(alarms, 1);
    EXPECT_EQ(fixture.sounds->events.count(QStringLiteral("play Glass")), 2);

    // 60 wall seconds after the start the chime ends, while the item keeps ringing.
    fixture.advance(56.5);
    store->tick();
    EXPECT_TRUE(store->sounding());
    fixture.advance(0.5);
    store->tick();
    EXPECT_FALSE(store->sounding());
    EXPECT_TRUE(store->soundingIDs().isEmpty());
    EXPECT_EQ(fixture.sounds->events.last(), QStringLiteral("stop Glass"));
    // The end of the chime is not an answer to the item, which stays active until someone settles
    // it.
    EXPECT_EQ(itemOf(*store, id)->state, TaskState::ringing);
    EXPECT_EQ(store->activeItems().size(), 1);

    // A chime firing that was already queued plays nothing after the end.
    store->chime().play();
    EXPECT_EQ(fixture.sounds->events.count(QStringLiteral("play Glass")), 2);
}

TEST(DeskStore, ChimeStopsWithTheSoundSwitchOrWhenNoItemStillRings)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    // Both are due in the same second, so one tick starts a single chime that stands for two
    // items.
    const QUuid first = addItem(*store, fixture.now().addingSeconds(1), QStringLiteral("甲"));
    const QUuid second = addItem(*store, fixture.now().addingSeconds(1), QStringLiteral("乙"));
    fixture.advance(1);
    store->tick();
    ASSERT_EQ(store->soundingIDs(), (QList<QUuid> { first, second }));

    // Settling one keeps the chime; settling the other stops it.
    EXPECT_TRUE(store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { store->snoozeEdit(planner, first); }));
    EXPECT_TRUE(store->sounding());
    EXPECT_TRUE(store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { store->completeEdit(planner, second); }));
    EXPECT_FALSE(store->sounding());

    // Switching the sound off stops a chime; the item stays ringing and the setting is kept.
    fixture.advance(301);
    store->tick();
    ASSERT_TRUE(store->sounding());
    store->toggleSoundEnabled();
    EXPECT_FALSE(store->sounding());
    EXPECT_EQ(itemOf(*store, first)->state, TaskState::ringing);
    EXPECT_EQ(fixture.defaults->boolValue(QStringLiteral("soundEnabled")), false);

    // With the sound off a due item still rings and raises the alarm, silently.
    int alarms = 0;
    store->setOnAlarm([&] { ++alarms; });
    // The count is taken after the switch has stopped the chime, so a single further play, stop or
    // beep would show.
    const qsizetype events = fixture.sounds->events.size();
    const QUuid third = addItem(*store, fixture.now().addingSeconds(1), QStringLiteral("丙"));
    fixture.advance(1);
    store->tick();
    EXPECT_EQ(itemOf(*store, third)->state, TaskState::ringing);
    EXPECT_EQ(alarms, 1);
    EXPECT_FALSE(store->sounding());
    EXPECT_EQ(fixture.sounds->events.size(), events);

    // Stopping the ringing is a recorded save; it leaves the items active.
    EXPECT_TRUE(store->saveStoppedRinging({ first, third }, macApp, SyncRecording::on));
    EXPECT_EQ(store->activeItems().size(), 2);
}

TEST(DeskStore, ChimeFallsBackToTheBeep)
{
    const struct {
        bool hasGlass;
        bool acceptsPlay;
        QStringList events;
    } cases[] = {
        { false, true, { QStringLiteral("beep") } },
        { true, false, { QStringLiteral("play Glass"), QStringLiteral("beep") } },
    };
    for (const auto& testCase : cases) {
        DeskStoreFixture fixture;
        fixture.sounds->hasGlass = testCase.hasGlass;
        fixture.sounds->acceptsPlay = testCase.acceptsPlay;
        auto store = fixture.makeStore();
        store->startSound({});
        EXPECT_TRUE(store->sounding());
        // False in both rows although a beep was heard: it tells whether the chime's own sound was
        // accepted, not whether there was any sound.
        EXPECT_FALSE(store->chime().lastPlaybackAccepted());
        EXPECT_EQ(fixture.sounds->events, testCase.events);
    }
}

TEST(DeskStore, SettingsReadTrueUnlessStoredAsFalse)
{
    // A stored boolean false is what turns a setting off. The text "false" and the number 0 are
    // not booleans, so they read as true, like a missing value.
    const struct {
        QVariant stored;
        bool expected;
    } cases[] = {
        { QVariant(), true },
        { QVariant(false), false },
        { QVariant(true), true },
        { QVariant(QStringLiteral("false")), true },
        { QVariant(0), true },
    };
    for (const auto& testCase : cases) {
        DeskStoreFixture fixture;
        for (const QString& key : { QStringLiteral("pinned"), QStringLiteral("soundEnabled") }) {
            // The first row stores nothing at all, which is the case of a setting that has not
            // been touched.
            if (testCase.stored.isValid())
                fixture.defaults->setValue(key, testCase.stored);
        }
        auto store = fixture.makeStore();
        EXPECT_EQ(store->pinned(), testCase.expected) << testCase.stored.toString().toStdString();
        EXPECT_EQ(store->soundEnabled(), testCase.expected) << testCase.stored.toString().toStdString();
    }

    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    int changes = 0;
    store->setOnChange([&] { ++changes; });
    store->togglePinned();
    EXPECT_FALSE(store->pinned());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(fixture.defaults->boolValue(QStringLiteral("pinned")), false);
}

TEST(DeskStore, StartRaisesTheAlarmForItemsAlreadyRinging)
{
    DeskStoreFixture fixture;
    {
        auto store = fixture.makeStore();
        addItem(*store, fixture.now().addingSeconds(60));
        fixture.advance(60);
        store->tick();
        ASSERT_EQ(store->planner().ringingItems().size(), 1);
    }
    auto store = fixture.makeStore();
    int alarms = 0;
    store->setOnAlarm([&] { ++alarms; });
    // The alarm comes from start(), not from loading; the callback is set in between so that it
    // can be counted.
    store->start();
    EXPECT_EQ(alarms, 1);
    EXPECT_FALSE(store->sounding()) << "items already ringing at start raise the alarm without a chime";
}

TEST(DeskStore, Queries)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    // Added out of time order on purpose: 11:00, 09:10, 10:00 and 09:00 the next day. A query that
    // sorted by time would give a different list from one that keeps planner order.
    const QUuid later = addItem(*store, fixture.now().addingSeconds(7200), QStringLiteral("晚"));
    const QUuid done = addItem(*store, fixture.now().addingSeconds(600), QStringLiteral("完成"));
    const QUuid sooner = addItem(*store, fixture.now().addingSeconds(3600), QStringLiteral("早"));
    const QUuid tomorrow = addItem(*store, fixture.now().addingSeconds(86400), QStringLiteral("明天"));
    ASSERT_TRUE(store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { store->completeEdit(planner, done); }));
    store->tick();

    QList<QUuid> active;
    for (const PlanItem& item : store->activeItems())
        active << item.id;
    EXPECT_EQ(active, (QList<QUuid> { later, sooner, tomorrow })) << "planner order, not time order";
    QList<QUuid> today;
    for (const PlanItem& item : store->currentDayItems())
        today << item.id;
    // The three are the items of 09:10, 10:00 and 11:00: a completed item still belongs to its
    // day, though it is no longer active.
    EXPECT_EQ(today.size(), 3);
    EXPECT_FALSE(today.contains(tomorrow));
    ASSERT_TRUE(store->nextItem());
    // Neither the first in the list, due at 11:00, nor the earliest of the day, completed at
    // 09:10, but the earliest still waiting, at 10:00.
    EXPECT_EQ(store->nextItem()->id, sooner);
}

// The system calendar follows the zone file as timedatectl replaces it, and says so: an evening
// item of today in Taipei is tomorrow's in Los Angeles, and today's again once the zone is back.
TEST(DeskStore, CalendarSumsFollowTheSystemZoneAsItChanges)
{
    DeskStoreFixture fixture;
    const QString zoneFile = makeTemporaryFolder(QStringLiteral("zone")) + QStringLiteral("/localtime");
    linkZoneFile(zoneFile, QStringLiteral("Asia/Taipei"));
    DeskStoreEnvironment environment = fixture.environment();
    // Without a fixed calendar the store takes its zone from the file named here, which the test
    // can replace without touching the system's own.
    environment.calendar = nullptr;
    environment.zone = { zoneFile, QByteArray() };
    DeskStore store(fixture.dataFile, false, {}, environment);
    // Counts the signals, so the waits below ask for exactly one announcement per change of zone.
    QSignalSpy changed(&store, &DeskStore::calendarChanged);
    // 2030-01-01 20:00 in Taipei, 04:00 of that day in Los Angeles, where it is still 2029-12-31.
    const QUuid evening = addItem(store, fixture.now().addingSeconds(11 * 3600));
    const auto today = [&] {
        QList<QUuid> ids;
        for (const PlanItem& item : store.currentDayItems())
            ids << item.id;
        return ids;
    };
    EXPECT_EQ(store.calendar().timeZone().id(), QByteArray("Asia/Taipei"));
    EXPECT_EQ(today(), QList<QUuid> { evening });

    linkZoneFile(zoneFile, QStringLiteral("America/Los_Angeles"));
    ASSERT_TRUE(waitUntil([&] { return changed.size() == 1; }));
    EXPECT_EQ(store.calendar().timeZone().id(), QByteArray("America/Los_Angeles"));
    EXPECT_TRUE(today().isEmpty());
    // 1893398400 is 08:00 UTC on 31 December 2029, midnight in Los Angeles. The fixture's 09:00 in
    // Taipei is 17:00 of that day there.
    EXPECT_EQ(store.calendar().startOfDay(fixture.now()), Date::fromUnixSeconds(1893398400));

    linkZoneFile(zoneFile, QStringLiteral("Asia/Taipei"));
    ASSERT_TRUE(waitUntil([&] { return changed.size() == 2; }));
    EXPECT_EQ(today(), QList<QUuid> { evening });
    // Midnight in Taipei on 1 January 2030, 16:00 UTC the day before: 28800 seconds after the Los
    // Angeles start of day above.
    EXPECT_EQ(store.calendar().startOfDay(fixture.now()), Date::fromUnixSeconds(1893427200));
}

TEST(DeskStore, AccountConnectionIsCreatedOnceAndConfiguredOnlyOutsideIsolatedMode)
{
    for (const bool notificationsAllowed : { false, true }) {
        DeskStoreFixture fixture;
        auto store = fixture.makeStore(notificationsAllowed);
        store->start();
        // The configuration may come through the event loop. A second pass gives a turn to work
        // that was posted during the first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        DesktopConnection* connection = store->account();
        // Asking again must give the same object, or callers would hold different connections for
        // one account.
        EXPECT_EQ(store->account(), connection);
        // This build's manifest has no cloud features: a configuration leaves only its sentence.
        EXPECT_EQ(connection->message()
                == QStringLiteral("此建置僅提供本機功能；Apple 登入需要同步版。"),
            notificationsAllowed);
    }
}
