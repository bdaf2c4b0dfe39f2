/*
 * Checks that planner files survive loading, saving, migration and locking without losing or
 * altering what they hold. Small builders splice JSON by hand, or a Planner is built through its
 * own operations and encoded; the bytes go into a temporary folder, through load or decode, and
 * often back out through save. Results are held against two references: PlannerFile::encode for
 * what a save must write, and readInFull for what the quicker history reading must give. A
 * PlannerFile object carries history text from one call to the next, so several tests reuse one
 * object on purpose where others take a new one.
 */
#include "planner-core/PlannerFile.h"
#include "PlannerTestSupport.h"
#include "planner-core/HistoryReader.h"
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerError.h"
#include "wire/Error.h"
#include "wire/UuidText.h"

#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace prane;
using namespace prane::test;

namespace {

// Identifiers are written in upper case because the writer writes them that way; a lower-case one
// is accepted but is outside the writer's form, as a later test shows.
const char* const item1 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
const char* const item2 = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The fixed times differ (scheduled 1000, original 900, created 100), so a test can tell which one
// a value came from. `extra` goes in before the closing brace and must bring its own leading
// comma, as in `,"statusChangedAt":5`.
QByteArray item(const char* id, const char* state, const char* extra = "")
{
    return QByteArray(R"({"id":")") + id
        + R"(","title":"繳費","note":"","scheduledAt":1000,"originalAt":900,"state":")" + state
        + R"(","createdAt":100)" + extra + "}";
}

// Gives an entry without source or before and after copies, the shape older files hold. The
// members are not in the writer's sorted order, so such an entry is never byte for byte what a
// save would write.
QByteArray entry(const char* id, const char* itemID, const char* action, int at)
{
    return QByteArray(R"({"id":")") + id + R"(","itemID":")" + itemID + R"(","title":"繳費","action":")"
        + action + R"(","at":)" + QByteArray::number(at) + "}";
}

// `version` is pasted in as raw JSON, so a caller can pass 3, -1 or a quoted "3". `extra` follows
// the history and must start with a comma. No receipts are added here: a version 3 file built
// without them is refused.
QByteArray file(const QByteArray& version, const QList<QByteArray>& items,
    const QList<QByteArray>& entries = {}, const QByteArray& extra = "")
{
    return "{\"version\":" + version + ",\"items\":[" + items.join(',') + "],\"activities\":["
        + entries.join(',') + "]" + extra + "}";
}

// Only the named error type is caught. An exception of another type leaves this function and fails
// the test, so a right case from a wrong class cannot pass.
template <typename Error> typename Error::Case errorOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Error& error) {
        return error.errorCase();
    }
    // The value returned below may equal a real case, so the failure has to be recorded here; the
    // caller's comparison alone could still succeed.
    ADD_FAILURE() << "no error";
    return {};
}

QStringList backups(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.backup.json") }, QDir::Files);
}

}

TEST(PlannerFile, MissingFileGivesANewPlannerAndCreatesNothing)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const PlannerFile file(folder + "/nested/planner.json");
    // Both load and read take a missing file for an empty planner, and neither may make the
    // folder. Only the save below creates it, one missing level deep.
    EXPECT_EQ(file.load(), Planner());
    EXPECT_EQ(file.read(), Planner());
    EXPECT_FALSE(QDir(folder + "/nested").exists());
    Planner planner;
    planner.add("一", "", Date(1000), Date(1000), taipei());
    file.save(planner);
    EXPECT_EQ(file.load(), planner);
}

TEST(PlannerFile, DecodingChecksInOrder)
{
    const QByteArray receipts = R"(,"conversationReceipts":[])";
    // Left open after the last comma: each case adds its validateMarker and the closing brace, so
    // the marker is the one thing that differs between the accepted and the malformed version 4
    // file.
    const QByteArray cloud
        = R"(,"cloud":{"userID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
          R"("deviceID":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
          R"("generation":"0F8FAD5B-D9CB-469F-A165-70867728950E","remote":{},"outbox":[],)";
    // Each outcome stands for one error class or case in the switch below. A file may have several
    // faults, so the outcome also tells which check comes first: `{"version":0}` has no items, yet
    // must be refused for its version.
    enum Outcome { fine, json, unsupported, duplicate, malformed };
    // Cloud is looked at only from version 4 on: in version 3 even `"cloud":7` passes, while
    // version 4 refuses it when absent or null. Identifiers must be unique within items, within
    // entries and within receipts, but an entry may share its identifier with an item.
    const struct {
        const char* name;
        QByteArray bytes;
        Outcome outcome;
    } cases[] = {
        { "zero bytes", "", json },
        { "version 0 without items", R"({"version":0})", unsupported },
        { "version 5", file("5", {}), unsupported },
        { "version -1", file("-1", {}), unsupported },
        { "version as text", file("\"3\"", {}, {}, receipts), json },
        { "version 3 without receipts", file("3", {}), json },
        { "version 2 without receipts", file("2", {}), fine },
        { "version 3 with cloud", file("3", {}, {}, receipts + R"(,"cloud":7)"), fine },
        { "version 4 without cloud", file("4", {}, {}, receipts), json },
        { "version 4 with null cloud", file("4", {}, {}, receipts + R"(,"cloud":null)"), json },
        { "version 4", file("4", {}, {}, receipts + cloud + R"("validateMarker":1})"), fine },
        { "version 4 marker 2", file("4", {}, {}, receipts + cloud + R"("validateMarker":2})"), malformed },
        { "duplicate items", file("3", { item(item1, "pending"), item(item1, "completed") }, {}, receipts),
            duplicate },
        { "entry shares an item's id",
            file("3", { item(item1, "pending") }, { entry(item1, item1, "新增事項", 1) }, receipts), fine },
        { "duplicate entries",
            file("3", {}, { entry(item1, item2, "新增事項", 1), entry(item1, item2, "新增事項", 2) },
                receipts),
            duplicate },
        { "duplicate receipts",
            file("3", {}, {},
                QByteArray(R"(,"conversationReceipts":[)") + R"({"requestID":")" + item1
                    + R"(","digest":"d","itemIDs":[]},{"requestID":")" + item1
                    + R"(","digest":"e","itemIDs":[]}])"),
            duplicate },
        { "unknown state", file("3", { item(item1, "archived") }, {}, receipts), json },
        { "unknown top-level member", file("3", {}, {}, receipts + R"(,"theme":"dark")"), fine },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        switch (entry.outcome) {
        case fine:
            // The decoded planner is not looked at here; these rows only settle whether the file
            // is accepted.
            EXPECT_NO_THROW(PlannerFile::decode(entry.bytes));
            break;
        case json:
            EXPECT_THROW(PlannerFile::decode(entry.bytes), JSONDecodingError);
            break;
        case unsupported:
            EXPECT_EQ(errorOf<PlannerError>([&] { PlannerFile::decode(entry.bytes); }),
                PlannerError::unsupportedVersion);
            break;
        case duplicate:
            EXPECT_EQ(
                errorOf<PlannerError>([&] { PlannerFile::decode(entry.bytes); }), PlannerError::invalidData);
            break;
        case malformed:
            EXPECT_EQ(errorOf<DesktopSyncError>([&] { PlannerFile::decode(entry.bytes); }),
                DesktopSyncError::malformed);
            break;
        }
    }
    // What a version 3 file carries beyond its layout is dropped, and not written back.
    const Planner planner = PlannerFile::decode(file("3", {}, {}, receipts + R"(,"cloud":{"userID":1})"));
    // The cloud member given here would not decode as a cloud state, so this also shows that it is
    // skipped rather than read and then thrown away.
    EXPECT_FALSE(planner.cloud);
    EXPECT_FALSE(PlannerFile::encode(planner).contains("cloud"));
}

TEST(PlannerFile, WritesSortedPrettyJSONThatReadsBackEqual)
{
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 9, 0);
    Planner planner;
    // The texts cover what the writer must escape or pass through: a slash, a line break and
    // characters outside ASCII. The fraction 0.123456 has to come back as exactly the same double
    // for the equality below to hold.
    const QUuid id
        = planner.add("寄出 A/B 報告", "「草稿」\n第二版", now.addingSeconds(0.123456), now, calendar);
    // The item is due 0.123456 seconds after `now`, so at one second its time has passed before it
    // is snoozed.
    planner.advance(now.addingSeconds(1), calendar);
    planner.snooze(id, 5, now.addingSeconds(2), calendar);
    // A leading U+FEFF is part of the text, not a byte order mark.
    planner.add(
        QString(QChar(0xFEFF)) + "會議", QString(QChar(0xFEFF)), now.addingSeconds(60), now, calendar);
    planner.conversationReceipts.append({ QUuid::createUuid(), QString(64, 'a'), { id } });
    planner.version = 4;
    const QString generation = "6a2f41a3-c54c-4f3d-9a2b-1c2d3e4f5a6b";
    // The remote text holds its version as the string "3" and a title with a slash, and the batch
    // ends in nullopt. Embedded account JSON thus has to keep its value types through a round
    // trip, and an absent optional has to stay absent.
    planner.cloud = DesktopCloudState { generation, generation, generation,
        { { "e1", AccountJSON::parse(R"({"version": "3", "title": "x/y"})") } },
        { DesktopBatch { generation,
            AccountJSON::parse(
                R"({"data_generation": "6a2f41a3-c54c-4f3d-9a2b-1c2d3e4f5a6b", "operations": [{"event_id": "e1"}]})"),
            std::nullopt } },
        1 };

    const QByteArray bytes = PlannerFile::encode(planner);
    EXPECT_TRUE(bytes.startsWith("{\n  \"activities\" : [\n"));
    // A line break and exactly two spaces match only top-level members, since nested ones are
    // indented further. indexOf gives -1 for a missing key; a later -1 breaks the order, and the
    // check on the first key covers the one place where -1 would still be sorted.
    const QList<qsizetype> keys = { bytes.indexOf("\n  \"activities\""), bytes.indexOf("\n  \"cloud\""),
        bytes.indexOf("\n  \"conversationReceipts\""), bytes.indexOf("\n  \"items\""),
        bytes.indexOf("\n  \"version\" : 4") };
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) && keys.first() >= 0);
    EXPECT_TRUE(bytes.contains(R"("title" : "寄出 A\/B 報告")"));
    // An optional without a value is left out altogether, not written as null.
    EXPECT_FALSE(bytes.contains("\"error\""));
    EXPECT_EQ(PlannerFile::decode(bytes), planner);

    // Equality is order-sensitive.
    Planner reordered = planner;
    // The first item is copied to the end and the original then gets a new identifier, so no two
    // items share one. `swapped` holds the same items with the first two exchanged, which leaves
    // their order as the only difference.
    reordered.items.append(reordered.items.first());
    reordered.items.first().id = QUuid::createUuid();
    Planner swapped = reordered;
    std::swap(swapped.items[0], swapped.items[1]);
    EXPECT_NE(swapped, reordered);
}

// Saves copy the history entries written before from their kept text: the file must stay exactly
// what a full encode gives.
TEST(PlannerFile, SavesFromKeptHistoryTextExactlyAsAFullEncode)
{
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 9, 0);
    const QString path = prane::testing::makeTemporaryFolder() + "/planner.json";
    // Saves through the object it is given, whose kept text carries over from earlier calls, and
    // compares the file with the static encode, which has no such text to draw on. Any stale or
    // misplaced kept entry shows up as a byte difference.
    const auto savesAsEncoded = [&](const PlannerFile& file, const Planner& planner) {
        file.save(planner);
        return prane::testing::readFile(path) == PlannerFile::encode(planner);
    };

    // One object serves every save in the first half; a new one for each save would have no
    // earlier text to reuse and would test nothing here.
    PlannerFile data(path);
    Planner planner;
    const QUuid first
        = planner.add("寄出 A/B 報告", "「草稿」\n第二版", now.addingSeconds(600.5), now, calendar);
    const QUuid second = planner.add("買牛奶", "", now.addingSeconds(1200), now, calendar);
    EXPECT_TRUE(savesAsEncoded(data, planner));
    // The changes build on one another and their order matters. The update has to come before
    // `activities[2].after` is touched, and the swap of entries 0 and 2 still needs three entries
    // after the removal.
    const std::function<void(Planner&)> changes[] = {
        [&](Planner& p) {
            p.update(first, "寄出報告", "", now.addingSeconds(900), now.addingSeconds(1), calendar);
        },
        [&](Planner& p) { p.finish(second, now.addingSeconds(2.25), false); },
        // Changed, dropped and moved in memory: the kept text of those entries no longer applies.
        [](Planner& p) { p.activities[1].title = "改過的標題"; },
        [](Planner& p) { p.activities[2].after->note = "另一段備註"; },
        [](Planner& p) { p.activities.removeAt(0); },
        [&](Planner& p) {
            // Entries change places and a new one is added in the same step, so kept text has to
            // follow its entry and not its position in the list.
            std::swap(p.activities[0], p.activities[2]);
            p.finish(first, now.addingSeconds(3), true);
        },
    };
    for (const auto& change : changes) {
        change(planner);
        EXPECT_TRUE(savesAsEncoded(data, planner));
    }

    // A file another writer laid out (member order, spacing, "3.0"), loaded by a file object that
    // holds text of the same entries and by a new one.
    const QByteArray foreign = file("3", { item(item1, "pending") },
        { entry("20000000-0000-0000-0000-000000000001", item1, "新增事項", 200),
            entry("20000000-0000-0000-0000-000000000002", item1, "修改事項", 300).replace("300", "3.0e2") },
        R"(,  "conversationReceipts" : [ ])");
    PlannerFile fresh(path);
    for (PlannerFile* reader : { &data, &fresh }) {
        // Written anew for each reader, because the saves in the previous round have replaced it
        // with the writer's own layout.
        prane::testing::writeFile(path, foreign);
        Planner loaded = reader->load();
        EXPECT_TRUE(savesAsEncoded(*reader, loaded));
        // A second save after a change covers both sorts of entry at once: those now kept from the
        // first save and the one just added.
        loaded.finish(*UuidText::parse(QString::fromLatin1(item1)), Date(2000), false);
        EXPECT_TRUE(savesAsEncoded(*reader, loaded));
    }

    // After a migration, which writes the file once itself.
    prane::testing::writeFile(path, QByteArray(foreign).replace("\"version\":3", "\"version\" : 2"));
    PlannerFile migrating(path);
    Planner migrated = migrating.load();
    EXPECT_EQ(migrated.version, 3);
    // load has already put the migrated planner on disk, without a call to save.
    EXPECT_EQ(prane::testing::readFile(path), PlannerFile::encode(migrated));
    migrated.finish(*UuidText::parse(QString::fromLatin1(item1)), Date(2000), true);
    EXPECT_TRUE(savesAsEncoded(migrating, migrated));
}

TEST(PlannerFile, MigratesVersion2WithAByteExactBackup)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const QString path = folder + "/planner.json";
    // The irregular spacing after the first comma would not survive decoding and encoding, so only
    // a plain copy of the bytes can match the backup check below.
    const QByteArray original = file("2", { item(item1, "pending") }, {},
        R"(,  "conversationReceipts":[{"requestID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","digest":"x","itemIDs":[]}])");
    prane::testing::writeFile(path, original);

    const Planner planner = PlannerFile(path).load();
    EXPECT_EQ(planner.version, 3);
    // A receipts member in a version 2 file does not count: the list starts out empty after
    // migration, although this file brings one.
    EXPECT_TRUE(planner.conversationReceipts.isEmpty());
    const QStringList written = backups(folder);
    // An assertion and not an expectation, since `first()` on an empty list is not allowed.
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^planner\\.json\\.v2-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.backup\\.json$")
            .match(written.first())
            .hasMatch());
    // The backup name carries the old version and a fresh upper-case UUID, and the backup holds
    // the file as it was, not a new encoding of what was read.
    EXPECT_EQ(prane::testing::readFile(folder + "/" + written.first()), original);
    const QByteArray migrated = prane::testing::readFile(path);
    EXPECT_EQ(migrated, PlannerFile::encode(planner));
    EXPECT_TRUE(migrated.contains("\"conversationReceipts\" : []"));

    // The file is at version 3 by now, so a further load must neither make a second backup nor
    // touch the bytes.
    EXPECT_EQ(PlannerFile(path).load(), planner);
    EXPECT_EQ(backups(folder).size(), 1);
    EXPECT_EQ(prane::testing::readFile(path), migrated);
}

TEST(PlannerFile, MigratesVersion1ItemsFromTheirHistory)
{
    const char* const ringing = "10000000-0000-0000-0000-000000000001";
    const char* const completed = "10000000-0000-0000-0000-000000000002";
    const char* const skipped = "10000000-0000-0000-0000-000000000003";
    const char* const missed = "10000000-0000-0000-0000-000000000004";
    const char* const pending = "10000000-0000-0000-0000-000000000005";
    const char* const untouched = "10000000-0000-0000-0000-000000000006";
    const char* const completedOld = "10000000-0000-0000-0000-000000000007";
    // The items carry deliberately misleading values, such as `updatedAt` 9 on an item without
    // history. The two entries of the skipped item are not next to each other in the list, so
    // migration has to go through the whole history to find its latest one.
    const QByteArray bytes = file("1",
        { item(ringing, "ringing", R"(,"statusChangedAt":5)"),
            item(completed, "completed", R"(,"scheduleRevision":4)"), item(skipped, "skipped"),
            item(missed, "missed"), item(pending, "pending", R"(,"statusChangedAt":7)"),
            item(untouched, "completed", R"(,"updatedAt":9,"statusChangedAt":9)"),
            item(completedOld, "completed") },
        {
            entry("20000000-0000-0000-0000-000000000001", ringing, "新增事項", 200),
            entry("20000000-0000-0000-0000-000000000002", completed, "完成事項", 300),
            entry("20000000-0000-0000-0000-000000000003", completed, "修改事項", 310),
            entry("20000000-0000-0000-0000-000000000004", skipped, "略過事項", 400),
            entry("20000000-0000-0000-0000-000000000005", missed, "跨日封存・未完成", 500),
            entry("20000000-0000-0000-0000-000000000006", pending, "新增事項", 600),
            entry("20000000-0000-0000-0000-000000000007", completedOld, "標記完成", 700),
            entry("20000000-0000-0000-0000-000000000008", skipped, "略過事項", 410),
        });
    // Decoding and migrating happen in memory only, with no file or backup involved.
    const Planner planner = PlannerFile::decode(bytes).migrated();
    // updatedAt becomes the time of the item's latest entry, and statusChangedAt that of the
    // latest entry whose action fits the item's state. For the completed item, entries at 300
    // (completion) and 310 (edit) give 310 and 300; for the skipped one, 400 and 410 give 410 for
    // both. A missing scheduleRevision becomes 0, a present one such as 4 stays.
    const struct {
        const char* id;
        std::int64_t revision;
        double updatedAt;
        std::optional<double> statusChangedAt;
    } expected[] = {
        { ringing, 0, 200, std::nullopt }, // no "到點提醒": the read value is dropped
        { completed, 4, 310, 300 }, { skipped, 0, 410, 410 }, { missed, 0, 500, 500 },
        { pending, 0, 600, 7 }, // pending keeps what it had
        { untouched, 0, 100, std::nullopt }, // no history: updatedAt is createdAt
        { completedOld, 0, 700, std::nullopt }, // "標記完成" is not the old completion text
    };
    ASSERT_EQ(planner.items.size(), 7);
    EXPECT_EQ(planner.version, 3);
    for (int index = 0; index < 7; ++index) {
        const PlanItem& migrated = planner.items[index];
        SCOPED_TRACE(expected[index].id);
        EXPECT_EQ(migrated.id, *UuidText::parse(QString::fromLatin1(expected[index].id)));
        EXPECT_EQ(migrated.scheduleRevision, expected[index].revision);
        EXPECT_EQ(migrated.updatedAt, Date(expected[index].updatedAt));
        // Presence is compared first, so a value that is there when none is expected, or the
        // reverse, fails even though the comparison below is then skipped.
        EXPECT_EQ(migrated.statusChangedAt.has_value(), expected[index].statusChangedAt.has_value());
        if (migrated.statusChangedAt && expected[index].statusChangedAt) {
            EXPECT_EQ(*migrated.statusChangedAt, Date(*expected[index].statusChangedAt));
        }
    }
    // Migration takes times from the history but leaves the history itself as it was read.
    EXPECT_EQ(planner.activities, PlannerFile::decode(bytes).activities);
}

TEST(PlannerFile, MigrationStopsWhenTheFileChangedMeanwhile)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const QString path = folder + "/planner.json";
    const QByteArray original = file("2", {});
    const QByteArray theirs = file("2", { item(item1, "pending") });
    prane::testing::writeFile(path, original);
    PlannerFile plannerFile(path);
    // The hook lets the test act as another writer in the middle of a load, after the file was
    // read and before the migrated text replaces it. Without it the moment could be hit only by
    // chance.
    plannerFile.beforeMigrationCheck = [&] { prane::testing::writeFile(path, theirs); };
    EXPECT_EQ(errorOf<PlannerError>([&] { plannerFile.load(); }), PlannerError::fileChanged);
    EXPECT_EQ(prane::testing::readFile(path), theirs);
    ASSERT_EQ(backups(folder).size(), 1);
    // The backup holds the bytes this load had read, not the other writer's, and it stays although
    // the migration was given up.
    EXPECT_EQ(prane::testing::readFile(folder + "/" + backups(folder).first()), original);
}

TEST(PlannerFile, FailedLoadsAndSavesKeepTheFile)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const QString path = folder + "/planner.json";
    // An empty file is not the same as a missing one. Taking it for a new planner would let the
    // next save write over a file that was perhaps cut short, so load refuses it and leaves it at
    // zero bytes.
    prane::testing::writeFile(path, QByteArray());
    EXPECT_THROW(PlannerFile(path).load(), JSONDecodingError);
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_TRUE(backups(folder).isEmpty());

    Planner changed;
    changed.add("一", "", Date(1000), Date(1000), taipei());
    // A parent that is a file: the folder cannot be made.
    prane::testing::writeFile(folder + "/blocked", "x");
    EXPECT_THROW(PlannerFile(folder + "/blocked/planner.json").save(changed), FileError);
    // The final rename fails: the temporary file goes away and what was there stays.
    const QString occupied = folder + "/occupied.json";
    // Putting a file inside makes `occupied.json` a folder, and a regular file cannot be renamed
    // over a folder. The save thus gets as far as its last step before it fails.
    prane::testing::writeFile(occupied + "/inside", "x");
    EXPECT_THROW(PlannerFile(occupied).save(changed), FileError);
    // Hidden names are listed as well, so a leftover temporary file would be seen even if its name
    // began with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "blocked", "occupied.json", "planner.json" }));
}

TEST(PlannerFileLock, ExcludesASecondHolderInThisAndOtherProcesses)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const QString path = folder + "/data/planner.json";
    // Tries the lock in a real second process and reports whether it was granted. The child ends
    // with _exit, which skips exit handlers and the flushing of buffers copied from the parent, so
    // no test output appears twice; the system gives the lock back when the child ends.
    auto otherProcessGetsLock = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                PlannerFileLock lock(path);
                ::_exit(0);
            } catch (const PlannerError&) {
                ::_exit(1);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal has no exit code and counts as not having had the lock.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        const PlannerFileLock lock(path);
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(path + ".lock").constData(), &info), 0);
        // The lock file may be read and written by its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Without close-on-exec a program started from here would inherit the descriptor and could
        // keep the lock held after this process had let it go.
        EXPECT_TRUE(::fcntl(lock.descriptor(), F_GETFD) & FD_CLOEXEC);
        // A second holder in the same process is refused as well. POSIX record locks alone would
        // not give this, since they belong to the process and do not conflict within it.
        EXPECT_EQ(errorOf<PlannerError>([&] { PlannerFileLock second(path); }), PlannerError::alreadyOpen);
        EXPECT_FALSE(otherProcessGetsLock());
    }
    // The lock file stays after release. If it were deleted, one process could hold a lock on the
    // removed file while another locked a new file of the same name.
    EXPECT_TRUE(QFile::exists(path + ".lock"));
    EXPECT_TRUE(otherProcessGetsLock());
    const PlannerFileLock again(path);
    // Locking makes the folder and the lock file but never the data file, so a load that follows
    // still sees a missing planner.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(PlannerFileLock, ALinkAtTheLockIsRefusedNotFollowed)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const QString path = folder + "/planner.json";
    const QString target = folder + "/elsewhere";
    // The link points to nothing yet. Opening it in the usual way with creation allowed would make
    // `elsewhere`, which is why the last check looks for that file.
    ASSERT_TRUE(QFile::link(target, path + ".lock"));
    EXPECT_THROW(PlannerFileLock lock(path), FileError);
    EXPECT_FALSE(QFile::exists(target));
}

namespace {

// The planner a load gives today: the whole file parsed and every entry decoded.
Planner readInFull(const QByteArray& bytes)
{
    // No history text is kept on this path, which makes it the yardstick for load and decode in
    // the tests below.
    const JSONDocument document(bytes);
    return PlannerCoding::readPlanner(document.root());
}

// The type and sentence of what `read` throws; empty when it does not throw.
QString failureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const Error& failure) {
        // The type name is part of the text, so two error classes with the same sentence still
        // count as different. Such names vary between compilers but are stable within one run,
        // which is all a comparison needs.
        return QString::fromLatin1(typeid(failure).name()) + QStringLiteral(": ") + failure.description();
    }
    return {};
}

// Entries of every shape the writer gives: escapes, texts beyond the BMP, numbers plain, long and
// tiny, optional members present and absent, entries of older versions without copies.
Planner historyOfEveryShape(const Calendar& calendar, Date now)
{
    Planner planner;
    const QUuid first = planner.add("寄出 A/B \"報告\"", "「草稿」\n第二版\t\x01完 😀", now.addingSeconds(600.5), now,
        calendar);
    const QUuid second = planner.add("買牛奶", "", now.addingSeconds(1200), now, calendar);
    // At 601 seconds the first item, due at 600.5, has come due, while the second, due at 1200,
    // has not.
    planner.advance(now.addingSeconds(601), calendar);
    planner.snooze(first, 5, now.addingSeconds(601.125), calendar);
    planner.update(second, "買牛奶和蛋", "\\ 與 /", now.addingSeconds(7200), now.addingSeconds(2), calendar);
    // The later steps carry earlier times than those before them, so the history is in the order
    // of the calls and not in the order of time.
    planner.finish(second, Date(now.secondsSinceReferenceDate() + 0.1234567891), false);
    planner.activities.append(Activity { .id = QUuid::createUuid(), .itemID = first, .title = "舊版紀錄",
        .action = "完成事項", .at = Date(0.0001), .source = std::nullopt, .before = std::nullopt,
        .after = std::nullopt });
    // The number lies above 2^53, where doubles are two apart, so what is stored is
    // -12345678901234568. The writer has to find a text for it that reads back as that same
    // double.
    planner.activities.append(Activity { .id = QUuid::createUuid(), .itemID = second, .title = "",
        .action = "到點提醒", .at = Date(-12345678901234567.0), .source = ActivitySource::system,
        .before = std::nullopt, .after = std::nullopt });
    return planner;
}

}

// Another user's folder is refused whole. In a folder of the user's that others may write to, the
// data file and its lock are used only as the user's own regular files, never through a link; a
// private folder keeps following links as before.
TEST(PlannerFileLock, AnotherUsersFolderOrFileIsRefusedWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another user needs root";
    // An identifier other than root's is all that is needed here; the files are only owned by it,
    // nothing runs as it.
    constexpr uid_t other = 65534;
    const auto own = [](const QString& path, uid_t user) {
        // lchown changes a link itself and not what it points to.
        return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
    };
    const QByteArray sample = PlannerFile::encode(Planner());
    // `plant` puts the folder into the state to be tested and returns false when it could not, so
    // a failed preparation is not mistaken for a refusal. `refusal` is a part of the expected
    // message, which tells a wrong folder owner from an unusable file.
    const struct {
        const char* what;
        mode_t folderMode;
        std::function<bool(const QString& folder)> plant;
        const char* refusal; // empty: used
    } cases[] = {
        { "another user's folder", 0755, [&](const QString& folder) { return own(folder, other); },
            "屬於另一個使用者" },
        { "another user's folder that all may write", 01777, [&](const QString& folder) { return own(folder, other); },
            "屬於另一個使用者" },
        { "a shared folder, a data file of another user", 0777,
            [&](const QString& folder) {
                // The comma runs the write first and gives back the result of the change of owner.
                return (prane::testing::writeFile(folder + "/planner.json", sample), own(folder + "/planner.json", other));
            },
            "不是你自己的一般檔案" },
        { "a shared folder, a link as the data file", 0777,
            [&](const QString& folder) {
                prane::testing::writeFile(folder + "/mine.json", sample);
                return QFile::link(folder + "/mine.json", folder + "/planner.json");
            },
            "不是你自己的一般檔案" },
        { "a shared folder, a lock of another user", 0777,
            [&](const QString& folder) {
                return (prane::testing::writeFile(folder + "/planner.json.lock", ""), own(folder + "/planner.json.lock", other));
            },
            "不是你自己的一般檔案" },
        { "a shared folder, a FIFO as the lock", 0777,
            [&](const QString& folder) {
                // This FIFO belongs to the user, so only its kind can be the ground for refusal.
                // Opening a FIFO for reading or writing alone can wait for the other end, so the
                // lock attempt has to end in an error and not hang.
                return ::mkfifo(QFile::encodeName(folder + "/planner.json.lock").constData(), 0600) == 0;
            },
            "不是你自己的一般檔案" },
        { "a shared folder, the user's own files", 0777,
            [&](const QString& folder) { return (prane::testing::writeFile(folder + "/planner.json", sample), true); }, "" },
        { "a private folder, a link as the data file", 0700,
            [&](const QString& folder) {
                prane::testing::writeFile(folder + "/mine.json", sample);
                return QFile::link(folder + "/mine.json", folder + "/planner.json");
            },
            "" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        const QString folder = prane::testing::makeTemporaryFolder() + "/data";
        ASSERT_TRUE(QDir().mkpath(folder));
        // The mode is set separately because the one mkpath gives depends on the umask, which
        // could take away the very write permission a case is about.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), entry.folderMode), 0);
        ASSERT_TRUE(entry.plant(folder));
        const QString path = folder + "/planner.json";
        // The lock is taken before the load, as both can refuse: a bad lock file stops the first
        // line, a bad data file the second. One reason is expected whichever of them gives it.
        const QString failure = failureOf([&] {
            PlannerFileLock lock(path);
            PlannerFile(path).load();
        });
        if (*entry.refusal) {
            EXPECT_TRUE(failure.contains(QString::fromUtf8(entry.refusal))) << failure.toStdString();
        } else {
            EXPECT_EQ(failure, QString());
        }
    }
}

// A history in the writer's form is checked at load and decoded only when read; queries, saves and
// migration give what a planner decoded in full gives.
TEST(PlannerFile, HistoryInTheWritersFormIsDecodedOnlyWhenRead)
{
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 9, 0);
    const Planner planner = historyOfEveryShape(calendar, now);
    const QByteArray bytes = PlannerFile::encode(planner);
    const QString path = prane::testing::makeTemporaryFolder() + "/planner.json";
    prane::testing::writeFile(path, bytes);

    PlannerFile data(path);
    Planner loaded = data.load();
    ASSERT_EQ(loaded.activities.size(), planner.activities.size());
    for (qsizetype index = 0; index < loaded.activities.size(); ++index) {
        // The entry is taken through `entry()` because indexing gives an Activity, which calls for
        // decoding. The two checks come before anything else touches the entry.
        const HistoryEntry& entry = loaded.activities.entry(index);
        EXPECT_FALSE(entry.readText().isNull()) << index;
        EXPECT_FALSE(entry.isDecoded()) << index;
        // The identifier is available without decoding; the count of three below would come out
        // higher if asking for it decoded the entry.
        EXPECT_EQ(entry.id(), planner.activities[index].id);
    }
    // A query by item and day decodes only the entries it gives.
    const QUuid first = planner.items.first().id;
    const QList<Activity> entries = loaded.historyEntries(first, now, calendar);
    EXPECT_EQ(entries, planner.historyEntries(first, now, calendar));
    // The hand-made entry of the same item is dated 0.0001 seconds from the reference date, so the
    // day filter leaves it out, and it must also stay undecoded.
    EXPECT_EQ(entries.size(), 3);
    qsizetype decoded = 0;
    for (const History::Entry& entry : loaded.activities.entries())
        decoded += entry->isDecoded();
    EXPECT_EQ(decoded, 3);
    // With neither item nor day given the query covers the whole history. It comes after the count
    // because it may decode everything, as may the comparisons below.
    EXPECT_EQ(loaded.historyEntries(std::nullopt, std::nullopt, calendar),
        planner.historyEntries(std::nullopt, std::nullopt, calendar));
    EXPECT_EQ(loaded, planner);
    EXPECT_EQ(loaded, readInFull(bytes));

    // Saves write the bytes as read, and encode only what is new.
    loaded.finish(first, now.addingSeconds(9), true);
    data.save(loaded);
    EXPECT_EQ(prane::testing::readFile(path), PlannerFile::encode(loaded));
    // The history comes first in the file and its closing bracket is the first one indented by two
    // spaces. All bytes up to there must come back unchanged, with the new entry following them.
    EXPECT_TRUE(prane::testing::readFile(path).startsWith(bytes.first(bytes.indexOf("\n  ]"))));

    // A history long enough to be checked in several runs.
    Planner longer = planner;
    // Each round adds an item and settles it, with times that carry fractions in every other round
    // or more, so the long history still has varied number texts.
    for (int index = 0; index < 1200; ++index) {
        const QUuid id = longer.add(QStringLiteral("第 %1 件事").arg(index), "帶上文件", now.addingSeconds(60.5 * index),
            now, calendar);
        longer.finish(id, now.addingSeconds(30.25 * index), index % 2 == 0);
    }
    const QByteArray longBytes = PlannerFile::encode(longer);
    // 2 << 20 is 2097152 bytes. If the entries ever became shorter, this stops the test instead of
    // letting it pass on a history too small for its purpose.
    ASSERT_GT(longBytes.size(), 2 << 20);
    prane::testing::writeFile(path, longBytes);
    const Planner longLoaded = PlannerFile(path).load();
    ASSERT_EQ(longLoaded.activities.size(), longer.activities.size());
    for (const History::Entry& entry : longLoaded.activities.entries())
        ASSERT_FALSE(entry->readText().isNull());
    EXPECT_EQ(longLoaded, longer);
    // Its refusals are a full read's, wherever the fault lies and whichever thread reads past it.
    const auto brokenAt = [&](qsizetype at) {
        // The seven bytes replaced are `"at" : `. The old number then follows the made-up member
        // "y", so the text stays valid JSON and the only fault is a time given as text.
        return QByteArray(longBytes).replace(at, 7, "\"at\" : \"x\", \"y\" : ");
    };
    const QByteArray firstEntryID = UuidText::upper(longer.activities.first().id).toLatin1();
    const QByteArray lastEntryID = UuidText::upper(longer.activities.last().id).toLatin1();
    // The faults are a bad time in the first entry, one in the last, a syntax error after the
    // history, and the same identifier at both ends. The last one can be noticed only by comparing
    // entries that lie far apart.
    for (const QByteArray& broken : { brokenAt(longBytes.indexOf("\"at\" : ")),
             brokenAt(longBytes.lastIndexOf("\"at\" : ")),
             QByteArray(longBytes).replace("\"items\" : [", "\"items\" : [,"),
             QByteArray(longBytes).replace(lastEntryID, firstEntryID) }) {
        prane::testing::writeFile(path, broken);
        const QString expected = failureOf([&] { readInFull(broken); });
        // Makes sure the full read does refuse the file; two empty results would otherwise agree
        // and prove nothing.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(failureOf([&] { PlannerFile(path).load(); }), expected);
    }

    // A version 1 file: migration reads the entries it needs and writes what a full decode gives.
    QByteArray old = bytes;
    // Only the version is changed, so the entries stay in the writer's form and their text can
    // still be kept through the migration.
    old.replace("\"version\" : 3", "\"version\" : 1");
    prane::testing::writeFile(path, old);
    const Planner migrated = PlannerFile(path).load();
    EXPECT_EQ(migrated, readInFull(old).migrated());
    EXPECT_EQ(prane::testing::readFile(path), PlannerFile::encode(readInFull(old).migrated()));
}

// Whatever the writer's form does not cover is read in full: a refused file is refused with the error
// a full read gives, and a file read in full is saved from its decoded entries, never its bytes.
TEST(PlannerFile, HistoryOutsideTheWritersFormIsReadInFull)
{
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 9, 0);
    const Planner planner = historyOfEveryShape(calendar, now);
    const QByteArray bytes = PlannerFile::encode(planner);
    const QByteArray firstID = UuidText::upper(planner.activities[0].id).toLatin1();
    const QByteArray secondID = UuidText::upper(planner.activities[1].id).toLatin1();
    // This writer lays the same content out without the indented form that encode gives, so the
    // last case differs from a saved file in its spacing alone.
    JSONWriter compactWriter;
    PlannerCoding::write(compactWriter, planner);
    const QByteArray compact = compactWriter.take();
    // Replaces just the first occurrence, which for the entry members lies in the history because
    // the history comes first in the file. The check reports a search text that no longer occurs,
    // so a change of the writer cannot quietly turn a case into an unchanged file.
    const auto replaced = [&](const QByteArray& what, const QByteArray& with) {
        EXPECT_TRUE(bytes.contains(what)) << what.constData();
        return QByteArray(bytes).replace(bytes.indexOf(what), what.size(), with);
    };
    // The refused rows hold real faults; the others are valid files spelled in a way the writer
    // does not use. In the row with repeated items the second value is 1, which is no list, so the
    // file can be accepted only because the first one counts. An added "x", "y" or "z" takes over
    // the old number to keep the JSON valid.
    const struct {
        const char* name;
        QByteArray bytes;
        bool refused;
    } cases[] = {
        { "invalid UTF-8 in a title", replaced("買牛奶和蛋", "買牛\xff奶"), true },
        { "a raw tab in a note", replaced("\\t", "\t"), true },
        { "an entry's identifier twice", replaced(secondID, firstID), true },
        { "a required member missing", replaced("\"action\" : \"新增事項\",\n      ", ""), true },
        { "a time as text", replaced("\"at\" : ", "\"at\" : \"x\", \"y\" : "), true },
        { "an unknown state in a copy", replaced("\"state\" : \"pending\"", "\"state\" : \"paused\""), true },
        { "an unknown source", replaced("\"source\" : \"user\"", "\"source\" : \"robot\""), true },
        { "an identifier that is no UUID", replaced(firstID, firstID.left(35) + "G"), true },
        { "a number out of range", replaced("\"at\" : ", "\"at\" : 1e999, \"x\" : "), true },
        { "cut in the history", bytes.left(bytes.indexOf("\n  ]") - 200), true },
        { "broken after the history", replaced("\"items\" : [", "\"items\" : [,"), true },
        { "items repeated after the history", replaced("\"version\"", "\"items\" : 1,\n  \"version\""), false },
        { "lower-case identifier", replaced(firstID, firstID.toLower()), false },
        { "an unknown member", replaced("\"action\" : ", "\"mood\" : 1,\n      \"action\" : "), false },
        { "a null copy", replaced("\"action\" : ", "\"before\" : null,\n      \"action\" : "), false },
        { "escaped text", replaced("買牛奶", "\\u8cb7牛奶"), false },
        { "a plain slash", replaced("A\\/B", "A/B"), false },
        { "a number written long", replaced("\"at\" : ", "\"at\" : 1.0e0, \"z\" : "), false },
        { "compact", compact, false },
    };
    const QString path = prane::testing::makeTemporaryFolder() + "/planner.json";
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        prane::testing::writeFile(path, entry.bytes);
        PlannerFile data(path);
        // The expected result comes from the full read itself, and the table's flag is then
        // checked against it. A change in what the full read accepts is therefore noticed even
        // when all readers change together.
        const QString expected = failureOf([&] { readInFull(entry.bytes); });
        EXPECT_EQ(failureOf([&] { data.load(); }), expected);
        EXPECT_EQ(failureOf([&] { PlannerFile::decode(entry.bytes); }), expected);
        EXPECT_EQ(!expected.isEmpty(), entry.refused);
        if (entry.refused)
            continue;
        const Planner loaded = data.load();
        EXPECT_EQ(loaded, readInFull(entry.bytes));
        data.save(loaded);
        // The saved file is in the writer's form even when the bytes read were not, so spellings
        // such as `1.0e0` or a plain slash are gone after one save.
        EXPECT_EQ(prane::testing::readFile(path), PlannerFile::encode(loaded));
    }
}

namespace {

// Number texts near what the fast reader and the full read could see differently: the edges of
// 64-bit integers, digits past them, and the writer's own text of random doubles, mutated.
class NumberTexts {
public:
    explicit NumberTexts(std::uint32_t seed)
        : m_random(seed)
    {
    }

    QByteArray next()
    {
        // Among them are 2^53 and the number after it, which no double can hold, and the values
        // around 2^63 and 2^64. Others are no JSON numbers at all, such as `01`, `.5` and `+1`, or
        // are valid but not as the writer spells them, such as `1.50` and `1E+2`. `1e999` is too
        // large for a double and `1e-400` too small.
        static const char* const edges[] = { "9007199254740992", "9007199254740993", "9223372036854775807",
            "9223372036854775808", "9223372036854776000", "18446744073709551615", "18446744073709551616",
            "18446744073709552000", "18446744073709550000", "36893488147419103232", "100000000000000000000",
            "-9223372036854775808", "-9223372036854775809", "-9223372036854776000", "-18446744073709552000",
            "1.8446744073709552e+19", "-9.223372036854776e+18", "1e+20", "0", "-0", "1e999", "-1e999",
            "1e-400", "00", "01", "1.", ".5", "1.50", "+1", "1e", "1E+2", "0.1234567891",
            "123456789012345678" };
        // Four kinds with equal chances: a listed edge, the writer's own text, a plain run of
        // digits, and the writer's text with one or two changes.
        switch (pick(4)) {
        case 0:
            return edges[pick(std::size(edges))];
        case 1:
            return canonical();
        case 2: {
            QByteArray digits = pick(2) ? "-" : "";
            // Between 1 and 24 digits, so the run can go well past the 20 digits of the largest
            // 64-bit integer, and it may start with zeros, which JSON does not allow.
            const size_t length = 1 + pick(24);
            for (size_t index = 0; index < length; ++index)
                digits += char('0' + pick(10));
            return digits;
        }
        default: {
            QByteArray text = canonical();
            static const char alphabet[] = "0123456789.-+eE";
            for (size_t changes = 1 + pick(2); changes > 0; --changes) {
                // The position may be one past the last character: an insertion then appends,
                // while a removal or replacement does nothing. The result can also be empty, which
                // must be refused like any other broken number.
                const qsizetype at = qsizetype(pick(size_t(text.size()) + 1));
                // The subtraction leaves out the terminating zero byte of the literal.
                const char c = alphabet[pick(sizeof alphabet - 1)];
                switch (pick(3)) {
                case 0:
                    text.insert(at, c);
                    break;
                case 1:
                    if (at < text.size())
                        text.remove(at, 1);
                    break;
                default:
                    if (at < text.size())
                        text[at] = c;
                }
            }
            return text;
        }
        }
    }

    // Gives 0 to count - 1. `count` must be at least 1, because for 0 the upper bound would wrap
    // round to the largest size_t.
    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }

private:
    // The writer's text of a double of random bits, finite, of any magnitude.
    QByteArray canonical()
    {
        double value;
        // Bits whose exponent is all ones stand for infinity or NaN, which JSON cannot write.
        // About one pattern in 2048 is like that, so the loop seldom runs twice.
        do {
            const std::uint64_t bits = m_random() << 32 ^ m_random();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        // Whole numbers now and then, the writer's integer and exponent forms among them.
        if (pick(3) == 0)
            value = std::trunc(std::ldexp(std::fmod(value, 1.0) + 1.0, int(pick(70))) * (pick(2) ? 1 : -1));
        char text[JSONWriter::numberTextSize];
        // numberText returns the end of what it wrote, so the length is taken from the pointers
        // and no terminating zero is needed.
        return QByteArray(text, JSONWriter::numberText(value, text) - text);
    }

    std::mt19937 m_random;
};

}

// The fast reader of the history against the full read, on the writer's form with its numbers
// replaced and its bytes mutated: the same refusal, or the same planner whose every entry decodes.
TEST(PlannerFile, FastHistoryReadAgreesWithTheFullRead)
{
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 9, 0);
    const QByteArray bytes = PlannerFile::encode(historyOfEveryShape(calendar, now));
    const qsizetype historyEnd = bytes.indexOf("\n  ]");
    // Where a number starts in the history, with its length.
    QList<std::pair<qsizetype, qsizetype>> numbers;
    // The pattern is the closing quote of a member name with the separator after it, four
    // characters in all, so the value starts at `at + 4`. Values that are strings, objects or null
    // begin with none of the number characters and are passed over.
    for (qsizetype at = bytes.indexOf("\" : "); at >= 0 && at < historyEnd;
         at = bytes.indexOf("\" : ", at + 1)) {
        qsizetype start = at + 4;
        qsizetype end = start;
        while (end < bytes.size() && QByteArrayView("-0123456789.e+").contains(bytes[end]))
            ++end;
        if (end > start)
            numbers.append({ start, end - start });
    }
    // Guards against a changed layout in which the search would find nothing; picking from an
    // empty list is not allowed either.
    ASSERT_GT(numbers.size(), 20);

    const std::uint32_t seed = std::random_device()();
    // The seed differs in every run and is printed with a failure, so that a failing sequence can
    // be repeated by putting the number in here.
    SCOPED_TRACE(seed);
    NumberTexts texts(seed);
    // Reads one variant both ways. The fatal checks leave only this lambda, so the loops below ask
    // HasFatalFailure after each call; without that, one fault could be reported thousands of
    // times.
    const auto compare = [](const QByteArray& variant) {
        const QString expected = failureOf([&] { readInFull(variant); });
        std::optional<Planner> fast;
        const QString actual = failureOf([&] { fast = PlannerFile::decode(variant); });
        ASSERT_EQ(actual.toStdString(), expected.toStdString()) << variant.constData();
        if (!fast)
            return;
        // Entries may be decoded long after the load, where an error would come as a surprise.
        // Whatever decode accepts must therefore decode here without one, and this comes before
        // the comparison so that such an error is reported with the variant.
        for (const History::Entry& entry : fast->activities.entries())
            ASSERT_EQ(failureOf([&] { entry->activity(); }).toStdString(), "") << variant.constData();
        ASSERT_EQ(*fast, readInFull(variant)) << variant.constData();
    };
    for (int round = 0; round < 4000; ++round) {
        const auto [start, length] = numbers[qsizetype(texts.pick(size_t(numbers.size())))];
        // Each round starts from the intact bytes and changes one number, so a failure points to a
        // single cause.
        compare(QByteArray(bytes).replace(start, length, texts.next()));
        if (HasFatalFailure())
            return;
    }
    // Bytes of the history changed, put in or taken out anywhere.
    for (int round = 0; round < 2000; ++round) {
        QByteArray variant = bytes;
        // Positions run from the start of the file to just before the end of the history. A
        // changed byte may happen to equal the old one, which simply leaves a valid file for both
        // readers.
        const qsizetype at = qsizetype(texts.pick(size_t(historyEnd)));
        const char byte = char(texts.pick(256));
        switch (texts.pick(3)) {
        case 0:
            variant[at] = byte;
            break;
        case 1:
            variant.insert(at, byte);
            break;
        default:
            variant.remove(at, 1);
        }
        compare(variant);
        if (HasFatalFailure())
            return;
    }
}

// The history check's table of identifiers against a plain set, on random identifiers and on
// patterned ones as imported or hand-made files hold them: only a few bytes differ, at the end, at
// the start or in both halves alike. Every pattern must spread as random ones do.
TEST(HistoryIdentifiers, RepeatsAreFoundAndPatternsSpreadLikeRandomIdentifiers)
{
    constexpr int count = 20000;
    const std::uint32_t seed = std::random_device()();
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    const auto randomID = [&] {
        QUuid id;
        std::uint64_t halves[2] = { random(), random() };
        // All 128 bits are random, without the fixed version and variant bits of a regular UUID,
        // as the table has to cope with any value.
        std::memcpy(&id, halves, sizeof id);
        return id;
    };
    // The text "…-0000000NNNNN": the counter in the last bytes.
    const auto atEnd = [](int index, QUuid base) {
        // Writes the counter with its lowest byte last: index 291, or 0x123, gives 0x23 in
        // `data4[7]` and 0x01 in `data4[6]`. The largest index, 19999, needs two bytes, so the
        // third stays zero.
        for (int byte = 0; byte < 3; ++byte)
            base.data4[7 - byte] = uchar(index >> (8 * byte));
        return base;
    };
    const struct {
        const char* name;
        std::function<QUuid(int)> id;
    } patterns[] = {
        { "random", [&](int) { return randomID(); } },
        { "zeros, counter last", [&](int index) { return atEnd(index, QUuid()); } },
        { "random, counter last", [&, base = randomID()](int index) { return atEnd(index, base); } },
        { "counter first",
            [&, base = randomID()](int index) {
                // `base` is drawn once when the lambda is made, so all identifiers of this pattern
                // share their last twelve bytes.
                QUuid id = base;
                id.data1 = uint(index);
                return id;
            } },
        { "counter in both halves",
            [&](int index) {
                // `data1` lies in the first eight bytes and `data4` makes up the last eight, so
                // one counter moves both halves. Index 0 gives the all-zero identifier, which the
                // table must take in and find again like any other and not confuse with a free
                // slot.
                QUuid id = atEnd(index, QUuid());
                id.data1 = uint(index) << 8;
                return id;
            } },
    };
    size_t randomCollisions = 0;
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        QList<QUuid> ids;
        for (int index = 0; index < count; ++index)
            ids.append(pattern.id(index));
        // Repeats of earlier identifiers, and near misses one bit away from them.
        for (int index = 0; index < count / 10; ++index) {
            QUuid id = ids[qsizetype(random() % size_t(ids.size()))];
            if (index % 2) {
                const size_t bit = random() % 128;
                reinterpret_cast<uchar*>(&id)[bit / 8] ^= uchar(1u << (bit % 8));
            }
            // The insertion point is random and may lie before the identifier that was copied. In
            // the counter patterns a flipped bit can also produce one that exists already, so only
            // the set below knows which are repeats.
            ids.insert(qsizetype(random() % size_t(ids.size() + 1)), id);
        }
        // The table is given the number of identifiers up front, repeats included.
        HistoryReader::IdentifierTable table(size_t(ids.size()));
        QSet<QUuid> seen;
        for (const QUuid& id : ids) {
            bool fresh = false;
            if (!seen.contains(id)) {
                seen.insert(id);
                fresh = true;
            }
            // `add` must return true exactly when the identifier has not been seen before. A wrong
            // false would refuse a good file and a wrong true would let a repeated identifier
            // through.
            ASSERT_EQ(table.add(id), fresh) << id.toString().toStdString();
        }
        // The random pattern has to stay first in the list, because its count sets the limit for
        // the others; until it has run, the limit would be only 2000.
        if (std::string_view(pattern.name) == "random")
            randomCollisions = table.collisions();
        // Half full at most, linear probing passes over about half a slot per identifier.
        EXPECT_LT(table.collisions(), size_t(ids.size()));
        // If random identifiers gave 8000 collisions, a pattern could have fewer than 2 * 8000 +
        // 2000 = 18000. The margin allows for chance, while a pattern that bunches together in the
        // table would go far beyond it.
        EXPECT_LT(table.collisions(), 2 * randomCollisions + size_t(count / 10));
    }
}
