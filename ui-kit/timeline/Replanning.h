#pragma once

#include "ui-kit/timeline/PlanChange.h"

#include "wire/Calendar.h"

#include <optional>

namespace prane::Replanning {

constexpr int maximumChanges = 20;

// The events that can be moved (personal, not ended, offering edit), by time alone with equal times
// in the given order, each as an unchanged row.
QList<PlanChange> rows(const QList<TimelineEvent>& events);

QList<PlanChange> changedRows(const QList<PlanChange>& rows);

// Why the changed rows cannot be reviewed or applied at `now`, or nothing when they can: 1 to 20
// changes, each moved row strictly after now and before the start of the day after tomorrow.
std::optional<QString> check(const QList<PlanChange>& changed, Date now, const Calendar& calendar);

// The review line of a changed row: "略過 · 今天先不做" or "old → new".
QString reviewText(const PlanChange& change, const QTimeZone& zone);

}
