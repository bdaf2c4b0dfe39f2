/*
 * Runs the service's side of a browser sign-in: start() registers a challenge and returns the page
 * to open, a callback check ties the browser's answer to that challenge, and redeem() trades
 * challenge and verifier for the account reply. The caller keeps the verifier and challenge ID
 * between these steps, as the object stores neither. The constructor settles which origin is
 * acceptable, and later checks build on those settings. Anything unexpected is thrown as an error,
 * and inside the coroutines it reaches whoever awaits the task.
 */
#include "cloud/environment/BrowserLogin.h"

#include "account/AccountClientError.h"
#include "cloud/environment/ServiceAddress.h"
#include "platform/Bundle.h"
#include "wire/AccountHTTPError.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <array>

namespace prane {

namespace {

    [[noreturn]] void fail(AccountClientError::Case errorCase) { throw AccountClientError(errorCase); }

    // The authority as written: QUrl lower-cases the host and drops an empty user.
    QStringView writtenAuthority(QStringView text)
    {
        const qsizetype start = text.indexOf(u"//");
        if (start < 0)
            return {};
        const QStringView rest = text.mid(start + 2);
        qsizetype end = rest.size();
        for (const QChar separator : { u'/', u'?', u'#' }) {
            const qsizetype at = rest.indexOf(separator);
            if (at >= 0)
                end = std::min(end, at);
        }
        return rest.left(end);
    }

    // Returns every value under the name, in order, so that callers comparing with a one-element
    // list refuse a missing parameter as well as a repeated one.
    QStringList valuesOf(const QUrlQuery& query, const QString& name)
    {
        QStringList values;
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == name)
                values << value;
        }
        return values;
    }

    // The parameters are taken by value because they must survive in the coroutine's frame while
    // the request is under way, even if the login that passed them is destroyed.
    QCoro::Task<AccountJSON> post(QUrl endpoint, AccountWire wire, QString name, AccountJSON body)
    {
        AccountWireRequest request;
        // Relative resolution replaces everything after the last slash of the base path: "/v1/"
        // leads to "/v1/auth/apple/web/start", whereas "/v1" would lose its "v1".
        request.url = endpoint.resolved(QUrl(QStringLiteral("auth/apple/web/") + name));
        request.method = QByteArrayLiteral("POST");
        request.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
        request.body = body.toJson();
        const AccountWireResponse response = co_await wire(std::move(request));
        // Unlike the account client's requests, an empty body is no answer here.
        const AccountJSON value
            = response.body.isEmpty() ? AccountJSON() : AccountJSON::parseResponseBody(response.body);
        // Checked before the null test, so an error status with an empty body is still reported
        // with its status and not as an invalid response. Redirects (3xx) count as errors too.
        if (response.status < 200 || response.status > 299)
            throw AccountHTTPError::fromResponse(response.status, value);
        if (value.isNull())
            fail(AccountClientError::invalidResponse);
        co_return value;
    }

}

BrowserLogin::Settings BrowserLogin::Settings::fromBundle(const Bundle& bundle)
{
    // Absent keys become empty strings, which the checks treat as unusable: without a base address
    // the staging constructor throws, and without an authorize host start() refuses the reply.
    return {
        bundle.stringValue(QStringLiteral("DivavOzazStagingBaseURL")).value_or(QString()),
        bundle.stringValue(QStringLiteral("DivavOzazAppleAuthorizeHost")).value_or(QString()),
        bundle.stringValue(QStringLiteral("DivavOzazWebClientID")).value_or(QString()),
        ServiceAddress::settingEnabled(bundle),
    };
}

BrowserLogin::BrowserLogin(const QUrl& endpoint, AccountWire wire)
    : BrowserLogin(endpoint, std::move(wire), Settings::fromBundle(Bundle::main()))
{
}

BrowserLogin::BrowserLogin(const QUrl& endpoint, AccountWire wire, Settings settings)
    : m_endpoint(endpoint)
    , m_wire(wire ? std::move(wire) : AccountWires::makeDefault())
    , m_settings(std::move(settings))
{
    const QString text = endpoint.toString(QUrl::FullyEncoded);
    if (m_settings.hostedService) {
        const ServiceAddress::Checked checked = ServiceAddress::check(text);
        // The address must already be in the form that check() produces; a merely equivalent
        // spelling is refused, because the text is reused literally to build the expected
        // redirect.
        if (!checked.valid() || checked.url.toString(QUrl::FullyEncoded) != text)
            fail(AccountClientError::invalidEndpoint);
        // The staging fields are refilled from the endpoint, so expectedRedirect() works alike for
        // both kinds of build. The client ID is cleared since start() accepts any single non-empty
        // one from a hosted service.
        m_settings.stagingBaseAddress = text;
        m_settings.authorizeHost = endpoint.host();
        m_settings.clientID.clear();
        return;
    }
    const QUrl staging(m_settings.stagingBaseAddress, QUrl::StrictMode);
    // The endpoint must match the configured address character for character. A port of -1 means
    // that none is written, so even an explicit one is refused.
    if (!staging.isValid() || staging.host().isEmpty() || endpoint.scheme() != QLatin1String("https")
        || endpoint.host() != staging.host() || text != m_settings.stagingBaseAddress || endpoint.port() != -1
        || endpoint.hasQuery() || endpoint.hasFragment() || !endpoint.userInfo().isEmpty()
        || writtenAuthority(text).contains(u'@'))
        fail(AccountClientError::invalidEndpoint);
}

QString BrowserLogin::expectedRedirect() const
{
    return m_settings.stagingBaseAddress + QStringLiteral("auth/apple/web/callback");
}

QString BrowserLogin::makeVerifier()
{
    // Eight 32-bit words give 32 random bytes, which become 43 base64url characters once the
    // single "=" of padding is dropped.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool BrowserLogin::isCallback(const QString& url)
{
    // Looks at the scheme alone, to sort out which addresses are meant for this login;
    // validateCallback() does the full check.
    return QUrl(url, QUrl::StrictMode).scheme() == QLatin1String(callbackScheme);
}

QCoro::Task<BrowserLogin::Started> BrowserLogin::start(
    QString deviceID, QString appVersion, QString verifier, QString returnAddress, QString deviceName) const
{
    // Only the verifier's SHA-256 digest is sent now. The verifier itself first leaves in
    // redeem(), so the caller has to keep it until then.
    AccountJSON::Object body {
        { QStringLiteral("device_id"), deviceID },
        { QStringLiteral("app_version"), appVersion },
        { QStringLiteral("verifier_digest"), SHA256Digest::hash(verifier.toUtf8()).hexText() },
    };
    if (!returnAddress.isEmpty())
        body.insert(QStringLiteral("redirect_uri"), returnAddress);
    if (!deviceName.isEmpty())
        body.insert(QStringLiteral("device_name"), deviceName);
    // Copies: the login may be gone when the reply arrives.
    const Settings settings = m_settings;
    const QUrl endpoint = m_endpoint;
    const QString redirect = expectedRedirect();
    const AccountJSON reply = co_await post(m_endpoint, m_wire, QStringLiteral("start"), body);

    const std::optional<QString> challengeID = reply[QStringLiteral("challenge_id")].stringValue();
    if (!challengeID || !UuidText::isValid(*challengeID))
        fail(AccountClientError::invalidResponse);
    const std::optional<QString> authorize = reply[QStringLiteral("authorize_url")].stringValue();
    if (!authorize)
        fail(AccountClientError::invalidResponse);
    const QUrl url(*authorize, QUrl::StrictMode);
    const QUrlQuery query(url);
    const QStringList clientIDs = valuesOf(query, QStringLiteral("client_id"));
    // A hosted service's page stands at its own origin; the staging one at the build's host.
    const bool origin = settings.hostedService
        ? url.scheme() == endpoint.scheme() && url.host() == endpoint.host() && url.port() == endpoint.port()
            && clientIDs.size() == 1 && !clientIDs.constFirst().isEmpty()
        : url.scheme() == QLatin1String("https") && !settings.authorizeHost.isEmpty()
            && url.host() == settings.authorizeHost.toLower() && url.port() == -1
            && clientIDs == QStringList { settings.clientID };
    // The path is compared in encoded form, so "/auth%2Fauthorize" does not pass for
    // "/auth/authorize". The redirect_uri must be the service's own callback, not the
    // returnAddress sent in the request.
    const bool valid = url.isValid() && origin
        && url.path(QUrl::FullyEncoded) == QLatin1String("/auth/authorize") && url.userInfo().isEmpty()
        && !writtenAuthority(*authorize).contains(u'@') && !url.hasFragment()
        && valuesOf(query, QStringLiteral("redirect_uri")) == QStringList { redirect };
    if (!valid)
        fail(AccountClientError::invalidResponse);
    co_return Started { url, *challengeID };
}

void BrowserLogin::validateCallback(const QUrl& url, const QString& challengeID) const
{
    const QString text = url.toString(QUrl::FullyEncoded);
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Accepts just the callback scheme followed by "://callback?challenge_id=" and the expected
    // ID. Even a lone "/" after the authority or one further query item is refused.
    const bool valid = url.isValid() && url.scheme() == QLatin1String(callbackScheme)
        && writtenAuthority(text) == QLatin1String("callback") && url.path().isEmpty() && url.port() == -1
        && url.userInfo().isEmpty() && !url.hasFragment() && items.size() == 1
        && items.constFirst().first == QLatin1String("challenge_id")
        && items.constFirst().second == challengeID;
    if (!valid)
        fail(AccountClientError::invalidResponse);
}

void BrowserLogin::validateCallback(const QString& url, const QString& challengeID) const
{
    // Has to look at the raw text before parsing: "CALLBACK" or "@callback" would both read as
    // plain "callback" once QUrl has normalised them.
    if (writtenAuthority(url) != QLatin1String("callback"))
        fail(AccountClientError::invalidResponse);
    validateCallback(QUrl(url, QUrl::StrictMode), challengeID);
}

QString BrowserLogin::loopbackCode(
    const QString& address, const QString& returnAddress, const QString& challengeID)
{
    const QString prefix
        = returnAddress + QStringLiteral("?challenge_id=") + challengeID + QStringLiteral("&code=");
    // The comparison is literal, so parameter order and spelling must match exactly. A mismatch
    // leaves the code empty, which the length test below then refuses.
    const QString code = address.startsWith(prefix) ? address.mid(prefix.size()) : QString();
    // 43 characters of the base64url alphabet are what 32 bytes encode to without padding.
    // Anything appended, such as "&x=1", breaks both the length and the alphabet rule.
    const bool valid = !returnAddress.isEmpty() && !challengeID.isEmpty() && code.size() == 43
        && std::all_of(code.cbegin(), code.cend(), [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                   || c == u'-' || c == u'_';
           });
    if (!valid)
        fail(AccountClientError::invalidResponse);
    return code;
}

QCoro::Task<AccountJSON> BrowserLogin::redeem(QString challengeID, QString verifier, QString code) const
{
    AccountJSON::Object body {
        { QStringLiteral("challenge_id"), challengeID },
        { QStringLiteral("verifier"), verifier },
    };
    if (!code.isEmpty())
        body.insert(QStringLiteral("code"), code);
    const AccountJSON reply = co_await post(m_endpoint, m_wire, QStringLiteral("redeem"), body);
    // The reply must name the challenge that was redeemed; a missing ID is unequal as well. Only
    // parameters are used after the wait, so the login may be gone by then.
    if (reply[QStringLiteral("challenge_id")].stringValue() != challengeID)
        fail(AccountClientError::invalidResponse);
    co_return reply;
}
}
