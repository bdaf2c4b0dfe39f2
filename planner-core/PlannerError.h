#pragma once

#include "wire/Error.h"

namespace prane {

// The planner core's failures, each with one fixed message.
class PlannerError : public Error {
public:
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

    PlannerError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString description() const override;
    QString errorDescription() const { return description(); }
    bool operator==(const PlannerError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

// Failures of a batch replan.
class ReplanError : public Error {
public:
    enum Case { stale, invalid };

    ReplanError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString description() const override;
    QString errorDescription() const { return description(); }
    bool operator==(const ReplanError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

// Failures of the planner's sync state and its mapping to the account's events.
class DesktopSyncError : public Error {
public:
    enum Case { identity, collision, waiting, malformed, tooMany };

    DesktopSyncError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString description() const override;
    QString errorDescription() const { return description(); }
    bool operator==(const DesktopSyncError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

}
