/*
 * Keeps one signed-in session in memory and in a vault, and sends the service's requests with it.
 * Signed-in calls go through authorizedSend, which uses send and, after a 401, refresh; replies
 * are checked against scope and identity before they are used. Sign-in, renewal and the account
 * read save to the vault first and change m_tokens only after the save has succeeded. Vault calls
 * made after construction are queued to one thread and awaited. As the client may be destroyed or
 * its session replaced during a wait, each operation holds a QPointer and checks it, then the
 * session, before going on.
 */
#include "account/AccountClient.h"

#include "account/AccountClientError.h"
#include "account/WorkerThread.h"
#include "platform/Bundle.h"
#include "wire/AccountHTTPError.h"
#include "wire/Error.h"
#include "wire/UuidText.h"

#include <QPointer>
#include <QThread>
#include <QRegularExpression>
#include <QStringList>

#include <qcoro/qcorosignal.h>

namespace prane {

namespace {

    [[noreturn]] void fail(AccountClientError::Case errorCase) { throw AccountClientError(errorCase); }

    // A segment that a server would read as "." or "..", however it is spelt.
    bool hasDotSegment(QStringView path)
    {
        // Only the part before the query counts: "me?next=../x" passes, while "a/%2e%2e/b" is
        // caught in its decoded form "a/../b" and "a\..\b" once its backslashes are turned into
        // slashes.
        const qsizetype end = path.indexOf(u'?');
        const QString raw = (end < 0 ? path : path.left(end)).toString();
        const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
        for (const QString& text : { raw, decoded }) {
            for (const QString& segment : QString(text).replace(u'\\', u'/').split(u'/')) {
                if (segment == QLatin1String(".") || segment == QLatin1String(".."))
                    return true;
            }
        }
        return false;
    }

    QString withoutTrailingSlash(QString path)
    {
        if (path.endsWith(u'/'))
            path.chop(1);
        return path;
    }

    // The absolute address of a service path: relative, without dot segments, on the base's
    // scheme, host and port, strictly beneath the base path.
    QUrl resolvedPath(const QUrl& endpoint, const QString& path)
    {
        // A leading slash would replace the base path, and two of them would name another host.
        if (path.startsWith(u'/') || path.contains(QLatin1String("://")) || hasDotSegment(path))
            fail(AccountClientError::invalidEndpoint);
        // An empty path fails here too, since QUrl does not count an empty URL as valid.
        const QUrl relative(path, QUrl::StrictMode);
        if (!relative.isValid() || !relative.isRelative())
            fail(AccountClientError::invalidEndpoint);
        const QUrl resolved = endpoint.resolved(relative);
        if (resolved.host() != endpoint.host() || resolved.port() != endpoint.port()
            || resolved.scheme() != endpoint.scheme())
            fail(AccountClientError::invalidEndpoint);
        // The added slash keeps the comparison on whole segments. With the base "/api/", "me"
        // becomes "/api/me" and passes, while a bare query resolves to "/api/" itself and is
        // refused. A base of "/api" without its final slash would resolve "me" to "/me", which is
        // refused as well.
        const QString base = withoutTrailingSlash(endpoint.path(QUrl::FullyDecoded)) + u'/';
        if (!withoutTrailingSlash(resolved.path(QUrl::FullyDecoded)).startsWith(base))
            fail(AccountClientError::invalidEndpoint);
        return resolved;
    }

    // Only the client's own deletion request sets these: a session taken with them from a reply
    // would refuse every request for good.
    AccountSessionRecord withoutDeletionState(AccountSessionRecord record)
    {
        record.deletion_request_id.reset();
        record.deletion_ticket.reset();
        return record;
    }

    // Whether a stored record that the client refuses to restore would be refused at every start.
    bool isUnusableStoredSession(const std::exception_ptr& error)
    {
        // An exception_ptr shows its type only when it is thrown again, so it is rethrown and
        // sorted by the handlers.
        try {
            std::rethrow_exception(error);
        } catch (const AccountClientError& refusal) {
            return refusal == AccountClientError::wrongAccount;
        } catch (const JSONDecodingError&) {
            return true;
        } catch (...) {
            // Any other failure, such as a vault that cannot be read just now, may pass, so it
            // must not look like a useless record.
            return false;
        }
    }

}

// One thread for the client's vault calls: they run in the order they were queued.
class AccountClient::VaultThread {
public:
    VaultThread()
    {
        m_thread.setObjectName(QStringLiteral("session-vault"));
        // The object has no parent, because one with a parent cannot be moved to another thread.
        // Calls queued to it run on the thread it lives in.
        context = new QObject;
        context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, context, &QObject::deleteLater);
        m_thread.start();
    }
    ~VaultThread()
    {
        // The call that is running completes, and calls still queued are dropped with the context.
        // Waiting is required: afterwards nothing on this thread can touch the vault, and a
        // QThread must not be destroyed while it runs.
        m_thread.quit();
        m_thread.wait();
    }
    QObject* context = nullptr;

private:
    QThread m_thread;
};

// One vault call as its caller waits for it; `ended` is emitted on the caller's thread.
class AccountClient::VaultCall : public QObject {
    Q_OBJECT

public:
    bool done = false;
    std::exception_ptr error;
    void finish(std::exception_ptr failure)
    {
        // The result of the call and the destruction of the client can both arrive here; the first
        // one decides the outcome, and waiters are woken once.
        if (done)
            return;
        done = true;
        error = std::move(failure);
        Q_EMIT ended();
    }

Q_SIGNALS:
    void ended();
};

// The shared outcome of one renewal. Either record or error is filled before done is set, and
// finished is emitted last, so a caller that sees done can read the outcome without waiting.
class AccountClient::RefreshFlight : public QObject {
    Q_OBJECT

public:
    bool done = false;
    std::optional<AccountSessionRecord> record;
    std::exception_ptr error;

Q_SIGNALS:
    void finished();
};

AccountClient::AccountClient(AccountConfiguration configuration, std::unique_ptr<AccountSessionVault> vault,
    AccountWire wire, DeletedAccountCallback onDeletedAccount, QObject* parent)
    : AccountClient(std::move(configuration), std::move(vault), std::move(wire), std::move(onDeletedAccount),
        StoredSession::refuseUnusable, parent)
{
}

AccountClient::AccountClient(AccountConfiguration configuration, std::unique_ptr<AccountSessionVault> vault,
    AccountWire wire, DeletedAccountCallback onDeletedAccount, StoredSession policy, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_vault(std::move(vault))
    , m_vaultThread(std::make_unique<VaultThread>())
    , m_wire(wire ? std::move(wire) : AccountWires::makeDefault())
    , m_onDeletedAccount(std::move(onDeletedAccount))
{
    try {
        // This read runs directly on the constructing thread; no call has been queued yet, so it
        // cannot overlap with one on the vault thread.
        std::optional<AccountSessionRecord> stored = m_vault->load();
        if (stored)
            checkBinding(*stored);
        // Reached only after the binding check, so a refused record never becomes the current
        // session.
        m_tokens = std::move(stored);
    } catch (...) {
        // With startSignedOutWhenUnusable only a lasting refusal is swallowed, which leaves
        // m_tokens empty; a failure of the vault itself still ends the construction.
        if (policy == StoredSession::refuseUnusable || !isUnusableStoredSession(std::current_exception()))
            throw;
    }
}

// Defined where VaultThread is complete, which unique_ptr needs in order to delete it.
AccountClient::~AccountClient() = default;

// Queues one call for the vault thread and returns at once. A failure is caught there, carried
// back as an exception_ptr and handed to finish on the caller's thread, so the fields of VaultCall
// are never written from the vault thread.
std::shared_ptr<AccountClient::VaultCall> AccountClient::postToVault(
    std::function<void(AccountSessionVault&)> call)
{
    const auto pending = std::make_shared<VaultCall>();
    // A client that goes away ends the wait: its thread has finished the call or dropped it.
    QObject::connect(this, &QObject::destroyed, pending.get(), [waiting = pending.get()] {
        // The raw pointer is enough, because the connection ends together with the pending call; a
        // shared one would keep the call alive as long as the client.
        waiting->finish(std::make_exception_ptr(AccountClientError(AccountClientError::loginRequired)));
    });
    // The plain pointer stays valid, since the vault thread is joined before the vault is
    // destroyed.
    AccountSessionVault* vault = m_vault.get();
    QMetaObject::invokeMethod(
        m_vaultThread->context,
        [vault, call = std::move(call), weak = std::weak_ptr<VaultCall>(pending)] {
            std::exception_ptr failure;
            try {
                call(*vault);
            } catch (...) {
                failure = std::current_exception();
            }
            // Whoever waited may have gone. The vault call has run all the same; only its result
            // is dropped.
            if (const std::shared_ptr<VaultCall> waiting = weak.lock()) {
                QMetaObject::invokeMethod(
                    waiting.get(), [waiting, failure] { waiting->finish(failure); }, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
    return pending;
}

QCoro::Task<void> AccountClient::awaitVault(std::shared_ptr<VaultCall> call)
{
    // The signal is emitted once, so waiting for it after the call is done would never end. The
    // function is static and owns its share of the call, so it does not depend on the client's
    // lifetime.
    if (!call->done)
        co_await qCoro(call.get(), &VaultCall::ended);
    if (call->error)
        std::rethrow_exception(call->error);
}

// The calls are posted outside the co_await expressions: g++ 12 may destroy a temporary of such an
// expression twice.
QCoro::Task<void> AccountClient::saveToVault(AccountSessionRecord record)
{
    const std::shared_ptr<VaultCall> call
        = postToVault([record](AccountSessionVault& vault) { vault.save(record); });
    co_await awaitVault(call);
}

QCoro::Task<void> AccountClient::removeFromVault()
{
    const std::shared_ptr<VaultCall> call = postToVault([](AccountSessionVault& vault) { vault.remove(); });
    co_await awaitVault(call);
}

void AccountClient::checkBinding(const AccountSessionRecord& stored) const
{
    // A bound record must match the configured address text exactly. An unbound one needs both the
    // option and a loopback host, so it is never used with a remote service.
    if (stored.endpoint) {
        if (*stored.endpoint != m_configuration.endpointText())
            fail(AccountClientError::wrongAccount);
    } else if (!m_configuration.allowLegacyUnboundSession()
        || !AccountConfiguration::isLoopbackHost(endpoint().host())) {
        fail(AccountClientError::wrongAccount);
    }
    // Without a configured scope the stored one is not looked at; with one, a record that has no
    // scope is refused like a record of another scope.
    if (const std::optional<AccountScope>& scope = m_configuration.scope()) {
        if (!stored.scope || *stored.scope != *scope)
            fail(AccountClientError::wrongAccount);
    }
}

std::unique_ptr<AccountClient> AccountClient::makeConfigured(
    const QString& endpoint, std::unique_ptr<AccountSessionVault> vault, AccountWire wire)
{
    const QString version = Bundle::main()
                                .stringValue(QStringLiteral("CFBundleShortVersionString"))
                                .value_or(QStringLiteral("0.5.0"));
    AccountConfiguration configuration(
        endpoint, version, { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, std::nullopt);
    // The constructor that takes a policy is private, out of reach for make_unique. The empty
    // callback and the missing scope also mean that requestDeletion refuses on this client.
    return std::unique_ptr<AccountClient>(new AccountClient(std::move(configuration), std::move(vault),
        std::move(wire), {}, StoredSession::startSignedOutWhenUnusable, nullptr));
}

QUrl AccountClient::validatedEndpoint(const QString& endpoint)
{
    // Only the address of this temporary configuration is used, and it is returned as a copy
    // because the configuration ends with the statement.
    return AccountConfiguration(endpoint, QStringLiteral("0"), { .allowLoopbackHTTP = true }, std::nullopt)
        .endpoint();
}

QCoro::Task<AccountJSON> AccountClient::send(
    QString method, QString path, std::optional<AccountJSON> body, std::optional<QString> token)
{
    AccountWireRequest request;
    // The path is checked before the wire is called, so a refused one sends nothing.
    request.url = resolvedPath(endpoint(), path);
    request.method = method.toUtf8();
    if (body) {
        request.body = body->toJson();
        request.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
    }
    // The token comes from the caller and not from m_tokens, so a renewal or a sign-in can send
    // without one, and the deletion query can send its receipt.
    if (token)
        request.headers.append(
            { QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8() });
    // The wire is copied so that it outlives a client destroyed while the request runs; nothing
    // below touches the client.
    const AccountWire wire = m_wire;
    const AccountWireResponse response = co_await wire(std::move(request));
    // A large reply (an avatar, a long list) is parsed on a worker thread: parsing megabytes into
    // texts would stop the window for as long. The task is made outside the co_await expression
    // (g++ 12 may destroy a temporary of such an expression twice).
    AccountJSON value;
    // The limit is 1048576 bytes: a reply of 1048575 is parsed here, one of 1048576 on the worker.
    // The body is parsed before the status is looked at, because the error for a refused request
    // is built from it too.
    if (response.body.size() < largeReplyBytes) {
        value = AccountJSON::parseResponseBody(response.body);
    } else {
        auto parsing
            = onWorkerThread([body = response.body] { return AccountJSON::parseResponseBody(body); });
        value = co_await std::move(parsing);
    }
    if (response.status >= 200 && response.status <= 299) {
        if (value.isNull())
            fail(AccountClientError::invalidResponse);
        co_return value;
    }
    throw AccountHTTPError::fromResponse(response.status, value);
}

QCoro::Task<AccountJSON> AccountClient::createChallenge(
    QString platform, QString deviceID, std::optional<QString> clientID)
{
    AccountJSON::Object body {
        { QStringLiteral("platform"), platform },
        { QStringLiteral("device_id"), deviceID },
        { QStringLiteral("app_version"), m_configuration.appVersion() },
    };
    // Without a client id the key is left out of the body rather than sent as null.
    if (clientID)
        body.insert(QStringLiteral("client_id"), *clientID);
    const QPointer<AccountClient> self(this);
    AccountJSON reply
        = co_await send(QStringLiteral("POST"), QStringLiteral("auth/apple/challenges"), body, {});
    if (!self)
        fail(AccountClientError::loginRequired);
    verifyScope(reply);
    co_return reply;
}

QCoro::Task<void> AccountClient::signIn(AccountJSON body)
{
    // The new record would replace the one that holds the deletion's identifier, and with it the
    // means to repeat or follow that request.
    if (m_tokens && m_tokens->deletion_request_id)
        fail(AccountClientError::deletionPending);
    const QPointer<AccountClient> self(this);
    const AccountJSON reply
        = co_await send(QStringLiteral("POST"), QStringLiteral("auth/apple/sessions"), body, {});
    if (!self)
        fail(AccountClientError::loginRequired);
    verifyScope(reply);
    AccountSessionRecord record = withoutDeletionState(AccountSessionRecord::fromAccountJSON(reply));
    if (record.user.id.isEmpty() || !record.device || record.device->id.isEmpty())
        fail(AccountClientError::invalidResponse);
    // The next start compares this address with its configuration; without it the record would
    // count as unbound.
    record.endpoint = m_configuration.endpointText();
    // Saved before it becomes current: when the save fails, the session that was there before
    // stays in use.
    co_await saveToVault(record);
    if (!self)
        fail(AccountClientError::loginRequired);
    m_tokens = std::move(record);
}

QCoro::Task<AccountJSON> AccountClient::authorizedSend(
    QString method, QString path, std::optional<AccountJSON> body)
{
    if (!m_tokens)
        fail(AccountClientError::loginRequired);
    // A copy, since m_tokens can be renewed, replaced or cleared while the request runs; the reply
    // is judged against the session that asked.
    const AccountSessionRecord snapshot = *m_tokens;
    if (snapshot.deletion_request_id)
        fail(AccountClientError::deletionPending);
    const QPointer<AccountClient> self(this);

    // Stays empty only after a 401. The renewal has to wait until the handler is left, because
    // co_await is not allowed inside a catch block.
    std::optional<AccountJSON> reply;
    try {
        reply = co_await send(method, path, body, snapshot.access_token);
    } catch (const AccountHTTPError& error) {
        if (error.status != 401)
            throw;
    }
    if (!self)
        fail(AccountClientError::loginRequired);
    // Checked after a 401 as well, so a session that now belongs to someone else is not renewed
    // for this request.
    verifyIdentity(snapshot);
    if (reply)
        co_return *reply;

    // Refused with 401: renew, unless someone already replaced the refused token.
    if (m_tokens && m_tokens->access_token == snapshot.access_token) {
        // Suppose two requests sent token A and both got 401. The first renews to B. If the second
        // returns later, it finds B in place of A and retries without renewing; if it returns
        // during the renewal, A is still current and refresh lets it share the flight.
        co_await refresh();
        if (!self)
            fail(AccountClientError::loginRequired);
    }
    if (!m_tokens)
        fail(AccountClientError::loginRequired);
    if (m_tokens->user.id != snapshot.user.id)
        fail(AccountClientError::wrongAccount);
    if (snapshot.device && (!m_tokens->device || m_tokens->device->id != snapshot.device->id))
        fail(AccountClientError::wrongAccount);
    // No handler surrounds this second attempt, so another 401 reaches the caller and cannot start
    // a loop.
    const AccountJSON retried = co_await send(method, path, body, m_tokens->access_token);
    if (!self)
        fail(AccountClientError::loginRequired);
    verifyIdentity(snapshot);
    co_return retried;
}

QCoro::Task<AccountSessionRecord> AccountClient::refresh()
{
    if (m_refreshing) {
        // The local share keeps the flight alive after its owner has reset m_refreshing.
        const std::shared_ptr<RefreshFlight> flight = m_refreshing;
        if (!flight->done)
            co_await qCoro(flight.get(), &RefreshFlight::finished);
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return *flight->record;
    }
    if (!m_tokens)
        fail(AccountClientError::loginRequired);
    AccountSessionRecord pending = *m_tokens;
    // An identifier left by an unfinished renewal is used again, so the service sees the same
    // request and not a second one.
    if (!pending.refresh_request_id)
        pending.refresh_request_id = UuidText::upper(QUuid::createUuid());

    // The flight exists before the first wait, so that callers meanwhile share it.
    const auto flight = std::make_shared<RefreshFlight>();
    m_refreshing = flight;
    const QPointer<AccountClient> self(this);
    try {
        const AccountSessionRecord before = *m_tokens;
        // The request id is stored before it is sent, so a renewal cut short resumes with it.
        co_await saveToVault(pending);
        if (!self)
            fail(AccountClientError::loginRequired);
        // A sign-in or sign-out may have changed the session during the save; putting pending back
        // would undo it.
        if (!m_tokens || m_tokens->access_token != before.access_token)
            fail(AccountClientError::wrongAccount);
        m_tokens = pending;
        flight->record = co_await refreshExchange(pending);
    } catch (...) {
        // Kept instead of thrown, so the steps below also run on failure; otherwise callers
        // sharing the flight would wait forever and m_refreshing would stay set.
        flight->error = std::current_exception();
    }
    // Cleared before the signal, because emitting it can resume waiting callers at once, and one
    // that calls refresh again must start a new flight. The flight itself is held locally, so it
    // can be finished even when the client is gone.
    if (self)
        m_refreshing.reset();
    flight->done = true;
    Q_EMIT flight->finished();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return *flight->record;
}

QCoro::Task<AccountSessionRecord> AccountClient::refreshExchange(AccountSessionRecord pending)
{
    const AccountJSON::Object body {
        { QStringLiteral("refresh_token"), pending.refresh_token },
        { QStringLiteral("refresh_request_id"), pending.refresh_request_id.value_or(QString()) },
    };
    const QPointer<AccountClient> self(this);
    // Sent without an access token; the refresh token in the body identifies the session.
    const AccountJSON reply = co_await send(QStringLiteral("POST"), QStringLiteral("auth/refresh"), body, {});
    if (!self)
        fail(AccountClientError::wrongAccount);
    verifyScope(reply);
    AccountSessionRecord record = withoutDeletionState(AccountSessionRecord::fromAccountJSON(reply));
    if (record.user.id != pending.user.id)
        fail(AccountClientError::wrongAccount);
    // With a known device the reply must name the same one, and a reply without any is refused.
    // When none was known yet, a device in the reply is accepted.
    if (record.device ? (pending.device && pending.device->id != record.device->id)
                      : pending.device.has_value())
        fail(AccountClientError::wrongAccount);
    record.endpoint = m_configuration.endpointText();
    // Tested on both sides of the save: before it, so that an outdated renewal does not overwrite
    // a newer session in the vault; after it, so that it does not do so in memory.
    if (!m_tokens || m_tokens->access_token != pending.access_token)
        fail(AccountClientError::wrongAccount);
    co_await saveToVault(record);
    if (!self || !m_tokens || m_tokens->access_token != pending.access_token)
        fail(AccountClientError::wrongAccount);
    m_tokens = record;
    co_return record;
}

QCoro::Task<AccountSessionRecord> AccountClient::fetchMe()
{
    const QPointer<AccountClient> self(this);
    const AccountJSON reply = co_await authorizedSend(QStringLiteral("GET"), QStringLiteral("me"));
    if (!self)
        fail(AccountClientError::wrongAccount);
    verifyScope(reply);
    // The session can have ended between the check inside authorizedSend and this point, so it is
    // read again before use.
    if (!m_tokens)
        fail(AccountClientError::wrongAccount);
    const std::optional<QString> user = reply[QStringLiteral("user")][QStringLiteral("id")].stringValue();
    const std::optional<QString> device = reply[QStringLiteral("device")][QStringLiteral("id")].stringValue();
    const std::optional<QString> generation = reply[QStringLiteral("data_generation")].stringValue();
    if (!user || *user != m_tokens->user.id || !device || !generation)
        fail(AccountClientError::wrongAccount);
    // Starts from the current session, so a token renewed inside authorizedSend is kept; only
    // device, data generation and address change.
    AccountSessionRecord updated = *m_tokens;
    updated.device = AccountIdentity { *device };
    updated.data_generation = *generation;
    updated.endpoint = m_configuration.endpointText();
    co_await saveToVault(updated);
    if (!self || !m_tokens || m_tokens->access_token != updated.access_token)
        fail(AccountClientError::wrongAccount);
    m_tokens = updated;
    co_return updated;
}

QCoro::Task<void> AccountClient::signOut()
{
    const QPointer<AccountClient> self(this);
    // Any failure leaves through here before the session or the vault is touched.
    co_await authorizedSend(QStringLiteral("DELETE"), QStringLiteral("sessions/current"));
    if (!self)
        fail(AccountClientError::loginRequired);
    // Forgotten while the removal runs, so that nothing renews and saves the session meanwhile;
    // a removal that fails gives it back, as the stored item is still there.
    std::optional<AccountSessionRecord> forgotten = std::exchange(m_tokens, std::nullopt);
    try {
        co_await removeFromVault();
    } catch (...) {
        // A session opened while the removal ran takes precedence over the forgotten one.
        if (self && !m_tokens)
            m_tokens = std::move(forgotten);
        throw;
    }
}

void AccountClient::verifyScope(const AccountJSON& reply) const
{
    const std::optional<AccountScope>& scope = m_configuration.scope();
    if (!scope)
        return;
    // A reply without a scope, or with only one of the two values, fails as well, since a missing
    // value never equals a configured one.
    const AccountJSON replyScope = reply[QStringLiteral("scope")];
    if (replyScope[QStringLiteral("product_id")].stringValue() != scope->product_id
        || replyScope[QStringLiteral("environment")].stringValue() != scope->environment)
        fail(AccountClientError::wrongAccount);
}

// Access tokens are not compared, because a renewal during the wait is legitimate.
void AccountClient::verifyIdentity(const AccountSessionRecord& snapshot) const
{
    if (!m_tokens)
        fail(AccountClientError::loginRequired);
    if (m_tokens->user.id != snapshot.user.id)
        fail(AccountClientError::wrongAccount);
    if (m_tokens->scope != snapshot.scope)
        fail(AccountClientError::wrongAccount);
    // A snapshot without a device passes, so a request may overlap with the account read that
    // first stores one.
    if (snapshot.device && (!m_tokens->device || m_tokens->device->id != snapshot.device->id))
        fail(AccountClientError::wrongAccount);
    if (m_tokens->deletion_request_id)
        fail(AccountClientError::deletionPending);
}

}

#include "AccountClient.moc"
