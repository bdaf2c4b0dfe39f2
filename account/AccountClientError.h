#pragma once

#include "wire/Error.h"

namespace prane {

// The failures of the account layer. They carry no sentence of their own: the feature that
// catches one maps its case to what the user reads; description() is only a neutral fallback.
class AccountClientError : public Error {
public:
    enum Case {
        invalidEndpoint,
        invalidResponse,
        wrongAccount,
        keychain,
        // The keychain refused: locked, its unlock cancelled. The stored items are still there.
        keychainLocked,
        // There is no keychain service to ask.
        keychainUnavailable,
        loginRequired,
        deletionPending,
        deletionConfigurationRequired,
    };

    AccountClientError(Case errorCase)
        : m_case(errorCase)
    {
    }

    Case errorCase() const { return m_case; }
    QString description() const override;
    bool operator==(const AccountClientError& other) const { return m_case == other.m_case; }
    bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

}
