#include "app/PersonalTimelineEvent.h"

#include "planner-core/PlanItem.h"

#include <algorithm>
#include <charconv>

namespace prane {

QString personalEventVersion(const PlanItem& item)
{
    const double seconds = item.updatedAt.value_or(item.createdAt).unixSeconds();
    char buffer[400];
    char* end = std::to_chars(buffer, buffer + sizeof buffer - 2, seconds, std::chars_format::fixed).ptr;
    // Whole seconds still read as a decimal; the text is made once, at its length.
    if (std::find(buffer, end, '.') == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return QString::fromLatin1(buffer, end - buffer);
}

}
