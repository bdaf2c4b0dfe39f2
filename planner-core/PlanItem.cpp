/*
 * Turns task states into display text and raw strings, reads raw strings back, and builds new
 * items. The reverse lookup goes through `rawValue`, so both directions agree as long as
 * `TaskStates::allCases` lists each state.
 */
#include "planner-core/PlanItem.h"

namespace prane {

bool isActive(TaskState state) { return state == TaskState::pending || state == TaskState::ringing; }

QString label(TaskState state)
{
    switch (state) {
    case TaskState::pending:
        return QStringLiteral("待提醒");
    case TaskState::ringing:
        return QStringLiteral("待處理");
    case TaskState::completed:
        return QStringLiteral("已標記完成");
    case TaskState::skipped:
        return QStringLiteral("已略過");
    case TaskState::missed:
        return QStringLiteral("歷史未處理（舊版封存）");
    }
    // Reached only for a value outside the enumerators, which gives an empty string.
    return {};
}

QString rawValue(TaskState state)
{
    switch (state) {
    case TaskState::pending:
        return QStringLiteral("pending");
    case TaskState::ringing:
        return QStringLiteral("ringing");
    case TaskState::completed:
        return QStringLiteral("completed");
    case TaskState::skipped:
        return QStringLiteral("skipped");
    case TaskState::missed:
        return QStringLiteral("missed");
    }
    return {};
}

std::optional<TaskState> taskStateFromRawValue(QStringView raw)
{
    // The comparison is exact and case-sensitive: "ringing" gives `TaskState::ringing`, while
    // "Ringing" matches no state and gives nothing.
    for (TaskState state : TaskStates::allCases) {
        if (raw == rawValue(state))
            return state;
    }
    return std::nullopt;
}

PlanItem PlanItem::make(const QString& title, const QString& note, Date at, Date createdAt)
{
    // Of the optional fields only `lastScheduleAction` starts without a value, so revision 0 stays
    // distinct from an absent revision.
    return PlanItem {
        .id = QUuid::createUuid(),
        .title = title,
        .note = note,
        .scheduledAt = at,
        .originalAt = at,
        .state = TaskState::pending,
        .createdAt = createdAt,
        .scheduleRevision = 0,
        .updatedAt = createdAt,
        .statusChangedAt = createdAt,
        .lastScheduleAction = std::nullopt,
    };
}

}
