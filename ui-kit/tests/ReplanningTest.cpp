/*
 * Tests the rules for moving a day's remaining events: which events become rows, when a row counts
 * as changed, which new times are accepted and how a change is worded. The current time, calendar
 * and time zone are passed in, so results do not depend on the machine's clock or zone. An
 * accepted set of changes gives an empty optional, a refused one the message to show.
 */
#include "ui-kit/timeline/Replanning.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

// These constants depend on each other and are initialized from top to bottom, so the zone must
// stay above the calendar and above replanNow, whose helper reads it.
const QTimeZone replanZone("Asia/Taipei");
const Calendar calendar(replanZone);
const QDate today(2026, 3, 5);

Date replanAt(QDate day, QTime time) { return Date::fromDateTime(QDateTime(day, time, replanZone)); }

const Date replanNow = replanAt(today, QTime(21, 0));

// Meets every condition for becoming a row, so a test can spoil one property and know why the
// event is left out.
TimelineEvent personalEvent(QString rawID, Date date)
{
    TimelineEvent event;
    event.rawID = std::move(rawID);
    event.title = QStringLiteral("吃飯");
    event.date = date;
    event.focusEligible = true;
    event.actions = { TimelineAction::edit, TimelineAction::complete };
    return event;
}

// The event starts at 21:10, ten minutes after replanNow, and the row is then given the new time.
PlanChange moved(Date to)
{
    PlanChange change(personalEvent(QStringLiteral("r"), replanNow.addingSeconds(600)));
    change.date = to;
    return change;
}

}

TEST(Replanning, RowsAreOwnOpenEditableEventsByTimeAlone)
{
    TimelineEvent shared = personalEvent("shared", replanNow);
    shared.shared = true;
    TimelineEvent ended = personalEvent("ended", replanNow);
    ended.ended = true;
    TimelineEvent fixed = personalEvent("fixed", replanNow);
    fixed.actions = { TimelineAction::complete };
    // "z" stands before "a" at the same time, so a sort that is not stable or that compares
    // identifiers would change the result.
    const QList<TimelineEvent> events {
        personalEvent("late", replanNow.addingSeconds(60)),
        shared,
        personalEvent("z", replanNow),
        ended,
        fixed,
        personalEvent("a", replanNow),
    };
    QStringList order;
    for (const PlanChange& row : Replanning::rows(events)) {
        order.append(row.id());
        EXPECT_FALSE(row.isChanged());
    }
    // Equal times keep the caller's order: no identifier tie-break here.
    EXPECT_EQ(order, QStringList({ "personal/z", "personal/a", "personal/late" }));
    EXPECT_TRUE(Replanning::rows({ shared, ended, fixed }).isEmpty());
}

TEST(Replanning, MovedBackIsUnchanged)
{
    PlanChange change(personalEvent("r", replanNow));
    change.date = replanNow.addingSeconds(300);
    EXPECT_TRUE(change.isChanged());
    // Change is judged against the event's original time, not remembered from an earlier edit. A
    // skip counts even at the original time.
    change.date = replanNow;
    EXPECT_FALSE(change.isChanged());
    change.skip = true;
    EXPECT_TRUE(change.isChanged());
    EXPECT_EQ(Replanning::changedRows({ PlanChange(personalEvent("a", replanNow)), change }).size(), 1);
}

TEST(Replanning, Limits)
{
    const QString countError = QStringLiteral("請調整 1 至 20 件安排。");
    const QString timeError = QStringLiteral("請把修改的時間設在接下來的今天或明天，或選擇今天先不做。");
    // Five days in the past would fail the time rule, so this row passes only because skipping
    // exempts it.
    PlanChange skipped = moved(replanNow.addingSeconds(-86400 * 5));
    skipped.skip = true;
    // Both ends of the time range are excluded. With now at 21:00 on 5 March, a time must be later
    // than that and earlier than 00:00 on 7 March. One millisecond after now passes, so times must
    // not be rounded to seconds before comparing.
    const struct {
        const char* name;
        QList<PlanChange> changed;
        std::optional<QString> error;
    } rows[] = {
        { "none", {}, countError },
        { "twenty", QList<PlanChange>(20, moved(replanNow.addingSeconds(60))), std::nullopt },
        { "twenty-one", QList<PlanChange>(21, moved(replanNow.addingSeconds(60))), countError },
        { "equal to now", { moved(replanNow) }, timeError },
        { "just after now", { moved(replanNow.addingSeconds(0.001)) }, std::nullopt },
        { "tomorrow 23:59", { moved(replanAt(today.addDays(1), QTime(23, 59))) }, std::nullopt },
        { "day after tomorrow 00:00", { moved(replanAt(today.addDays(2), QTime(0, 0))) }, timeError },
        { "second row fails", { moved(replanNow.addingSeconds(60)), moved(replanNow.addingSeconds(-60)) }, timeError },
        { "skipped row is exempt", { skipped }, std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(Replanning::check(row.changed, replanNow, calendar), row.error) << row.name;
}

TEST(Replanning, LimitIsTheStartOfTheDayAfterTomorrowAcrossDaylightSaving)
{
    // Saturday evening before the spring-forward night: the limit is Monday 00:00, 51 hours away.
    const QTimeZone newYork("America/New_York");
    const Calendar eastern(newYork);
    const Date saturday = Date::fromDateTime(QDateTime(QDate(2026, 3, 7), QTime(21, 0), newYork));
    // Three hours of Saturday remain and Sunday has 23, which puts this 26 hours after the start.
    // Counting days as 24 hours would land at 01:00 and accept Monday's first hour.
    const Date mondayStart = Date::fromDateTime(QDateTime(QDate(2026, 3, 9), QTime(0, 0), newYork));
    EXPECT_EQ(Replanning::check({ moved(mondayStart.addingSeconds(-1)) }, saturday, eastern), std::nullopt);
    EXPECT_NE(Replanning::check({ moved(mondayStart) }, saturday, eastern), std::nullopt);
}

TEST(Replanning, ReviewTexts)
{
    PlanChange change(personalEvent("r", replanAt(today, QTime(21, 30))));
    change.date = replanAt(today.addDays(1), QTime(8, 5));
    EXPECT_EQ(Replanning::reviewText(change, replanZone), "2026年3月5日 21:30 → 2026年3月6日 08:05");
    // The new date is still set, yet the skip text replaces both times.
    change.skip = true;
    EXPECT_EQ(Replanning::reviewText(change, replanZone), "略過 · 今天先不做");
}
