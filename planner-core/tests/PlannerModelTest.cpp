/*
 * Checks the rules that need no stored planner: the limits on item text, the window of days an
 * item may be planned in, the turning of a wall-clock time into a moment, and the JSON form of
 * items and history entries. Each test builds its own calendar or document and shares nothing with
 * the others. Time tests pass `now` and the calendar in as arguments, so results do not depend on
 * the machine's clock. Coding tests go from bytes through `JSONDocument` to a value, from a value
 * through `JSONWriter` to bytes, or both ways in turn.
 */
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerError.h"
#include "PlannerTestSupport.h"
#include "planner-core/PlanningTime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace prane;
using namespace prane::test;

namespace {

// The case of the refusal, or -1 when the text is accepted.
int textError(const QString& title, const QString& note)
{
    try {
        // Only `PlannerError` is turned into a number; another exception would leave this helper
        // and fail the test.
        Planner::validateItemText(title, note);
    } catch (const PlannerError& error) {
        return int(error.errorCase());
    }
    return -1;
}

}

TEST(PlannerText, LimitsCountGraphemes)
{
    // One grapheme built from four code points, or seven UTF-16 units. 120 of them have a
    // `QString` size of 840 and must still pass the title limit of 120, so counting with `size()`
    // would refuse valid text.
    const QString emoji = QStringLiteral("👩🏽‍💻");
    const struct {
        QString title;
        QString note;
        int expected; // -1: accepted
    } cases[] = {
        { QStringLiteral(" \n\u3000\t"), QString(), PlannerError::emptyTitle },
        { QString(120, QLatin1Char('a')), QString(2000, QLatin1Char('n')), -1 },
        { QString(121, QLatin1Char('a')), QString(), PlannerError::tooLong },
        { QString(120, QChar(u'會')), QString(), -1 },
        { emoji.repeated(120), emoji.repeated(2000), -1 },
        { emoji.repeated(121), QString(), PlannerError::tooLong },
        { QStringLiteral("a"), QString(2001, QLatin1Char('n')), PlannerError::tooLong },
        { QStringLiteral("a"), emoji.repeated(2001), PlannerError::tooLong },
        // Surrounding spaces do not count towards the title's limit.
        { QStringLiteral("  ") + QString(120, QChar(u'會')) + QStringLiteral("\n"), QString(), -1 },
        // The empty title wins over a note that is too long.
        { QStringLiteral(" "), QString(2001, QLatin1Char('n')), PlannerError::emptyTitle },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(textError(entry.title, entry.note), entry.expected) << entry.title.left(10).toStdString();

    // The returned value is the trimmed title, which callers can store. The note is checked but
    // not handed back.
    EXPECT_EQ(Planner::validateItemText(QStringLiteral("  買菜\n"), QStringLiteral(" 帶袋子 ")),
        QStringLiteral("買菜"));
}

TEST(PlanningWindow, HalfOpenFromTodayToTheDayAfterTomorrow)
{
    const Calendar calendar = taipei();
    // One minute before midnight, the window still starts at the midnight already past and ends 24
    // hours and one minute ahead.
    const Date now = local(calendar, 2026, 9, 13, 23, 59);
    const auto window = PlanningTime::window(now, calendar);
    EXPECT_EQ(window.start, local(calendar, 2026, 9, 13, 0, 0));
    EXPECT_EQ(window.end, local(calendar, 2026, 9, 15, 0, 0));
    // Asked at 00:00 of the same day, the end is the same: it follows from the date, not from the
    // time of day.
    EXPECT_EQ(PlanningTime::window(local(calendar, 2026, 9, 13, 0, 0), calendar).end, window.end);

    // The end itself is refused, yet a millisecond before it is accepted, so the check must not
    // round to seconds. NaN needs care: every ordering comparison with it is false, so a test that
    // only looks for "before start or at/after end" would let it through.
    const struct {
        Date date;
        bool inside;
    } cases[] = {
        { window.start, true },
        { local(calendar, 2026, 9, 14, 23, 59, 59), true },
        { window.end.addingSeconds(-0.001), true },
        { window.end, false },
        { window.start.addingSeconds(-1), false },
        { Date(INFINITY), false },
        { Date(-INFINITY), false },
        { Date(NAN), false },
    };
    for (const auto& entry : cases) {
        if (entry.inside)
            EXPECT_NO_THROW(PlanningTime::validate(entry.date, now, calendar));
        else
            EXPECT_THROW(PlanningTime::validate(entry.date, now, calendar), PlannerError);
    }
}

TEST(PlanningWindow, SpansDaylightSavingChanges)
{
    const Calendar calendar = newYork();
    // The day before the clocks spring forward: the window is 47 hours long; before they fall
    // back, 49 hours.
    const auto spring = PlanningTime::window(local(calendar, 2026, 3, 7, 12, 0), calendar);
    // March 7 has 24 hours and March 8 only 23. Adding a fixed 48 hours to the start would end the
    // window at 01:00 on March 9 instead of midnight.
    EXPECT_EQ(spring.end.secondsSince(spring.start), 47 * 3600);
    EXPECT_EQ(spring.end, local(calendar, 2026, 3, 9, 0, 0));
    const auto autumn = PlanningTime::window(local(calendar, 2026, 10, 31, 12, 0), calendar);
    // October 31 has 24 hours and November 1 has 25. A fixed 48 hours would stop at 23:00 on
    // November 1 and lose the last hour.
    EXPECT_EQ(autumn.end.secondsSince(autumn.start), 49 * 3600);
    // Even in the last minute of the day the end stays outside.
    EXPECT_THROW(
        PlanningTime::validate(autumn.end, local(calendar, 2026, 10, 31, 23, 59), calendar), PlannerError);
    // From the first moment of the day, a time one second short of 49 hours ahead is still inside.
    EXPECT_NO_THROW(
        PlanningTime::validate(autumn.end.addingSeconds(-1), local(calendar, 2026, 10, 31, 0, 0), calendar));
}

TEST(PlanningTime, ResolvesLocalTimesStrictly)
{
    const Calendar calendar = newYork();
    const Date springDay = local(calendar, 2026, 3, 8, 15, 0);
    const Date autumnDay = local(calendar, 2026, 11, 1, 15, 0);
    EXPECT_EQ(PlanningTime::resolveLocalTime(springDay, 0, 0, calendar), calendar.startOfDay(springDay));
    // 07:00 UTC, the first moment after the clocks jump from 02:00 to 03:00. Only two hours have
    // passed since midnight, so adding three hours to the start of the day would give 04:00.
    EXPECT_EQ(PlanningTime::resolveLocalTime(springDay, 3, 0, calendar), Date::fromUnixSeconds(1772953200));
    EXPECT_EQ(
        PlanningTime::resolveLocalTime(springDay, 23, 59, calendar), local(calendar, 2026, 3, 8, 23, 59));
    // 01:30 comes twice: EDT (05:30 UTC) first.
    EXPECT_EQ(PlanningTime::resolveLocalTime(autumnDay, 1, 30, calendar), Date::fromUnixSeconds(1793511000));

    // Besides the skipped hour, the rows hold values outside the clock's range. They must fail
    // rather than roll over: 24:00 is not taken as the next midnight, nor 00:60 as 01:00.
    const struct {
        Date day;
        int hour;
        int minute;
    } failures[] = {
        { springDay, 2, 30 }, // skipped by the change
        { springDay, 2, 0 },
        { springDay, 24, 0 },
        { springDay, 0, 60 },
        { springDay, -1, 0 },
        { springDay, 0, -1 },
    };
    for (const auto& entry : failures) {
        try {
            PlanningTime::resolveLocalTime(entry.day, entry.hour, entry.minute, calendar);
            // Without this line, a call that returns normally would let the row pass unnoticed.
            ADD_FAILURE() << entry.hour << ":" << entry.minute;
        } catch (const PlannerError& error) {
            EXPECT_EQ(error, PlannerError::invalidLocalTime);
        }
    }
}

TEST(PlannerCoding, OptionalMembersAreLeftOutAndReadBackAsAbsent)
{
    // `source` is an explicit null while `before` and `after` have no key at all; both forms must
    // read as no value.
    const QByteArray oldEntry = R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "itemID": "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "title": "倒垃圾", "action": "修改事項",
        "at": 780000000.5, "source": null})";
    const JSONDocument document(oldEntry);
    const Activity activity = PlannerCoding::readActivity(document.root());
    EXPECT_FALSE(activity.source);
    EXPECT_FALSE(activity.before);
    EXPECT_FALSE(activity.after);
    EXPECT_TRUE(activity.isEditOrSnooze());
    EXPECT_EQ(activity.sourceLabel(), QStringLiteral("使用者（舊紀錄）"));

    JSONWriter writer;
    PlannerCoding::write(writer, activity);
    // An absent member is written as no key, not as null, so the output is not a copy of the
    // input. The keys come out in alphabetical order, and the whole byte string is compared, so a
    // change of order or number format shows here.
    EXPECT_EQ(writer.take(),
        QByteArray(R"({"action":"修改事項","at":780000000.5,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                   R"("itemID":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"倒垃圾"})"));
}

TEST(PlannerCoding, ItemsRoundTripExactly)
{
    // Both times have fractions down to a microsecond. Equality after reading holds only if the
    // writer gives enough digits to restore the same double.
    PlanItem item = PlanItem::make(QStringLiteral("寄信 / 繳費"), QStringLiteral("備註\n第二行"),
        Date(787654321.123456), Date(787650000.000001));
    // 9223372036854775807 does not fit a double exactly and would become 9223372036854775808, so
    // the revision has to be read and written as an integer.
    item.scheduleRevision = std::numeric_limits<std::int64_t>::max();
    item.lastScheduleAction = QStringLiteral("已改期");
    item.state = TaskState::missed;
    JSONWriter writer(JSONFormat::pretty);
    PlannerCoding::write(writer, item);
    const QByteArray bytes = writer.take();
    // The slash is written as `\/`, and the pretty format puts a space on both sides of the colon.
    EXPECT_TRUE(bytes.contains(R"("title" : "寄信 \/ 繳費")"));
    const JSONDocument document(bytes);
    EXPECT_EQ(PlannerCoding::readItem(document.root()), item);
}

TEST(PlannerCoding, RefusesItemsThatBreakTheFormat)
{
    // Each row has one fault: an unknown state, a state in the wrong letter case, a missing note,
    // a null title, an id in braces, a time given as a string, and a revision that is not whole.
    const char* const items[] = {
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","note":"","scheduledAt":1,"originalAt":1,"state":"done","createdAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","note":"","scheduledAt":1,"originalAt":1,"state":"Pending","createdAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","scheduledAt":1,"originalAt":1,"state":"pending","createdAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":null,"note":"","scheduledAt":1,"originalAt":1,"state":"pending","createdAt":1})",
        R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","title":"t","note":"","scheduledAt":1,"originalAt":1,"state":"pending","createdAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","note":"","scheduledAt":"1","originalAt":1,"state":"pending","createdAt":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","note":"","scheduledAt":1,"originalAt":1,"state":"pending","createdAt":1,"scheduleRevision":1.5})",
    };
    for (const char* item : items) {
        // Parsing stands outside `EXPECT_THROW`, so the text must be valid JSON and the refusal
        // has to come from `readItem`.
        const JSONDocument document(item);
        EXPECT_THROW(PlannerCoding::readItem(document.root()), JSONDecodingError) << item;
    }
}
