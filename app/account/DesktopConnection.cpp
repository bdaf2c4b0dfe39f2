/*
 * Ties the local planner to its account service: configure() makes the client m_service, a session
 * is restored or signed in through it, and openReplica() then opens the cache that the sync cycles
 * work on. Cycles are asked for by the timer, new outbox batches, the change channel, an import or
 * a discard, and they pass one gate in synchronize(), which m_busy and m_synchronizing keep shut
 * while other work runs. Coroutines that use the object after a wait first check a QPointer to it,
 * since it can be destroyed meanwhile. messageForError() turns their failures into state and a
 * sentence for the window.
 */
#include "app/account/DesktopConnection.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "account/AppleSignInAuthorizer.h"
#include "account/KeychainSessionVault.h"
#include "account/WorkerThread.h"
#include "app/DeskStore.h"
#include "app/account/DesktopBrowserLogin.h"
#include "app/account/LoopbackReturn.h"
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/environment/AccountWords.h"
#include "cloud/environment/BrowserLogin.h"
#include "cloud/environment/CloudActions.h"
#include "cloud/environment/CloudEnvironment.h"
#include "cloud/environment/ServiceAddress.h"
#include "cloud/environment/ServiceProbe.h"
#include "planner-core/PlannerError.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "sync/AccountTransport.h"
#include "sync/ReplicaError.h"
#include "sync/SyncCycle.h"
#include "sync/SyncReplica.h"
#include "wire/AccountHTTPError.h"
#include "wire/ClientNames.h"
#include "wire/ObjectLifetime.h"
#include "wire/URLError.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace prane {

namespace {

    // Compared with true where it is read, so anything but a true value keeps the app local.
    const QString cloudEnabledKey = QStringLiteral("DivavOzazCloudEnabled");
    // Chooses the path in startSignIn(): true takes the browser, anything else the sign-in inside
    // the app.
    const QString browserLoginKey = QStringLiteral("DivavOzazBrowserLogin");
    // The SHA-256 of a certificate the user trusts for an address, kept per address.
    const QString trustedCertificateKey = QStringLiteral("DivavOzazTrustedCertificate");
    const QString source = ClientNames::application;

    // A vault whose first read was done ahead of time, off the main thread; later calls go to the
    // vault itself.
    class PreloadedVault final : public AccountSessionVault {
    public:
        // Takes the outcome of a read already done. No record and no failure together stand for a
        // vault that was read well and held no session.
        PreloadedVault(std::unique_ptr<AccountSessionVault> vault, std::optional<AccountSessionRecord> record,
            std::exception_ptr failure)
            : m_vault(std::move(vault))
            , m_record(std::move(record))
            , m_failure(std::move(failure))
        {
        }
        std::optional<AccountSessionRecord> load() override
        {
            if (!m_preloaded)
                return m_vault->load();
            // Cleared before the outcome is handed out, so a failed early read is reported once
            // and the next load() asks the vault itself, for example after the keyring was
            // unlocked.
            m_preloaded = false;
            if (m_failure)
                std::rethrow_exception(std::exchange(m_failure, nullptr));
            // Moving the record out is fine because m_preloaded is already false: no later call
            // looks at it again.
            return std::move(m_record);
        }
        void save(const AccountSessionRecord& record) override { m_vault->save(record); }
        void remove() override { m_vault->remove(); }

    private:
        std::unique_ptr<AccountSessionVault> m_vault;
        std::optional<AccountSessionRecord> m_record;
        std::exception_ptr m_failure;
        bool m_preloaded = true;
    };

    // Reads the vault on a thread of its own, so that a slow Secret Service does not stop the
    // window; the caller waits for it.
    QCoro::Task<std::unique_ptr<AccountSessionVault>> preload(std::unique_ptr<AccountSessionVault> vault)
    {
        // The worker holds the vault while it reads, and hands it back with what it read.
        auto reading
            = onWorkerThread([vault = std::move(vault)]() mutable -> std::unique_ptr<AccountSessionVault> {
                  std::optional<AccountSessionRecord> record;
                  std::exception_ptr failure;
                  // A failed read is kept instead of thrown here, so it surfaces at the first
                  // load(), where the reader of a vault expects it, and the vault still comes back
                  // from the worker.
                  try {
                      record = vault->load();
                  } catch (...) {
                      failure = std::current_exception();
                  }
                  return std::make_unique<PreloadedVault>(std::move(vault), std::move(record), failure);
              });
        std::unique_ptr<AccountSessionVault> preloaded = co_await std::move(reading);
        co_return preloaded;
    }

    // What a request's failure says of the address, as the address check would find it.
    std::optional<ServiceProbe::Finding> findingOf(const std::exception_ptr& failure)
    {
        // Rethrowing is how an exception_ptr shows its type. Failures that say nothing about the
        // address, and the other URL error codes, give nullopt, and the caller then adds no
        // sentence.
        try {
            std::rethrow_exception(failure);
        } catch (const URLError& error) {
            switch (error.code()) {
            case URLError::Code::cannotFindHost:
                return ServiceProbe::Finding::noSuchHost;
            case URLError::Code::cannotConnectToHost:
                return ServiceProbe::Finding::nothingListens;
            case URLError::Code::timedOut:
                return ServiceProbe::Finding::noAnswer;
            default:
                return std::nullopt;
            }
        } catch (...) {
            return std::nullopt;
        }
    }

}

DesktopConnection::DesktopConnection(
    DeskStore* store, DesktopConnectionEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_environment(std::move(environment))
    , m_message(QStringLiteral("登入後可與手機共用行程。"))
    , m_browserLogin(new DesktopBrowserLogin(m_environment.openBrowser,
          m_environment.browserTimeLimit.value_or(DesktopBrowserLogin::defaultTimeLimit), this))
{
    // Passes the login's signal on, because waitingForBrowser() reads its value straight from
    // m_browserLogin.
    connect(m_browserLogin, &DesktopBrowserLogin::waitingChanged, this,
        &DesktopConnection::waitingForBrowserChanged);
    // A batch the planner has just made goes out now rather than at the next tick.
    if (store)
        connect(store, &DeskStore::plannerChanged, this, [this] {
            if (!m_store || !m_store->planner().cloud || !m_signedIn || m_paused)
                return;
            // synchronize() fills m_outboxSeen with the batches it set out to send. With A seen
            // and A, B in the outbox, B starts a cycle; with A alone nothing happens, so a batch
            // left by a failed cycle waits for the timer instead of starting a cycle at each
            // planner change. One new batch is enough, as a cycle takes the whole outbox.
            for (const DesktopBatch& batch : m_store->planner().cloud->outbox) {
                if (!m_outboxSeen.contains(batch.id)) {
                    cycleSoon();
                    return;
                }
            }
        });
}

DesktopConnection::~DesktopConnection() = default;

// Published state

void DesktopConnection::setBusy(bool busy)
{
    // As in the setters below, an unchanged value emits nothing, so listeners hear of real
    // changes.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void DesktopConnection::setSignedIn(bool signedIn)
{
    // Stands before the comparison, so the locked flag is lifted even when the signed-in state
    // itself does not change.
    if (signedIn)
        setKeychainLocked(false);
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    Q_EMIT signedInChanged();
}

// Compares pointers, not accounts: a new space for the same account replaces the old one, and
// nullptr closes the current one and leaves none.
void DesktopConnection::setSharedSpace(std::shared_ptr<SharedSpace> space)
{
    if (m_sharedSpace == space)
        return;
    // A refresh still running holds the old store; its lock goes now, not when that ends.
    if (m_sharedSpace)
        m_sharedSpace->close();
    m_sharedSpace = std::move(space);
    Q_EMIT sharedSpaceChanged();
}

void DesktopConnection::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    Q_EMIT pausedChanged();
}

void DesktopConnection::setMessage(const QString& message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void DesktopConnection::setKeychainLocked(bool locked)
{
    if (m_keychainLocked == locked)
        return;
    m_keychainLocked = locked;
    Q_EMIT keychainLockedChanged();
}

void DesktopConnection::setStatus(const QString& status)
{
    if (m_store)
        m_store->setCloudStatus(status);
}

// Configuration

std::unique_ptr<AccountSessionVault> DesktopConnection::makeVault(const QString& service) const
{
    // configure() has the vault read on a worker thread, so a vault supplied by the environment
    // must bear load() being called away from the main thread.
    if (m_environment.vault)
        return m_environment.vault(service);
    return std::make_unique<KeychainSessionVault>(service);
}

// Makes the client once. A failure leaves m_service null, so a later call, such as the one in
// startSignIn(), tries again from the start; once a client exists the call does nothing.
QCoro::Task<> DesktopConnection::configure()
{
    if (m_service)
        co_return;
    if (m_configuring) {
        // A caller such as a sign-in goes on only once the client exists, not with nothing.
        co_await qCoro(this, &DesktopConnection::configurationEnded);
        co_return;
    }
    const Bundle bundle = Bundle::main();
    if (bundle.boolValue(cloudEnabledKey) != true) {
        setMessage(QStringLiteral("此建置僅提供本機功能；Apple 登入需要同步版。"));
        co_return;
    }
    const CloudEnvironment environment = CloudEnvironment::current();
    QString endpoint = environment.endpoint(CloudEnvironment::developmentBaseAddress());
    QString identifier = bundle.bundleIdentifier();
    if (identifier.isEmpty())
        identifier = QStringLiteral("DivavOzaz");
    QString vaultService = environment.sessionService(identifier);
    // A build that takes a service address of the user's own ignores the environment's endpoint
    // altogether; with no address stored yet, no client is made and the app stays local.
    if (takesServiceAddress()) {
        endpoint = serviceAddress();
        if (endpoint.isEmpty()) {
            setMessage(localModeSentence());
            co_return;
        }
        // Each service's session has an entry of its own.
        vaultService = ServiceAddress::scopedName(vaultService, endpoint);
    }

    // Set before the first wait: a second call meanwhile returns at once, so one client is made.
    m_configuring = true;
    // The coroutine frame can outlive the object. The pointer turns null on destruction, and the
    // checks after each wait leave before a member is touched.
    QPointer<DesktopConnection> self(this);
    std::unique_ptr<AccountSessionVault> vault;
    try {
        vault = co_await preload(makeVault(vaultService));
    } catch (...) {
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        m_configuring = false;
        messageForError(std::current_exception());
        // Each way out after m_configuring was set emits this while the object lives; without it,
        // a second caller waiting above would hang. The flag is cleared first, so a resumed caller
        // can configure again.
        Q_EMIT configurationEnded();
        co_return;
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    m_configuring = false;
    try {
        m_service = AccountClient::makeConfigured(endpoint, std::move(vault), wireFor(endpoint));
        // The refusal belonged to the earlier client's service; the new one may have the channel,
        // so listening may be tried again.
        m_channelRefused = false;
    } catch (...) {
        messageForError(std::current_exception());
        Q_EMIT configurationEnded();
        co_return;
    }
    setKeychainLocked(false);
    // The restore runs up to its first wait before anyone waiting hears of the client, so a waiting
    // sign-in sees a restored session.
    QCoro::Task<> restoring = restoreSession();
    Q_EMIT configurationEnded();
    // Awaited last, so configure() ends after a restored session's first cycle and not while it
    // runs.
    co_await std::move(restoring);
}

// Needs m_service. A session brings back the signed-in state and the shared space; the replica
// follows only when the planner is already linked to an account, otherwise the user is asked to
// look at the import first. Without a session just the timer starts.
QCoro::Task<> DesktopConnection::restoreSession()
{
    const std::optional<AccountSessionRecord> session = m_service->session();
    if (session) {
        setSignedIn(true);
        setSharedSpace(std::make_shared<SharedSpace>(m_service.get()));
        if (!m_store || !m_store->planner().cloud) {
            const QString text = QStringLiteral("已登入，請確認本機行程匯入預覽。");
            setMessage(text);
            setStatus(text);
        } else {
            try {
                openReplica(*session);
            } catch (...) {
                messageForError(std::current_exception());
                co_return;
            }
            QPointer<DesktopConnection> self(this);
            co_await synchronize();
            PRANE_CO_RETURN_UNLESS_ALIVE(self);
        }
    }
    startTimer();
}

void DesktopConnection::startTimer()
{
    // One timer serves the object's whole life. It keeps ticking through a sign-out, where
    // synchronize() turns each tick away.
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_environment.syncInterval.value_or(std::chrono::milliseconds(syncInterval)));
    connect(m_timer, &QTimer::timeout, this, [self = QPointer<DesktopConnection>(this)] {
        if (!self)
            return;
        // While the channel vouches that nothing moved, a tick refreshes the shared space alone,
        // because the channel watches the replica's feed.
        if (self->channelCarriesCycle()) {
            self->refreshSharedSpace();
            return;
        }
        QCoro::connect(self->synchronize(), self.data(), [] {});
    });
    m_timer->start();
}

// The change channel

bool DesktopConnection::channelCarriesCycle() const
{
    // The service has said nothing moved since the last cycle read the feed to its end, and the
    // planner has nothing to send; now and then a whole cycle runs anyway.
    return m_channelQuiet && m_lastCycleClean && !m_paused && m_store && m_store->planner().cloud
        && m_store->planner().cloud->outbox.isEmpty() && m_sinceWholeCycle.isValid()
        && !m_sinceWholeCycle.hasExpired(wholeCycleInterval);
}

void DesktopConnection::cycleSoon()
{
    // A request during a cycle is only noted, and endCycle() books the follow-up. Otherwise the
    // cycle starts from the event loop, so the code that asked, such as a handler of
    // plannerChanged, finishes first.
    if (m_synchronizing) {
        m_cycleAgain = true;
        return;
    }
    QTimer::singleShot(0, this, [self = QPointer<DesktopConnection>(this)] {
        if (self)
            QCoro::connect(self->synchronize(), self.data(), [] {});
    });
}

// Holds a long wait open at the service and runs a cycle when it reports a change. endCycle()
// starts it after a clean cycle, and m_listening keeps a second loop from starting beside it.
QCoro::Task<> DesktopConnection::listenForChanges()
{
    if (m_listening || m_channelRefused)
        co_return;
    m_listening = true;
    QPointer<DesktopConnection> self(this);
    // Wakes after which the cursor stayed where it was: a service that keeps saying "changed"
    // hands the account back to the timer.
    int fruitless = 0;
    // Tested anew after each wait, so a sign-out, a pause, a lost replica or a failed cycle ends
    // the loop; the next clean cycle starts it again through endCycle().
    while (m_signedIn && !m_paused && m_replica && m_lastCycleClean && fruitless < 3) {
        // This share keeps the replica alive through the wait even when m_replica is reset or
        // replaced, and lets the code below notice such a swap.
        const std::shared_ptr<SyncReplica> replica = m_replica;
        // Sent from the cursor of a finished cycle: until it answers, nothing moved since.
        m_channelQuiet = !m_synchronizing;
        bool changed = false;
        bool ended = false;
        try {
            changed = co_await replica->waitForChange();
        } catch (const AccountHTTPError& error) {
            // A service without the channel: the timer alone, as before.
            if (self && error.status == 404)
                m_channelRefused = true;
            // Other failures end the loop without a message; m_channelRefused stays false, so the
            // next clean cycle listens again.
            ended = true;
        } catch (...) {
            ended = true;
        }
        if (!self)
            co_return;
        if (ended)
            break;
        // An answer without a change, or one that belongs to a replaced replica, starts no cycle;
        // the loop goes back to its conditions and waits on the current replica.
        if (!changed || replica != m_replica)
            continue;
        m_channelQuiet = false;
        // The running cycle may have read the feed before this change arrived, so another is
        // booked instead of relying on it.
        if (m_synchronizing) {
            m_cycleAgain = true;
            fruitless = 0;
            continue;
        }
        const std::optional<QString> before = replica->currentState().cursor;
        co_await synchronize();
        if (!self)
            co_return;
        // If the cursor reads the same before and after three wakes in a row, the count goes 1, 2,
        // 3 and the loop ends. A single move in between sets it back to 0.
        fruitless = replica->currentState().cursor == before ? fruitless + 1 : 0;
    }
    // With no wait open, nobody vouches for quiet any more, so channelCarriesCycle() turns false
    // and the timer runs whole cycles again.
    m_channelQuiet = false;
    m_listening = false;
}

// Opens the replica that belongs to both the session and the planner. User, device and data
// generation must all match what the planner recorded, otherwise it throws before the current
// replica is touched; this keeps one account's changes out of another's planner.
void DesktopConnection::openReplica(const AccountSessionRecord& session)
{
    const auto refuse = [] { throw DesktopSyncError(DesktopSyncError::identity); };
    if (!m_store || !m_store->planner().cloud || !m_service)
        refuse();
    const DesktopCloudState& cloud = *m_store->planner().cloud;
    if (cloud.userID != session.user.id)
        refuse();
    if (!session.device || session.device->id != cloud.deviceID)
        refuse();
    if (!session.data_generation || *session.data_generation != cloud.generation)
        refuse();

    // The earlier replica lets go of its lock before the new one takes it.
    m_replica.reset();
    // The device identifier names a file: only UUID text, so no path leads outside the folder.
    if (!UuidText::isValid(cloud.deviceID))
        throw ReplicaError(ReplicaError::invalidData);
    // The cache lies beside the planner file: cloud-cache/<device>.json, or cloud-cache/<address
    // key>/<device>.json with an address of the user's own, so two services do not share a cache.
    QString folder = QFileInfo(m_store->filePath()).absolutePath() + QStringLiteral("/cloud-cache");
    if (const QString address = serviceAddress(); !address.isEmpty())
        folder += QLatin1Char('/') + ServiceAddress::key(address);
    m_replica = SyncReplica::open(folder + QLatin1Char('/') + cloud.deviceID + QStringLiteral(".json"),
        cloud.userID, cloud.deviceID, cloud.generation, accountTransport(m_service.get()));
    startTimer();
}

// The sync cycle

void DesktopConnection::refreshSharedSpace()
{
    // A task of its own: the cycle neither waits for it nor looks at its outcome.
    QTimer::singleShot(0, this, [self = QPointer<DesktopConnection>(this)] {
        // Looked up when the timer fires, not when it was set, so a space closed or replaced in
        // between is not refreshed.
        if (!self || !self->m_sharedSpace)
            return;
        // This share, and then the one in the continuation, keep the space alive until its refresh
        // ends, even if setSharedSpace() has dropped it meanwhile.
        std::shared_ptr<SharedSpace> space = self->m_sharedSpace;
        QCoro::connect(space->refresh(), space.get(), [space] {});
    });
}

// Runs one cycle: sends the outbox, brings in the feed and applies the result to the planner. It
// returns quietly when it may not run, and failures reach the user through messageForError()
// instead of the caller.
QCoro::Task<> DesktopConnection::synchronize()
{
    // Comes before the gate, so the shared space is refreshed even while a cycle runs or the
    // planner is not linked.
    if (m_signedIn && !m_paused)
        refreshSharedSpace();
    // With no wait between this test and setting m_synchronizing below, two callers on the main
    // thread cannot both pass.
    if (m_busy || m_synchronizing || !m_signedIn || !m_store || !m_replica || !m_store->planner().cloud)
        co_return;
    if (m_paused) {
        setStatus(QStringLiteral("同步已暫停・變更保留在本機"));
        co_return;
    }

    m_synchronizing = true;
    // Set before the first wait. Quiet and clean must be earned anew by this cycle, and earlier
    // requests for another one are met by it, since it reads the outbox just below.
    m_channelQuiet = false;
    m_lastCycleClean = false;
    m_cycleAgain = false;
    setStatus(QStringLiteral("正在同步…"));
    // A copy, because the planner can change during the waits. A batch added later is missing from
    // m_outboxSeen, so plannerChanged asks for one more cycle.
    const QList<DesktopBatch> outbox = m_store->planner().cloud->outbox;
    m_outboxSeen.clear();
    for (const DesktopBatch& batch : outbox)
        m_outboxSeen.insert(batch.id);
    // The cycle works on a reference, so this share must hold the replica until it ends, even if
    // openReplica() puts another in m_replica.
    const std::shared_ptr<SyncReplica> replica = m_replica;
    QPointer<DesktopConnection> self(this);

    // Named, not temporaries of the co_await: with GCC 12 the lambda temporaries' captures were
    // gone by the time the cycle called them.
    std::function<void(const QSet<QString>&, bool)> apply = [this, replica](const QSet<QString>& handed, bool failed) {
        // The store may have gone during the cycle. Changes that were fetched but found no planner
        // are then an error of their own; when the cycle had failed anyway, that failure already
        // tells and none is added.
        if (m_store)
            applyReplica(replica, handed);
        else if (!failed)
            throw PlannerError(PlannerError::fileChanged);
    };
    // `apply` uses a plain `this`, so the cycle needs this answer to know whether that pointer
    // still stands.
    std::function<bool()> alive = [self] { return bool(self); };
    const SyncCycle::Outcome outcome = co_await SyncCycle::run(*replica, outbox, std::move(apply), std::move(alive));
    PRANE_CO_RETURN_UNLESS_ALIVE(self);

    if (!outcome.failure && !outcome.applyFailure) {
        // Ends the outage, so the next one is told with its own starting time.
        m_unreachableSince = QDateTime();
        // Reads the outbox from the planner again: applying the replica may have changed it since
        // the copy above was taken.
        setStatus(SyncCycle::status(
            m_store->planner().cloud ? m_store->planner().cloud->outbox : QList<DesktopBatch>(), replica->currentState()));
        const SyncReplica::Losses losses = replica->takeLosses();
        setMessage(losses.any() ? lossesSentence(losses.cacheRebuilt, losses.recordsSkipped)
                                : m_store->cloudStatus());
        // These are set before endCycle(), which depends on them: with m_synchronizing still true,
        // cycleSoon() would only note the request once more, and without m_lastCycleClean no
        // listening would start.
        m_synchronizing = false;
        m_lastCycleClean = true;
        m_sinceWholeCycle.start();
        endCycle();
        co_return;
    }

    // A failure to apply is told before one of the exchange. m_lastCycleClean stays false here, so
    // the timer keeps running whole cycles until one succeeds.
    messageForError(outcome.applyFailure ? outcome.applyFailure : outcome.failure);
    m_synchronizing = false;
    endCycle();
}

void DesktopConnection::endCycle()
{
    // What came while the cycle ran (a wake, a new batch) gets a cycle of its own.
    if (m_cycleAgain) {
        m_cycleAgain = false;
        cycleSoon();
    }
    // A cycle started from within listenForChanges() finds m_listening set and starts no second
    // loop. The timer lets the finished cycle return before the long wait begins.
    if (m_lastCycleClean && !m_listening && !m_channelRefused)
        QTimer::singleShot(0, this, [self = QPointer<DesktopConnection>(this)] {
            if (self)
                QCoro::connect(self->listenForChanges(), self.data(), [] {});
        });
}

// Hands the replica's state to the planner, unless the same was applied before and the planner
// still holds it. With revision 12 and batch A handed over last time, the same pair again returns
// early; revision 13, or A and B, is applied.
void DesktopConnection::applyReplica(const std::shared_ptr<SyncReplica>& replica, const QSet<QString>& handed)
{
    const auto& cloud = m_store->planner().cloud;
    // The planner's copy of the remote events is shared with the one recorded while the planner
    // only went on from what the apply left.
    if (m_applied && m_applied->replica.lock() == replica && m_applied->revision == replica->revision()
        && m_applied->handed == handed && cloud && cloud->remote.isSharedWith(m_applied->remote))
        return;
    // Forgotten before the attempt: if applying throws, no record is left that would make the next
    // cycle skip the work.
    m_applied.reset();
    m_store->applyRemoteChanges(replica->currentState(), handed);
    if (const auto& applied = m_store->planner().cloud)
        m_applied = Applied { replica, replica->revision(), handed, applied->remote };
}

// Sign-in

QCoro::Task<> DesktopConnection::startSignIn()
{
    if (m_busy)
        co_return;
    QPointer<DesktopConnection> self(this);
    // configure() can wait, so the object, the client and m_busy are all looked at again
    // afterwards; another sign-in may have begun meanwhile.
    if (!m_service) {
        co_await configure();
        if (!self || !m_service || m_busy)
            co_return;
        // The configuration restored a session (one that a locked keyring hid before, or one
        // read while this waited): it is kept, not replaced by a new sign-in.
        if (m_signedIn)
            co_return;
    }
    // Shuts out cycles, sign-out, import and a change of address until the sign-in ends. The catch
    // below clears it on failure and finishSignIn() on success.
    setBusy(true);
    try {
        if (Bundle::main().boolValue(browserLoginKey) == true)
            co_await signInThroughBrowser();
        else
            co_await signInInApp();
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
    } catch (...) {
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        messageForError(std::current_exception());
        setBusy(false);
        co_return;
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    finishSignIn();
}

// Gets a challenge from the service, has the system prompt answer it, and trades the credential
// for a session. Anything wrong is thrown to startSignIn(), which shows it and clears the busy
// state.
QCoro::Task<> DesktopConnection::signInInApp()
{
    const std::shared_ptr<AccountClient> client = m_service;
    const QString installation = installationIdentifier();
    const QString bundleIdentifier = Bundle::main().bundleIdentifier();
    const std::optional<QString> clientID
        = bundleIdentifier.isEmpty() ? std::nullopt : std::optional(bundleIdentifier);
    QPointer<DesktopConnection> self(this);

    // Known before anything is asked of the service: a provider that cannot sign in would only
    // leave a challenge unused and a prompt for a sign-in that never comes. This build offers no
    // browser sign-in either (it would have been taken instead), so the sentence says what it does.
    std::unique_ptr<AppleIDAuthorizationProvider> provider = m_environment.signInProvider
        ? m_environment.signInProvider(client->endpoint())
        : AppleSignInAuthorizer::platformProvider(Bundle::main(), client->endpoint());
    if (!provider->isAvailable())
        throw AuthorizationError(AuthorizationError::notHandled,
            QStringLiteral("這台電腦無法在 App 內使用 Apple 登入，此版本也未提供瀏覽器登入；本機行程照常可用。"));

    const AccountJSON challenge
        = co_await client->createChallenge(ClientNames::signInPlatform, installation, clientID);
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // The challenge must name the client ID that was sent; a mismatch stops the attempt before any
    // prompt appears.
    if (challenge.value(QStringLiteral("audience")).stringValue() != clientID)
        throw AccountClientError(AccountClientError::invalidResponse);

    setMessage(QStringLiteral("請在五分鐘內完成 Apple 系統驗證；密碼只輸入系統視窗。"));
    // Held as a member, so the authorizer lives on while its prompt is open.
    m_loginController = std::make_unique<AppleSignInAuthorizer>(std::move(provider));
    const AppleIDCredential credential = co_await m_loginController->authorize(challenge);
    PRANE_CO_RETURN_UNLESS_ALIVE(self);

    // Ties the credential to this challenge: an answer to an earlier one carries another state and
    // is refused.
    if (credential.state != challenge.value(QStringLiteral("challenge_id")).stringValue())
        throw AccountClientError(AccountClientError::invalidResponse);
    // fromUtf8() replaces bad bytes instead of failing, so the text is encoded back and compared.
    // A lone byte FF becomes U+FFFD, which encodes as EF BF BD, differs from the input and is
    // refused, as is a missing value.
    const auto text = [](const std::optional<QByteArray>& bytes) {
        if (!bytes)
            throw AccountClientError(AccountClientError::invalidResponse);
        QString decoded = QString::fromUtf8(*bytes);
        if (decoded.toUtf8() != *bytes)
            throw AccountClientError(AccountClientError::invalidResponse);
        return decoded;
    };
    AccountJSON::Object body;
    body.insert(QStringLiteral("challenge_id"), challenge.value(QStringLiteral("challenge_id")));
    body.insert(QStringLiteral("login_request_id"), UuidText::upper(QUuid::createUuid()));
    body.insert(QStringLiteral("identity_token"), text(credential.identityToken));
    body.insert(QStringLiteral("authorization_code"), text(credential.authorizationCode));
    co_await client->signIn(AccountJSON(body));
}

// Starts a challenge, sends the user to the browser, checks the address that comes back, redeems
// it and signs in with the result. Cancellation and time-out arrive as exceptions from authorize()
// and pass through to startSignIn().
QCoro::Task<> DesktopConnection::signInThroughBrowser()
{
    const std::shared_ptr<AccountClient> client = m_service;
    // Refuses any base address but the staging service's or a checked address of the user's own,
    // before the browser is opened.
    const BrowserLogin login(client->endpoint(), wireFor(client->endpoint().toString(QUrl::FullyEncoded)));
    // The same verifier goes to start() now and to redeem() after the browser returns, so it stays
    // in this frame across the waits.
    const QString verifier = BrowserLogin::makeVerifier();
    const QString installation = installationIdentifier();
    const QString version = Bundle::main()
                                .stringValue(QStringLiteral("CFBundleShortVersionString"))
                                .value_or(QStringLiteral("0.7.0"));
    QPointer<DesktopConnection> self(this);

    // A service of the user's own sends the browser back to a listener of this sign-in's own on
    // loopback, with a code only it receives; the staging service, to the desktop entry's handler.
    QString returnAddress;
    if (ServiceAddress::settingEnabled(Bundle::main())) {
        // The listener must be open before start(), because its address is sent along there for
        // the browser to return to.
        m_loopback = std::make_unique<LoopbackReturn>();
        if (!m_loopback->listen())
            throw AuthorizationError(AuthorizationError::failed,
                QStringLiteral(
                    "這台電腦無法開啟本機連接埠來接回瀏覽器登入；請確認本機迴路（127.0.0.1）可用後再試。"));
        returnAddress = m_loopback->address();
    }
    // Closes the listener however the rest ends: by return, by exception, or with the object
    // already gone, when there is no member left to reset.
    const auto forgetListener = qScopeGuard([this, self] {
        if (self)
            m_loopback.reset();
    });

    const BrowserLogin::Started started
        = co_await login.start(installation, version, verifier, returnAddress, QSysInfo::machineHostName());
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (m_loopback) {
        const QString challengeID = started.challengeID;
        // Set only now, because the check needs the challenge's identifier from start().
        // loopbackCode() throws on an address that does not fit; turning that into false rejects
        // the one request while the attempt goes on waiting.
        m_loopback->setAcceptor([returnAddress, challengeID](const QString& address) {
            try {
                BrowserLogin::loopbackCode(address, returnAddress, challengeID);
                return true;
            } catch (const AccountClientError&) {
                return false;
            }
        });
        connect(m_loopback.get(), &LoopbackReturn::received, this, [this](const QString& address) {
            m_browserLogin->complete(address);
            Q_EMIT signInReturned();
        });
    }
    setMessage(AccountWords::waitingForBrowser(client->endpoint().host()));
    const QString callback = co_await m_browserLogin->authorize(started.authorizeURL);
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    QString code;
    // Without a listener the callback is only validated and `code` stays empty; with one, the
    // address is checked as the acceptor did and its code taken out. redeem() gets `code` either
    // way.
    if (returnAddress.isEmpty())
        login.validateCallback(callback, started.challengeID);
    else
        code = BrowserLogin::loopbackCode(callback, returnAddress, started.challengeID);
    const AccountJSON redeemed = co_await login.redeem(started.challengeID, verifier, code);
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    co_await client->signIn(redeemed);
}

bool DesktopConnection::waitingForBrowser() const { return m_browserLogin->waiting(); }

QString DesktopConnection::accountName() const
{
    return m_sharedSpace ? CollaborationWire::profile(m_sharedSpace->snapshot()).displayName : QString();
}

// Ends a waiting browser attempt: authorize() then throws, and startSignIn() shows the message and
// clears the busy state. A sign-in inside the app is not touched.
void DesktopConnection::cancelSignIn() { m_browserLogin->cancel(); }

// False tells the forwarding code that the callback was dropped. An accepted one is still checked
// against the challenge in signInThroughBrowser().
bool DesktopConnection::receiveBrowserCallback(const QString& callback)
{
    return m_browserLogin->deliver(callback);
}

// Runs after either sign-in path, with m_busy still set. A linked planner gets its replica here,
// and its first cycle comes with a later request such as the timer's tick.
void DesktopConnection::finishSignIn()
{
    setSignedIn(true);
    if (!m_sharedSpace)
        setSharedSpace(std::make_shared<SharedSpace>(m_service.get()));
    const bool linked = m_store && m_store->planner().cloud;
    if (linked) {
        if (const std::optional<AccountSessionRecord> session = m_service->session()) {
            try {
                // Throws, for example, when the user signed in with another account than the
                // planner's. The session then stays, but no replica is opened and the planner is
                // not synced.
                openReplica(*session);
            } catch (...) {
                messageForError(std::current_exception());
                setBusy(false);
                return;
            }
        }
    }
    setMessage(AccountWords::signedIn(m_service ? m_service->endpoint().host() : QString()));
    if (m_store)
        setStatus(linked ? QStringLiteral("已登入・等待同步") : QStringLiteral("已登入・請啟用帳號同步"));
    setBusy(false);
}

// Import, sign-out, discard

QCoro::Task<> DesktopConnection::importLocalPlanner()
{
    if (m_busy || !m_store || !m_service)
        co_return;
    setBusy(true);
    const std::shared_ptr<AccountClient> client = m_service;
    QPointer<DesktopConnection> self(this);
    try {
        const AccountSessionRecord record = co_await client->fetchMe();
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        if (!record.device || !record.data_generation)
            throw AccountClientError(AccountClientError::invalidResponse);
        if (!m_store)
            throw PlannerError(PlannerError::fileChanged);
        // Must come before openReplica(), which refuses a planner without cloud state or with
        // identifiers other than the record's.
        m_store->backupBeforeCloudImport(record.user.id, record.device->id, *record.data_generation);
        openReplica(record);
    } catch (...) {
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        setBusy(false);
        messageForError(std::current_exception());
        co_return;
    }
    // Cleared first, since synchronize() returns at once while m_busy is set.
    setBusy(false);
    co_await synchronize();
}

QCoro::Task<> DesktopConnection::signOut()
{
    // Refused during a cycle, which would otherwise lose its session halfway.
    if (m_busy || m_synchronizing || !m_service)
        co_return;
    setBusy(true);
    const std::shared_ptr<AccountClient> client = m_service;
    QPointer<DesktopConnection> self(this);
    try {
        co_await client->signOut();
    } catch (...) {
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        messageForError(std::current_exception());
        setBusy(false);
        co_return;
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // Reached only once the service has ended the session; after a failure the replica and the
    // space stay as they were. The client is kept for the next sign-in, and the planner's outbox
    // is left alone.
    setSignedIn(false);
    m_replica.reset();
    setSharedSpace(nullptr);
    const QString text = QStringLiteral("已登出・待傳保留，登入原帳號可接續");
    setStatus(text);
    setMessage(m_store ? m_store->cloudStatus() : QStringLiteral("已登出"));
    setBusy(false);
}

QCoro::Task<> DesktopConnection::discardRejectedBatch(QString batchID)
{
    if (m_busy || m_synchronizing || !m_store || !m_replica)
        co_return;
    // One unit: no cycle runs between the replica's half and the planner's.
    m_synchronizing = true;
    QMap<QString, AccountJSON> events;
    try {
        // The replica's half comes first: if it throws, the planner has not been changed and the
        // batch is still there.
        events = SyncCycle::discard(*m_replica, batchID);
    } catch (...) {
        m_synchronizing = false;
        messageForError(std::current_exception());
        co_return;
    }
    const bool saved = m_store->saveSyncResolution(batchID, events, source, SyncRecording::off);
    // Events the batch held back are the replica's to settle now, even when only the planner
    // changed.
    m_applied.reset();
    // Cleared on each way out, and before synchronize() below, which would otherwise refuse to
    // run.
    m_synchronizing = false;
    if (!saved) {
        messageForError(std::make_exception_ptr(PlannerError(PlannerError::fileChanged)));
        co_return;
    }
    co_await synchronize();
}

UserDefaults& DesktopConnection::defaults() const
{
    return m_environment.defaults ? *m_environment.defaults : UserDefaults::standard();
}

// Made at the first call and stored, so later sign-ins show the same identifier. The key is scoped
// by environment and address, which gives each service an identifier of its own.
QString DesktopConnection::installationIdentifier()
{
    UserDefaults& defaults = this->defaults();
    QString key = CloudEnvironment::current().scopedName(QStringLiteral("DivavOzaz.connected.installation"));
    if (const QString address = serviceAddress(); !address.isEmpty())
        key = ServiceAddress::scopedName(key, address);
    if (const std::optional<QString> stored = defaults.stringValue(key))
        return *stored;
    const QString created = UuidText::upper(QUuid::createUuid());
    defaults.setValue(key, created);
    return created;
}

// The service address

bool DesktopConnection::takesServiceAddress()
{
    const Bundle bundle = Bundle::main();
    return bundle.boolValue(cloudEnabledKey) == true && ServiceAddress::settingEnabled(bundle);
}

QString DesktopConnection::serviceAddress() const
{
    return takesServiceAddress() ? ServiceAddress::stored(defaults()) : QString();
}

QString DesktopConnection::localModeSentence()
{
    return QStringLiteral("本機模式：行程只存在這台電腦。輸入自架同步服務的「服務位址」後即可登入同步。");
}

QByteArray DesktopConnection::trustedCertificate(const QString& address) const
{
    if (address.isEmpty())
        return {};
    // Stored as hexadecimal text by trustUntrustedCertificate(): 32 bytes of SHA-256 become 64
    // digits and are turned back here. Empty means that no certificate was accepted for this
    // address.
    const std::optional<QString> stored
        = defaults().stringValue(ServiceAddress::scopedName(trustedCertificateKey, address));
    return stored ? QByteArray::fromHex(stored->toLatin1()) : QByteArray();
}

// The environment's wire wins. Otherwise a certificate the user accepted is bound to exactly this
// address, and an empty wire means there is none to honour.
AccountWire DesktopConnection::wireFor(const QString& address) const
{
    if (m_environment.wire)
        return m_environment.wire;
    const QByteArray trusted = trustedCertificate(address);
    if (trusted.isEmpty())
        return {};
    return AccountWires::makeDefault({}, { QUrl(address), trusted });
}

// The address is taken by value, so the coroutine has its own copy however long the check takes.
QCoro::Task<ServiceProbe::Result> DesktopConnection::probe(QString address)
{
    const QByteArray trusted = trustedCertificate(address);
    if (m_environment.probe)
        co_return co_await m_environment.probe(QUrl(address), trusted);
    co_return co_await ServiceProbe::check(QUrl(address), trusted);
}

QCoro::Task<bool> DesktopConnection::trustUntrustedCertificate()
{
    // Works on what setAddressFinding() left from the last check; without a certificate in that
    // finding there is nothing to accept.
    if (!m_untrusted || m_probedAddress.isEmpty())
        co_return false;
    // Written before useServiceAddress() runs, because probe() and wireFor() read the accepted
    // certificate from the defaults.
    defaults().setValue(ServiceAddress::scopedName(trustedCertificateKey, m_probedAddress),
        QString::fromLatin1(m_untrusted->sha256.toHex()));
    co_return co_await useServiceAddress(m_probedAddress);
}

QCoro::Task<QString> DesktopConnection::checkServiceAddress()
{
    const QString address = serviceAddress();
    if (address.isEmpty())
        co_return QString();
    QPointer<DesktopConnection> self(this);
    const ServiceProbe::Result found = co_await probe(address);
    // The sentence is still good for the caller when the object has gone; only the members can no
    // longer be updated.
    if (!self)
        co_return found.sentence;
    setAddressFinding(address, found);
    co_return found.sentence;
}

void DesktopConnection::setAddressFinding(const QString& address, const ServiceProbe::Result& found)
{
    m_probedAddress = address;
    m_untrusted = found.certificate;
    // A finding with a certificate is announced even when its sentence is unchanged, since the
    // certificate itself may be a different one.
    if (m_addressProblem == found.sentence && !found.certificate)
        return;
    m_addressProblem = found.sentence;
    Q_EMIT serviceAddressChanged();
}

// Moves the app to another service: checks the text, may ask the address, ends the old session,
// drops what was built on it, and configures anew. True means that the address is in use, not that
// configuring succeeded. A refusal leaves the old address and session in place.
QCoro::Task<bool> DesktopConnection::useServiceAddress(QString text, bool lookFirst)
{
    const ServiceAddress::Checked checked = ServiceAddress::check(text);
    const auto setProblem = [this](const QString& problem) {
        // Drops the certificate of an earlier check, so it cannot be accepted after another
        // address was entered.
        m_untrusted.reset();
        if (m_addressProblem == problem)
            return;
        m_addressProblem = problem;
        Q_EMIT serviceAddressChanged();
    };
    if (!takesServiceAddress() || !checked.valid()) {
        setProblem(checked.valid() ? localModeSentence() : checked.problem);
        co_return false;
    }
    setProblem({});
    const QString address = checked.url.toString(QUrl::FullyEncoded);
    if (address == serviceAddress())
        co_return true;
    // m_configuring counts too: a configure() still waiting would set up a client for the old
    // address after the new one was stored.
    if (m_busy || m_synchronizing || m_configuring) {
        setProblem(QStringLiteral("正在登入或同步，請完成後再更改服務位址。"));
        co_return false;
    }
    QPointer<DesktopConnection> self(this);
    setBusy(true);
    // Asked first: an address is kept only where the planner's service answers.
    if (lookFirst) {
        const ServiceProbe::Result found = co_await probe(address);
        PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
        if (found.finding != ServiceProbe::Finding::service) {
            setAddressFinding(address, found);
            setBusy(false);
            co_return false;
        }
    }
    if (m_service && m_service->session()) {
        // The old service's session ends first; one it cannot be told of stays in that address's
        // own keychain entry, apart from the new one.
        const std::shared_ptr<AccountClient> client = m_service;
        try {
            co_await client->signOut();
        } catch (...) {
        }
        if (!self)
            co_return false;
    }
    // The replica and the shared space go before the client they were built on.
    m_replica.reset();
    m_applied.reset();
    setSharedSpace(nullptr);
    // configure() returns at once while a client exists, so the old one has to go first.
    m_service.reset();
    setSignedIn(false);
    // Stored before configure(), which reads the address back from the defaults.
    ServiceAddress::store(defaults(), address);
    // Cleared before configure(), because a session restored there runs a cycle, and synchronize()
    // refuses while busy.
    setBusy(false);
    Q_EMIT serviceAddressChanged();
    if (m_store && m_store->planner().cloud)
        setStatus(QStringLiteral("已登出・待傳保留，登入原帳號可接續"));
    co_await configure();
    co_return true;
}

// Failures

QString DesktopConnection::genericFailureSentence()
{
    return QStringLiteral("無法完成這項操作，請稍後再試。");
}

// Either sentence, both or none: a rebuilt cache with 3 skipped records gives both, the second
// with 3 filled in, and no loss gives an empty text.
QString DesktopConnection::lossesSentence(bool cacheRebuilt, qsizetype recordsSkipped)
{
    QString sentence;
    if (cacheRebuilt)
        sentence += QStringLiteral("同步快取已損壞，已從帳號重新下載並同步；待傳變更都保留。");
    if (recordsSkipped > 0)
        sentence += QStringLiteral("帳號中有 %1 筆行程無法讀取，已略過；其餘都已同步。").arg(recordsSkipped);
    return sentence;
}

// The catch order matters: the general Error comes after the kinds with words of their own, as it
// would otherwise catch those derived from it, such as WebAuthenticationSessionError.
QString DesktopConnection::sentenceFor(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountHTTPError& error) {
        // Tested before the error code, so an ended session reads the same whatever code came with
        // it.
        if (error.status == 401)
            return QStringLiteral("登入已失效，請登入原帳號；本機資料與待傳內容保留。");
        if (error.code == QLatin1String("CHALLENGE_EXPIRED_OR_USED"))
            return AccountWords::expired();
        return CloudActions::message(error.code);
    } catch (const AuthorizationError& error) {
        if (error.code() == AuthorizationError::canceled)
            return AccountWords::cancelled();
        return error.description();
    } catch (const WebAuthenticationSessionError& error) {
        return error.description();
    } catch (const URLError&) {
        return QStringLiteral("暫時連不到同步服務，請確認網路連線；本機操作會保存待傳。");
    } catch (const ReplicaError&) {
        return genericFailureSentence();
    } catch (const AccountClientError& error) {
        // A locked keyring is no missing session: the stored one is kept and read again later.
        if (error == AccountClientError::keychainLocked)
            return keychainLockedSentence();
        if (error == AccountClientError::keychainUnavailable)
            return QStringLiteral("找不到系統鑰匙圈服務，無法讀取或保存登入；請啟用鑰匙圈服務後再試，本機資料保留。");
        return genericFailureSentence();
    } catch (const Error& error) {
        return error.description();
    } catch (...) {
        return genericFailureSentence();
    }
}

QString DesktopConnection::keychainLockedSentence()
{
    return QStringLiteral(
        "系統鑰匙圈已鎖定，讀不到登入資料；請解鎖鑰匙圈後再按「%1」，登入與本機資料都保留。")
        .arg(AccountWords::signIn());
}

// Updates the state that the failure reveals, then sets one sentence as both message and cloud
// status. Safe to call without a client, when the part about the unreachable host is skipped.
void DesktopConnection::messageForError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccountHTTPError& error) {
        // Only the signed-in state falls. Client and replica stay, and synchronize() idles until
        // the user signs in again.
        if (error.status == 401)
            setSignedIn(false);
    } catch (const AccountClientError& error) {
        if (error == AccountClientError::keychainLocked)
            setKeychainLocked(true);
    } catch (...) {
    }
    QString sentence = sentenceFor(failure);
    // A service of the user's own that cannot be reached is named, with since when.
    if (const QString host = m_service ? m_service->endpoint().host() : QString();
        takesServiceAddress() && !host.isEmpty() && isServiceOutage(failure)) {
        // Set at the first failure and kept until a cycle succeeds: an outage that began at 09:10
        // still says 09:10 when the 09:15 attempt fails.
        if (!m_unreachableSince.isValid())
            m_unreachableSince = QDateTime::currentDateTime();
        sentence
            = QStringLiteral("自 %1 起連不到 %2 的同步服務；變更都保留在這台電腦，恢復連線後會自動送出。")
                  .arg(m_unreachableSince.toString(QStringLiteral("HH:mm")), host);
        // What answers there, in the words the address check uses, where the failure tells.
        if (const std::optional<ServiceProbe::Finding> finding = findingOf(failure))
            sentence += ServiceProbe::sentenceFor(*finding, m_service->endpoint());
    }
    setMessage(sentence);
    // Also replaces the status that synchronize() set while running, so a failed cycle does not go
    // on showing as under way.
    setStatus(m_message);
}

}
