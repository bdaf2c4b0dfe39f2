#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QDBusConnection;

namespace prane {

// One secret per service and account in the user's keychain. Every call is synchronous and tells
// a missing item apart from a keychain that refused (locked, its unlock cancelled), a keychain
// that is not there at all, and every other failure.
class KeychainBackend {
public:
    enum class Status { success, itemNotFound, locked, unavailable, failure };
    struct ReadResult {
        Status status = Status::failure;
        QByteArray data;
    };

    virtual ~KeychainBackend() = default;

    virtual ReadResult read(const QString& service, const QString& account) = 0;
    // Creates the item or replaces its data.
    virtual Status write(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual Status remove(const QString& service, const QString& account) = 0;
};

namespace SecretService {

    // Whether the Secret Service's default collection on `bus` is locked; none when there is no
    // Secret Service or default collection, or it does not answer. Blocks on the bus.
    std::optional<bool> defaultCollectionLocked(const QDBusConnection& bus);

}

// The desktop's Secret Service through QtKeychain, never with its plaintext fallback.
//
// A read that finds nothing while the Secret Service's default collection is still locked answers
// `locked`: with its unlock prompt dismissed the lookup cannot see the items, which is no proof
// that there are none.
//
// QtKeychain runs its jobs one after another through one process-wide queue that must live on a
// thread with a running event loop, so all jobs run on one keychain thread; a caller blocks on its
// job's result there instead of turning an event loop of its own, so nothing else of the caller's
// thread runs in between.
class SecretServiceKeychain final : public KeychainBackend {
public:
    // The process's one instance; ended, and its thread stopped, when the application object goes
    // away.
    static std::shared_ptr<SecretServiceKeychain> shared();

    ReadResult read(const QString& service, const QString& account) override;
    Status write(const QString& service, const QString& account, const QByteArray& data) override;
    Status remove(const QString& service, const QString& account) override;

    // Answers every call still waiting with its failure, and every later one at once; called as
    // the application ends.
    void end();

    SecretServiceKeychain();
    ~SecretServiceKeychain() override;

private:
    struct Thread;
    std::unique_ptr<Thread> m_thread;
};

}
