#pragma once

#include "account/AccountConfiguration.h"
#include "account/AccountSessionRecord.h"
#include "account/AccountSessionVault.h"
#include "account/AccountWire.h"
#include "wire/AccountJSON.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace prane {

// The one client of the account service. It owns the signed-in session and the vault that keeps
// it, and every request to the service goes through it.
//
// Its operations are coroutines on the thread that made it. They interleave only where they wait
// (for the network, a renewal, the deleted-account callback), so each one reads the session
// again after a wait. Its first vault read, in the constructor, blocks that thread; the saves and
// removals of sign-in, renewal, the account read and sign-out run on a thread of the client's
// own, one after another in the order they were made, and the operation waits for each before it
// uses the change, so a slow or prompting keychain never stops the caller's event loop. The
// deletion operations still call the vault on the caller's thread.
class AccountClient : public QObject {
    Q_OBJECT

public:
    using DeletedAccountCallback = std::function<QCoro::Task<void>(AccountIdentity)>;

    // From this size on a reply is parsed on a worker thread, not the caller's.
    static constexpr qsizetype largeReplyBytes = 1 << 20;

    // Restores the stored session. Throws the vault's failure unchanged, or
    // AccountClientError::wrongAccount for a record bound to another base address or scope (an
    // unbound record passes only on a loopback host when the configuration allows it). A refused
    // record is left in the vault. Without a wire the default one is used.
    AccountClient(AccountConfiguration configuration, std::unique_ptr<AccountSessionVault> vault,
        AccountWire wire = {}, DeletedAccountCallback onDeletedAccount = {}, QObject* parent = nullptr);
    ~AccountClient() override;

    // The application's client for a base address: the version from the main bundle
    // ("0.5.0" when it has none), loopback http and unbound sessions allowed, no scope, no
    // deleted-account callback. A stored record that is refused as another account's or does not
    // read as a record leaves a client that starts signed out; the item stays until the next
    // sign-in replaces it. Throws AccountClientError::invalidEndpoint or a keychain failure.
    static std::unique_ptr<AccountClient> makeConfigured(
        const QString& endpoint, std::unique_ptr<AccountSessionVault> vault, AccountWire wire = {});
    // Checks a base address by the configuration's rules. Throws AccountClientError::invalidEndpoint.
    static QUrl validatedEndpoint(const QString& endpoint);

    const QUrl& endpoint() const { return m_configuration.endpoint(); }
    const AccountConfiguration& configuration() const { return m_configuration; }
    // A copy of the current session, none when signed out.
    std::optional<AccountSessionRecord> session() const { return m_tokens; }
    // A renewal is in flight.
    bool isRefreshing() const { return m_refreshing != nullptr; }
    // A deletion operation is running.
    bool isDeleting() const { return m_deleting; }

    // The request primitive: `path` is relative to the base address and must stay beneath it.
    // Sends exactly what it is given; answers the reply's JSON (an empty body reads as {}).
    // Throws AccountClientError::invalidEndpoint for a refused path before anything is sent,
    // JSONEncodingError, the wire's failure, AccountHTTPError for a status outside 200-299 and
    // AccountClientError::invalidResponse for a success that is not JSON.
    QCoro::Task<AccountJSON> send(
        QString method, QString path, std::optional<AccountJSON> body, std::optional<QString> token);

    // Asks for a sign-in challenge; needs no session. The reply is returned unchanged.
    QCoro::Task<AccountJSON> createChallenge(
        QString platform, QString deviceID, std::optional<QString> clientID);
    // Opens a session with the body of a finished sign-in and stores it.
    QCoro::Task<void> signIn(AccountJSON body);
    // The entry of every signed-in request: sends the access token, renews the session once and
    // retries once on HTTP 401, and checks that the reply still belongs to the session that asked.
    QCoro::Task<AccountJSON> authorizedSend(
        QString method, QString path, std::optional<AccountJSON> body = {});
    // Renews the session; callers that arrive while a renewal runs share its outcome.
    QCoro::Task<AccountSessionRecord> refresh();
    // Reads the signed-in account and stores its device and data generation.
    QCoro::Task<AccountSessionRecord> fetchMe();
    // Ends the session at the service, then forgets it. A failed request keeps the session.
    QCoro::Task<void> signOut();
    // With a configured scope, the reply's "scope" must name it. Throws wrongAccount.
    void verifyScope(const AccountJSON& reply) const;
    // The current session must still be the snapshot's user, scope and device, with no deletion
    // pending.
    void verifyIdentity(const AccountSessionRecord& snapshot) const;

    // Asks the service to delete the account; needs a configured scope and a deleted-account
    // callback. Returns the stored ticket without asking again once there is one.
    QCoro::Task<AccountDeletionTicket> requestDeletion();
    // Asks how far the deletion has got; once it is completed, calls the deleted-account callback
    // and forgets the session.
    QCoro::Task<AccountDeletionStatus> deletionStatus();

private:
    class RefreshFlight;
    class VaultThread;
    class VaultCall;
    enum class StoredSession { refuseUnusable, startSignedOutWhenUnusable };

    AccountClient(AccountConfiguration configuration, std::unique_ptr<AccountSessionVault> vault,
        AccountWire wire, DeletedAccountCallback onDeletedAccount, StoredSession policy, QObject* parent);
    void checkBinding(const AccountSessionRecord& stored) const;

    QCoro::Task<AccountSessionRecord> refreshExchange(AccountSessionRecord pending);
    // Save and remove on the vault thread, after every call queued before; throw the vault's
    // failure.
    QCoro::Task<void> saveToVault(AccountSessionRecord record);
    QCoro::Task<void> removeFromVault();
    std::shared_ptr<VaultCall> postToVault(std::function<void(AccountSessionVault&)> call);
    static QCoro::Task<void> awaitVault(std::shared_ptr<VaultCall> call);
    QCoro::Task<AccountDeletionStatus> completeDeletion(
        AccountSessionRecord record, AccountDeletionStatus result);

    AccountConfiguration m_configuration;
    std::unique_ptr<AccountSessionVault> m_vault;
    // Declared after the vault: stopped, its last call finished, before the vault goes.
    std::unique_ptr<VaultThread> m_vaultThread;
    AccountWire m_wire;
    DeletedAccountCallback m_onDeletedAccount;
    std::optional<AccountSessionRecord> m_tokens;
    std::shared_ptr<RefreshFlight> m_refreshing;
    bool m_deleting = false;
};

}
