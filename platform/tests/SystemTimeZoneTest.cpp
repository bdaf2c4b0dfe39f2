#include "platform/SystemTimeZone.h"

#include "testing/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace prane;
using prane::testing::linkZoneFile;
using prane::testing::waitUntil;

namespace {

// A zone file in a folder of its own, linked to `zone`.
QString zoneFileLinkedTo(const QString& zone)
{
    const QString file
        = prane::testing::makeTemporaryFolder(QStringLiteral("zone")) + QStringLiteral("/localtime");
    linkZoneFile(file, zone);
    return file;
}

// Waits until a change in the zone file's folder has been seen by a watcher of the test's own; the
// kernel queues it to every watcher at once, so one more turn hands it to the zone's too.
void settleFolder(QFileSystemWatcher& folder, QSignalSpy& seen, qsizetype changes)
{
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= changes; }))
        << folder.directories().join(QLatin1Char(' ')).toStdString();
    prane::testing::turnEventLoop(3);
}

}

// TZ names the zone for good; unset, empty or naming the zone file, the file decides.
TEST(SystemTimeZone, TZNamesTheZoneUnlessItLeavesItToTheZoneFile)
{
    const QString file = zoneFileLinkedTo(QStringLiteral("America/Los_Angeles"));
    struct Case {
        QByteArray tz;
        QByteArray zone;
        bool watching;
    };
    const Case cases[] = {
        { "Asia/Taipei", "Asia/Taipei", false },
        { ":Europe/Berlin", "Europe/Berlin", false },
        { "", "America/Los_Angeles", true },
        { ":" + QFile::encodeName(file), "America/Los_Angeles", true },
    };
    for (const Case& each : cases) {
        const SystemTimeZone zone({ file, each.tz });
        EXPECT_EQ(zone.calendar().timeZone().id(), each.zone) << each.tz.toStdString();
        EXPECT_EQ(zone.watching(), each.watching) << each.tz.toStdString();
    }
}

TEST(SystemTimeZone, LinksOfLinksLeadToTheZone)
{
    const QString folder = prane::testing::makeTemporaryFolder(QStringLiteral("zone-links"));
    linkZoneFile(folder + QStringLiteral("/current"), QStringLiteral("Asia/Tokyo"));
    ASSERT_EQ(::symlink("current", QFile::encodeName(folder + QStringLiteral("/localtime")).constData()), 0);
    EXPECT_EQ(
        SystemTimeZone::linkedZone(folder + QStringLiteral("/localtime"))->id(), QByteArray("Asia/Tokyo"));
    prane::testing::writeFile(folder + QStringLiteral("/plain"), "TZif");
    EXPECT_FALSE(SystemTimeZone::linkedZone(folder + QStringLiteral("/plain")));
    EXPECT_FALSE(SystemTimeZone::linkedZone(folder + QStringLiteral("/missing")));
}

// The link replaced as timedatectl replaces it is announced once, with the calendar already in the
// new zone; other files of the folder, and the moment the link is missing, change nothing.
TEST(SystemTimeZone, AReplacedLinkIsAnnouncedOnce)
{
    const QString file = zoneFileLinkedTo(QStringLiteral("Asia/Taipei"));
    SystemTimeZone zone({ file, QByteArray() });
    ASSERT_TRUE(zone.watching());
    QSignalSpy changed(&zone, &SystemTimeZone::changed);
    QFileSystemWatcher folder({ QFileInfo(file).absolutePath() });
    QSignalSpy seen(&folder, &QFileSystemWatcher::directoryChanged);

    prane::testing::writeFile(file + QStringLiteral(".unrelated"), "x");
    settleFolder(folder, seen, 1);
    ASSERT_EQ(::unlink(QFile::encodeName(file).constData()), 0);
    settleFolder(folder, seen, 2);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(zone.calendar().timeZone().id(), QByteArray("Asia/Taipei"));

    linkZoneFile(file, QStringLiteral("America/Los_Angeles"));
    ASSERT_TRUE(waitUntil([&] { return changed.size() > 0; }));
    EXPECT_EQ(zone.calendar().timeZone().id(), QByteArray("America/Los_Angeles"));
    // 2030-01-01 01:00 UTC: still the last day of 2029 in Los Angeles.
    EXPECT_EQ(zone.calendar().day(Date::fromUnixSeconds(1893459600)), QDate(2029, 12, 31));

    linkZoneFile(file, QStringLiteral("America/Los_Angeles"));
    settleFolder(folder, seen, seen.size() + 1);
    EXPECT_EQ(changed.size(), 1);
}

// A zone file that is a copy is the zone whose compiled file holds its bytes, whatever a hint file
// says; a link to nothing is UTC, as the C library reads it; a file that matches no zone leaves it to
// Qt's guess, never to an empty zone.
TEST(SystemTimeZone, ACopiedZoneFileIsReadByItsBytesAndABrokenLinkIsUtc)
{
    const QString folder = prane::testing::makeTemporaryFolder(QStringLiteral("zone-copies"));
    const QString copy = folder + QStringLiteral("/localtime");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/zoneinfo/Asia/Tokyo"), copy));
    const QString hint = folder + QStringLiteral("/timezone");
    prane::testing::writeFile(hint, "Europe/Berlin\n");
    const std::optional<QTimeZone> copied
        = SystemTimeZone::copiedZone(copy, QStringLiteral("/usr/share/zoneinfo"), hint);
    ASSERT_TRUE(copied);
    // Tokyo's file may be shared by other names (Japan): the zone's rules are what counts.
    EXPECT_EQ(copied->offsetFromUtc(QDateTime::fromSecsSinceEpoch(1893459600)), 9 * 3600);
    // The hint wins among the names that match.
    prane::testing::writeFile(hint, "Japan\n");
    EXPECT_EQ(SystemTimeZone::copiedZone(copy, QStringLiteral("/usr/share/zoneinfo"), hint)->id(),
        QByteArray("Japan"));
    EXPECT_EQ(SystemTimeZone({ copy, QByteArray() }).calendar().timeZone().offsetFromUtc(
                  QDateTime::fromSecsSinceEpoch(1893459600)),
        9 * 3600);

    // Qt's own guess, from the process's TZ, would be Tokyo: the broken link is read as the C
    // library reads it.
    const QString broken = folder + QStringLiteral("/broken");
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Nowhere/At_All", QFile::encodeName(broken).constData()), 0);
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    EXPECT_EQ(SystemTimeZone({ broken, QByteArray() }).calendar().timeZone(), QTimeZone::utc());
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);

    const QString custom = folder + QStringLiteral("/custom");
    prane::testing::writeFile(custom, "TZif not a zone of the system");
    EXPECT_FALSE(SystemTimeZone::copiedZone(custom));
    EXPECT_FALSE(SystemTimeZone({ custom, QByteArray() }).calendar().timeZone().id().isEmpty());
}

// A stream of changes in the zone file's folder is read again at most once per interval while it
// lasts, not once per change, however slowly a loaded machine makes the stream.
TEST(SystemTimeZone, AStreamOfChangesInTheFolderIsCoalesced)
{
    const QString file = zoneFileLinkedTo(QStringLiteral("Asia/Taipei"));
    SystemTimeZone zone({ file, QByteArray() });
    QSignalSpy changed(&zone, &SystemTimeZone::changed);
    QFileSystemWatcher folder({ QFileInfo(file).absolutePath() });
    QSignalSpy seen(&folder, &QFileSystemWatcher::directoryChanged);
    constexpr int changes = 300;
    QElapsedTimer stream;
    stream.start();
    for (int index = 0; index < changes; ++index) {
        prane::testing::writeFile(file + QStringLiteral(".%1").arg(index), "x");
        // Each change reaches the watchers before the next is made.
        ASSERT_TRUE(waitUntil([&] { return seen.size() > index; }));
    }
    linkZoneFile(file, QStringLiteral("America/Los_Angeles"));
    ASSERT_TRUE(waitUntil([&] { return changed.size() > 0; }));
    EXPECT_EQ(zone.calendar().timeZone().id(), QByteArray("America/Los_Angeles"));
    const qint64 intervals = stream.elapsed() / SystemTimeZone::rereadInterval;
    EXPECT_LE(zone.rereads(), intervals + 2) << zone.rereads() << " reads in " << stream.elapsed() << " ms";
    EXPECT_LT(zone.rereads(), changes);
}

