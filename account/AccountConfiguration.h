#pragma once

#include "account/AccountSessionRecord.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace prane {

// The account client's settings, made only by the checking constructor.
class AccountConfiguration {
public:
    // What a configuration accepts beyond the release build's rules; nothing by default.
    struct Allowances {
        // "http" on the hosts "127.0.0.1" and "localhost".
        bool allowLoopbackHTTP = false;
        // A stored session of an older build, bound to no endpoint.
        bool allowLegacyUnboundSession = false;
    };

    // The base address must be absolute, with a host, no user, password, query or fragment (not even
    // empty ones), end in "/" and have a path other than "/". Its scheme must be "https", or "http"
    // on a loopback host when the allowances say so. The version must not be empty. Throws
    // AccountClientError::invalidEndpoint.
    AccountConfiguration(const QString& endpoint, const QString& appVersion, Allowances allowances,
        std::optional<AccountScope> scope);

    const QUrl& endpoint() const { return m_endpoint; }
    // The base address as the session records that it issued carry it.
    QString endpointText() const { return m_endpoint.toString(QUrl::FullyEncoded); }
    const QString& appVersion() const { return m_appVersion; }
    bool allowLegacyUnboundSession() const { return m_allowLegacyUnboundSession; }
    const std::optional<AccountScope>& scope() const { return m_scope; }

    static bool isLoopbackHost(const QString& host);

private:
    QUrl m_endpoint;
    QString m_appVersion;
    bool m_allowLegacyUnboundSession;
    std::optional<AccountScope> m_scope;
};

}
