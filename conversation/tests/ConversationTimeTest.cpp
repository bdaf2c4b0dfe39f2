/*
 * Checks the conversation's time text in both directions. The first test puts a table of texts
 * through read, which gives nullopt for a bad text, and parse, which throws ConversationError for
 * it, so the two must agree on each row. The second formats fixed instants under calendars in
 * several zones, then sends one result back through parse.
 */
#include "conversation/ConversationTime.h"
#include "conversation/ConversationError.h"

#include <gtest/gtest.h>

using namespace prane;

TEST(ConversationTime, ParsesOnlyTheStrictForm)
{
    // Four rows share this instant: 16:00 at +08:00 and 03:00 at -05:00 both come to 08:00 UTC, so
    // an offset applied with the wrong sign fails.
    const double eight = 1893484800; // 2030-01-01T08:00:00Z
    const struct {
        const char* text;
        // nullopt marks a text that must be refused.
        std::optional<double> unixSeconds;
    } cases[] = {
        { "2030-01-01T08:00:00Z", eight },
        { "2030-01-01T16:00:00+08:00", eight },
        { "2030-01-01T03:00:00-05:00", eight },
        { "2030-01-01T08:00:00+00:00", eight },
        { "2028-02-29T00:00:00Z", 1835395200 },
        { "2030-01-01T08:00:00.5Z", std::nullopt },
        { "2030-01-01T16:00:00.000+08:00", std::nullopt },
        { "2030-01-01t08:00:00Z", std::nullopt },
        { "2030-01-01T08:00:00z", std::nullopt },
        { "2030-01-01T08:00:00", std::nullopt },
        { "2030-01-01T08:00:00+08:60", std::nullopt },
        { "", std::nullopt },
        { "2030-01-01T16:00:00+0800", std::nullopt },
        { "2030-01-01T08:00:00Z\n", std::nullopt },
        { " 2030-01-01T08:00:00Z", std::nullopt },
        { "2030-01-01", std::nullopt },
        { "2030-01-01 08:00:00Z", std::nullopt },
        { "2030-13-01T08:00:00Z", std::nullopt },
        { "2030-02-30T08:00:00Z", std::nullopt },
        { "2030-01-01T24:00:00Z", std::nullopt },
        { "2030-01-01T08:60:00Z", std::nullopt },
        { "2030-01-01T08:00:00+24:00", std::nullopt },
        { "２０30-01-01T08:00:00Z", std::nullopt },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const QString text = QString::fromUtf8(testCase.text);
        const std::optional<Date> parsed = ConversationTime::read(text);
        // A mismatch leaves the whole test, so later rows don't run; going on could dereference an
        // empty expected value below.
        ASSERT_EQ(parsed.has_value(), testCase.unixSeconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->unixSeconds(), *testCase.unixSeconds);
            EXPECT_EQ(ConversationTime::parse(text), *parsed);
            continue;
        }
        // A return without an exception is recorded as a failure; an exception of another type
        // isn't caught here.
        try {
            ConversationTime::parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const ConversationError& error) {
            EXPECT_EQ(error.description(),
                QStringLiteral("時間需為含時區的 ISO 8601，例如 2026-09-13T19:30:00+08:00。"));
        }
    }
}

TEST(ConversationTime, WritesTheZonesOffset)
{
    // The .75 is there to be dropped: rounding to the nearest second would give 08:00:01 UTC.
    const Date instant = Date::fromUnixSeconds(1893484800.75);
    EXPECT_EQ(
        ConversationTime::format(instant, Calendar(QTimeZone("Asia/Taipei"))), "2030-01-01T16:00:00+08:00");
    EXPECT_EQ(ConversationTime::format(instant, Calendar(QTimeZone("America/New_York"))),
        "2030-01-01T03:00:00-05:00");
    // A zero offset is written as Z, although +00:00 is also read.
    EXPECT_EQ(ConversationTime::format(instant, Calendar(QTimeZone("UTC"))), "2030-01-01T08:00:00Z");
    EXPECT_EQ(
        ConversationTime::format(instant, Calendar(QTimeZone("Asia/Kolkata"))), "2030-01-01T13:30:00+05:30");
    // The minus sign covers the minutes too: 08:00 less 3:30 is 04:30.
    EXPECT_EQ(ConversationTime::format(instant, Calendar(QTimeZone("America/St_Johns"))),
        "2030-01-01T04:30:00-03:30");
    // The fraction is dropped, never rounded into the next second.
    EXPECT_EQ(ConversationTime::format(Date::fromUnixSeconds(1893484799.9999), Calendar(QTimeZone("UTC"))),
        "2030-01-01T07:59:59Z");
    // Every text written reads back to the whole second.
    EXPECT_EQ(ConversationTime::parse(ConversationTime::format(instant, Calendar(QTimeZone("Asia/Kolkata")))),
        Date::fromUnixSeconds(1893484800));
    // Summer time in New York.
    EXPECT_EQ(
        ConversationTime::format(Date::fromUnixSeconds(1909123200), Calendar(QTimeZone("America/New_York"))),
        "2030-07-01T04:00:00-04:00");
}
