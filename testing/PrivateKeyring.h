#pragma once

#include <QProcess>

namespace prane::testing {

class PrivateBus;

// A Secret Service of our own: a keyring daemon on a private bus, with the test's throwaway home,
// its login collection made and unlocked. Stopped with the object.
class PrivateKeyring {
public:
    explicit PrivateKeyring(PrivateBus& bus);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Waits until the login collection is there and unlocked; false when it never is.
    bool waitUntilReady();
    QByteArray errors() { return m_daemon.readAllStandardError(); }

private:
    PrivateBus& m_bus;
    QProcess m_daemon;
};

}
