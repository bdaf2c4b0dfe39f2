#include "planner-core/Activity.h"

namespace prane {

QString rawValue(ActivitySource source)
{
    return source == ActivitySource::user ? QStringLiteral("user") : QStringLiteral("system");
}

std::optional<ActivitySource> activitySourceFromRawValue(QStringView raw)
{
    if (raw == u"user")
        return ActivitySource::user;
    if (raw == u"system")
        return ActivitySource::system;
    return std::nullopt;
}

Activity Activity::make(const PlanItem& item, const QString& action, Date at, ActivitySource source,
    std::optional<PlanItem> before)
{
    return Activity {
        .id = QUuid::createUuid(),
        .itemID = item.id,
        .title = item.title,
        .action = action,
        .at = at,
        .source = source,
        .before = std::move(before),
        .after = item,
    };
}

QString Activity::sourceLabel() const
{
    if (source)
        return *source == ActivitySource::user ? QStringLiteral("使用者") : QStringLiteral("系統");
    // Older versions wrote these two for changes the planner made by itself.
    if (action == u"到點提醒" || action == u"跨日封存・未完成")
        return QStringLiteral("系統（舊紀錄）");
    return QStringLiteral("使用者（舊紀錄）");
}

bool Activity::isEditOrSnooze() const
{
    return !after && (action.contains(u"修改") || action.contains(u"延後"));
}

}
