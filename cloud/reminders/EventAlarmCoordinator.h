#pragma once

#include "cloud/reminders/EventAlarm.h"

#include "planner-core/ReplicaState.h"

#include "wire/Date.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace prane {

// An outside object that holds and rings alarms; the system has none of its own. Every operation
// throws what goes wrong.
class EventAlarmDriver {
public:
    virtual ~EventAlarmDriver() = default;
    // Whether alarms may ring; false makes every reconcile plan no alarms.
    virtual bool isAuthorized() const = 0;
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // Every alarm held now, each identifier once; an alarm that has rung and gone is not listed.
    virtual QList<AlarmRuntime> installedAlarms() = 0;
    // On success the alarm is held and listed, not ringing, until it rings and is gone.
    virtual QCoro::Task<> install(EventAlarm alarm) = 0;
    virtual void remove(const QUuid& id) = 0;
    virtual void silence(const QUuid& id) = 0;
};

// Keeps an alarm driver's alarms in step with the account's events. Each reconcile compares the
// alarms the replica calls for with the ledger (what was installed, what the user silenced) and
// with what the driver holds, installs and removes accordingly, and saves the ledger after every
// change. Main thread only.
class EventAlarmCoordinator : public QObject {
    Q_OBJECT

public:
    // Loads the ledger; throws the store's load error, or EventAlarmError::invalidLedger for another
    // version or an entry made under another namespace.
    EventAlarmCoordinator(QString namespaceText, std::shared_ptr<AlarmLedgerStore> store,
        std::shared_ptr<EventAlarmDriver> driver, QObject* parent = nullptr);

    const AlarmLedger& ledger() const { return m_ledger; }
    bool isReconciling() const { return m_inFlight; }

    // Without a state, switched off or unauthorised, every alarm of the ledger goes. Throws
    // EventAlarmError::busy while another reconcile runs, the driver's list error, or the store's
    // error when marking a found alarm installed fails; other failures are counted.
    QCoro::Task<AlarmReconciliation> reconcile(std::optional<ReplicaState> state, bool enabled, Date now);
    // The driver's answer; allowed while a reconcile runs.
    QCoro::Task<bool> requestAuthorization();
    // Marks every ringing alarm of the ledger silenced, then silences it; throws busy during a
    // reconcile, and the first driver or store error.
    void silenceRinging();

    // A name-based (version 5 layout) UUID from the first 16 bytes of the SHA-256 of
    // namespace|user|generation|event, the last three lower-cased.
    static QUuid alarmIdentifier(const QString& namespaceText, const QString& userID,
        const QString& generation, const QString& eventID);
    // The alarms the replica's effective events call for, past ones included, by identifier.
    static QHash<QUuid, EventAlarm> planAlarms(const ReplicaState& state, const QString& namespaceText);

private:
    // Saves a changed copy; the ledger takes it only once the store has it.
    void save(AlarmLedger changed);

    QString m_namespace;
    std::shared_ptr<AlarmLedgerStore> m_store;
    std::shared_ptr<EventAlarmDriver> m_driver;
    AlarmLedger m_ledger;
    bool m_inFlight = false;
};

}
