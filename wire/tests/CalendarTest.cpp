#include "wire/Calendar.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

Calendar zone(const char* id) { return Calendar(QTimeZone(QByteArray(id))); }

Date utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return Date::fromDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc()));
}

// One zone and one of its daylight-saving days, with the wall times around the change.
struct ChangeDay {
    const char* zone;
    QDate day;
    Date start; // the day's first moment
    Date nextStart;
    int missingHour; // -1: the day repeats an hour instead
    int repeatedHour; // -1: the day skips an hour instead
    Date firstRepeat; // first occurrence of repeatedHour:30
};

const ChangeDay changeDays[] = {
    // New York springs forward 02:00 -> 03:00 on 2026-03-08 and falls back 02:00 -> 01:00 on 2026-11-01.
    { "America/New_York", QDate(2026, 3, 8), utc(2026, 3, 8, 5, 0), utc(2026, 3, 9, 4, 0), 2, -1, {} },
    { "America/New_York", QDate(2026, 11, 1), utc(2026, 11, 1, 4, 0), utc(2026, 11, 2, 5, 0), -1, 1,
        utc(2026, 11, 1, 5, 30) },
    // London: 01:00 -> 02:00 on 2026-03-29, 02:00 -> 01:00 on 2026-10-25.
    { "Europe/London", QDate(2026, 3, 29), utc(2026, 3, 29, 0, 0), utc(2026, 3, 29, 23, 0), 1, -1, {} },
    { "Europe/London", QDate(2026, 10, 25), utc(2026, 10, 24, 23, 0), utc(2026, 10, 26, 0, 0), -1, 1,
        utc(2026, 10, 25, 0, 30) },
};

}

TEST(Calendar, DaysAcrossDaylightSavingChanges)
{
    for (const ChangeDay& change : changeDays) {
        SCOPED_TRACE(std::string(change.zone) + " " + change.day.toString(Qt::ISODate).toStdString());
        const Calendar calendar = zone(change.zone);
        const Date noon = calendar.occurrences(change.day, 12, 0).first();
        EXPECT_EQ(calendar.day(noon), change.day);
        EXPECT_EQ(calendar.startOfDay(noon), change.start);
        EXPECT_EQ(calendar.startOfDay(change.day.addDays(1)), change.nextStart);
        EXPECT_EQ(calendar.addingDays(change.start, 1), change.nextStart);
        EXPECT_EQ(calendar.day(change.nextStart.addingSeconds(-0.001)), change.day);
        EXPECT_TRUE(calendar.isSameDay(change.start, change.nextStart.addingSeconds(-1)));
        EXPECT_FALSE(calendar.isSameDay(change.start, change.nextStart));
        if (change.missingHour >= 0) {
            EXPECT_TRUE(calendar.occurrences(change.day, change.missingHour, 30).isEmpty());
            // Strict search: the skipped time next occurs a day later.
            const auto next = calendar.nextWallClockTime(change.start, change.missingHour, 30);
            ASSERT_TRUE(next);
            EXPECT_EQ(calendar.day(*next), change.day.addDays(1));
        } else {
            const QList<Date> both = calendar.occurrences(change.day, change.repeatedHour, 30);
            ASSERT_EQ(both.size(), 2);
            EXPECT_EQ(both[0], change.firstRepeat);
            EXPECT_EQ(both[1], change.firstRepeat.addingSeconds(3600));
            EXPECT_EQ(calendar.nextWallClockTime(change.start, change.repeatedHour, 30), change.firstRepeat);
            // Searching from inside the repeated hour finds the second occurrence.
            EXPECT_EQ(calendar.nextWallClockTime(change.firstRepeat, change.repeatedHour, 30),
                change.firstRepeat.addingSeconds(3600));
        }
    }
}

TEST(Calendar, TaipeiHasNoDaylightSaving)
{
    const Calendar taipei = zone("Asia/Taipei");
    const Date evening = utc(2026, 3, 8, 15, 59, 59); // 23:59:59 local
    EXPECT_EQ(taipei.day(evening), QDate(2026, 3, 8));
    EXPECT_EQ(taipei.day(evening.addingSeconds(1)), QDate(2026, 3, 9));
    EXPECT_EQ(taipei.startOfDay(evening), utc(2026, 3, 7, 16, 0));
    EXPECT_EQ(taipei.addingDays(evening, 2), utc(2026, 3, 10, 15, 59, 59));
    EXPECT_EQ(taipei.occurrences(QDate(2026, 3, 8), 2, 30), QList<Date> { utc(2026, 3, 7, 18, 30) });
}

TEST(Calendar, AddingDaysKeepsTheWallClockAndFractions)
{
    const Calendar newYork = zone("America/New_York");
    // 2026-03-07 02:30:00.25 EST; the next day has no 02:30, so it lands after the gap at 03:30 EDT.
    const Date before = utc(2026, 3, 7, 7, 30).addingSeconds(0.25);
    EXPECT_EQ(newYork.addingDays(before, 1), utc(2026, 3, 8, 7, 30).addingSeconds(0.25));
    EXPECT_EQ(newYork.addingDays(before, 2), utc(2026, 3, 9, 6, 30).addingSeconds(0.25));
    EXPECT_EQ(newYork.addingDays(utc(2026, 3, 9, 6, 30), -2), utc(2026, 3, 7, 7, 30));
}

TEST(Calendar, WallClockSearchRejectsOutOfRangeTimes)
{
    const Calendar london = zone("Europe/London");
    const Date now = utc(2026, 6, 1, 12, 0);
    EXPECT_FALSE(london.nextWallClockTime(now, 24, 0));
    EXPECT_FALSE(london.nextWallClockTime(now, 0, 60));
    EXPECT_FALSE(london.nextWallClockTime(now, -1, 0));
    EXPECT_FALSE(london.nextWallClockTime(Date(std::numeric_limits<double>::quiet_NaN()), 1, 0));
    // Strictly after: the same moment is not found again.
    EXPECT_EQ(london.nextWallClockTime(now, 13, 0), utc(2026, 6, 2, 12, 0));
}

// The day of every moment, forwards and backwards over two years around daylight-saving changes
// (half-hour ones included), is the zone's own, whatever the calendar has looked up before.
TEST(Calendar, DaysAgreeWithTheZoneAtEveryMoment)
{
    for (const char* id : { "America/New_York", "Europe/London", "Australia/Lord_Howe", "Asia/Taipei" }) {
        SCOPED_TRACE(id);
        const QTimeZone timeZone { QByteArray(id) };
        const Calendar calendar(timeZone);
        const std::int64_t first = utc(2025, 1, 1, 0, 0).unixSeconds();
        const std::int64_t last = utc(2027, 1, 1, 0, 0).unixSeconds();
        const auto check = [&](std::int64_t seconds) {
            ASSERT_EQ(calendar.day(Date::fromUnixSeconds(double(seconds))),
                QDateTime::fromSecsSinceEpoch(seconds, timeZone).date())
                << seconds;
        };
        for (std::int64_t seconds = last; seconds >= first; seconds -= 1799)
            check(seconds);
        // Each side of every midnight, and of every change.
        for (QDate day(2025, 1, 1); day < QDate(2027, 1, 1); day = day.addDays(1)) {
            const std::int64_t midnight = QDateTime(day, QTime(0, 0), timeZone).toSecsSinceEpoch();
            check(midnight - 1);
            check(midnight);
        }
        for (const QTimeZone::OffsetData& change : timeZone.transitions(
                 QDateTime::fromSecsSinceEpoch(first, QTimeZone::utc()), QDateTime::fromSecsSinceEpoch(last, QTimeZone::utc()))) {
            for (const std::int64_t shift : { -1, 0, 1 })
                check(change.atUtc.toSecsSinceEpoch() + shift);
        }
    }
}
