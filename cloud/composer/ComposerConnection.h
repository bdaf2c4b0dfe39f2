#pragma once

#include "cloud/composer/ComposerRules.h"
#include "wire/AccountJSON.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

namespace prane {

class AccountClient;
class SharedSpace;

// The event composer's link to the shared space, made once per sheet: the space handed in, else one
// of its own for the signed-in client, else none. `changed` follows every change of the space and
// of its profile services. A space of its own is closed with the connection, which releases its
// state file's lock at once.
class ComposerConnection : public QObject {
    Q_OBJECT
public:
    ComposerConnection(AccountClient* client, SharedSpace* space, QObject* parent = nullptr);
    ~ComposerConnection() override;

    SharedSpace* space() const;
    // Whether the space is the connection's own rather than the host's.
    bool ownsSpace() const { return m_ownsSpace; }
    // What the composer reads of the space now; none without a space.
    std::optional<ComposerSpace> state() const;

    QCoro::Task<> refresh();
    QCoro::Task<> loadProfileServices();
    // Hands a collaboration command to the space. True once the service confirmed it, even when
    // the refresh after it failed: a second press must not send it again.
    QCoro::Task<bool> send(AccountJSON::Object command);
    // Posts the pending command again; true when the service confirmed it now.
    QCoro::Task<bool> retry();
    void discard();

Q_SIGNALS:
    void changed();

private:
    QPointer<SharedSpace> m_space;
    bool m_ownsSpace = false;
};

}
