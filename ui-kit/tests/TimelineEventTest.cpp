/*
 * Fixes the rules for timeline events and the texts about their time: identity, status lines,
 * countdowns, day labels, order, and the choice of the event in focus. Every test measures against
 * one fixed moment, 09:05 on 5 March 2026 in Taipei, and passes time and zone in explicitly, so
 * neither the system clock nor the local zone matters. The helpers build an ordinary personal
 * event that each test then changes in the one respect it is about. Lists are compared by their
 * ids, which checks filtering and order at once.
 */
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/timeline/TimelineEvent.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QTimeZone taipei("Asia/Taipei");
const QTimeZone newYork("America/New_York");

Date at(QDate day, QTime time, const QTimeZone& zone = taipei)
{
    return Date::fromDateTime(QDateTime(day, time, zone));
}

// The result is eligible for focus and offers complete, so it passes the filters under test unless
// a case changes a field. The status text is set as well, because some status lines return it
// unchanged.
TimelineEvent event(QString rawID, Date date, bool shared = false)
{
    TimelineEvent result;
    result.rawID = std::move(rawID);
    result.title = QStringLiteral("事件");
    result.date = date;
    result.shared = shared;
    result.status = QStringLiteral("已接受");
    result.focusEligible = true;
    result.actions = { TimelineAction::edit, TimelineAction::complete };
    return result;
}

QStringList ids(const QList<TimelineEvent>& events)
{
    QStringList list;
    for (const TimelineEvent& item : events)
        list.append(item.id());
    return list;
}

// Relies on taipei through the default argument of at(), so it must stay below the zones: globals
// in one source file are initialized in the order they are written.
const Date now = at(QDate(2026, 3, 5), QTime(9, 5));

}

TEST(TimelineAction, RawValuesAndTitles)
{
    const QList<TimelineAction>& all = TimelineActions::allCases();
    // Stops the test when the size is wrong, since first() and last() must not be called on an
    // empty list.
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.first(), TimelineAction::visibility);
    EXPECT_EQ(all.last(), TimelineAction::sync);
    EXPECT_EQ(TimelineActions::title(TimelineAction::snooze), "延後 5 分鐘");
    EXPECT_EQ(TimelineActions::title(TimelineAction::replan), "重排接下來");
    // Each action must survive the trip to its raw value and back, which also rules out two
    // actions sharing one raw value.
    for (TimelineAction action : all)
        EXPECT_EQ(TimelineActions::fromRawValue(TimelineActions::rawValue(action)), action);
    for (const char* text : { "Complete", " complete", "complete ", "", "replanned" })
        EXPECT_EQ(TimelineActions::fromRawValue(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(TimelineEvent, IdentityCarriesTheSource)
{
    EXPECT_EQ(event("A1", now).id(), "personal/A1");
    // The same raw id can occur in both sources, so the prefix is what keeps the two events apart.
    EXPECT_EQ(event("A1", now, true).id(), "shared/A1");
    EXPECT_NE(event("A1", now), event("A1", now, true));
    TimelineEvent other = event("A1", now);
    // Equality covers the date down to fractions of a second: one millisecond is enough to make
    // two events differ.
    other.date = now.addingSeconds(0.001);
    EXPECT_NE(event("A1", now), other);
}

TEST(TimelineEvent, StatusLine)
{
    // Elapsed time is rounded down: 59 minutes 59 seconds still reads 59 minutes. From 60 minutes
    // on hours are shown, zero minutes are left out, and hours are not turned into days, so 26
    // hours stays 26. One second before its time a personal event shows a fixed text, while a
    // shared one shows its own status.
    const struct {
        double secondsPast;
        bool shared;
        const char* line;
    } rows[] = {
        { 30, false, "剛到時間 · 待處理" },
        { 0, false, "剛到時間 · 待處理" },
        { 30, true, "剛到時間 · 已約定" },
        { 59 * 60 + 59, false, "已過 59 分鐘 · 待處理" },
        { 60 * 60, false, "已過 1 小時 · 待處理" },
        { 61 * 60, false, "已過 1 小時 1 分鐘 · 待處理" },
        { 2 * 3600 + 5 * 60, false, "已過 2 小時 5 分鐘 · 待處理" },
        { 26 * 3600, true, "已過 26 小時 · 已約定" },
        { -1, false, "待提醒" },
        { -1, true, "已接受" },
    };
    for (const auto& row : rows) {
        // The sign is flipped because the table counts seconds since the event, so a positive
        // value places it in the past.
        const TimelineEvent item = event("x", now.addingSeconds(-row.secondsPast), row.shared);
        EXPECT_EQ(item.statusText(now), QString::fromUtf8(row.line)) << row.secondsPast;
    }

    TimelineEvent ended = event("x", now.addingSeconds(-3600));
    ended.ended = true;
    // An ended or ineligible event returns its status unchanged even an hour past its time, with
    // no elapsed time added.
    EXPECT_EQ(ended.statusText(now), "已接受");
    TimelineEvent ineligible = event("x", now.addingSeconds(-3600));
    ineligible.focusEligible = false;
    ineligible.status = QString();
    EXPECT_EQ(ineligible.statusText(now), "");
}

TEST(TimelineClock, CountdownTexts)
{
    // Both steps round up, first to minutes and then to hours. 59 minutes 30 seconds becomes 60
    // minutes and so 1 hour; one second over an hour becomes 61 minutes and so 2 hours. Zero and
    // negative spans are raised to 1 minute. The huge span saturates at the largest 64-bit minute
    // count, 9223372036854775807, and a sixtieth of that rounds up to the number shown; adding 59
    // before dividing would overflow there.
    const struct {
        double secondsAhead;
        const char* text;
    } rows[] = {
        { 30, "還有 1 分鐘" },
        { 60, "還有 1 分鐘" },
        { 61, "還有 2 分鐘" },
        { 59 * 60, "還有 59 分鐘" },
        { 59 * 60 + 30, "約 1 小時後" },
        { 60 * 60, "約 1 小時後" },
        { 60 * 60 + 1, "約 2 小時後" },
        { 2 * 3600, "約 2 小時後" },
        { 2 * 3600 + 60, "約 3 小時後" },
        { 0, "還有 1 分鐘" },
        { -600, "還有 1 分鐘" },
        { 1e300, "約 153722867280912931 小時後" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(TimelineClock::countdownText(now.addingSeconds(row.secondsAhead), now),
            QString::fromUtf8(row.text))
            << row.secondsAhead;
}

TEST(TimelineClock, DateTextsUseTheGivenZone)
{
    EXPECT_EQ(TimelineClock::timeText(now, taipei), "09:05");
    EXPECT_EQ(TimelineClock::dateText(now, taipei), "2026年3月5日");
    EXPECT_EQ(TimelineClock::dateTimeText(now, taipei), "2026年3月5日 09:05");
    // 09:05 in Taipei is 01:05 UTC, and New York is five hours behind UTC on that date, so the day
    // changes along with the hour.
    EXPECT_EQ(TimelineClock::dateTimeText(now, newYork), "2026年3月4日 20:05");
    const Date late = Date::fromUnixSeconds(1893513599); // 2030-01-01 23:59:59 Taipei
    EXPECT_EQ(TimelineClock::dateTimeSecondsText(late, taipei), "2030年1月1日 23:59:59");
    EXPECT_EQ(TimelineClock::dateTimeSecondsText(late.addingSeconds(1), taipei), "2030年1月2日 00:00:00");
    // Sub-second times never round up into the next minute.
    EXPECT_EQ(
        TimelineClock::timeText(at(QDate(2026, 3, 5), QTime(9, 5, 59, 999)).addingSeconds(0.0009), taipei),
        "09:05");
}

TEST(TimelineClock, DayLabelsCountCalendarDays)
{
    const Calendar calendar(taipei);
    const QDate today(2026, 3, 5);
    EXPECT_EQ(TimelineClock::dayLabel(at(today, QTime(23, 59)), now, calendar), "今天");
    // Midnight is less than 15 hours after now and still counts as tomorrow: calendar dates are
    // compared, not elapsed time.
    EXPECT_EQ(TimelineClock::dayLabel(at(today.addDays(1), QTime(0, 0)), now, calendar), "明天");
    EXPECT_EQ(TimelineClock::dayLabel(at(today.addDays(2), QTime(0, 0)), now, calendar), "2026年3月7日");
    // Only today and tomorrow have words of their own; yesterday gets the full date like any other
    // day.
    EXPECT_EQ(TimelineClock::dayLabel(at(today.addDays(-1), QTime(23, 59)), now, calendar), "2026年3月4日");

    // Across the spring-forward night a day is 23 hours long: 24 hours later is already the day after.
    const Calendar eastern(newYork);
    const Date lateSaturday = at(QDate(2026, 3, 7), QTime(23, 30), newYork);
    EXPECT_EQ(TimelineClock::dayLabel(at(QDate(2026, 3, 8), QTime(23, 59), newYork), lateSaturday, eastern),
        "明天");
    // 23:30 plus 24 hours skips the missing hour and lands at 00:30 on Monday, two dates later,
    // although just one day's worth of seconds has passed.
    EXPECT_EQ(TimelineClock::dayLabel(lateSaturday.addingSeconds(24 * 3600), lateSaturday, eastern),
        "2026年3月9日");
    // Across the fall-back night a day is 25 hours long.
    const Date earlySaturday = at(QDate(2026, 10, 31), QTime(0, 30), newYork);
    // The span is 48 hours 29 minutes, so dividing by 24 hours would give two days where the
    // calendar says one.
    EXPECT_EQ(TimelineClock::dayLabel(at(QDate(2026, 11, 1), QTime(23, 59), newYork), earlySaturday, eastern),
        "明天");
}

TEST(TimelineEvent, OrderBreaksTiesByIdentifierAscending)
{
    const Date later = now.addingSeconds(60);
    const QList<TimelineEvent> events {
        event("b", now, true),
        event("z", now),
        event("a", later),
        event("b", now),
    };
    // Three events share a date and are ordered by full id, so the personal ones come before the
    // shared one even though the raw id b occurs in both.
    EXPECT_EQ(ids(TimelineEvent::sorted(events, TimelineEvent::DateOrder::earlierFirst)),
        QStringList({ "personal/b", "personal/z", "shared/b", "personal/a" }));
    // Only the dates are reversed; ties still go by ascending id. Reversing the earlierFirst list
    // would therefore give a wrong result.
    EXPECT_EQ(ids(TimelineEvent::newestFirst(events)),
        QStringList({ "personal/a", "personal/b", "personal/z", "shared/b" }));
    // An event is not ordered before itself. Standard sorting needs this strictness, and its
    // behaviour is undefined without it.
    EXPECT_FALSE(
        TimelineEvent::isOrderedBefore(events[1], events[1], TimelineEvent::DateOrder::earlierFirst));

    // Scalar-value order: a supplementary character sorts after U+FFFD, unlike UTF-16 order.
    EXPECT_TRUE(TimelineEvent::isOrderedBefore(event(QString(QChar(0xFFFD)), now),
        event(QString::fromUcs4(U"\U0001F600"), now), TimelineEvent::DateOrder::earlierFirst));
}

TEST(TimelineEvent, FocusEvent)
{
    auto ended = [](TimelineEvent item) {
        item.ended = true;
        return item;
    };
    auto ineligible = [](TimelineEvent item) {
        item.focusEligible = false;
        return item;
    };
    const TimelineEvent tenAgo = event("ten", now.addingSeconds(-600));
    const TimelineEvent fortyAgo = event("forty", now.addingSeconds(-2400));
    const TimelineEvent inTwoHours = event("two", now.addingSeconds(7200));
    const TimelineEvent atNow = event("now", now);
    // An upcoming event wins over a past one, even if the past one is nearer in time. When all are
    // past, the latest is chosen, so ten minutes ago beats forty. Ended and ineligible events are
    // skipped, which can leave no focus at all.
    const struct {
        QList<TimelineEvent> events;
        QString focus;
    } rows[] = {
        { { tenAgo, inTwoHours }, "personal/two" },
        { { fortyAgo, tenAgo }, "personal/ten" },
        { { fortyAgo, atNow }, "personal/now" },
        { { tenAgo, ended(inTwoHours), ineligible(event("soon", now.addingSeconds(60))) }, "personal/ten" },
        { { ended(tenAgo), ineligible(inTwoHours) }, "" },
        { {}, "" },
    };
    for (const auto& row : rows) {
        const auto focus = TimelineEvent::focusEvent(row.events, now);
        // An empty string in the table stands for no focus; Qt treats null and empty strings as
        // equal here.
        EXPECT_EQ(focus ? focus->id() : QString(), row.focus);
    }
}

TEST(TimelineEvent, AwaitingCompletion)
{
    TimelineEvent withoutComplete = event("nocomplete", now.addingSeconds(-60));
    withoutComplete.actions = { TimelineAction::edit };
    TimelineEvent ended = event("ended", now.addingSeconds(-60));
    ended.ended = true;
    const QList<TimelineEvent> events {
        event("late", now.addingSeconds(-60)),
        event("shared", now.addingSeconds(-600), true),
        event("future", now.addingSeconds(60)),
        withoutComplete,
        ended,
        event("earlier", now.addingSeconds(-600)),
        event("exact", now),
    };
    // What remains is personal, not ended, due and offers complete, oldest first. The shared event
    // drops out although it has the complete action, and an event exactly at now already counts as
    // due.
    EXPECT_EQ(ids(TimelineEvent::awaitingCompletion(events, now)),
        QStringList({ "personal/earlier", "personal/late", "personal/exact" }));
}
