#pragma once

#include "wire/Error.h"

namespace prane {

// The sync replica's failures; the shared space's state-file lock reports with the same type.
// They carry no sentence of their own: the desktop connection maps each case to what the user
// reads; description() is only a neutral fallback.
class ReplicaError : public Error {
public:
    enum Case {
        // A refused state-file location, an unusable state or lock file, stored data that breaks
        // an invariant, a malformed service answer or a malformed caller input.
        invalidData,
        // Stored state or a service answer of another user, device or data generation.
        accountMismatch,
        // Another holder has the lock file locked.
        alreadyOpen,
        // A push of the replica is running.
        busy,
        // A new batch touches an event that a queued batch already touches.
        pendingEvent,
        // The state file has a format version other than 1.
        unsupportedVersion,
    };

    ReplicaError(Case errorCase)
        : m_case(errorCase)
    {
    }

    Case errorCase() const { return m_case; }
    QString description() const override;
    bool operator==(const ReplicaError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

}
