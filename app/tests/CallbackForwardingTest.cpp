// A second process launched with a sign-in callback hands it to the running planner and stops.
#include "platform/RunningInstance.h"

#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDBusConnection>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// Stands in for the running planner's org.freedesktop.Application object.
class RunningPlanner : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    QStringList opened;

public Q_SLOTS:
    void Open(const QStringList& uris, const QVariantMap&) { opened << uris; }
};

struct Launch {
    int exitCode = -1;
    QByteArray standardError;
};

// Runs the QA executable with one argument on the bus, turning the event loop meanwhile so that
// this process can answer it.
Launch launch(const prane::testing::PrivateBus& bus, const QString& argument)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa"), { argument });
    EXPECT_TRUE(process.waitForStarted(60000));
    EXPECT_TRUE(prane::testing::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120000));
    return { process.exitCode(), process.readAllStandardError() };
}

}

TEST(CallbackForwarding, HandsTheCallbackToTheRunningPlannerAndStops)
{
    prane::testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString callback = QStringLiteral("divavozaz-auth-staging://callback?challenge_id=x");

    const Launch alone = launch(bus, callback);
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.standardError.count('\n'), 1) << alone.standardError.constData();

    QDBusConnection owner = bus.connect(QStringLiteral("planner"));
    RunningPlanner planner;
    const QString name = QStringLiteral("app.divavozaz.desk.qa");
    ASSERT_TRUE(
        owner.registerObject(RunningInstance::objectPath(name), &planner, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(owner.registerService(name));
    const Launch forwarded = launch(bus, callback);
    EXPECT_EQ(forwarded.exitCode, 0) << forwarded.standardError.constData();
    EXPECT_TRUE(forwarded.standardError.isEmpty());
    EXPECT_EQ(planner.opened, QStringList { callback });
}

#include "CallbackForwardingTest.moc"
