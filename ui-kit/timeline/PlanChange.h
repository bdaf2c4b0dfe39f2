#pragma once

#include "ui-kit/timeline/TimelineEvent.h"

#include <QUuid>

namespace prane {

// One row of the batch replanning sheet.
struct PlanChange {
    // The event as the sheet showed it when it opened.
    TimelineEvent original;
    Date date;
    // Put aside for the day instead of moved.
    bool skip = false;

    PlanChange() = default;
    explicit PlanChange(TimelineEvent event)
        : original(std::move(event))
        , date(original.date)
    {
    }

    QString id() const { return original.id(); }
    bool isChanged() const { return skip || date != original.date; }

    bool operator==(const PlanChange&) const = default;
};

// The request that opens a replanning sheet; each request gets a new identity, so a new sheet.
struct ReplanningDraft {
    QUuid id = QUuid::createUuid();
    QList<TimelineEvent> events;

    ReplanningDraft() = default;
    explicit ReplanningDraft(QList<TimelineEvent> draftEvents)
        : events(std::move(draftEvents))
    {
    }
};

}
