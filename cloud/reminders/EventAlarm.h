#pragma once

#include "wire/Date.h"
#include "wire/Error.h"

#include <QMap>
#include <QString>
#include <QUuid>

namespace prane {

// One alarm for one of the account's events.
struct EventAlarm {
    // Derived from the coordinator's namespace, the user, the generation and the event.
    QUuid id;
    // The event's key in the replica, letter case kept.
    QString eventID;
    QString userID;
    QString generation;
    QString title;
    // The event's time rounded down to a whole second.
    Date at;

    bool operator==(const EventAlarm&) const = default;
};

// What the alarm driver reports of one alarm it holds.
struct AlarmRuntime {
    QUuid id;
    bool ringing = false;

    bool operator==(const AlarmRuntime&) const = default;
};

// What the alarm coordinator has installed and what the user has silenced.
struct AlarmLedger {
    struct Entry {
        // As last installed or planned for installation.
        EventAlarm alarm;
        // The driver accepted the alarm, or was found holding it.
        bool installed = false;
        // Silenced while it rang: not installed again while the event keeps its time.
        bool silenced = false;

        bool operator==(const Entry&) const = default;
    };

    static constexpr int currentVersion = 1;

    int version = currentVersion;
    QMap<QUuid, Entry> entries;

    bool operator==(const AlarmLedger&) const = default;
};

// The outcome of one reconcile.
struct AlarmReconciliation {
    // Alarms of the ledger that the driver holds, not ringing and ringing.
    int scheduled = 0;
    int ringing = 0;
    // Driver and store calls that failed and were counted instead of ending the reconcile.
    int failed = 0;
    // The driver's authorisation when the reconcile began.
    bool authorized = false;

    bool operator==(const AlarmReconciliation&) const = default;
};

// The alarm component's own failures. They carry no sentence: the feature that catches them says
// what they mean.
class EventAlarmError : public Error {
public:
    enum Case {
        // The stored ledger has another version or an entry that does not belong to the namespace.
        invalidLedger,
        // A reconcile is in progress.
        busy,
    };

    EventAlarmError(Case errorCase)
        : m_case(errorCase)
    {
    }
    Case errorCase() const { return m_case; }
    QString description() const override { return {}; }
    bool operator==(const EventAlarmError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

// Where the coordinator keeps its ledger. Both operations throw what goes wrong, unchanged.
class AlarmLedgerStore {
public:
    virtual ~AlarmLedgerStore() = default;
    virtual AlarmLedger load() = 0;
    virtual void save(const AlarmLedger& ledger) = 0;
};

}
