#pragma once

#include "ui-kit/timeline/TimelineAction.h"

#include "wire/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace prane {

// One entry of a timeline: a planner item of the user's own, or an event shared with friends.
struct TimelineEvent {
    // The source record's identifier, without prefix.
    QString rawID;
    QString title;
    QString note;
    Date date;
    bool shared = false;
    QString companion;
    // The builder's status label, shown unchanged where the status line does not compute its own.
    QString status;
    bool ended = false;
    // The source record's revision, carried and compared, never interpreted.
    QString version;
    QList<TimelineAction> actions;
    bool focusEligible = false;

    enum class DateOrder { earlierFirst, laterFirst };

    // "shared/" or "personal/" followed by rawID.
    QString id() const;

    QString statusText(Date now) const;
    // The time is now or past.
    bool hasArrived(Date now) const { return !(date > now); }
    // A personal item that is due and still offers to be completed.
    bool awaitsCompletion(Date now) const;

    // By time in the given order; equal times by id ascending, whatever the order.
    static bool isOrderedBefore(const TimelineEvent& a, const TimelineEvent& b, DateOrder order);
    // Stable sort with isOrderedBefore.
    static QList<TimelineEvent> sorted(QList<TimelineEvent> events, DateOrder order);
    static QList<TimelineEvent> newestFirst(QList<TimelineEvent> events);
    // The next event to come, else the latest that has come; ended and ineligible events never.
    static std::optional<TimelineEvent> focusEvent(const QList<TimelineEvent>& events, Date now);
    // The events that await completion, earliest first.
    static QList<TimelineEvent> awaitingCompletion(const QList<TimelineEvent>& events, Date now);

    bool operator==(const TimelineEvent&) const = default;
};

}
