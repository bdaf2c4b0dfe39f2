/*
 * Runs the reminder scheduler against a private message bus and a fake notification server, with
 * account states built from JSON text. A test composes events, wraps them in a replica state,
 * reconciles, then compares the returned status sentence, the requests waiting in the centre and
 * the notifications shown. The clock is the real one: reminders about 1.5 seconds ahead really
 * fire during a test, while those an hour ahead stay waiting. Centre and server hold separate
 * connections to the same bus, and each test starts the server itself, because a bus without one
 * is also a case under test.
 */
#include "cloud/reminders/LocalReminderScheduler.h"

#include "ReplicaStates.h"

#include "platform/NotificationCenter.h"
#include "testing/FakeNotificationServer.h"
#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

using namespace prane;
using namespace prane::testing;

namespace {

// Marks the requests the scheduler owns. The foreign requests in these tests lack it, and they
// have to survive whatever the scheduler withdraws.
const QString prefix = QStringLiteral("divavozaz.event.");
const QString eventA = QStringLiteral("0a000000-0000-4000-8000-00000000000a");
const QString eventB = QStringLiteral("0a000000-0000-4000-8000-00000000000b");
const QString eventC = QStringLiteral("0a000000-0000-4000-8000-00000000000c");
const QString eventD = QStringLiteral("0a000000-0000-4000-8000-00000000000d");
// The count filled in for %1 covers reminders still ahead. Once one has fired, the same state
// gives a count that is one lower.
const QString summary = QStringLiteral("已排程 %1 件未來提醒（最多 60 件）");
// Generous: the suite runs on a loaded machine.
constexpr int deliveryWait = 20'000;

// The user id sits between prefix and event id, so eventA becomes
// "divavozaz.event.user-1.0a000000-0000-4000-8000-00000000000a".
QString reminderOf(const QString& eventID) { return prefix + QStringLiteral("user-1.") + eventID; }

Date systemNow() { return Date::fromDateTime(QDateTime::currentDateTimeUtc()); }
// A whole second at least `seconds` from now.
Date secondsAhead(double seconds)
{
    // Rounding up leaves no fraction of a second to lose on the way through the JSON text and the
    // trigger, so fire dates can be compared for equality. With a clock at 100.3 and 1.5 asked
    // for, 101.8 becomes 102; the wait is therefore at least 1.5 and less than 2.5 seconds.
    return Date(std::ceil(systemNow().secondsSinceReferenceDate() + seconds));
}

QString activeEventText(const QString& id, const QString& title, Date at, const char* status = "active")
{
    // Yields one member of a JSON object, not a whole document; the id is both its key and its
    // "id" field. The four values are put in by a single arg call, so a percent sign in a title is
    // not taken for a placeholder. Nothing is escaped: a title with a quote or a backslash would
    // break the JSON.
    return QStringLiteral(
        R"("%1": {"id": "%1", "title": "%2", "status": "%3", "scheduled_at": "%4", "version": "1"})")
        .arg(id, title, QString::fromLatin1(status), timestamp(at));
}

ReplicaState stateOf(
    const QStringList& events, std::initializer_list<std::pair<const char*, const char*>> outbox = {})
{
    // Joins the members into one object, so an empty list gives "{}". The byte array behind
    // constData is a temporary that lives until the end of this full expression, long enough for
    // the call to read it.
    return replica(
        (QLatin1Char('{') + events.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8().constData(), outbox);
}

PendingBatch batch(const char* state, const QString& operations)
{
    // The operations text must be a JSON array. Each batch carries the same id, so tests that
    // append several tell them apart by state and content only.
    return { QStringLiteral("batch"),
        AccountJSON(AccountJSON::Object {
            { QStringLiteral("operations"), AccountJSON::parse(operations.toUtf8()) } }),
        QString::fromLatin1(state), std::nullopt };
}

class LocalReminderSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a bus. The centre is made
        // current before the scheduler is built, so the scheduler can find it whether it looks at
        // construction or later.
        ASSERT_TRUE(bus.isRunning());
        center = std::make_unique<NotificationCenter>(bus.connect(QStringLiteral("center")));
        NotificationCenter::setCurrent(center.get());
        scheduler = std::make_unique<LocalReminderScheduler>();
    }
    // The current centre is set as a raw pointer. It is cleared here because the fixture's
    // members, the centre among them, are destroyed right after.
    void TearDown() override { NotificationCenter::setCurrent(nullptr); }

    void startServer()
    {
        // Called by the tests rather than by SetUp. The assertion below ends only this helper, not
        // the calling test, though it still marks the test as failed.
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("server")));
        ASSERT_TRUE(server->isRegistered());
    }

    QString reconcile(std::optional<ReplicaState> state, bool enabled = true, Date now = systemNow())
    {
        // Blocks until the coroutine has finished while the event loop keeps running, so bus
        // replies can arrive. The default for now is evaluated afresh at each call.
        return QCoro::waitFor(scheduler->reconcile(std::move(state), enabled, now));
    }

    QStringList pending() const
    {
        QStringList identifiers;
        // Keeps the centre's own order on purpose: the tests read from it whether a request was
        // left alone or added again.
        for (const NotificationRequest& request : center->pendingNotificationRequests())
            identifiers.append(request.identifier);
        return identifiers;
    }
    QStringList delivered() const
    {
        QStringList identifiers = QCoro::waitFor(center->deliveredNotifications());
        // Sorted, so comparisons do not depend on the order in which shown notifications are
        // reported.
        identifiers.sort();
        return identifiers;
    }
    // A request of someone else's, waiting or shown.
    void addForeign(const QString& identifier, Date at)
    {
        const QDateTime time = at.toDateTime();
        // The date and time parts are labelled UTC, which presumes that toDateTime gives a UTC
        // value. The identifier doubles as the title.
        center->add({ identifier, identifier, QStringLiteral("body"), false, {},
            { time.date(), time.time(), QTimeZone::utc() } });
    }

    // Members are destroyed in reverse order: first the scheduler, then server and centre, and
    // last the bus they are connected to.
    PrivateBus bus;
    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<LocalReminderScheduler> scheduler;
};

TEST_F(LocalReminderSchedulerTest, RemindersReachTheNotificationService)
{
    startServer();
    const Date soon = secondsAhead(1.5);
    const Date later = secondsAhead(3600);
    // The markup in the first title must reach the server unchanged, which the check on the shown
    // summary confirms further down.
    const QStringList events { activeEventText(eventA, QStringLiteral("喝水 <b>"), soon),
        activeEventText(eventB, QStringLiteral("開會"), later) };
    EXPECT_EQ(reconcile(stateOf(events)), summary.arg(2));

    const QList<NotificationRequest> requests = center->pendingNotificationRequests();
    ASSERT_EQ(requests.size(), 2);
    const NotificationRequest& request = requests.last();
    EXPECT_EQ(request.identifier, reminderOf(eventB));
    EXPECT_EQ(request.title, "開會");
    EXPECT_EQ(request.body, "時間到了，點一下開啟普蘭。");
    EXPECT_TRUE(request.sound);
    EXPECT_EQ(request.threadIdentifier, "divavozaz.user-1");
    EXPECT_EQ(request.userInfo, (QVariantMap { { "event_id", eventB }, { "user_id", "user-1" } }));
    EXPECT_EQ(request.trigger.timeZone, QTimeZone::utc());
    EXPECT_EQ(Date::fromDateTime(request.trigger.fireDate()), later);

    ASSERT_TRUE(waitUntil([&] { return delivered() == QStringList { reminderOf(eventA) }; }, deliveryWait));
    ASSERT_EQ(server->shown.size(), 1);
    EXPECT_EQ(server->shown.first().summary, "喝水 <b>");
    EXPECT_EQ(server->shown.first().body, "時間到了，點一下開啟普蘭。");

    // In step: a reconcile adds and removes nothing, and the next says the same. A request added
    // again would move behind the foreign one.
    addForeign(QStringLiteral("FOREIGN"), later);
    const QStringList before = pending();
    // A has fired by now, so only B is still counted, although both events are active in the
    // state.
    EXPECT_EQ(reconcile(stateOf(events)), summary.arg(1));
    EXPECT_EQ(reconcile(stateOf(events)), summary.arg(1));
    EXPECT_EQ(pending(), before);
    EXPECT_EQ(delivered(), QStringList { reminderOf(eventA) });

    // A changed title, or a time moved by a second, is registered again, in place.
    const QString delivering = events.first();
    EXPECT_EQ(reconcile(stateOf({ delivering, activeEventText(eventB, QStringLiteral("開會改"), later),
                  activeEventText(eventC, QStringLiteral("散步"), later) })),
        summary.arg(2));
    // B stood before FOREIGN until now. Its new title made the scheduler add it again, which puts
    // it behind, and C follows as a new request.
    EXPECT_EQ(pending(), (QStringList { "FOREIGN", reminderOf(eventB), reminderOf(eventC) }));
    EXPECT_EQ(center->pendingNotificationRequests()[1].title, "開會改");
    EXPECT_EQ(reconcile(stateOf({ delivering, activeEventText(eventB, QStringLiteral("開會改"), later),
                  activeEventText(eventC, QStringLiteral("散步"), later.addingSeconds(1)) })),
        summary.arg(2));
    // C was already last, so adding it again leaves the order as it was; only its fire date shows
    // the change.
    EXPECT_EQ(pending(), (QStringList { "FOREIGN", reminderOf(eventB), reminderOf(eventC) }));
    EXPECT_EQ(Date::fromDateTime(center->pendingNotificationRequests()[2].trigger.fireDate()),
        later.addingSeconds(1));
    // The delivered reminder's event is still active, so its notification stays.
    EXPECT_EQ(delivered(), QStringList { reminderOf(eventA) });

    // A reminder whose time passed after the caller's `now` is neither added nor a failure.
    const Date past = systemNow().addingSeconds(-5);
    // The caller's now is ten seconds behind the real clock and the event five, so D is still
    // ahead for the caller but already over when it would be registered.
    EXPECT_EQ(reconcile(stateOf({ activeEventText(eventD, QStringLiteral("晚了"), past) }), true,
                  past.addingSeconds(-5)),
        summary.arg(0));
    // B and C are withdrawn too, since the new state no longer holds their events.
    EXPECT_EQ(pending(), QStringList { "FOREIGN" });
}

// A centre that refuses the requests named in `refused`, as a failing notification service would.
class RefusingCenter : public NotificationCenter {
public:
    using NotificationCenter::NotificationCenter;
    void add(NotificationRequest request) override
    {
        // Throws before the base class sees the request, so a refused one leaves no trace among
        // the pending requests.
        if (refused.contains(request.identifier))
            throw NotificationError(QStringLiteral("refused"));
        NotificationCenter::add(std::move(request));
    }
    QSet<QString> refused;
};

TEST_F(LocalReminderSchedulerTest, RefusedRequestsAreCountedForARetry)
{
    startServer();
    RefusingCenter refusing(bus.connect(QStringLiteral("refusing")));
    // Replaces the fixture's centre for this test, with a scheduler of its own so that nothing
    // carries over from the fixture's.
    NotificationCenter::setCurrent(&refusing);
    LocalReminderScheduler own;
    const Date later = secondsAhead(3600);
    const ReplicaState state = stateOf({ activeEventText(eventA, QStringLiteral("a"), later),
        activeEventText(eventB, QStringLiteral("b"), later), activeEventText(eventC, QStringLiteral("c"), later) });

    // The first and the last of three are refused. B getting through shows that one failure does
    // not end the run.
    refusing.refused = { reminderOf(eventA), reminderOf(eventC) };
    // With failures the sentence gives the number that failed, here 2, instead of the number
    // scheduled.
    EXPECT_EQ(QCoro::waitFor(own.reconcile(state, true, systemNow())),
        QStringLiteral("有 2 件提醒未排程成功，請重試同步"));
    ASSERT_EQ(refusing.pendingNotificationRequests().size(), 1);
    EXPECT_EQ(refusing.pendingNotificationRequests().first().identifier, reminderOf(eventB));

    // The next reconcile registers what failed and keeps what was there.
    refusing.refused.clear();
    EXPECT_EQ(QCoro::waitFor(own.reconcile(state, true, systemNow())), summary.arg(3));
    EXPECT_EQ(refusing.pendingNotificationRequests().size(), 3);
    // The refusing centre is a local and dies before TearDown runs, so the current pointer must
    // leave it here.
    NotificationCenter::setCurrent(center.get());
}

// Also fixes which reason wins when several apply: being switched off comes before a lack of
// permission, and that comes before being signed out.
TEST_F(LocalReminderSchedulerTest, SwitchedOffSignedOutOrNotAllowed)
{
    startServer();
    const Date soon = secondsAhead(1.5);
    const Date later = secondsAhead(3600);
    addForeign(QStringLiteral("FOREIGN-SHOWN"), soon);
    addForeign(QStringLiteral("FOREIGN"), later);
    const ReplicaState state = stateOf(
        { activeEventText(eventA, QStringLiteral("a"), soon), activeEventText(eventB, QStringLiteral("b"), later) });
    EXPECT_EQ(reconcile(state), summary.arg(2));
    // The two shown are A and FOREIGN-SHOWN; B and FOREIGN are an hour away.
    ASSERT_TRUE(waitUntil([&] { return delivered().size() == 2; }, deliveryWait));

    // Off: everything under the prefix goes, waiting or shown, whatever the state; the rest stays.
    EXPECT_EQ(reconcile(state, false), "這台裝置的提醒已關閉");
    EXPECT_EQ(pending(), QStringList { "FOREIGN" });
    EXPECT_EQ(delivered(), QStringList { "FOREIGN-SHOWN" });
    // Exactly one close request reaches the server, the one for A. The foreign notification is not
    // closed along with it.
    ASSERT_TRUE(waitUntil([&] { return server->closedByClient.size() == 1; }, deliveryWait));
    EXPECT_EQ(reconcile(std::nullopt, false), "這台裝置的提醒已關閉");

    // Signed out: the plan is empty.
    EXPECT_EQ(reconcile(state), summary.arg(1));
    EXPECT_EQ(reconcile(std::nullopt), "登入後才能排程提醒");
    EXPECT_EQ(pending(), QStringList { "FOREIGN" });

    // No notification service on the bus: nothing is allowed, and owned requests are withdrawn.
    EXPECT_EQ(reconcile(state), summary.arg(1));
    // Destroying the fake takes the notification service off the bus while the centre stays
    // connected.
    server.reset();
    EXPECT_EQ(reconcile(state), "系統尚未允許通知，請在設定中開啟");
    EXPECT_EQ(pending(), QStringList { "FOREIGN" });
    // Nobody is signed in here either, yet the answer names the permission, because that is
    // checked first.
    EXPECT_EQ(reconcile(std::nullopt), "系統尚未允許通知，請在設定中開啟");
    EXPECT_EQ(reconcile(state, false), "這台裝置的提醒已關閉");

    EXPECT_FALSE(QCoro::waitFor(scheduler->requestAuthorization()));
}

TEST_F(LocalReminderSchedulerTest, WaitingChangesOfThisComputerCount)
{
    startServer();
    const Date soon = secondsAhead(1.5);
    const Date later = secondsAhead(3600);
    const QString created = QStringLiteral(R"([{"event_id": "%1", "kind": "create", "payload": {"title": "新",
        "scheduled_at": "%2"}}])")
                                .arg(eventC, timestamp(soon));
    ReplicaState state = stateOf({ activeEventText(eventA, QStringLiteral("a"), soon) });
    state.outbox.append(batch("pending", created));
    // A comes from the service's events and C only from the waiting batch, and both count.
    EXPECT_EQ(reconcile(state), summary.arg(2));
    ASSERT_TRUE(waitUntil([&] { return delivered().size() == 2; }, deliveryWait));

    // A completes here, B is created here, both unconfirmed; a refused batch counts for nothing.
    state.outbox.append(batch("pending",
        QStringLiteral(R"([{"event_id": "%1", "kind": "complete"},
            {"event_id": "%2", "kind": "create", "payload": {"title": "新的", "scheduled_at": "%3"}}])")
            .arg(eventA, eventB, timestamp(later))));
    state.outbox.append(
        batch("needs_resolution", QStringLiteral(R"([{"event_id": "%1", "kind": "skip"}])").arg(eventC)));
    // Only B is still ahead. A is completed by the waiting batch, and C's time has passed; the
    // skip for C sits in a batch that needs resolution and so leaves its notification standing.
    EXPECT_EQ(reconcile(state), summary.arg(1));
    EXPECT_EQ(pending(), QStringList { reminderOf(eventB) });
    EXPECT_EQ(delivered(), QStringList { reminderOf(eventC) });

    // Completed at the service: cleared as well.
    EXPECT_EQ(
        reconcile(stateOf({ activeEventText(eventC, QStringLiteral("新"), soon, "completed") })), summary.arg(0));
    EXPECT_TRUE(delivered().isEmpty());
}

}
