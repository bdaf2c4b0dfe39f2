#pragma once

#include <QDateTime>

#include <compare>
#include <cstdint>

namespace prane {

// A point in time: seconds since 2001-01-01 00:00:00 UTC as a double, the value stored in every
// file and compared exactly. QDateTime (milliseconds) is only used for calendar questions.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double referenceOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : m_seconds(secondsSinceReferenceDate)
    {
    }

    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - referenceOffset); }
    static Date fromDateTime(const QDateTime& dateTime);
    // The system clock's current moment, to the precision the clock gives: the one place the
    // system's time is read; everything else takes `now` or a clock function.
    static Date now();

    constexpr double secondsSinceReferenceDate() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + referenceOffset; }
    // Whole milliseconds since 1970, rounded down, so a moment never moves into the next second.
    std::int64_t unixMilliseconds() const;
    // The moment in UTC, rounded down to the millisecond.
    QDateTime toDateTime() const;

    bool isFinite() const;

    constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    // IEEE comparison: NaN equals nothing.
    constexpr bool operator==(const Date&) const = default;
    constexpr std::partial_ordering operator<=>(const Date&) const = default;

private:
    double m_seconds = 0;
};

}
