#pragma once

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QString>

#include <optional>

namespace prane {

struct CloudEvent;

// The rules every writer of an account event applies before sending, and the sentences for the
// service's refusals and for event states. Pure functions.
namespace CloudActions {
    // Checks an event write and builds its payload; throws CloudInputError. `existing` is the event
    // being edited, none for a new one. The title is trimmed, the note taken as passed; both have the
    // planner's length limits, and a changed time must lie in its planning window. An edit that
    // changes nothing gives an empty object.
    AccountJSON eventPayload(const CloudEvent* existing, const QString& title, const QString& note, Date date,
        bool allowPast, Date now, const Calendar& calendar, bool isPrivate);

    // The sentence for a service error code; exact, case-sensitive match.
    QString message(const QString& code);
    // The label of an event's state at `now`.
    QString statusLabel(const CloudEvent& event, Date now);
    QString statusLabel(const QString& status, Date date, Date now);
    // The label of an operation kind.
    QString operationLabel(const QString& kind);
}
}
