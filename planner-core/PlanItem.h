#pragma once

#include "wire/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>

namespace prane {

enum class TaskState { pending, ringing, completed, skipped, missed };

namespace TaskStates {
    inline constexpr std::array<TaskState, 5> allCases { TaskState::pending, TaskState::ringing,
        TaskState::completed, TaskState::skipped, TaskState::missed };
}

// Pending and ringing: the states in which an item can still be edited, completed or skipped.
bool isActive(TaskState state);
// The text shown for a state in lists and bridge replies ("stateLabel").
QString label(TaskState state);
QString rawValue(TaskState state);
std::optional<TaskState> taskStateFromRawValue(QStringView raw);

// One planned thing to do.
struct PlanItem {
    // The longest title (trimmed) and note, in user-perceived characters; the account's events share them.
    static constexpr qsizetype maximumTitleLength = 120;
    static constexpr qsizetype maximumNoteLength = 2000;

    QUuid id;
    QString title;
    QString note;
    Date scheduledAt;
    Date originalAt;
    TaskState state = TaskState::pending;
    Date createdAt;
    std::optional<std::int64_t> scheduleRevision;
    std::optional<Date> updatedAt;
    std::optional<Date> statusChangedAt;
    std::optional<QString> lastScheduleAction;

    // A new pending item without any check: a random id, both times `at`, revision 0, updated
    // and status-changed at `createdAt`.
    static PlanItem make(const QString& title, const QString& note, Date at, Date createdAt);

    bool operator==(const PlanItem&) const = default;
};

}
