#pragma once

#include "wire/AccountJSON.h"
#include "wire/Error.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace prane {

class Bundle;

// One request for the Apple ID authorisation: `state` and `nonce` travel into the identity token.
struct AppleIDAuthorizationRequest {
    QString state;
    QString nonce;
    QStringList requestedScopes;
};

// The Apple ID credential as the authorisation hands it back; the caller checks its members.
struct AppleIDCredential {
    QString user;
    std::optional<QString> state;
    std::optional<QByteArray> identityToken;
    std::optional<QByteArray> authorizationCode;

    bool operator==(const AppleIDCredential&) const = default;
};

// A failed authorisation, with the platform's codes; `canceled` is the user closing the sheet.
class AuthorizationError : public Error {
public:
    enum Code { unknown = 1000, canceled = 1001, invalidResponse = 1002, notHandled = 1003, failed = 1004 };

    explicit AuthorizationError(Code code, QString description = {});
    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
    QString m_description;
};

// What runs the system's Apple ID authorisation: performs one request and calls `finish` once,
// with the authorisation's credential (none when it is not an Apple ID credential) or its failure.
class AppleIDAuthorizationProvider {
public:
    struct Outcome {
        std::optional<AppleIDCredential> appleIDCredential;
        std::exception_ptr failure;
    };

    virtual ~AppleIDAuthorizationProvider() = default;
    // Whether perform() can sign in at all; asked before a challenge is requested for it.
    virtual bool isAvailable() const { return true; }
    virtual void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish) = 0;
};

// This desktop has no in-app Apple sign-in: every request fails at once with an authorisation
// error saying so (not the cancellation), and the browser sign-in is the way in.
class UnavailableAppleIDProvider final : public AppleIDAuthorizationProvider {
public:
    bool isAvailable() const override { return false; }
    void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish) override;
};

// A development build against the service double on loopback signs in with the double's test
// credential: the identity token "dev:<subject>:<nonce>", the subject from PRANE_SIGN_IN_SUBJECT,
// else "developer".
class DevelopmentAppleIDProvider final : public AppleIDAuthorizationProvider {
public:
    explicit DevelopmentAppleIDProvider(QString subject);
    static QString subjectFromEnvironment();
    void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish) override;

private:
    QString m_subject;
};

// Runs one Apple ID authorisation for a challenge of the account service.
class AppleSignInAuthorizer : public QObject {
    Q_OBJECT

public:
    explicit AppleSignInAuthorizer(
        std::unique_ptr<AppleIDAuthorizationProvider> provider, QObject* parent = nullptr);
    ~AppleSignInAuthorizer() override;

    // The provider of this build: the development one only when the manifest's Boolean
    // "DivavOzazSignInDouble" is true and the service's base address is on a loopback host.
    static std::unique_ptr<AppleIDAuthorizationProvider> platformProvider(
        const Bundle& bundle, const QUrl& endpoint);

    // Needs the challenge's "raw_nonce" and "challenge_id" as strings (else
    // AccountClientError::invalidResponse before anything is shown). The request carries the
    // challenge id as its state, the lower-case hex SHA-256 of the raw nonce as its nonce, and no
    // scopes. Throws the authorisation's own error unchanged; a second call while one runs fails
    // at once with AuthorizationError::notHandled.
    QCoro::Task<AppleIDCredential> authorize(AccountJSON challenge);

    bool isAuthorizing() const { return m_pending != nullptr; }

private:
    class Attempt;

    void finish(const std::shared_ptr<Attempt>& attempt, AppleIDAuthorizationProvider::Outcome outcome);

    std::unique_ptr<AppleIDAuthorizationProvider> m_provider;
    // The running authorisation; empty when none runs.
    std::shared_ptr<Attempt> m_pending;
};

}
