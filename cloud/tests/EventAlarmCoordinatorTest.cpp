/*
 * Drives the alarm coordinator against a fake driver and an in-memory ledger store. A reconcile
 * compares the planned events, the ledger of what was installed and the alarms the driver really
 * holds, then removes, silences or installs to bring them into step. The difference between ledger
 * and driver carries meaning: an entry marked installed that the driver no longer holds has rung
 * and gone. The tests therefore check three things side by side, namely the driver's call log, the
 * saved ledger and the returned counts.
 */
#include "cloud/reminders/EventAlarmCoordinator.h"

#include "Await.h"
#include "ReplicaStates.h"

#include "testing/TestEnvironment.h"
#include "wire/Error.h"

#include <QSet>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// A driver failure.
class DriverError : public Error {
public:
    QString description() const override { return QStringLiteral("driver"); }
};

// Holds alarms in a list, records every call, and fails or waits where a test asks.
class FakeDriver : public QObject, public EventAlarmDriver {
    Q_OBJECT

public:
    bool authorized = true;
    // What the driver has at this moment, as opposed to `installed`, which keeps every alarm ever
    // accepted and never shrinks. The difference lets a removed alarm still be named in the log.
    QList<AlarmRuntime> held;
    QList<EventAlarm> installed;
    QStringList calls;
    QSet<QString> failing; // titles whose install fails, or "list", "remove", "silence"
    bool holdInstalls = false;

    bool isAuthorized() const override { return authorized; }
    QCoro::Task<bool> requestAuthorization() override
    {
        calls.append("authorize");
        co_return authorized;
    }
    QList<AlarmRuntime> installedAlarms() override
    {
        // Each operation is logged before it can fail, so a failed attempt appears in `calls` too.
        calls.append("list");
        if (failing.contains("list"))
            throw DriverError();
        return held;
    }
    QCoro::Task<> install(EventAlarm alarm) override
    {
        calls.append(QStringLiteral("install %1").arg(alarm.title));
        // The call is already logged when this wait begins, so a test can see that the install was
        // reached and act while it hangs. A failure asked for by title is thrown only after the
        // wait.
        if (holdInstalls)
            co_await qCoro(this, &FakeDriver::released);
        if (failing.contains(alarm.title))
            throw DriverError();
        held.append({ alarm.id, false });
        installed.append(alarm);
    }
    void remove(const QUuid& id) override
    {
        calls.append(QStringLiteral("remove %1").arg(titleOf(id)));
        if (failing.contains("remove"))
            throw DriverError();
        held.removeIf([&](const AlarmRuntime& alarm) { return alarm.id == id; });
    }
    void silence(const QUuid& id) override
    {
        calls.append(QStringLiteral("silence %1").arg(titleOf(id)));
        if (failing.contains("silence"))
            throw DriverError();
        // A silenced alarm stays held and just stops ringing, so it must not look like one that
        // has gone.
        for (AlarmRuntime& alarm : held)
            if (alarm.id == id)
                alarm.ringing = false;
    }

    // The alarm rings now, or has rung and gone.
    void ring(const QUuid& id)
    {
        for (AlarmRuntime& alarm : held)
            if (alarm.id == id)
                alarm.ringing = true;
    }
    void ringAndGo(const QUuid& id)
    {
        // Takes the alarm off without logging a call, because this is the alarm's own end and not
        // something the coordinator asked for.
        held.removeIf([&](const AlarmRuntime& alarm) { return alarm.id == id; });
    }

    QString titleOf(const QUuid& id) const
    {
        // The first match wins, and the list is in order of installation. An ID installed as "早"
        // and later as "早餐" is still logged as "早", so expected log lines use an alarm's first
        // title.
        for (const EventAlarm& alarm : installed)
            if (alarm.id == id)
                return alarm.title;
        return id.toString();
    }

Q_SIGNALS:
    // The signal an install waits for. It needs the class to have Q_OBJECT, and with the class
    // defined in a .cpp file that in turn needs the .moc include at the end.
    void released();
};

class MemoryStore : public AlarmLedgerStore {
public:
    AlarmLedger stored;
    int saves = 0;
    int failNext = 0;

    AlarmLedger load() override { return stored; }
    void save(const AlarmLedger& ledger) override
    {
        // A failing save throws before anything is stored or counted, so `stored` keeps the last
        // good ledger, just as a failed write to disk would leave the old file.
        if (failNext > 0) {
            --failNext;
            throw FileError(FileError::Operation::write, QStringLiteral("ledger.json"));
        }
        ++saves;
        stored = ledger;
    }
};

const QString space = QStringLiteral("alarms");
const Date alarmNow = dateOf("2026-06-01T09:00:00Z");
const QString alarmEventA = QStringLiteral("0a000000-0000-4000-8000-00000000000a");
const QString alarmEventB = QStringLiteral("0a000000-0000-4000-8000-00000000000b");

// The ID is derived from space, user, generation and event, not from title or time. A renamed or
// moved event therefore keeps its alarm ID, and the tests can look up its entry before and after.
// The user and generation must match those of the replica.
QUuid alarmOf(const QString& eventID)
{
    return EventAlarmCoordinator::alarmIdentifier(space, "user-1", "generation-1", eventID);
}

// Active events A and B, each as title and time text, each left out when its title is null.
ReplicaState alarmEvents(
    const char* titleA, const char* atA, const char* titleB = nullptr, const char* atB = nullptr)
{
    const auto event = [](const QString& id, const char* title, const char* at) {
        // All three values go in with one call to `arg`, which replaces them in a single pass, so
        // a title that itself contained "%1" would be left as it is.
        return QStringLiteral(R"("%1": {"title": "%2", "status": "active", "scheduled_at": "%3"})")
            .arg(id, QString::fromUtf8(title), QString::fromLatin1(at));
    };
    QStringList members;
    if (titleA)
        members.append(event(alarmEventA, titleA, atA));
    if (titleB)
        members.append(event(alarmEventB, titleB, atB));
    // With both titles null this gives "{}", a replica without events. The byte array behind the
    // pointer lives until the end of the full expression, so it outlasts the call.
    return replica(
        (QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8().constData());
}

class EventAlarmCoordinatorTest : public ::testing::Test {
protected:
    // Shared with the coordinator, so a test can change the driver or the store between two
    // reconciles and inspect them afterwards. The fixture is new for every test.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    std::unique_ptr<EventAlarmCoordinator> coordinator;

    void SetUp() override { coordinator = std::make_unique<EventAlarmCoordinator>(space, store, driver); }

    // Runs one reconcile to its end. The expected results list, in order, the alarms waiting, the
    // alarms ringing, the failures and whether the driver is authorized.
    AlarmReconciliation reconcile(std::optional<ReplicaState> state, bool enabled = true, Date at = alarmNow)
    {
        return await(coordinator->reconcile(std::move(state), enabled, at));
    }
};

TEST_F(EventAlarmCoordinatorTest, InstallsTheFutureAlarmsEarliestFirst)
{
    // Nothing to do and nothing held: the driver's list is not read.
    EXPECT_EQ(
        reconcile(alarmEvents("早", "2026-06-01T10:00:00Z"), false), (AlarmReconciliation { 0, 0, 0, true }));
    // Without authorization and with an empty ledger the driver is left alone altogether, which
    // the empty call log below confirms.
    driver->authorized = false;
    EXPECT_EQ(reconcile(alarmEvents("早", "2026-06-01T10:00:00Z")), (AlarmReconciliation { 0, 0, 0, false }));
    EXPECT_EQ(reconcile(std::nullopt), (AlarmReconciliation { 0, 0, 0, false }));
    EXPECT_TRUE(driver->calls.isEmpty());

    driver->authorized = true;
    // Event B is the earlier one here, so the order of installation has to come from the times and
    // not from the order of the events.
    EXPECT_EQ(reconcile(alarmEvents("晚", "2026-06-01T11:00:00Z", "早", "2026-06-01T10:00:00.900Z")),
        (AlarmReconciliation { 2, 0, 0, true }));
    EXPECT_EQ(driver->calls, (QStringList { "list", "install 早", "install 晚", "list" }));
    // Two alarms cost four saves, two for each.
    EXPECT_EQ(store->saves, 4);
    // The event's 10:00:00.900 becomes 10:00:00, as alarms are set to whole seconds.
    EXPECT_EQ(driver->installed.first().at, dateOf("2026-06-01T10:00:00Z"));
    EXPECT_EQ(store->stored, coordinator->ledger());
    EXPECT_TRUE(coordinator->ledger().entries.value(alarmOf(alarmEventA)).installed);

    // In step: nothing is saved or installed again.
    driver->calls.clear();
    EXPECT_EQ(reconcile(alarmEvents("晚", "2026-06-01T11:00:00Z", "早", "2026-06-01T10:00:00.900Z")),
        (AlarmReconciliation { 2, 0, 0, true }));
    EXPECT_EQ(driver->calls, (QStringList { "list", "list" }));
    // The comparison has to use the shortened time too. If 10:00:00.900 were compared with the
    // stored 10:00:00, the event would look moved at every reconcile and be installed again.
    EXPECT_EQ(store->saves, 4);

    // An event at now, or before, is never installed.
    auto fresh = std::make_shared<FakeDriver>();
    EventAlarmCoordinator other(space, std::make_shared<MemoryStore>(), fresh);
    // 09:00:00.999 is later than now, but cut to whole seconds it equals 09:00:00, and an alarm
    // has to be strictly later than now.
    EXPECT_EQ(await(other.reconcile(alarmEvents("到了", "2026-06-01T09:00:00.999Z"), true, alarmNow)),
        (AlarmReconciliation { 0, 0, 0, true }));
    EXPECT_TRUE(fresh->installed.isEmpty());
}

TEST_F(EventAlarmCoordinatorTest, BusyWhileAnInstallWaits)
{
    driver->holdInstalls = true;
    // Started but not awaited: it runs up to the held install and stays there, so the calls below
    // arrive in the middle of a reconcile.
    auto first = coordinator->reconcile(alarmEvents("早", "2026-06-01T10:00:00Z"), true, alarmNow);
    ASSERT_TRUE(waitUntil([&] { return driver->calls.contains("install 早"); }));
    EXPECT_TRUE(coordinator->isReconciling());

    // True only for the busy error. Finishing normally or throwing another alarm error gives
    // false, and a driver error would pass through and fail the test.
    const auto busy = [](auto operation) {
        try {
            operation();
        } catch (const EventAlarmError& error) {
            return error == EventAlarmError::busy;
        }
        return false;
    };
    EXPECT_TRUE(busy([&] { await(coordinator->reconcile(std::nullopt, false, alarmNow)); }));
    EXPECT_TRUE(busy([&] { coordinator->silenceRinging(); }));
    // Asking for authorization does not touch the ledger's progress here and is allowed while a
    // reconcile is running.
    EXPECT_TRUE(QCoro::waitFor(coordinator->requestAuthorization()));

    driver->holdInstalls = false;
    Q_EMIT driver->released();
    // The first reconcile finishes with its full result, so the refused calls in between did not
    // disturb it.
    EXPECT_EQ(await(std::move(first)), (AlarmReconciliation { 1, 0, 0, true }));
    EXPECT_FALSE(coordinator->isReconciling());

    // A failure that ends a reconcile ends its busy state too.
    driver->failing.insert("list");
    // A failed read of the driver's list ends the whole reconcile with the error, unlike a failed
    // install, which is merely counted.
    EXPECT_THROW(reconcile(alarmEvents("早", "2026-06-01T10:00:00Z")), DriverError);
    EXPECT_FALSE(coordinator->isReconciling());
}

TEST_F(EventAlarmCoordinatorTest, MovedRenamedAndEndedEvents)
{
    reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z"));
    driver->calls.clear();

    // Renamed: the installed future alarm is replaced. Moved: the old one goes, the new one comes.
    EXPECT_EQ(reconcile(alarmEvents("早餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:30:00Z")),
        (AlarmReconciliation { 2, 0, 0, true }));
    // Six calls: a list, two removals, two installs and a final list. The removals may come in
    // either order, so they are checked by presence, but both come before the first install.
    EXPECT_EQ(driver->calls.size(), 6);
    EXPECT_TRUE(driver->calls.contains("remove 早") && driver->calls.contains("remove 晚"));
    EXPECT_EQ(driver->calls.mid(3), (QStringList { "install 早餐", "install 晚", "list" }));
    EXPECT_EQ(driver->installed.last().at, dateOf("2026-06-01T11:30:00Z"));
    EXPECT_EQ(coordinator->ledger().entries.value(alarmOf(alarmEventA)).alarm.title, "早餐");

    // Rung and gone: not installed again, and a rename no longer reaches it.
    driver->ringAndGo(alarmOf(alarmEventA));
    driver->calls.clear();
    EXPECT_EQ(reconcile(alarmEvents("午餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:30:00Z")),
        (AlarmReconciliation { 1, 0, 0, true }));
    EXPECT_EQ(driver->calls, (QStringList { "list", "list" }));

    // A moved event whose new time has passed: the old alarm goes and nothing comes.
    EXPECT_EQ(reconcile(alarmEvents("午餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T08:00:00Z")),
        (AlarmReconciliation { 0, 0, 0, true }));
    // The entry is dropped along with the alarm, so a new future time for this event can be
    // installed later, as happens below.
    EXPECT_FALSE(coordinator->ledger().entries.contains(alarmOf(alarmEventB)));

    // Alarms the ledger does not know are neither removed nor counted; switching off empties it.
    driver->held.append({ QUuid::createUuid(), true });
    reconcile(alarmEvents("午餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T12:00:00Z"));
    // The two are the unknown alarm and event B's, installed again for 12:00; event A's has rung
    // and stays away.
    EXPECT_EQ(driver->held.size(), 2);
    EXPECT_EQ(
        reconcile(alarmEvents("午餐", "2026-06-01T10:00:00Z"), false), (AlarmReconciliation { 0, 0, 0, true }));
    EXPECT_TRUE(coordinator->ledger().entries.isEmpty());
    EXPECT_TRUE(store->stored.entries.isEmpty());
    // Switching off removed B's alarm through its ledger entry and left the unknown one, which has
    // none.
    EXPECT_EQ(driver->held.size(), 1);
}

TEST_F(EventAlarmCoordinatorTest, SilencedAlarmsStaySilent)
{
    reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z"));
    driver->ring(alarmOf(alarmEventA));
    // A second ringing alarm that the ledger does not know. The result below counts one waiting
    // and one ringing, so this one is left out.
    driver->held.append({ QUuid::createUuid(), true });
    EXPECT_EQ(reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z")),
        (AlarmReconciliation { 1, 1, 0, true }));

    driver->calls.clear();
    coordinator->silenceRinging();
    // Only the alarm in the ledger is silenced, although the unknown one is ringing as well.
    EXPECT_EQ(driver->calls, (QStringList { "list", "silence 早" }));
    EXPECT_TRUE(store->stored.entries.value(alarmOf(alarmEventA)).silenced);
    EXPECT_FALSE(store->stored.entries.value(alarmOf(alarmEventB)).silenced);

    // Ringing again with its time unchanged: silenced again; renamed: kept as it was.
    driver->ring(alarmOf(alarmEventA));
    driver->calls.clear();
    // The silenced alarm counts among the waiting ones again, giving 2 and 0. Replacing it for the
    // new title would bring back an alarm the user has already stopped, so there is neither a
    // removal nor an install.
    EXPECT_EQ(reconcile(alarmEvents("早安", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z")),
        (AlarmReconciliation { 2, 0, 0, true }));
    EXPECT_EQ(driver->calls, (QStringList { "list", "silence 早", "list" }));
    EXPECT_EQ(coordinator->ledger().entries.value(alarmOf(alarmEventA)).alarm.title, "早");

    // Gone from the driver: never installed again while its time stays.
    driver->ringAndGo(alarmOf(alarmEventA));
    driver->calls.clear();
    // The time is still in the future, and the entry, kept although its alarm is gone, is what
    // prevents a new install.
    reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z"));
    EXPECT_EQ(driver->calls, (QStringList { "list", "list" }));

    // No longer planned: removed like any other.
    reconcile(alarmEvents(nullptr, nullptr, "晚", "2026-06-01T11:00:00Z"));
    EXPECT_FALSE(coordinator->ledger().entries.contains(alarmOf(alarmEventA)));
}

TEST_F(EventAlarmCoordinatorTest, FailuresAreCountedAndRetried)
{
    // The earlier alarm fails first, and the later one must still be installed: one failure does
    // not end the round.
    driver->failing.insert("早");
    EXPECT_EQ(reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z")),
        (AlarmReconciliation { 1, 0, 1, true }));
    EXPECT_FALSE(coordinator->ledger().entries.value(alarmOf(alarmEventA)).installed);
    driver->failing.clear();
    // The same events again are enough for a retry, because the failed alarm was not marked as
    // installed.
    EXPECT_EQ(reconcile(alarmEvents("早", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z")),
        (AlarmReconciliation { 2, 0, 0, true }));

    // The driver took the alarm off but the ledger could not be saved: the entry counts as not
    // installed, so the renamed alarm is installed, not taken for one that rang and went.
    store->failNext = 1;
    driver->calls.clear();
    EXPECT_EQ(reconcile(alarmEvents("早餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:00:00Z")),
        (AlarmReconciliation { 2, 0, 1, true }));
    // One failure is counted although both alarms are in place at the end: it stands for the save
    // after the removal, and the install that follows goes ahead in the same round.
    EXPECT_EQ(driver->calls, (QStringList { "list", "remove 早", "install 早餐", "list" }));
    EXPECT_EQ(store->stored.entries.value(alarmOf(alarmEventA)).alarm.title, "早餐");
    EXPECT_TRUE(store->stored.entries.value(alarmOf(alarmEventA)).installed);

    // The same for a moved event: the old entry stays until a later reconcile lets it go, and only
    // then is the new time installed.
    store->failNext = 1;
    EXPECT_EQ(reconcile(alarmEvents("早餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:45:00Z")),
        (AlarmReconciliation { 1, 0, 1, true }));
    // The driver has already lost the 11:00 alarm, but the failed save left the old entry in the
    // store. The count above is therefore 1, for event A alone.
    EXPECT_EQ(store->stored.entries.value(alarmOf(alarmEventB)).alarm.at, dateOf("2026-06-01T11:00:00Z"));
    EXPECT_EQ(reconcile(alarmEvents("早餐", "2026-06-01T10:00:00Z", "晚", "2026-06-01T11:45:00Z")),
        (AlarmReconciliation { 2, 0, 0, true }));
    EXPECT_EQ(store->stored.entries.value(alarmOf(alarmEventB)).alarm.at, dateOf("2026-06-01T11:45:00Z"));
}

TEST(EventAlarmCoordinatorCreationTest, RefusesALedgerThatIsNotItsOwn)
{
    // Returns the error case when the constructor refuses the ledger, and nullopt when it accepts
    // it. The check happens in the constructor, so the temporary coordinator needs no further
    // call.
    const auto coordinatorOver = [](AlarmLedger ledger) {
        auto store = std::make_shared<MemoryStore>();
        store->stored = std::move(ledger);
        try {
            EventAlarmCoordinator(space, store, std::make_shared<FakeDriver>());
        } catch (const EventAlarmError& error) {
            return std::optional(error.errorCase());
        }
        return std::optional<EventAlarmError::Case>();
    };
    const QUuid id = alarmOf(alarmEventA);
    // Event and user are written in capitals while the ID was derived from lower case. The ledger
    // is still accepted, so the check of an entry's ID must ignore case in these parts.
    const EventAlarm alarm { id, alarmEventA.toUpper(), "USER-1", "generation-1", "早", alarmNow };
    EXPECT_EQ(coordinatorOver({ 1, { { id, { alarm, true, false } } } }), std::nullopt);
    // The version alone is enough for a refusal; there are no entries here to object to.
    EXPECT_EQ(coordinatorOver({ 2, {} }), EventAlarmError::invalidLedger);
    // The alarm itself is valid, but it is filed under a key that is not its own ID.
    EXPECT_EQ(coordinatorOver({ 1, { { QUuid::createUuid(), { alarm, true, false } } } }),
        EventAlarmError::invalidLedger);
    EventAlarm foreign = alarm;
    // Here key and alarm ID agree, so the entry is consistent in itself. It is refused because the
    // ID was derived for another space, which shows that the coordinator derives the ID again with
    // its own.
    foreign.id = EventAlarmCoordinator::alarmIdentifier("other", "user-1", "generation-1", alarmEventA);
    EXPECT_EQ(
        coordinatorOver({ 1, { { foreign.id, { foreign, true, false } } } }), EventAlarmError::invalidLedger);
}

}

#include "EventAlarmCoordinatorTest.moc"
