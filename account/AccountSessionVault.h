#pragma once

#include "account/AccountSessionRecord.h"

#include <optional>

namespace prane {

// Where the account client keeps its session between launches. Every operation is synchronous
// and may throw.
class AccountSessionVault {
public:
    virtual ~AccountSessionVault() = default;

    // The stored record, or none when nothing is stored.
    virtual std::optional<AccountSessionRecord> load() = 0;
    // Stores the record, replacing any stored one.
    virtual void save(const AccountSessionRecord& record) = 0;
    // Removes the stored record; succeeds when nothing is stored.
    virtual void remove() = 0;
};

}
