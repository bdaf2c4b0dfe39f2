#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace prane::testing {

// A D-Bus daemon of our own for one test, with no activatable services, so what is on the bus is
// exactly what the test put there.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new client connection to the bus, closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_configFile;
    QStringList m_connections;
};

}
