#pragma once

#include "planner-core/ReplicaState.h"

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace prane {

// One system notification for one of the account's upcoming events.
struct LocalReminder {
    // The notification request's identifier: prefix, user identifier, ".", event identifier.
    QString identifier;
    QString title;
    // The event's time, rounded down to a whole second.
    Date at;
    // The event's key in the replica, letter case kept.
    QString eventID;
    QString userID;

    bool operator==(const LocalReminder&) const = default;
};

// Which of the account's events get a reminder on this computer. Pure: the caller passes the time.
namespace LocalReminderPlan {

    // The replica's events with the waiting outbox operations laid over them, as they will be once
    // the service has accepted them. Refused batches change nothing.
    QMap<QString, AccountJSON> pendingOverrides(const ReplicaState& state);

    // An effective event that can ring: active, keyed by UUID text, with a text title and a readable
    // time. Shared with the event alarm plan.
    struct PlannableEvent {
        QString title;
        // Rounded down to a whole second.
        Date at;
    };
    std::optional<PlannableEvent> plannable(const QString& eventID, const AccountJSON& event);

    // The request identifier of an event's reminder; the scheduler forms the same to tell live
    // notifications from stale ones.
    QString identifier(const QString& prefix, const QString& userID, const QString& eventID);

    // The active events after `now`, earliest first, at most `limit` of them.
    QList<LocalReminder> plan(const ReplicaState& state, Date now, qsizetype limit, const QString& prefix);

    // Earlier first; at the same second, the smaller identifier first.
    bool order(const LocalReminder& a, const LocalReminder& b);

}

}
