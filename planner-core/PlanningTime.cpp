/*
 * Bounds planner times to today and tomorrow of the given calendar, and turns an hour and minute
 * on a day into a moment, refusing bad input with a PlannerError.
 */
#include "planner-core/PlanningTime.h"

#include "planner-core/PlannerError.h"

namespace prane::PlanningTime {

Window window(Date now, const Calendar& calendar)
{
    const QDate today = calendar.day(now);
    return Window { calendar.startOfDay(today), calendar.startOfDay(today.addDays(2)) };
}

void validate(Date date, Date now, const Calendar& calendar)
{
    if (!date.isFinite() || !window(now, calendar).contains(date))
        throw PlannerError(PlannerError::outsidePlanningWindow);
}

Date resolveLocalTime(Date day, int hour, int minute, const Calendar& calendar)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || !day.isFinite())
        throw PlannerError(PlannerError::invalidLocalTime);
    const Date start = calendar.startOfDay(day);
    // The search begins a second before the day so that 00:00 itself can be found. A time the day
    // skips turns up on another day or not at all.
    const auto found = calendar.nextWallClockTime(start.addingSeconds(-1), hour, minute);
    if (!found || !calendar.isSameDay(*found, day))
        throw PlannerError(PlannerError::invalidLocalTime);
    return *found;
}

}
