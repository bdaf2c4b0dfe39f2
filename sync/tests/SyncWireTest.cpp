/*
 * Exercises the parsing side of the sync protocol: integers carried as text, cursor escaping,
 * event records, change pages and snapshot pages. Test JSON comes from the support helpers, and
 * tables of cases usually alter one property through with() or without(), so a failing row points
 * at one rule. The page tests separate two outcomes. A fault in the page's own structure throws
 * invalidData and yields nothing, while a fault in a single record drops and counts that record
 * and keeps the rest. Each test creates its own ids and shares no state with the others.
 */
#include "sync/SyncWire.h"
#include "sync/ReplicaError.h"
#include "sync/tests/ReplicaTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace prane {
namespace {

    using namespace ReplicaTestSupport;

    // Failure is reported as an empty optional rather than an exception. The JSON number 5 and
    // null give the same empty result as malformed text, so a caller can't tell a wrong type from
    // a bad digit or an overflow.
    TEST(SyncWire, DecimalTextIsASignedIntegerInAString)
    {
        // Both limits must parse exactly, and the rows one step beyond them must yield nothing.
        // Wrapping or clamping would turn 9223372036854775808 into a plausible but wrong sequence
        // or version.
        constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
        constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
        const struct {
            AccountJSON value;
            std::optional<std::int64_t> expected;
        } cases[] = {
            { "0", 0 },
            { "42", 42 },
            { "+7", 7 },
            { "-3", -3 },
            { "007", 7 },
            { "9223372036854775807", maximum },
            { "-9223372036854775808", minimum },
            { "9223372036854775808", std::nullopt },
            { "-9223372036854775809", std::nullopt },
            { "99999999999999999999", std::nullopt },
            { 5, std::nullopt },
            { "", std::nullopt },
            { "+", std::nullopt },
            { "+-1", std::nullopt },
            { " 1", std::nullopt },
            { "1 ", std::nullopt },
            { "1.0", std::nullopt },
            { "1e3", std::nullopt },
            { "0x1", std::nullopt },
            { "١", std::nullopt }, // a digit, but not an ASCII one
            { nullptr, std::nullopt },
        };
        // The rows carry no name, so the JSON text of the value identifies the one that failed.
        for (const auto& c : cases)
            EXPECT_EQ(SyncWire::decimal(c.value), c.expected) << c.value.toJson().constData();
    }

    TEST(SyncWire, CursorsLeaveOnlyAsciiLettersAndDigitsBare)
    {
        EXPECT_EQ(SyncWire::encodeCursor(QStringLiteral("Az09")), QStringLiteral("Az09"));
        EXPECT_EQ(SyncWire::encodeCursor(QStringLiteral("a/b=c+d")), QStringLiteral("a%2Fb%3Dc%2Bd"));
        // The marks - . _ ~ are escaped too, which is stricter than usual URL encoding.
        // QUrl::toPercentEncoding with default arguments leaves those four bare and would fail
        // here.
        EXPECT_EQ(SyncWire::encodeCursor(QStringLiteral("-._~ %?&#")),
            QStringLiteral("%2D%2E%5F%7E%20%25%3F%26%23"));
        // Escapes are made per UTF-8 byte, not per character: é becomes the two bytes C3 A9 and 表
        // the three bytes E8 A1 A8.
        EXPECT_EQ(SyncWire::encodeCursor(QStringLiteral("é表")), QStringLiteral("%C3%A9%E8%A1%A8"));
    }

    TEST(SyncWire, RemoteEventRecordRules)
    {
        // Rows pass this id beside a record built from it, unless the id itself is under test. The
        // validator then has no mismatch to report, and the altered property alone decides the
        // result.
        const QString id = newID();
        const AccountJSON record = event(id);
        // The title limit counts neither UTF-16 units nor code points: 120 copies of e plus a
        // combining accent are 240 of each and pass, while 121 plain letters fail. A note may hold
        // 2000 letters but not 2001. A note that is a number is accepted, whereas a title that is
        // a number is refused.
        const struct {
            const char* name;
            AccountJSON record;
            QString id;
            bool valid;
        } cases[] = {
            { "valid", record, id, true },
            { "legacy_missed", event(id, "t", "legacy_missed"), id, true },
            { "empty title", event(id, ""), id, true },
            { "upper-case id and key", event(id.toUpper()), id.toUpper(), true },
            // Stored under the lower-case key, yet compared exactly.
            { "id differs in case", event(id.toUpper()), id, false },
            { "id differs", record, newID(), false },
            { "not a UUID", event(QStringLiteral("e1")), QStringLiteral("e1"), false },
            { "missed", event(id, "t", "missed"), id, false },
            { "no status", without(record, "status"), id, false },
            { "version 0", event(id, "t", "active", "0"), id, false },
            { "version number", with(record, "version", 3), id, false },
            { "no title", without(record, "title"), id, false },
            { "title number", with(record, "title", 1), id, false },
            { "not an object", AccountJSON(id), id, false },
            // What the planner cannot take is refused here, with the page.
            { "no created_at", without(record, "created_at"), id, false },
            { "no original_at", without(record, "original_at"), id, false },
            { "no scheduled_at", without(record, "scheduled_at"), id, false },
            { "year 99999", with(record, "scheduled_at", "99999-01-01T00:00:00Z"), id, false },
            { "time without zone", with(record, "created_at", "2026-09-12T08:00:00"), id, false },
            { "title of 120", event(id, QString(120, QChar(0x8868))), id, true },
            { "title of 121", event(id, QString(121, u'a')), id, false },
            { "title of 120 accented", event(id, QStringLiteral("e\u0301").repeated(120)), id, true },
            { "title of megabytes", event(id, QString(7'000'000, u'a')), id, false },
            { "note of 2000", with(record, "note", QString(2000, u'n')), id, true },
            { "note of 2001", with(record, "note", QString(2001, u'n')), id, false },
            { "note not text", with(record, "note", 1), id, true },
        };
        for (const auto& c : cases) {
            // failure() gives the error code raised by the callable, or nullopt when it returns
            // normally, so valid and invalid rows fit one comparison.
            const auto error = failure([&] { SyncWire::validateRemoteEvent(c.record, c.id); });
            EXPECT_EQ(error, c.valid ? std::nullopt : std::optional(ReplicaError::invalidData)) << c.name;
        }
    }

    TEST(SyncWire, ChangesPageCollectsInOrderUnderLowerCaseKeys)
    {
        // The ids play different parts: kept is held locally and not mentioned by the page, gone
        // is held and then deleted, absent is deleted without ever being held, and upper arrives
        // twice in upper case.
        const QString kept = newID();
        const QString upper = newID().toUpper();
        const QString gone = newID();
        const QString absent = newID();
        const QString activity = newID();
        QMap<QString, AccountJSON> events { { kept, event(kept) }, { gone, event(gone) } };
        // The sequences run 5 to 9 without a gap because the page is read from position 4, and
        // through_seq must equal the last of them.
        const auto page = changesPage(
            {
                change(5, "event", upper, event(upper, "一")),
                change(6, "event", upper, event(upper, "二")),
                change(7, "tombstone", gone.toUpper()),
                change(8, "tombstone", absent),
                change(9, "activity", activity, Object { { "id", activity }, { "action", "create" } }),
            },
            9, "next", true);
        const auto read = SyncWire::readChangesPage(page, 4);
        // The record is kept as sent; the later change wins.
        EXPECT_EQ(read.events,
            (RecordLog::Changes { { upper.toLower(), event(upper, "二") }, { gone, std::nullopt },
                { absent, std::nullopt } }));
        EXPECT_EQ(read.activities.keys(), QStringList { activity });
        EXPECT_EQ(read.throughSequence, 9);
        EXPECT_EQ(read.nextCursor, QStringLiteral("next"));
        EXPECT_TRUE(read.hasMore);
        // Applying the changes removes gone, adds the upper-case event under its lower-case key,
        // and leaves kept alone. Deleting absent has no effect.
        RecordLog::apply(events, read.events);
        // The ids differ on each run and QMap::keys() returns them in ascending order, so the
        // expected list has to be sorted before comparing.
        QStringList keys { kept, upper.toLower() };
        keys.sort();
        EXPECT_EQ(events.keys(), keys);

        // A quiet final page only moves the cursor.
        const auto quiet = SyncWire::readChangesPage(changesPage({}, 4, "c2"), 4);
        EXPECT_TRUE(quiet.events.isEmpty());
        EXPECT_FALSE(quiet.hasMore);
    }

    TEST(SyncWire, ChangesPageIsRefusedWhole)
    {
        // Starting from the largest value there is no next sequence to expect. Adding one would
        // overflow a signed integer, which is undefined behaviour in C++, so this position needs a
        // check before the addition.
        constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
        const QString id = newID();
        const AccountJSON good = change(5, "event", id, event(id));
        const AccountJSON page = changesPage({ good }, 5, "c2");
        // Each row gives the position already reached, and the first change must be exactly one
        // above it. From 4, the sequences 5, 6, 8 fail at the gap and 5, 5 at the repeat. An empty
        // page must stay at 4 and may not announce more, since a reader asking again would make no
        // progress. A tombstone with a payload also refuses the whole page, unlike a faulty event,
        // which is merely skipped.
        const struct {
            const char* name;
            AccountJSON page;
            std::int64_t sequence;
        } cases[] = {
            { "gap in seq",
                changesPage({ good, change(6, "tombstone", id), change(8, "tombstone", id) }, 8, "c"), 4 },
            { "seq as a number", changesPage({ with(good, "seq", 5) }, 5, "c"), 4 },
            { "seq repeats", changesPage({ good, good }, 5, "c"), 4 },
            { "through past the last change", changesPage({ good }, 6, "c"), 4 },
            { "through behind", changesPage({}, 3, "c"), 4 },
            { "more without changes", changesPage({}, 4, "c", true), 4 },
            { "past the largest sequence", changesPage({ change(0, "tombstone", id) }, 0, "c"), maximum },
            { "no next_cursor", without(changesPage({}, 4, "c"), "next_cursor"), 4 },
            { "no has_more", without(changesPage({}, 4, "c"), "has_more"), 4 },
            { "through as a number", with(page, "through_seq", 5), 4 },
            { "changes not an array", with(page, "changes", Object()), 4 },
            { "tombstone with a payload", changesPage({ change(5, "tombstone", id, Object()) }, 5, "c"), 4 },
        };
        for (const auto& c : cases) {
            const auto error = failure([&] { SyncWire::readChangesPage(c.page, c.sequence); });
            EXPECT_EQ(error, ReplicaError::invalidData) << c.name;
        }
        // The unaltered page is accepted from the same position, which shows that the refusals
        // above come from the alterations and not from the shared base.
        EXPECT_EQ(failure([&] { SyncWire::readChangesPage(page, 4); }), std::nullopt);
    }

    // A change that breaks a rule of its own is left out and counted; the changes around it and
    // the page's position are taken. An event named by UUID that the planner cannot take is marked
    // refused, and a later valid change of it on the page clears the mark.
    TEST(SyncWire, ChangesThatBreakTheirOwnRuleAreLeftOut)
    {
        const QString id = newID();
        const QString before = newID();
        const QString after = newID();
        // The last column is true only where the type is event and entity_id is a UUID. For e1,
        // activities, unknown types and changes lacking a usable id or type, the change is counted
        // but there is no event to mark.
        const struct {
            const char* name;
            AccountJSON change;
            bool refused;
        } cases[] = {
            { "event id differs", change(6, "event", id, event(newID())), true },
            { "event not a UUID", change(6, "event", "e1", event("e1")), false },
            { "missed event", change(6, "event", id, event(id, "t", "missed")), true },
            { "version as a number", change(6, "event", id, with(event(id), "version", 2)), true },
            { "null title", change(6, "event", id, with(event(id), "title", nullptr)), true },
            { "title of millions", change(6, "event", id, event(id, QString(7'000'000, u'長'))), true },
            { "unparseable scheduled_at", change(6, "event", id, with(event(id), "scheduled_at", "明天")),
                true },
            { "unparseable created_at", change(6, "event", id, with(event(id), "created_at", "2026-13-40")),
                true },
            { "activity id differs", change(6, "activity", id, Object { { "id", newID() } }), false },
            { "unknown type", change(6, "friend", id, event(id)), false },
            { "entity id not a string", with(change(6, "event", id, event(id)), "entity_id", 1), false },
            { "no entity type", without(change(6, "event", id, event(id)), "entity_type"), false },
        };
        for (const auto& c : cases) {
            // The faulty change sits at 6 between valid ones at 5 and 7. It still takes up its
            // place in the sequence; if skipping it left a gap, 7 would refuse the page.
            const auto read
                = SyncWire::readChangesPage(changesPage({ change(5, "event", before, event(before)), c.change,
                                                            change(7, "event", after, event(after)) },
                                                7, "c8", true),
                    4);
            EXPECT_EQ(read.skipped, 1) << c.name;
            QStringList taken { before, after };
            taken.sort();
            EXPECT_EQ(read.events.keys(), taken) << c.name;
            // The mark uses the change's entity_id, not the id inside the payload. In the first
            // row these differ, and the set holds the former.
            EXPECT_EQ(read.refused, c.refused ? QSet<QString> { id } : QSet<QString>()) << c.name;
            EXPECT_TRUE(read.activities.isEmpty()) << c.name;
            EXPECT_EQ(read.throughSequence, 7) << c.name;
            EXPECT_EQ(read.nextCursor, QStringLiteral("c8")) << c.name;
        }
        // A tombstone counts as a valid later change: the event at 5 marks the id, the deletion at
        // 6 clears the mark, and the id remains among the events as a change to apply.
        const auto cleared = SyncWire::readChangesPage(
            changesPage(
                { change(5, "event", id, event(id, "t", "missed")), change(6, "tombstone", id) }, 6, "c7"),
            4);
        EXPECT_TRUE(cleared.refused.isEmpty());
        EXPECT_EQ(cleared.events.keys(), QStringList { id });
    }

    TEST(SyncWire, SnapshotPages)
    {
        const QString snapshot = newID();
        const QString first = newID();
        const QString second = newID();
        // A stage holds the snapshot id, the cursor of the page to fetch next and the events
        // gathered so far. Without a cursor the path has no query and asks for the first page.
        const SnapshotStage opened { snapshot, std::nullopt, {} };
        const SnapshotStage middle { snapshot, QStringLiteral("p1"), { { first, event(first) } } };

        EXPECT_EQ(SyncWire::snapshotPagePath(opened), QStringLiteral("sync/snapshots/") + snapshot);
        EXPECT_EQ(SyncWire::snapshotPagePath({ snapshot, QStringLiteral("a/b="), {} }),
            QStringLiteral("sync/snapshots/") + snapshot + QStringLiteral("?page_cursor=a%2Fb%3D"));

        // Event ids become lower-case keys here as in change pages, so one event sent in two
        // spellings can't be stored twice.
        const auto next
            = SyncWire::readSnapshotPage(snapshotPage(snapshot, { event(first.toUpper()) }, "p1"), opened);
        EXPECT_EQ(next.nextPage, QStringLiteral("p1"));
        EXPECT_EQ(next.events.keys(), QStringList { first });

        const auto last
            = SyncWire::readSnapshotPage(lastSnapshotPage(snapshot, { event(second) }, "c9", 12), middle);
        // An empty nextPage marks the end of the download; the sync cursor and sequence checked
        // below are where change pages can take over.
        EXPECT_FALSE(last.nextPage);
        EXPECT_EQ(last.events.keys(), QStringList { second }) << "only the page's own records";
        EXPECT_EQ(last.syncCursor, QStringLiteral("c9"));
        EXPECT_EQ(last.throughSequence, 12);

        // An empty last page, a through of 0 and a null next cursor end the download.
        const auto empty = SyncWire::readSnapshotPage(
            with(lastSnapshotPage(snapshot, {}, "c0", 0), "next_page_cursor", nullptr), opened);
        EXPECT_TRUE(empty.events.isEmpty());
        EXPECT_FALSE(empty.nextPage);

        // All rows are read against middle, which holds first and was reached through p1. Getting
        // p1 back would fetch the same page forever. A repeated id is refused whether it came
        // earlier or on the same page, and in either case of letters. An empty page is refused
        // here because another is said to follow, though an empty last page is fine.
        const struct {
            const char* name;
            AccountJSON page;
        } refused[] = {
            { "another snapshot", snapshotPage(newID(), { event(second) }, "p2") },
            { "items not an array", with(snapshotPage(snapshot, {}, "p2"), "items", Object()) },
            { "empty middle page", snapshotPage(snapshot, {}, "p2") },
            { "the same cursor again", snapshotPage(snapshot, { event(second) }, "p1") },
            { "an id of an earlier page", snapshotPage(snapshot, { event(first) }, "p2") },
            { "an earlier id in another case", snapshotPage(snapshot, { event(first.toUpper()) }, "p2") },
            { "twice on one page", snapshotPage(snapshot, { event(second), event(second.toUpper()) }, "p2") },
            { "last page without sync_cursor",
                without(lastSnapshotPage(snapshot, {}, "c", 1), "sync_cursor") },
            { "negative through", lastSnapshotPage(snapshot, {}, "c", -1) },
            { "through as a number", with(lastSnapshotPage(snapshot, {}, "c", 1), "through_seq", 1) },
        };
        for (const auto& c : refused) {
            const auto error = failure([&] { SyncWire::readSnapshotPage(c.page, middle); });
            EXPECT_EQ(error, ReplicaError::invalidData) << c.name;
        }

        // Records the planner could not take are left out and counted, by key where they name one.
        const QString third = newID();
        // Three of the four items are dropped but only two keys are listed, because one has no id
        // to name it. Unlike the refused set of a change page, skippedKeys also takes e1, which is
        // not a UUID.
        const auto skipping
            = SyncWire::readSnapshotPage(snapshotPage(snapshot,
                                             { event(second, "t", "missed"), without(event(newID()), "id"),
                                                 event(third), with(event("e1"), "id", "e1") },
                                             "p2"),
                middle);
        EXPECT_EQ(skipping.events.keys(), QStringList { third });
        EXPECT_EQ(skipping.skipped, 3);
        EXPECT_EQ(skipping.skippedKeys, (QStringList { second, QStringLiteral("e1") }));
        EXPECT_EQ(skipping.nextPage, QStringLiteral("p2"));
    }

}
}
