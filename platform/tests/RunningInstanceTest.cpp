/*
 * Checks that a second process can hand a link to the instance owning the application's bus name,
 * and learns when there is none. FakeApplication plays that instance on one connection, while
 * RunningInstance sends over another.
 */
#include "platform/RunningInstance.h"

#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>

using namespace prane;

namespace {

// Stands in for the running instance's org.freedesktop.Application object.
class FakeApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    QStringList opened;

public Q_SLOTS:
    // The capital letter is needed: the slot is exported under its own name, and the D-Bus method
    // is called Open. Appending makes a repeated delivery visible.
    void Open(const QStringList& uris, const QVariantMap&) { opened << uris; }
};

}

TEST(RunningInstance, ForwardsAnOpenToTheOwnerOfTheName)
{
    EXPECT_EQ(RunningInstance::objectPath(QStringLiteral("app.divavozaz.desk-qa")),
        QStringLiteral("/app/divavozaz/desk_qa"));

    prane::testing::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection owner = bus.connect(QStringLiteral("owner"));
    QDBusConnection sender = bus.connect(QStringLiteral("sender"));
    const QString name = QStringLiteral("app.divavozaz.desk.qa");
    // Nobody owns the name yet, so the call must report failure.
    EXPECT_FALSE(RunningInstance::forwardOpen(
        sender, name, QStringLiteral("divavozaz-auth-staging://callback"), 5000));

    FakeApplication application;
    // The object is registered before the name, so whoever finds the name also finds the object.
    ASSERT_TRUE(owner.registerObject(
        RunningInstance::objectPath(name), &application, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(owner.registerService(name));
    bool forwarded = false;
    // The owner answers from this thread's event loop, so the blocking call runs on a helper thread.
    std::thread call([&] {
        forwarded = RunningInstance::forwardOpen(
            sender, name, QStringLiteral("divavozaz-auth-staging://callback?x=1"), 30000);
    });
    EXPECT_TRUE(prane::testing::waitUntil([&] { return !application.opened.isEmpty(); }, 30000));
    // The helper thread writes a plain bool, which may only be read after the join.
    call.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(application.opened, QStringList { QStringLiteral("divavozaz-auth-staging://callback?x=1") });
}

#include "RunningInstanceTest.moc"
