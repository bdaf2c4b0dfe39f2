/*
 * Drives NotificationCenter against a fake notification server on a test bus and compares what
 * each side believes: the requests waiting in the center, the notifications the server was shown,
 * and the ones the center counts as delivered. A request is added with a trigger about a second
 * ahead, the event loop is turned until the server has it, and the test then plays the user or the
 * server by clicking, dismissing or expiring it. Checks that something does not happen have to
 * wait out a fixed time, which makes these tests slow.
 */
#include "platform/NotificationCenter.h"

#include "testing/FakeNotificationServer.h"
#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Members are destroyed in reverse order, so the server and the center go before the bus they are
// connected to.
class NotificationCenterTest : public ::testing::Test {
protected:
    // Only the center is made here; the server is left to startServer(), so that a test can also
    // see the center with no service on the bus.
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        center = std::make_unique<NotificationCenter>(bus.connect(QStringLiteral("center")));
    }

    void startServer()
    {
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("server")));
        ASSERT_TRUE(server->isRegistered());
    }

    // The trigger is a wall-clock date and time in the system's zone, so the moment is converted
    // first. The title ends with the identifier, which is how the tests find a notification again
    // among those shown.
    static NotificationRequest request(const QString& identifier, const QDateTime& at)
    {
        const QDateTime local = at.toTimeZone(QTimeZone::systemTimeZone());
        return { identifier, QStringLiteral("時間到了 · ") + identifier, QStringLiteral("body"), true,
            { { QStringLiteral("itemID"), identifier } },
            { local.date(), local.time(), QTimeZone::systemTimeZone() } };
    }

    PrivateBus bus;
    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<FakeNotificationServer> server;
};

}

TEST_F(NotificationCenterTest, AuthorisedExactlyWhileAServiceIsOnTheBus)
{
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorization::denied);
    EXPECT_FALSE(QCoro::waitFor(center->requestAuthorization()).granted);
    // The same center object has to change its answer once the service appears, so the earlier
    // denial must not stick.
    startServer();
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorization::authorized);
    EXPECT_TRUE(QCoro::waitFor(center->requestAuthorization()).granted);

    // A connection name that was never opened gives a disconnected bus; the request must then
    // report an error text as well as the refusal.
    NotificationCenter offline(QDBusConnection(QStringLiteral("never connected")));
    EXPECT_EQ(QCoro::waitFor(offline.authorizationStatus()), NotificationAuthorization::denied);
    EXPECT_FALSE(QCoro::waitFor(offline.requestAuthorization()).error.isEmpty());
}

TEST_F(NotificationCenterTest, SendsEachRequestWhenItsTimeComes)
{
    startServer();
    const QString desktopFileName = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("app.divavozaz.desk"));
    // The desktop file name is global to the process; the guard restores it even when an ASSERT
    // leaves the test early.
    const auto restoreDesktopFileName
        = qScopeGuard([&] { QGuiApplication::setDesktopFileName(desktopFileName); });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    NotificationRequest soon = request(QStringLiteral("SOON"), now.addSecs(1));
    soon.body = QStringLiteral("<a href=\"x\">a & b</a>");
    NotificationRequest quiet = request(QStringLiteral("QUIET"), now.addSecs(1));
    quiet.sound = false;
    center->add(soon);
    center->add(quiet);
    center->add(request(QStringLiteral("LATER"), now.addSecs(3600)));
    center->add(request(QStringLiteral("PAST"), now.addSecs(-60)));
    // Adding again replaces the waiting request of that identifier.
    center->add(request(QStringLiteral("LATER"), now.addSecs(7200)));
    // Five additions under four identifiers leave four requests, since the second LATER took the
    // place of the first.
    EXPECT_EQ(center->pendingNotificationRequests().size(), 4);

    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 2; }));
    // Five more seconds without a third notification show that PAST, already a minute late when
    // added, is not sent after the fact. It stays among the pending requests, as checked below.
    EXPECT_FALSE(waitUntil([&] { return server->shown.size() > 2; }, 5000));
    const auto shown = [&](const QString& identifier) {
        for (const auto& notification : server->shown)
            if (notification.summary.endsWith(identifier))
                return notification;
        return FakeNotificationServer::Shown {};
    };
    // The markup characters arrive escaped, so the body is displayed as typed: "a & b" travels as
    // "a &amp; b".
    EXPECT_EQ(shown("SOON").body, "&lt;a href=&quot;x&quot;&gt;a &amp; b&lt;/a&gt;");
    EXPECT_EQ(shown("SOON").hints.value("sound-name"), "message-new-instant");
    EXPECT_TRUE(shown("QUIET").hints.value("suppress-sound").toBool());
    EXPECT_FALSE(shown("QUIET").hints.contains("sound-name"));
    EXPECT_TRUE(shown("SOON").actions.contains("default"));
    EXPECT_EQ(shown("SOON").appName, "普蘭");
    EXPECT_EQ(shown("SOON").hints.value("desktop-entry"), "app.divavozaz.desk");

    QStringList pending;
    for (const auto& waiting : center->pendingNotificationRequests()) {
        pending.append(waiting.identifier);
        if (waiting.identifier == "LATER") {
            // The trigger must be the one two hours ahead, which proves that the replacement took
            // the new time and did not just keep the count at one.
            EXPECT_EQ(waiting.trigger, request(QStringLiteral("LATER"), now.addSecs(7200)).trigger);
        }
    }
    pending.sort();
    EXPECT_EQ(pending, (QStringList { "LATER", "PAST" }));
    QStringList delivered = QCoro::waitFor(center->deliveredNotifications());
    delivered.sort();
    EXPECT_EQ(delivered, (QStringList { "QUIET", "SOON" }));
}

TEST_F(NotificationCenterTest, NoSoundWhileTheAppIsInFront)
{
    startServer();
    QWidget front;
    front.show();
    front.activateWindow();
    // The sound depends on the application state when the notification is sent, so the window must
    // be active before the request is added.
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    center->add(request(QStringLiteral("FRONT"), QDateTime::currentDateTimeUtc().addSecs(1)));
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
    EXPECT_TRUE(server->shown.first().hints.value("suppress-sound").toBool());
    EXPECT_FALSE(server->shown.first().hints.contains("sound-name"));
}

TEST_F(NotificationCenterTest, PlainBodyForServersWithoutMarkup)
{
    startServer();
    // This server announces no markup support, so the body must go out unescaped; escaping it
    // would put the entities in front of the user.
    server->capabilities = { QStringLiteral("body") };
    NotificationRequest plain = request(QStringLiteral("B"), QDateTime::currentDateTimeUtc().addSecs(1));
    plain.body = QStringLiteral("<b>a & b</b>");
    center->add(plain);
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
    EXPECT_EQ(server->shown.first().body, "<b>a & b</b>");
}

TEST_F(NotificationCenterTest, RemovedRequestsNeverFire)
{
    startServer();
    center->add(request(QStringLiteral("A"), QDateTime::currentDateTimeUtc().addSecs(1)));
    center->removeAllPendingNotificationRequests();
    EXPECT_TRUE(center->pendingNotificationRequests().isEmpty());
    // The wait outlasts the one-second trigger, so a timer left running after the removal would
    // show itself.
    EXPECT_FALSE(waitUntil([&] { return !server->shown.isEmpty(); }, 5000));

    // Withdrawn by name: only those, and the rest still fire.
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(1);
    for (const char* identifier : { "KEEP", "DROP", "LATER" })
        center->add(request(QString::fromLatin1(identifier), soon));
    // Unknown identifiers are ignored, and the empty list on the next line removes nothing rather
    // than everything.
    center->removePendingNotificationRequests({ QStringLiteral("DROP"), QStringLiteral("UNKNOWN") });
    center->removePendingNotificationRequests({});
    ASSERT_EQ(center->pendingNotificationRequests().size(), 2);
    EXPECT_EQ(center->pendingNotificationRequests().first().identifier, "KEEP");
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 2; }, 20'000));
    EXPECT_FALSE(waitUntil([&] { return server->shown.size() > 2; }));

    NotificationRequest broken = request(QStringLiteral("B"), QDateTime::currentDateTimeUtc());
    // A null QTime gives a trigger that can never fall due, so add() has to throw instead of
    // keeping the request.
    broken.trigger.time = QTime();
    EXPECT_THROW(center->add((broken)), NotificationError);
}

TEST_F(NotificationCenterTest, DeliveredNotificationsFollowTheServer)
{
    startServer();
    QSignalSpy responses(center.get(), &NotificationCenter::responseReceived);
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(1);
    for (const char* identifier : { "CLICKED", "DISMISSED", "EXPIRED", "REMOVED" })
        center->add(request(QString::fromLatin1(identifier), now));
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 4; }));
    // The center's own list is awaited separately, as the server having shown all four does not
    // mean the center has recorded them yet.
    ASSERT_TRUE(waitUntil([&] { return QCoro::waitFor(center->deliveredNotifications()).size() == 4; }));
    const auto idOf = [&](const QString& identifier) {
        for (const auto& notification : server->shown)
            if (notification.summary.endsWith(identifier))
                return notification.id;
        // Zero serves as "not found", since the notification protocol never gives it out as an id.
        return 0u;
    };

    server->click(idOf("CLICKED"));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 1; }));
    EXPECT_EQ(responses.first().at(0).toString(), "CLICKED");
    EXPECT_EQ(responses.first().at(1).toMap().value("itemID"), "CLICKED");

    server->dismiss(idOf("DISMISSED"));
    server->expire(idOf("EXPIRED"));
    // UNKNOWN must not reach the server: exactly one close call is expected, for REMOVED.
    center->removeDeliveredNotifications({ QStringLiteral("REMOVED"), QStringLiteral("UNKNOWN") });
    ASSERT_TRUE(waitUntil([&] { return server->closedByClient.size() == 1; }));
    EXPECT_EQ(server->closedByClient.first(), idOf("REMOVED"));
    // Of the four, the dismissed and the removed one drop out, which leaves two.
    ASSERT_TRUE(waitUntil([&] { return QCoro::waitFor(center->deliveredNotifications()).size() == 2; }));
    QStringList delivered = QCoro::waitFor(center->deliveredNotifications());
    delivered.sort();
    // An expired notification may still be in the server's list, so it can still be removed.
    EXPECT_EQ(delivered, (QStringList { "CLICKED", "EXPIRED" }));

    // A new server knows nothing of the old one's ids.
    server.reset();
    EXPECT_TRUE(waitUntil([&] { return QCoro::waitFor(center->deliveredNotifications()).isEmpty(); }));
}
