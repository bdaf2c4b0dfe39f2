/*
 * Checks the path from replicated events to alarms kept on disk. Identifiers are hashed from a
 * namespace, user, generation and event, and the planning test builds its expected alarms with
 * that same function, so the test with a literal digest is the one that pins the hash itself. The
 * ledger tests then save and load entries keyed by those identifiers in temporary folders, looking
 * at file modes and the raw JSON as well as the round trip, and feed the decoder hand-written
 * texts that it must take or refuse.
 */
#include "cloud/reminders/DiskAlarmLedger.h"
#include "cloud/reminders/EventAlarmCoordinator.h"

#include "ReplicaStates.h"

#include "testing/TestEnvironment.h"
#include "wire/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace prane;
using namespace prane::testing;

namespace {

TEST(AlarmIdentifierTest, IsTheNameBasedDigestOfItsParts)
{
    // abc|u1|g1|e1 hashes to e752e33a ad8ae5de 936d5d4b 83b15af7; version 5 turns e5 into 55.
    const QUuid example = EventAlarmCoordinator::alarmIdentifier("abc", "U1", "G1", "E1");
    // The digest's words map straight onto the groups. The variant needs no visible change here:
    // the 9 of 936d is binary 1001, which already starts with the required bits 10.
    EXPECT_EQ(example, QUuid(QStringLiteral("e752e33a-ad8a-55de-936d-5d4b83b15af7")));
    EXPECT_EQ(example.version(), QUuid::Sha1); // 5, the name-based layout
    EXPECT_EQ(example.variant(), QUuid::DCE);

    // User, generation and event are lower-cased before hashing, so U1 and u1 agree. The namespace
    // keeps its case, which is why ABC gives another identifier below.
    EXPECT_EQ(EventAlarmCoordinator::alarmIdentifier("abc", "u1", "g1", "e1"), example);
    EXPECT_NE(EventAlarmCoordinator::alarmIdentifier("ABC", "U1", "G1", "E1"), example);
    EXPECT_NE(EventAlarmCoordinator::alarmIdentifier("abc", "U1", "G2", "E1"), example);
    EXPECT_NE(EventAlarmCoordinator::alarmIdentifier("abc", "U1", "G1|", "E1"), example);
    // The full lower-case mapping: İ becomes i and a combining dot.
    EXPECT_EQ(EventAlarmCoordinator::alarmIdentifier("abc", QStringLiteral("\u0130"), "g", "e"),
        EventAlarmCoordinator::alarmIdentifier("abc", QStringLiteral("i\u0307"), "g", "e"));
}

const QString first = QStringLiteral("0a000000-0000-4000-8000-000000000001");

QList<EventAlarm> plannedAlarms(const ReplicaState& state)
{
    // Sorted by event identifier so that a list written in that order can be compared, whatever
    // order the container gives its values in.
    QList<EventAlarm> alarms = EventAlarmCoordinator::planAlarms(state, QStringLiteral("ns")).values();
    std::sort(
        alarms.begin(), alarms.end(), [](const auto& a, const auto& b) { return a.eventID < b.eventID; });
    return alarms;
}

TEST(AlarmPlanTest, TurnsTheEffectiveActiveEventsIntoAlarms)
{
    // Events 1 and 2 are to survive. Event 3 is completed, 4 has no title (an empty one, as in 2,
    // is accepted), 5 has an unreadable time and evt-1 is not a UUID. The pending commands count
    // as already applied: 6 is skipped and 7 exists through its create alone, without a status of
    // its own.
    const ReplicaState state = replica(R"({
        "0a000000-0000-4000-8000-000000000001": {"title": "早", "status": "active",
            "scheduled_at": "2026-06-01T09:30:15.750+08:00"},
        "0a000000-0000-4000-8000-000000000002": {"title": "", "status": "active",
            "scheduled_at": "2000-01-01T00:00:00Z"},
        "0a000000-0000-4000-8000-000000000003": {"title": "x", "status": "completed",
            "scheduled_at": "2026-06-01T10:00:00Z"},
        "0a000000-0000-4000-8000-000000000004": {"title": null, "status": "active",
            "scheduled_at": "2026-06-01T10:00:00Z"},
        "0a000000-0000-4000-8000-000000000005": {"title": "x", "status": "active", "scheduled_at": "soon"},
        "0a000000-0000-4000-8000-000000000006": {"title": "x", "status": "active",
            "scheduled_at": "2026-06-01T10:00:00Z"},
        "evt-1": {"title": "x", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z"}
    })",
        { { "pending",
            R"([{"event_id": "0a000000-0000-4000-8000-000000000006", "kind": "skip"},
                {"event_id": "0a000000-0000-4000-8000-000000000007", "kind": "create",
                 "payload": {"title": "新", "scheduled_at": "2026-06-01T01:30:15Z"}}])" } });

    const auto alarm = [&](const char* eventID, const char* title, const char* at) {
        const QString id = QString::fromLatin1(eventID);
        return EventAlarm { EventAlarmCoordinator::alarmIdentifier("ns", "user-1", "generation-1", id), id,
            QStringLiteral("user-1"), QStringLiteral("generation-1"), QString::fromUtf8(title), dateOf(at) };
    };
    // Event 1 is at 09:30:15.750 with an offset of +08:00, which is 01:30:15.750 in UTC and is
    // kept as 01:30:15.
    const QList<EventAlarm> expected {
        // A fraction is rounded down: the same second as the text without one.
        alarm("0a000000-0000-4000-8000-000000000001", "早", "2026-06-01T01:30:15Z"),
        // Past events are planned too; the coordinator leaves them out.
        alarm("0a000000-0000-4000-8000-000000000002", "", "2000-01-01T00:00:00Z"),
        alarm("0a000000-0000-4000-8000-000000000007", "新", "2026-06-01T01:30:15Z"),
    };
    EXPECT_EQ(plannedAlarms(state), expected);

    // Identifiers that differ only in case name one alarm.
    const ReplicaState twins = replica(R"({
        "0a000000-0000-4000-8000-00000000000a": {"title": "a", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z"},
        "0A000000-0000-4000-8000-00000000000A": {"title": "b", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z"}
    })");
    // Only the number is checked; which of the two titles stays is left open.
    EXPECT_EQ(plannedAlarms(twins).size(), 1);
}

// Two silenced entries, of which the one ending in 1 is installed, so the flags cannot be swapped
// unnoticed. The second event identifier has an upper-case A that must survive saving although its
// hash ignores case, and the title needs JSON escaping and UTF-8.
AlarmLedger sampleLedger()
{
    AlarmLedger ledger;
    for (const char* eventID :
        { "0a000000-0000-4000-8000-000000000001", "0A000000-0000-4000-8000-000000000002" }) {
        const QString event = QString::fromLatin1(eventID);
        const QUuid id = EventAlarmCoordinator::alarmIdentifier("ns", "user-1", "generation-1", event);
        ledger.entries.insert(id,
            { { id, event, QStringLiteral("user-1"), QStringLiteral("generation-1"),
                  QStringLiteral("散步 \"/\""), dateOf("2026-06-01T09:00:00Z") },
                event.startsWith(u'0') && event.endsWith(u'1'), true });
    }
    return ledger;
}

// Gives the permission bits, or -1 when the path cannot be examined, which equals no real mode.
// The mask drops the file type: 0100600 for a regular file becomes 0600.
int ledgerModeOf(const QString& path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

TEST(DiskAlarmLedgerTest, SavesPrivatelyAndReadsBack)
{
    // Two folder levels that do not exist yet, so saving has to create both with the right mode.
    const QString folder = makeTemporaryFolder() + QStringLiteral("/alarms/ledger");
    const QString path = folder + QStringLiteral("/ledger.json");
    DiskAlarmLedger store(path);

    // Nothing on disk: an empty ledger, and nothing created.
    EXPECT_EQ(store.load(), AlarmLedger());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).path()));

    // Even with no umask, the folders and the file are the user's alone.
    const mode_t umask = ::umask(0);
    const AlarmLedger ledger = sampleLedger();
    // The umask belongs to the whole process. It is put back on both ways out, or later tests
    // would create their files with it cleared.
    try {
        store.save(ledger);
    } catch (...) {
        ::umask(umask);
        throw;
    }
    ::umask(umask);
    EXPECT_EQ(ledgerModeOf(path), 0600);
    EXPECT_EQ(ledgerModeOf(folder), 0700);
    EXPECT_EQ(ledgerModeOf(QFileInfo(folder).path()), 0700);
    EXPECT_EQ(store.load(), ledger);

    // The file's form: an alternating array with upper-case identifiers, "at" in seconds since 2001.
    const AccountJSON file = AccountJSON::parse(readFile(path));
    EXPECT_EQ(file.value("version"), AccountJSON(1));
    const AccountJSON::Array entries = file.value("entries").arrayValue().value();
    // Two entries take four elements: identifier, entry, identifier, entry. The map is sorted by
    // identifier and the file keeps that order, so the first pair belongs to firstKey().
    ASSERT_EQ(entries.size(), 4);
    const QUuid key = ledger.entries.firstKey();
    EXPECT_EQ(entries[0], AccountJSON(key.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(entries[1].value("alarm").value("id"), entries[0]);
    // 2026-06-01T09:00:00Z is 9282 days and 9 hours after the start of 2001, which makes
    // 801997200.
    EXPECT_EQ(entries[1].value("alarm").value("at"),
        AccountJSON(dateOf("2026-06-01T09:00:00Z").secondsSinceReferenceDate()));
    EXPECT_EQ(entries[1].value("installed"), AccountJSON(ledger.entries.first().installed));

    // Saving again replaces the whole file.
    store.save(AlarmLedger());
    EXPECT_EQ(store.load(), AlarmLedger());
    EXPECT_EQ(ledgerModeOf(path), 0600);
    // Hidden files are counted too, so a temporary file left beside the ledger would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(DiskAlarmLedgerTest, ReadsStrictlyButInAnyLayout)
{
    const QUuid id = EventAlarmCoordinator::alarmIdentifier("ns", "u", "g", "e");
    const QString lower = id.toString(QUuid::WithoutBraces);
    // Shuffled fields, an unknown field and a lower-case identifier must all be accepted.
    const QString entry = QStringLiteral(R"({"silenced": false, "extra": 1, "installed": true, "alarm":
        {"userID": "u", "title": "t", "at": 802000800, "id": "%1", "generation": "g", "eventID": "e"}})")
                              .arg(lower);
    const AlarmLedger read = DiskAlarmLedger::decode(
        QStringLiteral(R"({"entries": ["%1", %2], "version": 2, "more": null})").arg(lower, entry).toUtf8());
    EXPECT_EQ(read.version, 2); // refused by the coordinator, not here
    ASSERT_EQ(read.entries.size(), 1);
    EXPECT_EQ(read.entries.first(),
        (AlarmLedger::Entry { { id, "e", "u", "g", "t", Date(802000800) }, true, false }));

    // In order: no JSON, a missing version or entries, a version that is text or a fraction, a key
    // without its entry, a key in braces (which QUuid itself would parse), then a wrong type, a
    // missing flag and a null time inside an entry. The replacements match the text of entry
    // exactly, so after a change to its spacing they would leave it valid and these cases would no
    // longer throw.
    const QString bad[] = {
        QString(),
        QStringLiteral("not json"),
        QStringLiteral(R"({"entries": []})"),
        QStringLiteral(R"({"version": 1})"),
        QStringLiteral(R"({"version": "1", "entries": []})"),
        QStringLiteral(R"({"version": 1.5, "entries": []})"),
        QStringLiteral(R"({"version": 1, "entries": ["%1"]})").arg(lower),
        QStringLiteral(R"({"version": 1, "entries": ["{%1}", %2]})").arg(lower, entry),
        QStringLiteral(R"({"version": 1, "entries": ["%1", %2]})")
            .arg(lower, QString(entry).replace("\"title\": \"t\"", "\"title\": 3")),
        QStringLiteral(R"({"version": 1, "entries": ["%1", %2]})")
            .arg(lower, QString(entry).replace("\"installed\": true, ", "")),
        QStringLiteral(R"({"version": 1, "entries": ["%1", %2]})")
            .arg(lower, QString(entry).replace("\"at\": 802000800", "\"at\": null")),
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW(DiskAlarmLedger::decode(text.toUtf8()), JSONDecodingError);
    }

    // A file that is there but unreadable as a ledger fails the load.
    const QString path = makeTemporaryFolder() + QStringLiteral("/ledger.json");
    // An empty file differs from an absent one: the absent ledger loads as empty, this one must
    // throw.
    writeFile(path, QByteArray());
    EXPECT_THROW(DiskAlarmLedger(path).load(), JSONDecodingError);
}

}
