#pragma once

#include "account/AccountWire.h"
#include "cloud/environment/ServiceProbe.h"

#include "wire/AccountJSON.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QUrl;

namespace prane {

class AccountClient;
class AccountSessionVault;
class AppleIDAuthorizationProvider;
class AppleSignInAuthorizer;
class DeskStore;
class DesktopBrowserLogin;
class LoopbackReturn;
class SharedSpace;
class SyncReplica;
class UserDefaults;
struct AccountSessionRecord;

// What the connection reads from the outside world; tests replace each part, empty parts take the
// system's.
struct DesktopConnectionEnvironment {
    // The session vault of a keychain service; the desktop's Secret Service when empty.
    std::function<std::unique_ptr<AccountSessionVault>(const QString& service)> vault;
    // The account client's transport; the network when empty.
    AccountWire wire;
    // Where the installation identifier is kept; the standard defaults when null.
    UserDefaults* defaults = nullptr;
    // The in-app Apple sign-in for the client's base address; the platform's when empty.
    std::function<std::unique_ptr<AppleIDAuthorizationProvider>(const QUrl& endpoint)> signInProvider;
    // Opens the browser sign-in's page; the desktop's default browser when empty.
    std::function<bool(const QUrl&)> openBrowser;
    // Looks at a service address before it is kept (with the certificate trusted for it); the
    // network's when empty.
    std::function<QCoro::Task<ServiceProbe::Result>(const QUrl& base, const QByteArray& trusted)> probe;
    // How long a browser sign-in waits for its callback; ten minutes when unset.
    std::optional<std::chrono::milliseconds> browserTimeLimit;
    // The sync timer's period; `DesktopConnection::syncInterval` when unset.
    std::optional<std::chrono::milliseconds> syncInterval;
};

// The application's one link to the account service: configuration and session restore, sign-in,
// the link of the local planner to the account, the sync replica beside the data file, the sync
// cycle every 20 seconds, sign-out and the discarding of a refused batch. It holds the store
// weakly, lives on the main thread and reports every outcome through its published values and the
// store's cloud status; nothing here throws towards its caller.
//
// Overlapping work is refused, never queued: `busy` marks a sign-in, import or sign-out;
// `synchronizing` a sync cycle or a discard.
class DesktopConnection : public QObject {
    Q_OBJECT

public:
    static constexpr int syncInterval = 20000;
    // While the change channel says nothing moved, a tick without a batch to send runs no cycle;
    // one runs at least this often (milliseconds).
    static constexpr qint64 wholeCycleInterval = 300000;

    explicit DesktopConnection(
        DeskStore* store, DesktopConnectionEnvironment environment = {}, QObject* parent = nullptr);
    ~DesktopConnection() override;

    // Published state; each has its change signal.
    bool busy() const { return m_busy; }
    bool signedIn() const { return m_signedIn; }
    bool isSignedIn() const { return m_signedIn; }
    // The collaboration store of the signed-in account.
    SharedSpace* sharedSpace() const { return m_sharedSpace.get(); }
    bool paused() const { return m_paused; }
    // The account sheet's switch; changes nothing else by itself.
    void setPaused(bool paused);
    const QString& message() const { return m_message; }
    // Whether the last attempt to read or keep the session met a locked keyring; cleared once a
    // client is made or a session is signed in.
    bool keychainLocked() const { return m_keychainLocked; }

    // The account client once configured.
    AccountClient* service() const { return m_service.get(); }
    bool isConfigured() const { return m_service != nullptr; }
    SyncReplica* replica() const { return m_replica.get(); }
    bool synchronizing() const { return m_synchronizing; }
    // The sync timer once started.
    const QTimer* timer() const { return m_timer; }

    // Creates the account client once and restores the stored session. Returns at once while a
    // client exists; while one is being made, waits until that configuration has made it or
    // failed.
    QCoro::Task<> configure();
    // One sync cycle; refused (returns at once) while another runs or nothing can be exchanged.
    QCoro::Task<> synchronize();
    // Signs in with Apple, in the app or, when the build says so, through the browser.
    QCoro::Task<> startSignIn();
    // Whether a browser sign-in waits for its callback; while it does, cancelSignIn() ends it.
    bool waitingForBrowser() const;
    // The certificate the last look at an address found untrusted, while its sentence stands.
    const std::optional<ServiceProbe::Certificate>& untrustedCertificate() const { return m_untrusted; }
    // Trusts that certificate for that address, and takes the address again; false when it is refused.
    QCoro::Task<bool> trustUntrustedCertificate();
    // Looks at the kept address again and says what it found (also as the address problem); empty
    // when the service answers there.
    QCoro::Task<QString> checkServiceAddress();
    // The signed-in account's name as friends see it, from the shared space; empty until it is known.
    QString accountName() const;
    void cancelSignIn();
    // A sign-in callback forwarded to this instance; false when no browser sign-in waits for one.
    bool receiveBrowserCallback(const QString& callback);
    DesktopBrowserLogin* browserLogin() const { return m_browserLogin; }
    // Links the planner to the signed-in account after a backup copy, opens the replica and syncs.
    QCoro::Task<> importLocalPlanner();
    // Ends the session; the planner, its outbox and the replica's state file stay.
    QCoro::Task<> signOut();
    // Removes the refused batch from the replica and the planner, then syncs.
    QCoro::Task<> discardRejectedBatch(QString batchID);
    // The device identifier sent at sign-in: stored once per installation and environment, and per
    // service address where the user gives one.
    QString installationIdentifier();

    // Builds whose manifest sets "DivavOzazServiceAddressSetting" talk to the service whose address
    // the user gives; without one they stay local ("本機模式") and send nothing.
    static bool takesServiceAddress();
    // The address in use (the stored one); empty without one or in other builds.
    QString serviceAddress() const;
    // Why the last address given was refused; empty once one was taken.
    const QString& addressProblem() const { return m_addressProblem; }
    // Checks `text` and, when valid and new, asks it whether the planner's service answers there
    // (unless `lookFirst` is false: the address was given on the command line), signs out of the
    // service in use (the planner's items stay), keeps the address and configures a client for it.
    // False, with addressProblem(), when the address is refused or the look found something else.
    QCoro::Task<bool> useServiceAddress(QString text, bool lookFirst = true);
    // The sentence of a build that waits for a service address.
    static QString localModeSentence();

    // Opens the replica for the session; throws DesktopSyncError::identity when the session and
    // the planner's sync state disagree, ReplicaError::invalidData for a device identifier that is
    // not UUID text, and the replica's own failures.
    void openReplica(const AccountSessionRecord& session);
    // Puts the sentence for the failure in `message` and the store's cloud status.
    void messageForError(std::exception_ptr failure);
    // The sentence for a failure; for errors that carry none, the one fixed sentence below.
    static QString sentenceFor(std::exception_ptr failure);
    // The sentence of a locked keyring: it names the sign-in button the account sheet shows.
    static QString keychainLockedSentence();
    // The sentence of errors without one of their own.
    static QString genericFailureSentence();
    // What a successful cycle says once when the replica had to leave something out: a damaged
    // cache rebuilt, remote records passed over.
    static QString lossesSentence(bool cacheRebuilt, qsizetype recordsSkipped);

Q_SIGNALS:
    void busyChanged();
    void signedInChanged();
    void sharedSpaceChanged();
    void pausedChanged();
    void messageChanged();
    void keychainLockedChanged();
    void waitingForBrowserChanged();
    // The browser came back from a sign-in to this planner's loopback listener: the window comes forward.
    void signInReturned();
    void serviceAddressChanged();
    // A configuration under way has made its client or failed.
    void configurationEnded();

private:
    QByteArray trustedCertificate(const QString& address) const;
    // The transport for a service address: the environment's, or the network's with the
    // certificate the user trusts there.
    AccountWire wireFor(const QString& address) const;
    QCoro::Task<ServiceProbe::Result> probe(QString address);
    void setAddressFinding(const QString& address, const ServiceProbe::Result& found);
    void setBusy(bool busy);
    void setSignedIn(bool signedIn);
    void setSharedSpace(std::shared_ptr<SharedSpace> space);
    void setMessage(const QString& message);
    void setKeychainLocked(bool locked);
    void setStatus(const QString& status);
    void startTimer();
    // Holds a wait at the service for the account's next change while the cycles succeed; a
    // change runs a cycle at once.
    QCoro::Task<> listenForChanges();
    bool channelCarriesCycle() const;
    // A cycle now, or right after the one that runs.
    void cycleSoon();
    void endCycle();
    void refreshSharedSpace();
    // Hands the replica's state to the planner unless neither has changed since the last time.
    void applyReplica(const std::shared_ptr<SyncReplica>& replica, const QSet<QString>& handed);
    QCoro::Task<> restoreSession();
    QCoro::Task<> signInInApp();
    QCoro::Task<> signInThroughBrowser();
    void finishSignIn();
    std::unique_ptr<AccountSessionVault> makeVault(const QString& service) const;
    UserDefaults& defaults() const;

    QPointer<DeskStore> m_store;
    DesktopConnectionEnvironment m_environment;
    bool m_busy = false;
    bool m_signedIn = false;
    std::shared_ptr<SharedSpace> m_sharedSpace;
    bool m_paused = false;
    bool m_keychainLocked = false;
    QString m_message;
    std::shared_ptr<AccountClient> m_service;
    std::shared_ptr<SyncReplica> m_replica;
    // What the last apply was made from.
    struct Applied {
        std::weak_ptr<SyncReplica> replica;
        std::uint64_t revision = 0;
        QSet<QString> handed;
        QMap<QString, AccountJSON> remote;
    };
    std::optional<Applied> m_applied;
    QTimer* m_timer = nullptr;
    bool m_synchronizing = false;
    // The change channel: a wait is out; it was sent from a finished cycle's cursor and has not
    // answered; the service has none; the last cycle read everything; a cycle is due after this one.
    bool m_listening = false;
    bool m_channelQuiet = false;
    bool m_channelRefused = false;
    bool m_lastCycleClean = false;
    bool m_cycleAgain = false;
    QElapsedTimer m_sinceWholeCycle;
    // The planner's batches when the last cycle began.
    QSet<QString> m_outboxSeen;
    bool m_configuring = false;
    std::unique_ptr<AppleSignInAuthorizer> m_loginController;
    DesktopBrowserLogin* m_browserLogin = nullptr;
    // The loopback listener of the browser sign-in under way with a service of the user's own.
    std::unique_ptr<LoopbackReturn> m_loopback;
    // The address last looked at, and the certificate it showed when that was untrusted.
    QString m_probedAddress;
    // Since when the service has not been reached; invalid while it answers.
    QDateTime m_unreachableSince;
    std::optional<ServiceProbe::Certificate> m_untrusted;
    QString m_addressProblem;
};

}
