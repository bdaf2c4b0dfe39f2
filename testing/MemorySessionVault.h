/*
 * Keeps an account session record in memory and can be told to fail. The state sits behind a
 * shared pointer, so a test can set the refusals and inspect the record while the client owns the
 * vault.
 */
#pragma once

#include "account/AccountClientError.h"
#include "account/AccountSessionVault.h"

#include <memory>
#include <optional>

namespace prane::testing {

// What an in-memory session vault holds, shared with the test after the client took the vault.
struct MemoryVaultState {
    std::optional<AccountSessionRecord> record;
    int saves = 0;
    bool refusesSave = false;
    bool refusesRemove = false;
};

class MemorySessionVault final : public AccountSessionVault {
public:
    explicit MemorySessionVault(std::shared_ptr<MemoryVaultState> state)
        : m_state(std::move(state))
    {
    }
    std::optional<AccountSessionRecord> load() override { return m_state->record; }
    void save(const AccountSessionRecord& record) override
    {
        // Thrown before anything changes, so a refused save keeps the previous record and is not
        // counted.
        if (m_state->refusesSave)
            throw AccountClientError(AccountClientError::keychain);
        m_state->record = record;
        ++m_state->saves;
    }
    void remove() override
    {
        // A refused removal leaves the record loadable.
        if (m_state->refusesRemove)
            throw AccountClientError(AccountClientError::keychain);
        m_state->record.reset();
    }

private:
    std::shared_ptr<MemoryVaultState> m_state;
};

}
