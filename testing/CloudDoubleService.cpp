/*
 * Answers HTTP-style requests for a test double of an account service, keeping accounts,
 * challenges and deletions in memory. A request enters at handle(), and route() either runs one of
 * the double's own sign-in or deletion handlers or passes it to handOver(), which goes through the
 * sync methods or straight to the backend. Handlers give up by throwing DoubleRefusal, which
 * handle() turns into an error reply. In-app sign-in needs a challenge first; browser sign-in runs
 * in the order start, completeWebChallenge(), redeem, then signIn() with the session code. The
 * CloudServiceDouble methods at the end change this same state under its mutex, and the clock they
 * move decides when challenges expire.
 */
#include "testing/CloudDoubleService.h"

#include "wire/Error.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

namespace prane::testing {

using namespace DoubleWire;

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        // The first match in list order wins when a header is repeated. A header sent with an
        // empty value can't be told from an absent one.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray DoubleRequest::header(QByteArrayView name) const { return headerValue(headers, name); }

std::optional<QString> DoubleRequest::queryItem(QStringView name) const
{
    // Splitting an empty query still gives one empty item, so without this test an empty name
    // would seem to be present.
    if (!hasQuery)
        return std::nullopt;
    for (const QByteArray& item : query.split('&')) {
        // Names and values are decoded only after the split, so an encoded "&" or "=" stays inside
        // its value: "cursor=a%3Db" gives the key "cursor" and the value "a=b". An item without
        // "=" is a key with an empty value, which differs from the nullopt of a missing key. The
        // first match wins.
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = QByteArray::fromPercentEncoding(equals < 0 ? item : item.left(equals));
        if (QString::fromUtf8(key) == name)
            return QString::fromUtf8(
                QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : item.mid(equals + 1)));
    }
    return std::nullopt;
}

namespace DoubleWire {

    // Throws rather than returns, so the value-returning helpers below can end in a call to it.
    // The exception has to reach once() or handle() to become a reply.
    void refuse(int status, const char* code) { throw DoubleRefusal { status, QString::fromLatin1(code) }; }

    DoubleReply json(const AccountJSON& body, int status) { return DoubleReply { status, body.toJson() }; }

    DoubleReply error(int status, const QString& code)
    {
        return json(AccountJSON(AccountJSON::Object { { QStringLiteral("error"),
                        AccountJSON(AccountJSON::Object { { QStringLiteral("code"), code } }) } }),
            status);
    }

    AccountJSON::Object objectBody(const DoubleRequest& request)
    {
        const QByteArray type = request.header("Content-Type").trimmed();
        // Parameters and letter case are ignored, so "Application/JSON; charset=utf-8" passes.
        // split() gives at least one part even for a missing header, so first() has something to
        // read and the answer is 415.
        if (type.split(';').first().trimmed().toLower() != "application/json")
            refuse(415, "UNSUPPORTED_MEDIA_TYPE");
        // The parse error is swallowed on purpose: text that isn't JSON and JSON that isn't an
        // object both end at the 422 below.
        try {
            if (auto object = AccountJSON::parse(request.body).objectValue())
                return *object;
        } catch (const JSONDecodingError&) {
        }
        refuse(422, "INVALID_INPUT");
    }

    void noBody(const DoubleRequest& request)
    {
        // A Content-Type header is refused even when the body itself is empty.
        if (!request.body.isEmpty() || !request.header("Content-Type").isEmpty())
            refuse(422, "INVALID_INPUT");
    }

    QString string(const AccountJSON::Object& object, const QString& key)
    {
        // Tests only that the value is a string, not what it holds. Callers that need more check
        // it themselves, as signIn() does for an empty authorization code.
        if (auto text = object.value(key).stringValue())
            return *text;
        refuse(422, "INVALID_INPUT");
    }

    std::optional<QString> optionalString(const AccountJSON::Object& object, const QString& key)
    {
        // Absence is tested first, so only a missing key gives nullopt; a key that is present
        // without a string value is refused.
        if (!object.contains(key))
            return std::nullopt;
        if (auto text = object.value(key).stringValue())
            return text;
        refuse(422, "INVALID_INPUT");
    }

    bool boolean(const AccountJSON::Object& object, const QString& key)
    {
        // The test is on whether there is a boolean at all, so a plain false is returned as an
        // answer and not taken for a missing value.
        if (auto value = object.value(key).boolValue())
            return *value;
        refuse(422, "INVALID_INPUT");
    }

    DoubleReply once(
        QHash<QString, DoubleReply>& outcomes, const QString& key, const std::function<DoubleReply()>& apply)
    {
        // The key alone decides: a repeat with a different body still gets the first reply, and
        // apply's side effects don't happen again.
        if (const auto stored = outcomes.constFind(key); stored != outcomes.constEnd())
            return *stored;
        DoubleReply reply;
        // A refusal is turned into a reply here, not in handle(), so that it can be stored. Other
        // exceptions, such as JSONEncodingError, leave before the insert, and the key stays free
        // for another attempt.
        try {
            reply = apply();
        } catch (const DoubleRefusal& refusal) {
            reply = error(refusal.status, refusal.code);
        }
        outcomes.insert(key, reply);
        return reply;
    }

    QString newId() { return UuidText::lower(QUuid::createUuid()); }

    QString newToken()
    {
        QByteArray bytes(32, Qt::Uninitialized);
        // Eight quint32 values of four bytes fill exactly the 32 bytes. The two numbers must
        // change together, because the array starts uninitialised.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    QString timestamp(Date date)
    {
        // The "Z" is added as plain text, which is true only because the moment was converted to
        // UTC first.
        return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    }

    std::optional<Date> parseClientTimestamp(const QString& text)
    {
        // The pattern fixes the shape and the parse below checks the values:
        // "2024-13-01T00:00:00.000Z" fits the pattern, but month 13 makes the QDateTime invalid.
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
        if (!form.match(text).hasMatch())
            return std::nullopt;
        QDateTime moment = QDateTime::fromString(text.chopped(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        if (!moment.isValid())
            return std::nullopt;
        // With the "Z" cut off, the text was read as local time. setTimeZone() keeps the clock
        // reading and changes only its zone, so 12:00 becomes 12:00 UTC; a conversion with toUTC()
        // would shift it by the local offset.
        moment.setTimeZone(QTimeZone::utc());
        return Date::fromDateTime(moment);
    }

}

namespace {

    const QString platformKey = QStringLiteral("platform");

    bool isLowerHex64(const QString& text)
    {
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
        return form.match(text).hasMatch();
    }

}

// The backend gets now() as its clock, so a clock moved by the control methods moves for it too.
// The callback captures this, so the object must stay where it was built. It also reads
// m_clockOffset, which is initialised after m_backend, so it can be called only once construction
// is over.
CloudDoubleService::CloudDoubleService(const CloudServiceDouble::Options& options)
    : m_options(options)
    , m_backend(std::make_unique<CloudDoubleBackend>(
          CloudDoubleBackend::Settings { std::int64_t(options.accessTokenLifetime), options.changesPageSize,
              options.snapshotPageSize, std::int64_t(options.snapshotLifetime),
              options.scope ? std::optional(
                  std::pair(options.scope->productId.toStdString(), options.scope->environment.toStdString()))
                            : std::nullopt },
          [this] { return now(); }))
{
}

CloudDoubleService::~CloudDoubleService() = default;

DoubleReply CloudDoubleService::handOver(const DoubleRequest& request)
{
    Account* account = caller(request);
    // A caller without a known account isn't refused here: the request goes on without feature
    // switches, sync paths included, and the backend decides the answer.
    if (!account)
        return m_backend->forward(request);
    static const QByteArray snapshotPrefix = "sync/snapshots/";
    if (request.path == "sync/changes" && request.method == "GET")
        return changes(request, *account);
    if (request.path == "sync/snapshots" && request.method == "POST")
        return createSnapshot(request, *account);
    // Takes exactly one segment after the prefix: "sync/snapshots/abc" gives the id "abc", while
    // "sync/snapshots/abc/x" has a further slash and goes to the backend. Unlike the two tests
    // above, this one doesn't look at the method.
    if (request.path.startsWith(snapshotPrefix) && request.path.indexOf('/', snapshotPrefix.size()) < 0)
        return snapshotPage(request, *account, QString::fromUtf8(request.path.mid(snapshotPrefix.size())));
    return m_backend->forward(request, account->features);
}

DoubleReply CloudDoubleService::handle(const DoubleRequest& request)
{
    // Only these two exception types become replies; others pass through to the caller.
    try {
        return route(request);
    } catch (const DoubleRefusal& refusal) {
        return error(refusal.status, refusal.code);
    } catch (const JSONEncodingError&) {
        return error(500, QStringLiteral("INTERNAL"));
    }
}

// Sign-in and deletion are the double's; the service answers everything else.
DoubleReply CloudDoubleService::route(const DoubleRequest& request)
{
    struct Endpoint {
        const char* method;
        const char* path;
        DoubleReply (CloudDoubleService::*handler)(const DoubleRequest&);
    };
    static const Endpoint endpoints[] = {
        { "POST", "auth/apple/challenges", &CloudDoubleService::createChallenge },
        { "POST", "auth/apple/sessions", &CloudDoubleService::signIn },
        { "POST", "auth/apple/web/start", &CloudDoubleService::startWebSignIn },
        { "POST", "auth/apple/web/redeem", &CloudDoubleService::redeemWebSignIn },
        { "POST", "account/deletion", &CloudDoubleService::requestDeletion },
        { "GET", "account/deletion", &CloudDoubleService::deletionStatus },
    };
    // Tells a wrong method from an unknown path. A path can have several rows, so the search goes
    // on after a method mismatch: GET "account/deletion" fails on the POST row and runs on the
    // next one, while PUT matches neither and gets 405. A query is refused only once path and
    // method both fit, so a wrong method with a query is still 405.
    bool pathKnown = false;
    for (const Endpoint& endpoint : endpoints) {
        if (request.path != endpoint.path)
            continue;
        pathKnown = true;
        if (request.method == endpoint.method) {
            if (request.hasQuery)
                refuse(422, "INVALID_INPUT");
            return (this->*endpoint.handler)(request);
        }
    }
    if (pathKnown)
        refuse(405, "METHOD_NOT_ALLOWED");
    return handOver(request);
}

// Accounts, devices and sessions.

CloudDoubleService::Account* CloudDoubleService::findAccount(const QString& subject)
{
    const auto user = m_userBySubject.constFind(subject);
    // The subject index and m_accounts are filled and emptied together. That matters here, because
    // operator[] would quietly create a blank account for a user id without an entry.
    return user == m_userBySubject.constEnd() ? nullptr : &m_accounts[*user];
}

const CloudDoubleService::Account* CloudDoubleService::findAccount(const QString& subject) const
{
    const auto user = m_userBySubject.constFind(subject);
    if (user == m_userBySubject.constEnd())
        return nullptr;
    // The const operator[] returns a copy, whose address would be of no use, so this overload
    // looks the entry up with constFind().
    const auto account = m_accounts.constFind(*user);
    return account == m_accounts.constEnd() ? nullptr : &*account;
}

CloudDoubleService::Account& CloudDoubleService::accountForSubject(const QString& subject)
{
    if (Account* account = findAccount(subject))
        return *account;
    Account account;
    account.userId = newId();
    account.subject = subject;
    account.dataGeneration = newId();
    // The backend learns of the user under the same id and data generation, so callers can open a
    // session for the account straight away.
    m_backend->addUser(account.userId, subject, account.dataGeneration);
    m_userBySubject.insert(subject, account.userId);
    // The reference points into the hash, where a later insert can move entries. Finish with it
    // before adding another account.
    return m_accounts.insert(account.userId, account).value();
}

AccountJSON CloudDoubleService::sessionReply(
    const Account& account, const CloudDoubleBackend::Session& session) const
{
    AccountJSON::Object reply {
        { QStringLiteral("access_token"), session.accessToken },
        { QStringLiteral("refresh_token"), session.refreshToken },
        { QStringLiteral("user"), AccountJSON::Object { { QStringLiteral("id"), account.userId } } },
        { QStringLiteral("device"), AccountJSON::Object { { QStringLiteral("id"), session.deviceId } } },
        { QStringLiteral("data_generation"), account.dataGeneration },
    };
    addScope(reply);
    return reply;
}

void CloudDoubleService::addScope(AccountJSON::Object& reply) const
{
    // Without a configured scope the reply has no "scope" key at all, rather than an empty one.
    if (!m_options.scope)
        return;
    reply.insert(QStringLiteral("scope"),
        AccountJSON::Object { { QStringLiteral("environment"), m_options.scope->environment },
            { QStringLiteral("product_id"), m_options.scope->productId } });
}

CloudDoubleService::Account* CloudDoubleService::caller(const DoubleRequest& request)
{
    const QByteArray header = request.header("Authorization");
    // Seven is the length of "Bearer ", which must match in letter case. No bearer header, a token
    // the backend doesn't authorise and a user without an account here all end as null, leaving
    // the caller to refuse or forward.
    const auto session = header.startsWith("Bearer ") ? m_backend->authorise(header.mid(7)) : std::nullopt;
    const auto account = session ? m_accounts.find(session->first) : m_accounts.end();
    return account == m_accounts.end() ? nullptr : &*account;
}

CloudDoubleService::Account& CloudDoubleService::authorise(const DoubleRequest& request)
{
    Account* account = caller(request);
    if (!account)
        refuse(401, "UNAUTHENTICATED");
    return *account;
}

// In-app sign-in: the challenge.
DoubleReply CloudDoubleService::createChallenge(const DoubleRequest& request)
{
    const AccountJSON::Object body = objectBody(request);
    // The results are dropped: these calls only make the two fields required strings, with 422
    // otherwise.
    string(body, platformKey);
    string(body, QStringLiteral("app_version"));
    Challenge challenge;
    challenge.id = newId();
    // The client gets this raw value, but signIn() expects the hex SHA-256 of it inside the
    // identity token.
    challenge.rawNonce = newToken();
    challenge.installationId = string(body, QStringLiteral("device_id"));
    challenge.clientId = optionalString(body, QStringLiteral("client_id"));
    challenge.expires = now().addingSeconds(m_options.challengeLifetime);
    m_challenges.insert(challenge.id, challenge);

    AccountJSON::Object reply {
        { QStringLiteral("challenge_id"), challenge.id },
        { QStringLiteral("raw_nonce"), challenge.rawNonce },
        { QStringLiteral("expires_at"), timestamp(challenge.expires) },
    };
    if (challenge.clientId)
        reply.insert(QStringLiteral("audience"), *challenge.clientId);
    addScope(reply);
    return json(reply);
}

// In-app sign-in, or the browser sign-in's session code.
DoubleReply CloudDoubleService::signIn(const DoubleRequest& request)
{
    const AccountJSON::Object body = objectBody(request);
    const QString challengeId = string(body, QStringLiteral("challenge_id"));

    // The presence of this key alone selects the browser route, and the identity token fields are
    // then not read.
    if (body.contains(QStringLiteral("web_session_code"))) {
        const QString code = string(body, QStringLiteral("web_session_code"));
        // An unknown code gives an empty id, which no challenge is stored under because ids come
        // from newId(). The id in the body must also be the one the code was issued for. A
        // challenge is already over at the exact moment of its expiry.
        const auto web = m_webChallenges.find(m_webChallengeByCode.value(code));
        if (web == m_webChallenges.end() || web->id != challengeId || web->signedIn || now() >= web->expires)
            refuse(409, "CHALLENGE_EXPIRED_OR_USED");
        // This route doesn't go through once(), so a repeat with the same code gets 409 instead of
        // the first session. The subject is set by now, since a code is issued only after the
        // browser step.
        web->signedIn = true;
        Account& account = accountForSubject(web->subject);
        return json(sessionReply(account, m_backend->openSession(account.userId, web->installationId)));
    }

    const QString loginRequestId = string(body, QStringLiteral("login_request_id"));
    const QString identityToken = string(body, QStringLiteral("identity_token"));
    const QString authorizationCode = string(body, QStringLiteral("authorization_code"));
    // A retry with the same login_request_id gets the same tokens back, although the challenge is
    // used by then. Refusals inside are remembered too, but a missing field is refused above and
    // leaves the id free.
    return once(m_signIns, loginRequestId, [&] {
        const auto challenge = m_challenges.find(challengeId);
        if (challenge == m_challenges.end() || challenge->used || now() >= challenge->expires)
            refuse(409, "CHALLENGE_EXPIRED_OR_USED");
        // "dev:<subject>:<nonce>"; the subject may hold ":", the nonce is hex.
        const qsizetype last = identityToken.lastIndexOf(u':');
        // Splitting at the last colon keeps colons in the subject: in "dev:a:b:9f" it is at 7, so
        // the subject is the 3 characters from 4, "a:b", and the nonce is "9f". In "dev:abc" the
        // last colon is the prefix's own, at 3, so there is no nonce and the token is refused.
        // "dev::9f" gets past this test and fails below on its empty subject.
        if (!identityToken.startsWith(QStringLiteral("dev:")) || last < 4 || authorizationCode.isEmpty())
            refuse(422, "INVALID_IDENTITY_TOKEN");
        const QString subject = identityToken.mid(4, last - 4);
        const QString nonce = identityToken.mid(last + 1);
        // The hash ties the token to this one challenge; a token made for another challenge's
        // nonce fails.
        if (subject.isEmpty() || nonce != SHA256Digest::hash(challenge->rawNonce.toUtf8()).hexText())
            refuse(422, "INVALID_IDENTITY_TOKEN");
        // Set only after the checks have passed, so a refused token leaves the challenge open for
        // a new login_request_id.
        challenge->used = true;
        Account& account = accountForSubject(subject);
        return json(sessionReply(account, m_backend->openSession(account.userId, challenge->installationId)));
    });
}

// The browser sign-in: its start.
DoubleReply CloudDoubleService::startWebSignIn(const DoubleRequest& request)
{
    const AccountJSON::Object body = objectBody(request);
    string(body, QStringLiteral("app_version"));
    WebChallenge challenge;
    challenge.id = newId();
    challenge.installationId = string(body, QStringLiteral("device_id"));
    challenge.verifierDigest = string(body, QStringLiteral("verifier_digest"));
    // redeemWebSignIn() compares this digest as text, so its length and letter case are settled
    // before the challenge is stored.
    if (!isLowerHex64(challenge.verifierDigest))
        refuse(422, "INVALID_INPUT");
    challenge.expires = now().addingSeconds(m_options.challengeLifetime);
    m_webChallenges.insert(challenge.id, challenge);

    // The callback path is appended directly, so whichever base is used has to end in "/".
    const QString staging
        = m_options.stagingBaseAddress.isEmpty() ? m_baseAddress : m_options.stagingBaseAddress;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_options.webClientId);
    // QUrlQuery would leave ":" and "/" in the value as they are. Encoding beforehand gives
    // "https%3A%2F%2F...", and the existing percent sequences aren't encoded a second time.
    query.addQueryItem(QStringLiteral("redirect_uri"),
        QString::fromLatin1(QUrl::toPercentEncoding(staging + QStringLiteral("auth/apple/web/callback"))));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("response_mode"), QStringLiteral("form_post"));
    // The challenge id travels as the state, the same id completeWebChallenge() takes.
    query.addQueryItem(QStringLiteral("state"), challenge.id);
    QUrl authorize;
    authorize.setScheme(QStringLiteral("https"));
    authorize.setHost(m_options.authorizeHost);
    authorize.setPath(QStringLiteral("/auth/authorize"));
    authorize.setQuery(query);
    return json(AccountJSON::Object {
        { QStringLiteral("authorize_url"), QString::fromUtf8(authorize.toEncoded()) },
        { QStringLiteral("challenge_id"), challenge.id },
    });
}

// The browser sign-in: redeeming the challenge.
DoubleReply CloudDoubleService::redeemWebSignIn(const DoubleRequest& request)
{
    const AccountJSON::Object body = objectBody(request);
    const QString challengeId = string(body, QStringLiteral("challenge_id"));
    const QString verifier = string(body, QStringLiteral("verifier"));
    const auto challenge = m_webChallenges.find(challengeId);
    // The order of the tests decides the code a client sees. A used or expired challenge is final,
    // an empty subject means the browser step is still to come and the client may ask again, and
    // the verifier is looked at last. A wrong verifier changes nothing, so the right one can still
    // follow.
    if (challenge == m_webChallenges.end() || challenge->redeemed || now() >= challenge->expires)
        refuse(409, "CHALLENGE_EXPIRED_OR_USED");
    if (challenge->subject.isEmpty())
        refuse(409, "CHALLENGE_PENDING");
    if (SHA256Digest::hash(verifier.toUtf8()).hexText() != challenge->verifierDigest)
        refuse(422, "INVALID_VERIFIER");
    // Redeeming works once. The expiry isn't extended, so the session code must reach signIn()
    // within the challenge's original lifetime.
    challenge->redeemed = true;
    challenge->sessionCode = newToken();
    m_webChallengeByCode.insert(challenge->sessionCode, challenge->id);
    return json(AccountJSON::Object {
        { QStringLiteral("challenge_id"), challenge->id },
        { QStringLiteral("web_session_code"), challenge->sessionCode },
    });
}

// Account deletion: the request.
DoubleReply CloudDoubleService::requestDeletion(const DoubleRequest& request)
{
    // Authorising comes first, so an unknown caller gets 401 even when the body is malformed too.
    Account& account = authorise(request);
    const AccountJSON::Object body = objectBody(request);
    const QString requestId = string(body, QStringLiteral("deletion_request_id"));
    // An explicit false is refused with the same 422 as a missing or non-boolean value.
    if (!boolean(body, QStringLiteral("confirm")))
        refuse(422, "INVALID_INPUT");
    // Looks for a deletion by request id, then by the account, and creates one only if both fail.
    // A second request under a new id therefore gets the account's existing deletion and receipt.
    QString deletionId = m_deletionRequests.value(requestId);
    if (deletionId.isEmpty())
        deletionId = account.deletionId;
    if (deletionId.isEmpty()) {
        Deletion deletion { newId(), newToken(), QStringLiteral("pending"), account.userId };
        m_deletions.insert(deletion.id, deletion);
        m_deletionByReceipt.insert(deletion.receipt, deletion.id);
        account.deletionId = deletion.id;
        deletionId = deletion.id;
    }
    m_deletionRequests.insert(requestId, deletionId);
    // The id is sure to have an entry, because both sources hold only ids stored in m_deletions
    // and nothing removes entries from it. Otherwise operator[] would insert a blank one.
    const Deletion& deletion = m_deletions[deletionId];
    AccountJSON::Object reply {
        { QStringLiteral("deletion_id"), deletion.id },
        { QStringLiteral("deletion_receipt"), deletion.receipt },
        { QStringLiteral("status"), deletion.status },
    };
    addScope(reply);
    return json(reply);
}

// Account deletion: its status, by receipt.
DoubleReply CloudDoubleService::deletionStatus(const DoubleRequest& request)
{
    noBody(request);
    const QByteArray header = request.header("Authorization");
    // The bearer value here is the deletion receipt, not an access token, so the status can still
    // be read after completion has removed the account and its sessions.
    const QString deletionId = header.startsWith("Bearer ")
        ? m_deletionByReceipt.value(QString::fromLatin1(header.mid(7)))
        : QString();
    if (deletionId.isEmpty())
        refuse(401, "UNAUTHENTICATED");
    const Deletion& deletion = m_deletions[deletionId];
    AccountJSON::Object reply {
        { QStringLiteral("deletion_id"), deletion.id },
        { QStringLiteral("status"), deletion.status },
    };
    addScope(reply);
    return json(reply);
}

// Control.

QString CloudServiceDouble::completeWebChallenge(const QString& challengeId, const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    const auto challenge = m_service->m_webChallenges.find(challengeId);
    // An empty subject is turned away because redeemWebSignIn() reads it as a browser step not yet
    // done. Expiry isn't checked here; the redeem does that. A second call before the redeem
    // replaces the subject.
    if (challenge == m_service->m_webChallenges.end() || subject.isEmpty())
        return {};
    challenge->subject = subject;
    return QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + challenge->id;
}

QString CloudServiceDouble::addUser(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    // A known subject keeps its account, so repeated calls return the same id.
    return m_service->accountForSubject(subject).userId;
}

QString CloudServiceDouble::userId(const QString& subject) const
{
    QMutexLocker lock(&m_mutex);
    return m_service->m_userBySubject.value(subject);
}

QString CloudServiceDouble::deviceId(const QString& subject, const QString& installationId) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown subject reaches the backend as an empty user id.
    return m_service->m_backend->deviceId(m_service->m_userBySubject.value(subject), installationId);
}

QString CloudServiceDouble::dataGeneration(const QString& subject) const
{
    QMutexLocker lock(&m_mutex);
    const auto* account = m_service->findAccount(subject);
    return account ? account->dataGeneration : QString();
}

CloudServiceDouble::Session CloudServiceDouble::createSession(
    const QString& subject, const QString& installationId)
{
    QMutexLocker lock(&m_mutex);
    // Needs no challenge, and creates the account if the subject is new.
    auto& account = m_service->accountForSubject(subject);
    const auto session = m_service->m_backend->openSession(account.userId, installationId);
    return { session.accessToken, session.refreshToken, account.userId, session.deviceId,
        account.dataGeneration };
}

void CloudServiceDouble::expireAccessTokens(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    // The account and its deletion state here stay as they are; only the backend is told.
    m_service->m_backend->expireAccessTokens(m_service->m_userBySubject.value(subject));
}

void CloudServiceDouble::revokeSessions(const QString& subject)
{
    QMutexLocker lock(&m_mutex);
    m_service->m_backend->revokeSessions(m_service->m_userBySubject.value(subject));
}

void CloudServiceDouble::setDeletionStatus(const QString& subject, const QString& status)
{
    QMutexLocker lock(&m_mutex);
    auto* account = m_service->findAccount(subject);
    // Does nothing until a deletion has been requested for the subject.
    if (!account || account->deletionId.isEmpty())
        return;
    m_service->m_deletions[account->deletionId].status = status;
    // Other texts are just stored and shown by deletionStatus(); only "completed" removes the
    // account.
    if (status != QStringLiteral("completed"))
        return;
    // Removing the user at the service ends its devices and sessions too.
    const QString user = account->userId;
    // The user id was copied first because account points into the entry removed on the next line.
    // The deletion record stays for its receipt. A later sign-in with this subject creates a new
    // account with a new user id and data generation.
    m_service->m_userBySubject.remove(subject);
    m_service->m_accounts.remove(user);
    m_service->m_backend->removeUser(user);
}

void CloudServiceDouble::forgetDedupeEntries()
{
    QMutexLocker lock(&m_mutex);
    // A repeated login_request_id now runs afresh, and if it had succeeded before, its used
    // challenge gives 409. A repeated deletion request still finds its deletion through the
    // account.
    m_service->m_signIns.clear();
    m_service->m_deletionRequests.clear();
    m_service->m_backend->forgetDedupeEntries();
}

Date CloudDoubleService::now() const
{
    // Dividing by 1000.0 keeps the milliseconds as a fraction. The offset is added to the running
    // system clock, so time goes on after it is moved.
    return Date::fromUnixSeconds(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0)
        .addingSeconds(m_clockOffset);
}

Date CloudServiceDouble::now() const
{
    QMutexLocker lock(&m_mutex);
    // Takes the lock, then asks the service. Code already holding the mutex calls the service's
    // now() directly, as setClock() does.
    return m_service->now();
}

void CloudServiceDouble::advanceClock(double seconds)
{
    QMutexLocker lock(&m_mutex);
    // Steps add up, and a negative value moves the clock back.
    m_service->m_clockOffset += seconds;
}

void CloudServiceDouble::setClock(Date now)
{
    QMutexLocker lock(&m_mutex);
    // The offset is cleared first so that now() below gives the real time. With real time 1000, an
    // old offset of 50 and a target of 1200, the new offset is 200; measured against the moved
    // clock it would be 150, and the clock would show 1150.
    m_service->m_clockOffset = 0;
    m_service->m_clockOffset = now.secondsSince(m_service->now());
}

}
