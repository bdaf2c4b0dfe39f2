#pragma once

#include "planner-core/PlanItem.h"

namespace prane {

enum class ActivitySource { user, system };

QString rawValue(ActivitySource source);
std::optional<ActivitySource> activitySourceFromRawValue(QStringView raw);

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

    // "使用者" or "系統"; entries of older versions are labelled by their action.
    QString sourceLabel() const;
    // An edit or snooze entry of an older version, which kept no copies of the item.
    bool isEditOrSnooze() const;

    bool operator==(const Activity&) const = default;
};

}
