#pragma once

#include <QString>
#include <QUrl>

namespace prane {

class Bundle;
class UserDefaults;

// The address of an account service the user hosts, given in the account sheet or with
// "--service-url". Only builds whose manifest sets "DivavOzazServiceAddressSetting" take one; until
// one is given such a build is local only.
class ServiceAddress {
public:
    struct Checked {
        // The address as sent, when valid.
        QUrl url;
        // Why it was refused; empty when valid.
        QString problem;
        bool valid() const { return problem.isEmpty(); }
    };

    // https on any host and port, or http on the loopback hosts the account client takes
    // ("127.0.0.1", "localhost"); a host; no user, password, query or fragment; a path that ends
    // with "/v1/". Surrounding spaces are dropped.
    static Checked check(const QString& text);

    static bool settingEnabled(const Bundle& bundle);
    // The stored address, when one was given and is still valid.
    static QString stored(const UserDefaults& defaults);
    static void store(UserDefaults& defaults, const QString& address);

    // A name kept apart per address: `name` with a digest of the address appended.
    static QString scopedName(const QString& name, const QString& address);
    // The digest alone: 16 hexadecimal digits, safe as a file name.
    static QString key(const QString& address);
};

}
