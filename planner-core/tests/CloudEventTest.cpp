/*
 * Checks how CloudEvent reads service objects, parses and prints timestamps, sorts events into day
 * sections and builds the payload of a write. The cases are mostly tables run through one loop.
 * eventObject gives a readable object to spoil one member at a time, and utc gives moments on the
 * same date as its scheduled_at. Printed timestamps carry whole milliseconds, and the payload
 * checks lean on that precision.
 */
#include "planner-core/CloudEvent.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

AccountJSON::Object eventObject()
{
    return {
        { QStringLiteral("id"), "e1" },
        { QStringLiteral("title"), "散步" },
        { QStringLiteral("scheduled_at"), "2026-09-13T11:30:00Z" },
        { QStringLiteral("status"), "active" },
        { QStringLiteral("version"), "7" },
    };
}

Date utc(int hour, int minute, int second = 0)
{
    return Date::fromUnixSeconds(double(
        QDateTime(QDate(2026, 9, 13), QTime(hour, minute, second), QTimeZone::utc()).toSecsSinceEpoch()));
}

}

TEST(CloudEvent, ReadsOnlyWellFormedEventObjects)
{
    const auto plain = CloudEvent::fromJSON(eventObject());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->id, QStringLiteral("e1"));
    EXPECT_EQ(plain->note, QString());
    EXPECT_EQ(plain->date, utc(11, 30));
    EXPECT_EQ(plain->version, QStringLiteral("7"));

    struct Case {
        const char* member;
        AccountJSON value;
        bool readable;
    };
    // A note of another type is still readable, while the id, title, status and version must be
    // strings. A timestamp needs a zone, and a dot needs at least one digit after it.
    const Case cases[] = {
        { "note", "帶水", true },
        { "note", nullptr, true },
        { "note", 5, true },
        { "scheduled_at", "2026-09-13T11:30:00.250Z", true },
        { "scheduled_at", "2026-09-13T19:30:00.5+08:00", true },
        { "scheduled_at", "2026-09-13T11:30:00", false },
        { "scheduled_at", "2026-09-13", false },
        { "scheduled_at", "2026-09-13T11:30:00.Z", false },
        { "version", 7, false },
        { "status", nullptr, false },
        { "id", 1, false },
        { "title", AccountJSON::Array {}, false },
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so that one changed member is the sole cause of a refusal.
        AccountJSON::Object object = eventObject();
        object.insert(QString::fromLatin1(c.member), c.value);
        EXPECT_EQ(CloudEvent::fromJSON(object).has_value(), c.readable)
            << c.member << " " << c.value.toJson().toStdString();
    }
    EXPECT_FALSE(CloudEvent::fromJSON(AccountJSON::Array {}));
    AccountJSON::Object withNote = eventObject();
    withNote.insert(QStringLiteral("note"), "帶水");
    EXPECT_EQ(CloudEvent::fromJSON(withNote)->note, QStringLiteral("帶水"));
}

TEST(CloudEvent, TimestampsKeepTheirMillisecond)
{
    // The fraction is cut, not rounded: 0.2509 prints as .250.
    EXPECT_EQ(CloudEvent::formatTimestamp(utc(11, 30).addingSeconds(0.2509)),
        QStringLiteral("2026-09-13T11:30:00.250Z"));
    // Rounding would carry 59.9999 into the next minute, 11:31:00.000.
    EXPECT_EQ(CloudEvent::formatTimestamp(utc(11, 30).addingSeconds(59.9999)),
        QStringLiteral("2026-09-13T11:30:59.999Z"));
    // Every millisecond written reads back to itself and writes again unchanged.
    for (int millisecond = 0; millisecond < 1000; ++millisecond) {
        // Pads to three digits, so 7 becomes .007Z.
        const QString text
            = QStringLiteral("2026-09-13T11:30:07.%1Z").arg(millisecond, 3, 10, QLatin1Char('0'));
        const auto date = CloudEvent::parseTimestamp(text);
        ASSERT_TRUE(date) << text.toStdString();
        // Many decimal fractions are not exact in a double and can land just under their
        // millisecond; plain cutting would then print the one before.
        EXPECT_EQ(CloudEvent::formatTimestamp(*date), text);
    }
}

TEST(CloudEvent, TimestampFractionsAndZones)
{
    const double base = utc(11, 30).secondsSinceReferenceDate();
    // Offsets are taken off to reach UTC: 19:30 at +08:00 and 11:00 at -00:30 are both 11:30Z. The
    // refused texts also cover second 60, a 31 September and the year 0000.
    const struct {
        const char* text;
        std::optional<double> seconds; // after 11:30:00Z
    } cases[] = {
        { "2026-09-13T11:30:00Z", 0 },
        { "2026-09-13T11:30:00.1Z", 0.1 },
        { "2026-09-13T19:30:00.5+08:00", 0.5 },
        { "2026-09-13T11:00:00.999999999999999-00:30", 0.999999999999999 },
        // Past what a double holds exactly: the nearest double, as a decimal conversion gives it.
        { "2026-09-13T11:30:00.12345678901234567890Z", 0.12345678901234567890 },
        { "2026-09-13T11:30:00.Z", std::nullopt },
        { "2026-09-13T11:30:00.5", std::nullopt },
        { "2026-09-13T11:30:00.5Zx", std::nullopt },
        { "2026-09-13T11:30:00.\u0665Z", std::nullopt }, // a digit of another script
        { "2026-09-13T11:30:00,5Z", std::nullopt },
        { "2026-09-13T11:30:60Z", std::nullopt },
        { "2026-09-31T11:30:00.0Z", std::nullopt },
        { "0000-01-01T00:00:00Z", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto date = CloudEvent::parseTimestamp(QString::fromUtf8(c.text));
        ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.text;
        if (date) {
            // Compared exactly, with no tolerance: the parser has to reach the same double as base
            // plus the fraction.
            EXPECT_EQ(date->secondsSinceReferenceDate(), base + *c.seconds) << c.text;
        }
    }
}

TEST(CloudEvent, DaySections)
{
    const Calendar taipei { QTimeZone("Asia/Taipei") };
    // 10:00 in Taipei is 02:00Z, so tomorrow begins 14 hours later, at 16:00Z on the 13th.
    const Date now = taipei.occurrences(QDate(2026, 9, 13), 10, 0).value(0);
    const Date tomorrow = taipei.occurrences(QDate(2026, 9, 14), 0, 0).value(0);
    const Date dayAfter = taipei.occurrences(QDate(2026, 9, 15), 0, 0).value(0);
    struct Case {
        Date date;
        const char* status;
        bool today, tomorrow, ended;
    };
    // An active event stays in today however late it is, as the one a week old shows, and today
    // and tomorrow end where the next day starts, to the millisecond. From the day after tomorrow
    // on it is in none of the three. A completed or cancelled event is in ended alone, whatever
    // its date.
    const Case cases[] = {
        { now.addingSeconds(-7 * 86400), "active", true, false, false },
        { now.addingSeconds(-7 * 86400), "completed", false, false, true },
        { tomorrow.addingSeconds(-0.001), "active", true, false, false },
        { tomorrow, "active", false, true, false },
        { dayAfter.addingSeconds(-0.001), "active", false, true, false },
        { dayAfter, "active", false, false, false },
        { tomorrow, "cancelled", false, false, true },
    };
    for (const Case& c : cases) {
        const CloudEvent event { "e", "t", "", c.date, QString::fromLatin1(c.status), "1" };
        EXPECT_EQ(event.belongs(CloudEventSection::today, now, taipei), c.today)
            << CloudEvent::formatTimestamp(c.date).toStdString();
        EXPECT_EQ(event.belongs(CloudEventSection::tomorrow, now, taipei), c.tomorrow)
            << CloudEvent::formatTimestamp(c.date).toStdString();
        EXPECT_EQ(event.belongs(CloudEventSection::ended, now, taipei), c.ended);
    }
}

TEST(CloudEvent, WritePayloadCarriesWhatChanged)
{
    const CloudEventContent before { QStringLiteral("散步"), QStringLiteral("帶水"), utc(8, 0) };
    struct Case {
        const char* name;
        std::optional<CloudEventContent> before;
        CloudEventContent after;
        QByteArray json;
    };
    // With nothing to compare against, all members are sent; otherwise just those that differ.
    // Dates count as equal within one printed millisecond: 0.0009 s later is still 08:00:00.000,
    // 0.001 s later is .001. allow_past travels with scheduled_at, so a change of texts leaves it
    // out, and a cleared note goes as an empty string.
    const Case cases[] = {
        { "new", std::nullopt, before,
            R"({"allow_past":false,"note":"帶水","scheduled_at":"2026-09-13T08:00:00.000Z","title":"散步"})" },
        { "unchanged", before, before, "{}" },
        { "below a millisecond", before, { before.title, before.note, before.date.addingSeconds(0.0009) },
            "{}" },
        { "a millisecond", before, { before.title, before.note, before.date.addingSeconds(0.001) },
            R"({"allow_past":false,"scheduled_at":"2026-09-13T08:00:00.001Z"})" },
        { "texts", before, { QStringLiteral("慢跑"), QString(), before.date },
            R"({"note":"","title":"慢跑"})" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountJSON(CloudEvent::writePayload(c.before, c.after, false)).toJson(), c.json) << c.name;
    EXPECT_EQ(CloudEvent::writePayload(std::nullopt, before, true).value(QStringLiteral("allow_past")),
        AccountJSON(true));
}
