#pragma once

#include "account/AccountClient.h"
#include "cloud/tests/Await.h"
#include "testing/CloudServiceDouble.h"
#include "testing/MemorySessionVault.h"
#include "wire/UuidText.h"

#include <QUuid>

#include <memory>

namespace prane::testing {

using Fault = CloudServiceDouble::Fault;

// Signs `client` in to the service double as `subject` through the in-app flow, replacing any
// session it has.
inline void signInAs(AccountClient& client, const QString& subject,
    const QString& installation = UuidText::upper(QUuid::createUuid()))
{
    const AccountJSON challenge = await(client.createChallenge(QStringLiteral("macos"), installation, {}));
    await(client.signIn(AccountJSON::Object {
        { QStringLiteral("challenge_id"), challenge[QStringLiteral("challenge_id")] },
        { QStringLiteral("login_request_id"), UuidText::upper(QUuid::createUuid()) },
        { QStringLiteral("identity_token"),
            CloudServiceDouble::identityToken(
                subject, *challenge[QStringLiteral("raw_nonce")].stringValue()) },
        { QStringLiteral("authorization_code"), QStringLiteral("code") },
    }));
}

// The real account client, signed in to the service double as `subject` through the in-app flow.
// Without a wire the default one is used.
inline std::unique_ptr<AccountClient> signedInClient(CloudServiceDouble& service, const QString& subject,
    const QString& installation = UuidText::upper(QUuid::createUuid()), AccountWire wire = {})
{
    auto client = std::make_unique<AccountClient>(
        AccountConfiguration(service.baseAddress(), QStringLiteral("0.7.0"),
            { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, std::nullopt),
        std::make_unique<MemorySessionVault>(std::make_shared<MemoryVaultState>()), std::move(wire));
    signInAs(*client, subject, installation);
    return client;
}

inline Fault serviceFault(Fault::Kind kind, const char* method, const char* pathPattern, int status = 500,
    const char* code = nullptr)
{
    Fault fault;
    fault.kind = kind;
    fault.method = method;
    fault.pathPattern = QString::fromUtf8(pathPattern);
    fault.status = status;
    if (code)
        fault.body = QByteArray("{\"error\":{\"code\":\"") + code + "\"}}";
    return fault;
}

// "METHOD path" of every request below the base, in order.
inline QStringList requestLines(const CloudServiceDouble& service)
{
    QStringList lines;
    for (const auto& request : service.requests())
        lines.append(QString::fromLatin1(request.method + ' ' + request.target.mid(4)));
    return lines;
}

}
