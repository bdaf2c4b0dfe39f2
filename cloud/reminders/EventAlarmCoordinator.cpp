/*
 * Brings a driver's alarms into line with the replica's events, with a saved ledger as the memory
 * between runs. A reconcile first drops entries whose alarm is no longer planned as it stands,
 * then walks the planned alarms by time and installs what is needed, and last counts what the
 * driver holds. Plan, ledger and driver are matched by an identifier computed from the user,
 * generation and event. Because an install suspends the reconcile, the in-flight flag keeps a
 * second reconcile and silenceRinging() away from the ledger meanwhile.
 */
#include "cloud/reminders/EventAlarmCoordinator.h"

#include "cloud/reminders/LocalReminderPlan.h"

#include "wire/ObjectLifetime.h"
#include "wire/SHA256Digest.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace prane {

// The ledger is loaded through the member m_store, as the parameter has been moved from by then;
// m_store must therefore stay declared before m_ledger.
EventAlarmCoordinator::EventAlarmCoordinator(QString namespaceText, std::shared_ptr<AlarmLedgerStore> store,
    std::shared_ptr<EventAlarmDriver> driver, QObject* parent)
    : QObject(parent)
    , m_namespace(std::move(namespaceText))
    , m_store(std::move(store))
    , m_driver(std::move(driver))
    , m_ledger(m_store->load())
{
    if (m_ledger.version != AlarmLedger::currentVersion)
        throw EventAlarmError(EventAlarmError::invalidLedger);
    for (auto entry = m_ledger.entries.cbegin(); entry != m_ledger.entries.cend(); ++entry) {
        const EventAlarm& alarm = entry->alarm;
        if (entry.key() != alarm.id
            || alarm.id != alarmIdentifier(m_namespace, alarm.userID, alarm.generation, alarm.eventID))
            throw EventAlarmError(EventAlarmError::invalidLedger);
    }
}

QUuid EventAlarmCoordinator::alarmIdentifier(
    const QString& namespaceText, const QString& userID, const QString& generation, const QString& eventID)
{
    // Lower-casing lets an event keep its identifier, and with it its ledger entry, when its key
    // arrives in another letter case.
    const QString joined = namespaceText + QLatin1Char('|') + userID.toLower() + QLatin1Char('|')
        + generation.toLower() + QLatin1Char('|') + eventID.toLower();
    QByteArray bytes = SHA256Digest::hash(joined.toUtf8()).bytes().left(16);
    // Sets the version and variant bits: 0xA7 in byte 6 becomes 0x57, and 0xC4 in byte 8 becomes
    // 0x84. Any change to this computation makes the constructor refuse ledgers stored before it.
    bytes[6] = char((bytes[6] & 0x0F) | 0x50);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

QHash<QUuid, EventAlarm> EventAlarmCoordinator::planAlarms(
    const ReplicaState& state, const QString& namespaceText)
{
    QHash<QUuid, EventAlarm> alarms;
    const QMap<QString, AccountJSON> events = LocalReminderPlan::pendingOverrides(state);
    for (auto event = events.cbegin(); event != events.cend(); ++event) {
        const auto plannable = LocalReminderPlan::plannable(event.key(), event.value());
        if (!plannable)
            continue;
        const QUuid id = alarmIdentifier(namespaceText, state.userID, state.generation, event.key());
        // Keys that differ only in letter case share an identifier, so the later one in map order
        // stays.
        alarms.insert(
            id, { id, event.key(), state.userID, state.generation, plannable->title, plannable->at });
    }
    return alarms;
}

void EventAlarmCoordinator::save(AlarmLedger changed)
{
    m_store->save(changed);
    m_ledger = std::move(changed);
}

QCoro::Task<AlarmReconciliation> EventAlarmCoordinator::reconcile(
    std::optional<ReplicaState> state, bool enabled, Date now)
{
    // Tested before the guard exists, so a refused call cannot clear the flag of the reconcile
    // that is running.
    if (m_inFlight)
        throw EventAlarmError(EventAlarmError::busy);
    m_inFlight = true;
    QPointer self(this);
    const auto finished = qScopeGuard([self] {
        if (self)
            self->m_inFlight = false;
    });
    // Held here, so that an install still in flight keeps them alive.
    const std::shared_ptr<EventAlarmDriver> driver = m_driver;

    const bool authorized = driver->isAuthorized();
    const bool planning = enabled && authorized && state;
    // With nothing to remove and nothing to plan, the driver is not asked for its list.
    if (m_ledger.entries.isEmpty() && !planning)
        co_return AlarmReconciliation { 0, 0, 0, authorized };
    const QHash<QUuid, EventAlarm> plan
        = planning ? planAlarms(*state, m_namespace) : QHash<QUuid, EventAlarm>();

    // What the driver holds, by identifier: ringing or not.
    QHash<QUuid, bool> held;
    for (const AlarmRuntime& alarm : driver->installedAlarms())
        held.insert(alarm.id, alarm.ringing);
    int failed = 0;

    // Entries whose alarm is no longer wanted as it stands go, from the driver and the ledger.
    const QMap<QUuid, AlarmLedger::Entry> entries = m_ledger.entries;
    // Walks a copy, since save() replaces m_ledger inside the loop.
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const QUuid& id = entry.key();
        const auto planned = plan.constFind(id);
        // A moved event goes even when silenced, so a change from 08:30 to 09:00 earns a new
        // alarm. A new title alone counts only for a held, unsilenced alarm still to come.
        const bool goes = planned == plan.cend() || planned->at != entry->alarm.at
            || (planned->at > now && planned->title != entry->alarm.title && held.contains(id)
                && !entry->silenced);
        if (!goes)
            continue;
        const bool removed = held.contains(id);
        if (removed) {
            try {
                driver->remove(id);
            } catch (const std::exception&) {
                // The entry stays with its alarm, so the next reconcile can try the removal again.
                ++failed;
                continue;
            }
            held.remove(id);
        }
        AlarmLedger changed = m_ledger;
        changed.entries.remove(id);
        try {
            save(std::move(changed));
        } catch (const std::exception&) {
            ++failed;
            // The driver no longer holds it: an entry still marked installed would read as an alarm
            // that rang and went, and a renamed alarm would never be installed again.
            if (removed)
                m_ledger.entries[id].installed = false;
        }
    }

    QList<EventAlarm> alarms = plan.values();
    // The plan's hash has no useful order; sorting installs the nearest alarms first.
    std::stable_sort(
        alarms.begin(), alarms.end(), [](const EventAlarm& a, const EventAlarm& b) { return a.at < b.at; });

    for (const EventAlarm& alarm : std::as_const(alarms)) {
        const auto known = m_ledger.entries.constFind(alarm.id);
        if (known != m_ledger.entries.cend()) {
            // Only when letting the old entry go failed above.
            if (known->alarm.at != alarm.at)
                continue;
            if (known->silenced) {
                // silenceRinging() saves its mark before it calls the driver, so a failed call
                // leaves a silenced alarm ringing. It is tried again here.
                if (held.value(alarm.id, false)) {
                    try {
                        driver->silence(alarm.id);
                        held.remove(alarm.id);
                    } catch (const std::exception&) {
                        ++failed;
                    }
                }
                continue;
            }
            if (held.contains(alarm.id)) {
                // The alarm was installed but the save that should have recorded it did not
                // happen. The entry is corrected instead of installing twice.
                if (!known->installed) {
                    AlarmLedger changed = m_ledger;
                    changed.entries[alarm.id].installed = true;
                    save(std::move(changed));
                }
                continue;
            }
            // Installed and no longer held: it rang and went.
            if (known->installed)
                continue;
        }
        if (!(alarm.at > now))
            continue;

        // Saved as not installed before the driver is asked. If the program ends in between, the
        // next reconcile finds the entry and either marks the held alarm installed or installs it,
        // if still to come.
        AlarmLedger changed = m_ledger;
        changed.entries.insert(alarm.id, { alarm, false, false });
        try {
            save(std::move(changed));
        } catch (const std::exception&) {
            ++failed;
            continue;
        }
        // The outcome is kept in a flag so that success and failure both pass the check below
        // before m_ledger is touched.
        bool installed = true;
        try {
            co_await driver->install(alarm);
        } catch (const std::exception&) {
            installed = false;
        }
        PRANE_CO_RETURN_UNLESS_ALIVE(self, AlarmReconciliation { 0, 0, failed, authorized });
        if (!installed) {
            ++failed;
            continue;
        }
        held.insert(alarm.id, false);
        changed = m_ledger;
        changed.entries[alarm.id].installed = true;
        // A failure here loses only the mark: the alarm is held, and the next reconcile sets it.
        try {
            save(std::move(changed));
        } catch (const std::exception&) {
            ++failed;
        }
    }

    AlarmReconciliation result { 0, 0, failed, authorized };
    // The driver is asked again because alarms may have begun to ring or gone during the waits.
    for (const AlarmRuntime& alarm : driver->installedAlarms()) {
        if (!m_ledger.entries.contains(alarm.id))
            continue;
        ++(alarm.ringing ? result.ringing : result.scheduled);
    }
    co_return result;
}

QCoro::Task<bool> EventAlarmCoordinator::requestAuthorization()
{
    const std::shared_ptr<EventAlarmDriver> driver = m_driver;
    co_return co_await driver->requestAuthorization();
}

void EventAlarmCoordinator::silenceRinging()
{
    if (m_inFlight)
        throw EventAlarmError(EventAlarmError::busy);
    for (const AlarmRuntime& alarm : m_driver->installedAlarms()) {
        if (!alarm.ringing || !m_ledger.entries.contains(alarm.id))
            continue;
        AlarmLedger changed = m_ledger;
        // The mark is saved first. If the driver then fails, the user's choice is kept for the
        // next reconcile; if the save fails, the alarm rings on and the ledger is unchanged.
        changed.entries[alarm.id].silenced = true;
        save(std::move(changed));
        m_driver->silence(alarm.id);
    }
}

}
