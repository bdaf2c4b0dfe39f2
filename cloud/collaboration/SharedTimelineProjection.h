#pragma once

#include "ui-kit/timeline/TimelineEvent.h"

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QList>

namespace prane {

// The shared events of a collaboration snapshot as timeline entries. Pure: the caller passes the
// time, so an agreed event reads as due at the first projection after its time.
namespace SharedTimelineProjection {

    // One entry per element of the snapshot's "events" that has text "id", "title" and a readable
    // "scheduled_at", in snapshot order; the others are left out.
    QList<TimelineEvent> events(const AccountJSON& snapshot, Date now);

}

}
