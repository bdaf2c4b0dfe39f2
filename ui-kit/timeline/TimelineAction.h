#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace prane {

// What a timeline offers on an event. The raw values are the names by which the owners' action
// handlers tell the actions apart.
enum class TimelineAction {
    visibility,
    replan,
    edit,
    complete,
    snooze,
    skip,
    accept,
    decline,
    cancel,
    history,
    sync,
};

namespace TimelineActions {

    // Every action, in declaration order.
    const QList<TimelineAction>& allCases();
    QString rawValue(TimelineAction action);
    // The button title.
    QString title(TimelineAction action);
    // Exactly one of the raw values: case-sensitive, nothing trimmed.
    std::optional<TimelineAction> fromRawValue(QStringView rawValue);

}

}
