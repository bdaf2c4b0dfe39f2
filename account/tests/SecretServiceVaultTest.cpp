// The session vault against a real Secret Service: a keyring daemon of its own on a private bus,
// with the test's throwaway home. The vault runs in a child process: the keychain's D-Bus client
// ends its process when its bus goes away, so the bus must outlive it.
#include "AccountTestSupport.h"

#include "account/KeychainSessionVault.h"

#include "testing/PrivateBus.h"
#include "testing/PrivateKeyring.h"
#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>

using namespace prane;
using namespace prane::testing;

TEST(SecretServiceVault, DISABLED_RunsInTheChildProcess)
{
    const QString service = QStringLiteral("app.divavozaz.desk.test.session-v1");
    KeychainSessionVault vault(service);
    KeychainSessionVault staging(service + QStringLiteral(".staging"));
    EXPECT_EQ(vault.load(), std::nullopt);
    EXPECT_NO_THROW(vault.remove());

    AccountSessionRecord record;
    record.user = { QStringLiteral("user-1") };
    record.access_token = QStringLiteral("access");
    record.refresh_token = QStringLiteral("refresh");
    vault.save(record);
    record.data_generation = QStringLiteral("generation-2");
    vault.save(record);
    EXPECT_EQ(vault.load(), record);
    EXPECT_EQ(staging.load(), std::nullopt);

    const QString installation = KeychainInstallation::identifier(service);
    EXPECT_EQ(KeychainInstallation::identifier(service), installation);
    EXPECT_EQ(vault.load(), record);

    vault.remove();
    EXPECT_EQ(vault.load(), std::nullopt);
    KeychainInstallation::remove(service);
}

TEST(SecretServiceVault, KeepsTheSessionInTheDesktopKeyring)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.waitUntilReady()) << keyring.errors().constData();

    QProcess child;
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_also_run_disabled_tests"),
            QStringLiteral("--gtest_filter=SecretServiceVault.DISABLED_RunsInTheChildProcess") });
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}
