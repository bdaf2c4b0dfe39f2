#pragma once

#include <QString>

namespace prane {

struct PlanItem;

// The revision text of a planner item on the timeline: its update time, or its creation time, as
// seconds since 1970 in the shortest plain decimal that reads back to the same double, always with a
// digit after the point ("1712345678.0"). A row of the replanning sheet whose text no longer matches
// its item is stale.
QString personalEventVersion(const PlanItem& item);

}
