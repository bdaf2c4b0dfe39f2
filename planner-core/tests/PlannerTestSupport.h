/*
 * Calendars in two fixed time zones and a helper for wall-clock moments, so that tests state their
 * zone instead of depending on the machine's.
 */
#pragma once

#include "wire/Calendar.h"
#include "planner-core/Planner.h"

namespace prane::test {

inline Calendar taipei() { return Calendar(QTimeZone("Asia/Taipei")); }

inline Calendar newYork() { return Calendar(QTimeZone("America/New_York")); }

// The first moment of a local wall-clock time.
inline Date local(
    const Calendar& calendar, int year, int month, int day, int hour, int minute, int second = 0)
{
    return calendar.occurrences(QDate(year, month, day), hour, minute, second).value(0);
}

}
