#pragma once

#include "wire/Error.h"

namespace prane {

struct PlannerErrorCases {
    enum Case {
        emptyTitle,
        outsidePlanningWindow,
        inactive,
        notDue,
        invalidDelay,
        tooLong,
        unsupportedVersion,
        invalidData,
        fileChanged,
        alreadyOpen,
        invalidLocalTime,
    };
};

// The planner core's failures, each with one fixed message.
class PlannerError : public CaseError<PlannerErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
};

struct ReplanErrorCases {
    enum Case { stale, invalid };
};

// Failures of a batch replan.
class ReplanError : public CaseError<ReplanErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
};

struct DesktopSyncErrorCases {
    enum Case { identity, collision, waiting, malformed, tooMany };
};

// Failures of the planner's sync state and its mapping to the account's events.
class DesktopSyncError : public CaseError<DesktopSyncErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
};

}
