/*
 * Runs gnome-keyring-daemon against the bus it is given and feeds it a password to unlock with.
 * Starting the daemon does not make it usable: callers go through waitUntilReady() first, and the
 * bus must outlive this object.
 */
#include "testing/PrivateKeyring.h"

#include "platform/Keychain.h"
#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDBusConnection>
#include <QProcessEnvironment>

namespace prane::testing {

PrivateKeyring::PrivateKeyring(PrivateBus& bus)
    : m_bus(bus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Overrides the inherited address, so the daemon registers on the private bus and not on the
    // session of whoever runs the tests.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_daemon.setProcessEnvironment(environment);
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"),
            QStringLiteral("--components=secrets") });
    if (m_daemon.waitForStarted(30000)) {
        m_daemon.write("throwaway");
        // --unlock reads the password from standard input up to its end, so the channel has to be
        // closed.
        m_daemon.closeWriteChannel();
    }
}

PrivateKeyring::~PrivateKeyring()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30000))
            m_daemon.kill();
    }
}

bool PrivateKeyring::waitUntilReady()
{
    // Without this check a daemon that failed to start would cost the full minute of waiting.
    if (m_daemon.state() != QProcess::Running)
        return false;
    QDBusConnection watcher = m_bus.connect(QStringLiteral("keyring-watcher"));
    // The daemon owns its name before it has made and unlocked the login collection.
    const auto loginReady = [&] { return SecretService::defaultCollectionLocked(watcher) == false; };
    return waitUntil(loginReady, 60000);
}

}
