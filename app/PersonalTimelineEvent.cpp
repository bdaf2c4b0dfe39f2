#include "app/PersonalTimelineEvent.h"

#include "planner-core/PlanItem.h"

#include <charconv>

namespace prane {

QString personalEventVersion(const PlanItem& item)
{
    const double seconds = item.updatedAt.value_or(item.createdAt).unixSeconds();
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

}
