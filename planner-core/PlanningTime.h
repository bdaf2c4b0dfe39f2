#pragma once

#include "wire/Calendar.h"

namespace prane::PlanningTime {

// Half open: from the start of today up to, not including, the start of the day after tomorrow.
struct Window {
    Date start;
    Date end;
    bool contains(Date date) const { return date >= start && date < end; }
};

Window window(Date now, const Calendar& calendar);
// Throws PlannerError::outsidePlanningWindow for a time that is not finite or outside the window.
void validate(Date date, Date now, const Calendar& calendar);
// The moment at which hour:minute occurs on the calendar day of `day`; a repeated time gives its
// first occurrence. Throws PlannerError::invalidLocalTime for a time the day does not have.
Date resolveLocalTime(Date day, int hour, int minute, const Calendar& calendar);

}
