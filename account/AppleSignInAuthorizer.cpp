#include "account/AppleSignInAuthorizer.h"

#include "account/AccountClientError.h"
#include "account/AccountConfiguration.h"
#include "platform/Bundle.h"
#include "wire/SHA256Digest.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace prane {

AuthorizationError::AuthorizationError(Code code, QString description)
    : m_code(code)
    , m_description(std::move(description))
{
}

QString AuthorizationError::description() const
{
    if (!m_description.isEmpty())
        return m_description;
    return m_code == canceled ? QStringLiteral("已取消 Apple 登入。") : QStringLiteral("Apple 登入未完成。");
}

void UnavailableAppleIDProvider::perform(
    const AppleIDAuthorizationRequest&, std::function<void(Outcome)> finish)
{
    finish({ std::nullopt,
        std::make_exception_ptr(AuthorizationError(AuthorizationError::notHandled,
            QStringLiteral("這台電腦不支援在 App 內使用 Apple 登入，請改用瀏覽器登入。"))) });
}

DevelopmentAppleIDProvider::DevelopmentAppleIDProvider(QString subject)
    : m_subject(std::move(subject))
{
}

QString DevelopmentAppleIDProvider::subjectFromEnvironment()
{
    const QString subject = qEnvironmentVariable("PRANE_SIGN_IN_SUBJECT");
    return subject.isEmpty() ? QStringLiteral("developer") : subject;
}

void DevelopmentAppleIDProvider::perform(
    const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish)
{
    AppleIDCredential credential;
    credential.user = m_subject;
    credential.state = request.state;
    credential.identityToken = (QStringLiteral("dev:") + m_subject + u':' + request.nonce).toUtf8();
    credential.authorizationCode = QByteArrayLiteral("development");
    finish({ credential, nullptr });
}

class AppleSignInAuthorizer::Attempt : public QObject {
    Q_OBJECT

public:
    std::optional<AppleIDAuthorizationProvider::Outcome> outcome;

Q_SIGNALS:
    void finished();
};

AppleSignInAuthorizer::AppleSignInAuthorizer(
    std::unique_ptr<AppleIDAuthorizationProvider> provider, QObject* parent)
    : QObject(parent)
    , m_provider(std::move(provider))
{
}

AppleSignInAuthorizer::~AppleSignInAuthorizer()
{
    // The waiting caller must not wait for ever.
    if (m_pending)
        finish(m_pending,
            { std::nullopt, std::make_exception_ptr(AuthorizationError(AuthorizationError::canceled)) });
}

std::unique_ptr<AppleIDAuthorizationProvider> AppleSignInAuthorizer::platformProvider(
    const Bundle& bundle, const QUrl& endpoint)
{
    const bool loopback
        = (endpoint.scheme() == QLatin1String("http") || endpoint.scheme() == QLatin1String("https"))
        && AccountConfiguration::isLoopbackHost(endpoint.host());
    if (bundle.boolValue(QStringLiteral("DivavOzazSignInDouble")) == true && loopback)
        return std::make_unique<DevelopmentAppleIDProvider>(
            DevelopmentAppleIDProvider::subjectFromEnvironment());
    return std::make_unique<UnavailableAppleIDProvider>();
}

QCoro::Task<AppleIDCredential> AppleSignInAuthorizer::authorize(AccountJSON challenge)
{
    const std::optional<QString> rawNonce = challenge[QStringLiteral("raw_nonce")].stringValue();
    const std::optional<QString> challengeID = challenge[QStringLiteral("challenge_id")].stringValue();
    if (!rawNonce || !challengeID)
        throw AccountClientError(AccountClientError::invalidResponse);
    if (m_pending)
        throw AuthorizationError(AuthorizationError::notHandled);

    const auto attempt = std::make_shared<Attempt>();
    m_pending = attempt;
    AppleIDAuthorizationRequest request;
    request.state = *challengeID;
    request.nonce = SHA256Digest::hash(rawNonce->toUtf8()).hexText();
    // A callback after the attempt has finished, or after the authorizer is gone, does nothing.
    const QPointer<AppleSignInAuthorizer> self(this);
    const std::weak_ptr<Attempt> weak = attempt;
    m_provider->perform(request, [self, weak](AppleIDAuthorizationProvider::Outcome outcome) {
        const std::shared_ptr<Attempt> running = weak.lock();
        if (self && running)
            self->finish(running, std::move(outcome));
    });
    if (!attempt->outcome)
        co_await qCoro(attempt.get(), &Attempt::finished);

    const AppleIDAuthorizationProvider::Outcome outcome = *attempt->outcome;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if (!outcome.appleIDCredential)
        throw AccountClientError(AccountClientError::invalidResponse);
    co_return *outcome.appleIDCredential;
}

void AppleSignInAuthorizer::finish(
    const std::shared_ptr<Attempt>& attempt, AppleIDAuthorizationProvider::Outcome outcome)
{
    if (m_pending != attempt || attempt->outcome)
        return;
    m_pending.reset();
    attempt->outcome = std::move(outcome);
    Q_EMIT attempt->finished();
}

}

#include "AppleSignInAuthorizer.moc"
