/*
 * Runs a dbus-daemon from a generated configuration and learns its address from the line it
 * prints. Client connections are opened under names recorded here, so that they can be closed
 * before the daemon is stopped.
 */
#include "testing/PrivateBus.h"

#include "testing/TestEnvironment.h"

namespace prane::testing {

PrivateBus::PrivateBus()
{
    m_configFile = makeTemporaryFolder(QStringLiteral("bus")) + QStringLiteral("/bus.conf");
    writeFile(m_configFile,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the daemon stays the direct child that terminate() reaches, and
    // --print-address=1 sends its address to the standard output read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + m_configFile, QStringLiteral("--nofork"),
            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    // Leaves m_address empty, which isRunning() reports as false.
    if (!m_daemon.waitForStarted(5000))
        return;
    // Output can arrive in parts, so this waits for a whole line, or until 5 seconds bring
    // nothing.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    // Qt keeps a named connection open process-wide until it is disconnected by name.
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    // Connection names are process-wide: make them this bus's own.
    const QString unique = m_address + QLatin1Char('#') + name;
    m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

}
