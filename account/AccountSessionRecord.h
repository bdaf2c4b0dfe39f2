#pragma once

#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace prane {

// The product and environment a session belongs to.
struct AccountScope {
    QString product_id;
    QString environment;

    // Checks a configured scope: product_id "^[a-z][a-z0-9_-]{1,62}$", environment one of
    // "development", "qa", "staging", "production". Throws AccountClientError::invalidEndpoint.
    static AccountScope validated(const QString& product_id, const QString& environment);

    bool operator==(const AccountScope&) const = default;
};

// A user or a device as the service names it.
struct AccountIdentity {
    QString id;

    bool operator==(const AccountIdentity&) const = default;
};

// The service's answer to a deletion request, kept in the session record.
struct AccountDeletionTicket {
    QString deletion_id;
    QString deletion_receipt;
    QString status;
    AccountScope scope;

    bool operator==(const AccountDeletionTicket&) const = default;
};

// The service's answer to a deletion status request.
struct AccountDeletionStatus {
    QString deletion_id;
    QString status;
    AccountScope scope;

    bool operator==(const AccountDeletionStatus&) const = default;
};

// The signed-in session, as the account client holds it and the keychain keeps it. Its JSON form
// uses the field names as keys; optional members are written only when present.
struct AccountSessionRecord {
    AccountIdentity user;
    std::optional<AccountIdentity> device;
    std::optional<QString> data_generation;
    QString access_token;
    QString refresh_token;
    std::optional<QString> refresh_request_id;
    // The base address that issued the record; absent in an unbound (legacy) record.
    std::optional<QString> endpoint;
    std::optional<AccountScope> scope;
    std::optional<QString> deletion_request_id;
    std::optional<AccountDeletionTicket> deletion_ticket;

    bool operator==(const AccountSessionRecord&) const = default;

    // Reading needs "user" {"id"}, "access_token" and "refresh_token"; a missing or null optional
    // member is absent, one of the wrong type fails; other members are ignored. Throws
    // JSONDecodingError.
    static AccountSessionRecord fromJSON(QByteArrayView json);
    static AccountSessionRecord fromAccountJSON(const AccountJSON& value);
    AccountJSON toAccountJSON() const;
    // Compact UTF-8 JSON, keys sorted.
    QByteArray toJSON() const;
};

namespace AccountDeletion {

    // Each needs every member with its type; other members are ignored. Throw JSONDecodingError.
    AccountDeletionTicket ticketFromAccountJSON(const AccountJSON& value);
    AccountDeletionStatus statusFromAccountJSON(const AccountJSON& value);
    AccountJSON toAccountJSON(const AccountDeletionTicket& ticket);
    AccountJSON toAccountJSON(const AccountDeletionStatus& status);

}

}
