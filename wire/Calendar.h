#pragma once

#include "wire/Date.h"

#include <QDate>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace prane {

// The Gregorian calendar in one time zone. Every rule that depends on calendar days takes one;
// the application passes Calendar::system(), tests name their zone.
class Calendar {
public:
    explicit Calendar(QTimeZone zone);
    static Calendar system();

    const QTimeZone& timeZone() const { return m_zone; }

    // The calendar day on which `date` falls in this zone.
    QDate day(Date date) const;
    // The first moment of a day; not 00:00 where midnight falls into a daylight-saving gap.
    Date startOfDay(QDate day) const;
    Date startOfDay(Date date) const;
    bool isSameDay(Date a, Date b) const;

    // The same wall-clock time `days` calendar days later (or earlier). A wall time that does not
    // exist on the target day moves forward by the length of the gap; a repeated one takes the
    // first occurrence.
    Date addingDays(Date date, int days) const;

    // The first moment strictly after `after` whose wall-clock time is exactly hour:minute:second.
    // Strict: a wall time skipped by a daylight-saving change is never adjusted, the search goes
    // on to a later day; of a repeated wall time the first occurrence counts. Empty when the
    // arguments are out of range or no day within a year has that time.
    std::optional<Date> nextWallClockTime(Date after, int hour, int minute, int second = 0) const;

    // The moments at which a wall-clock time occurs on a day, earliest first: none in a gap, two
    // in a repeated hour.
    QList<Date> occurrences(QDate day, int hour, int minute, int second = 0) const;

private:
    struct OffsetSpans;

    int offsetAt(std::int64_t unixSeconds) const;

    QTimeZone m_zone;
    // Shared by copies: the same zone gives the same offsets.
    std::shared_ptr<OffsetSpans> m_offsets;
};

}
