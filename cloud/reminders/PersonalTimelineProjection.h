#pragma once

#include "planner-core/ReplicaState.h"

#include "ui-kit/timeline/TimelineEvent.h"

#include "wire/Date.h"

#include <QList>

#include <optional>

namespace prane {

// The user's own events as the sync replica knows them, as timeline entries: each event the service
// last sent, and over it each change of this computer still waiting in the outbox, which offers only
// the sync action. Pure: the caller passes the time.
namespace PersonalTimelineProjection {

    // Latest first; empty without a state.
    QList<TimelineEvent> timeline(const std::optional<ReplicaState>& state, Date now);

}

}
