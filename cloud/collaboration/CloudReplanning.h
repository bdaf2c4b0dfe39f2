#pragma once

#include "planner-core/ReplicaState.h"

#include "ui-kit/timeline/PlanChange.h"

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"
#include "wire/Date.h"
#include "wire/Error.h"

#include <QList>
#include <QString>

namespace prane {

// A replanned event no longer matches what the sheet showed, or a change to it still waits to sync.
class ReplanningConflict : public Error {
public:
    QString description() const override;
};

// Turns the rows of a batch replan of the account's events into one versioned operation each.
namespace CloudReplanning {

    inline constexpr qsizetype rowLimit = 20;

    // One "skip" or "edit" operation per row, in row order, all with `now` as their time; builds
    // nothing when any row fails. Throws AccountClientError::invalidResponse for an empty batch,
    // one of more than 20 rows or two rows for one entry; ReplanningConflict for a shared, gone,
    // ended, newer, moved or still-waiting event; CloudInputError for a new time the event rule
    // refuses.
    QList<AccountJSON> operations(const QList<PlanChange>& changes, const ReplicaState& state, Date now,
        const QString& origin, const Calendar& calendar);

}

}
