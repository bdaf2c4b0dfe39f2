/*
 * Builds history entries and maps their source and action texts to the planner's enums. The kind
 * is worked out from the action text on each call, and both the fallback label and the
 * edit-or-snooze test depend on it, so changing a text or its match here also changes how saved
 * entries are classified.
 */
#include "planner-core/Activity.h"

namespace prane {

QString rawValue(ActivitySource source)
{
    return source == ActivitySource::user ? QStringLiteral("user") : QStringLiteral("system");
}

// Accepts exactly the texts rawValue writes, case included, so the two must change together; other
// text gives no source.
std::optional<ActivitySource> activitySourceFromRawValue(QStringView raw)
{
    if (raw == u"user")
        return ActivitySource::user;
    if (raw == u"system")
        return ActivitySource::system;
    return std::nullopt;
}

ActivityKind activityKind(QStringView action)
{
    if (action == u"新增事項")
        return ActivityKind::add;
    if (action == u"到點提醒")
        return ActivityKind::ring;
    if (action == u"跨日封存・未完成")
        return ActivityKind::archiveMissed;
    // Edit is tested before snooze, so a text holding both words counts as an edit.
    if (action.contains(u"修改"))
        return ActivityKind::edit;
    if (action.contains(u"延後"))
        return ActivityKind::snooze;
    return ActivityKind::other;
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
    // Older versions wrote these two kinds for changes the planner made by itself.
    const ActivityKind recorded = kind();
    if (recorded == ActivityKind::ring || recorded == ActivityKind::archiveMissed)
        return QStringLiteral("系統（舊紀錄）");
    return QStringLiteral("使用者（舊紀錄）");
}

bool Activity::isEditOrSnooze() const
{
    // Entries built by make carry `after`, so their action text is not consulted here.
    if (after)
        return false;
    const ActivityKind recorded = kind();
    return recorded == ActivityKind::edit || recorded == ActivityKind::snooze;
}

}
