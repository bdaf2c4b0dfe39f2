#pragma once

#include "planner-core/Planner.h"

#include <optional>
#include <vector>

namespace prane {

// Planner::historyEntries as the entries' positions in planner.activities, for lists that keep
// the entries shared rather than copied; of the entries from position `from` on.
std::vector<qsizetype> historyEntryIndices(const Planner& planner, std::optional<QUuid> itemID,
    std::optional<Date> day, const Calendar& calendar, qsizetype from = 0);

}
