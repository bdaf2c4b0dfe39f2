#pragma once

#include "planner-core/PlanItem.h"

namespace prane {

enum class ActivitySource { user, system };

QString rawValue(ActivitySource source);
std::optional<ActivitySource> activitySourceFromRawValue(QStringView raw);

// What an entry records, as far as the planner's rules and views tell entries apart. The data file
// keeps only the action text, so the kind is read from it by activityKind and nowhere else.
enum class ActivityKind {
    add, // "新增事項"
    ring, // "到點提醒"
    archiveMissed, // "跨日封存・未完成"
    edit, // any text with "修改": older versions wrote several
    snooze, // any text with "延後" ("延後 5 分鐘")
    other,
};

ActivityKind activityKind(QStringView action);

// One entry of the operation history.
struct Activity {
    QUuid id;
    QUuid itemID;
    QString title;
    QString action;
    Date at;
    // No source, before or after copies in entries of older versions.
    std::optional<ActivitySource> source;
    std::optional<PlanItem> before;
    std::optional<PlanItem> after;

    // The entry for `item` after a change: a new id, the item's id and title, the item as `after`.
    static Activity make(const PlanItem& item, const QString& action, Date at, ActivitySource source,
        std::optional<PlanItem> before);

    ActivityKind kind() const { return activityKind(action); }

    // "使用者" or "系統"; entries of older versions are labelled by their kind.
    QString sourceLabel() const;
    // An edit or snooze entry of an older version, which kept no copies of the item.
    bool isEditOrSnooze() const;

    bool operator==(const Activity&) const = default;
};

}
