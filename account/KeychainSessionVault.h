#pragma once

#include "account/AccountSessionVault.h"

#include <QString>

#include <memory>

namespace prane {

class KeychainBackend;

// The session record as one keychain item: the vault's service, the account "current", the
// record's JSON as data. Keychain refusals throw AccountClientError::keychainLocked for a locked
// keychain, keychainUnavailable when there is none, and keychain otherwise; data that is not a
// record throws the JSON reading failure.
class KeychainSessionVault final : public AccountSessionVault {
public:
    // Without a backend the desktop's Secret Service is used.
    explicit KeychainSessionVault(QString service, std::shared_ptr<KeychainBackend> backend = nullptr);

    const QString& service() const { return m_service; }

    std::optional<AccountSessionRecord> load() override;
    void save(const AccountSessionRecord& record) override;
    void remove() override;

private:
    QString m_service;
    std::shared_ptr<KeychainBackend> m_backend;
};

// A per-installation identifier kept in the keychain under the account "installation-id".
namespace KeychainInstallation {

    // The stored identifier, or a new lower-case UUID text stored now. Stored data that is not a
    // UUID text throws AccountClientError::keychain rather than being replaced.
    //
    // Not safe against a second creator at the same moment: the keychain has no add-only write,
    // so two callers that both find nothing each store their own text, the later one replaces the
    // earlier, and the earlier caller may already have answered the text that was replaced. Call
    // it from one place only.
    QString identifier(const QString& service, const std::shared_ptr<KeychainBackend>& backend = nullptr);
    void remove(const QString& service, const std::shared_ptr<KeychainBackend>& backend = nullptr);

}

}
