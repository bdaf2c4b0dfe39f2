#pragma once

#include "wire/AccountJSON.h"
#include "cloud/ComposerRules.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace prane {

class AccountClient;
class SharedSpace;

// The event composer's link to the shared space, made once per sheet: the space handed in, else one
// for the signed-in client, else none. `changed` follows every change of the space and of its
// profile services.
//
// The collaboration store is not part of this build: a client alone makes no space, and a space
// handed in reads as not loaded yet (empty snapshot, not ready), so proposals stay disabled and the
// composer works in its personal mode.
class ComposerConnection : public QObject {
    Q_OBJECT
public:
    ComposerConnection(AccountClient* client, SharedSpace* space, QObject* parent = nullptr);

    SharedSpace* space() const { return m_space; }
    // What the composer reads of the space now; none without a space.
    std::optional<ComposerSpace> state() const;

    QCoro::Task<> refresh();
    QCoro::Task<> loadProfileServices();
    // Hands a collaboration command to the space; true once the service confirmed it.
    QCoro::Task<bool> send(AccountJSON command);
    QCoro::Task<> retry();
    void discard();

Q_SIGNALS:
    void changed();

private:
    SharedSpace* m_space = nullptr;
};

}
