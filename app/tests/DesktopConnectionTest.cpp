/*
 * Runs DesktopConnection against a service double and checks how configuration, sign-in, import
 * and sign-out succeed or fail. A test sets up the manifest and what the vault holds, then opens a
 * Device and drives the account's coroutines with QCoro::waitFor. Results are read from the
 * account (message, flags, client, timer, replica) and from the store's cloud status, which
 * repeats the message in many cases but has its own text after a sign-in. Setup comes first
 * because configuration reads the vault and then decides whether a session is restored and a
 * replica opened. The later tests cover the installation identifier and the checks a session must
 * pass before a replica file is opened.
 */
#include "ConnectionFixture.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "account/KeychainSessionVault.h"
#include "app/account/DesktopGettingStarted.h"
#include "cloud/environment/AppleAccountButton.h"
#include "cloud/environment/CloudActions.h"
#include "planner-core/PlannerError.h"
#include "sync/ReplicaError.h"
#include "sync/SyncReplica.h"
#include "testing/MemoryKeychain.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/AccountHTTPError.h"
#include "wire/URLError.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFileInfo>

#include <semaphore>
#include <QTimer>

#include <atomic>

#include <stdexcept>

using namespace prane;
using namespace prane::testing;

namespace {

// Expected for a 401 even when the answer carries CHALLENGE_EXPIRED_OR_USED, a code that gets a
// different sentence on a 409.
const QString expiredSentence = QStringLiteral("登入已失效，請登入原帳號；本機資料與待傳內容保留。");

// GoogleTest builds a new fixture object for each test, so requests, sessions and faults in the
// service do not carry over between tests. They do carry over between the rows of a loop inside
// one test.
class DesktopConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // with a service that did not start.
        ASSERT_TRUE(startAtMorning(service));
    }

    // A stored session of `subject` for the installation `installation`, as the keychain would hold it.
    AccountSessionRecord storedSession(const QString& subject, const QString& installation)
    {
        // The session comes from the service double and is not made up here, so the stored record
        // matches a session the service itself created.
        return sessionRecord(service.createSession(subject, installation));
    }

    CloudServiceDouble service;
};

// The first two rows carry the same code and differ in status: 401 gives the expiry sentence and
// signs out, 409 gives the timed-out sentence and leaves the flag alone. Looking at the code
// before the status would give both rows one sentence.
TEST(DesktopConnectionMessages, EachFailureHasItsSentenceStatusBeforeCode)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    DesktopConnection connection(store.get());
    const QString generic = DesktopConnection::genericFailureSentence();
    // Several rows expect this sentence. Were it empty, they would also pass for a failure that
    // set no text at all.
    ASSERT_FALSE(generic.isEmpty());

    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString sentence;
        bool signsOut;
    };
    // The auto parameter keeps the concrete exception type. make_exception_ptr stores the static
    // type of its argument, so going through a common base class would slice the error and the
    // handler for the real type would not match.
    const auto error = [](auto value) { return std::make_exception_ptr(value); };
    const QList<Case> cases {
        { "401 with the expiry code",
            error(AccountHTTPError(401, QStringLiteral("CHALLENGE_EXPIRED_OR_USED"))), expiredSentence,
            true },
        { "expired challenge", error(AccountHTTPError(409, QStringLiteral("CHALLENGE_EXPIRED_OR_USED"))),
            QStringLiteral("這次登入已逾時，請重新使用 Apple 繼續。"), false },
        { "service code", error(AccountHTTPError(422, QStringLiteral("VERSION_CONFLICT"))),
            CloudActions::message(QStringLiteral("VERSION_CONFLICT")), false },
        { "status without code", error(AccountHTTPError(503, QStringLiteral("HTTP_ERROR"))),
            CloudActions::message(QStringLiteral("HTTP_ERROR")), false },
        { "sign-in cancelled", error(AuthorizationError(AuthorizationError::canceled)),
            QStringLiteral("已取消 Apple 登入；尚未更動帳號與行程，可再次登入。"), false },
        { "other sign-in failure", error(AuthorizationError(AuthorizationError::failed)),
            AuthorizationError(AuthorizationError::failed).description(), false },
        { "network", error(URLError(URLError::Code::networkConnectionLost)), networkSentence, false },
        { "replica", error(ReplicaError(ReplicaError::busy)), generic, false },
        { "account client", error(AccountClientError(AccountClientError::invalidResponse)), generic, false },
        { "planner core", error(DesktopSyncError(DesktopSyncError::identity)),
            DesktopSyncError(DesktopSyncError::identity).description(), false },
        { "file changed", error(PlannerError(PlannerError::fileChanged)),
            PlannerError(PlannerError::fileChanged).description(), false },
        { "foreign exception", error(std::runtime_error("x")), generic, false },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Only the 401 marks the connection signed out; seed the flag through a fresh connection.
        DesktopConnection probe(store.get());
        // Read before the failure is reported, so rows that do not sign out can expect the flag to
        // be unchanged and need not assume its starting value.
        const bool before = probe.signedIn();
        probe.messageForError(entry.failure);
        EXPECT_EQ(probe.message(), entry.sentence);
        EXPECT_EQ(store->cloudStatus(), entry.sentence);
        EXPECT_EQ(probe.signedIn(), entry.signsOut ? false : before);
    }
}

TEST_F(DesktopConnectionTest, WithoutTheCloudFlagNothingIsMade)
{
    // Nothing takes the manifest as an argument: it has its effect by being in scope, so it must
    // exist before configure() runs and live until the test's last step. The second argument turns
    // the cloud part off.
    CloudManifest manifest(service.baseAddress(), false);
    Device desk(QStringLiteral("alice"));
    desk.open();
    QCoro::waitFor(desk.account->configure());
    EXPECT_EQ(desk.account->message(), QStringLiteral("此建置僅提供本機功能；Apple 登入需要同步版。"));
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("本機模式"));
    EXPECT_EQ(desk.account->service(), nullptr);
    EXPECT_EQ(desk.account->timer(), nullptr);
    EXPECT_EQ(desk.vaultsMade, 0);

    // A sign-in configures, finds no client and returns without ever being busy.
    int busyChanges = 0;
    // Counting the signal also catches a busy flag that goes on and off again within the sign-in,
    // which reading busy() afterwards would miss.
    QObject::connect(desk.account, &DesktopConnection::busyChanged, [&] { ++busyChanges; });
    QCoro::waitFor(desk.account->startSignIn());
    EXPECT_EQ(busyChanges, 0);
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(DesktopConnectionTest, OverlappingConfigurationsMakeOneClientWhileTheVaultIsRead)
{
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.open();
    // QCoro tasks start running when called, not when awaited, so both configurations are under
    // way before the first waitFor turns the event loop.
    auto first = desk.account->configure();
    auto second = desk.account->configure();
    // The later call is awaited first: it has to finish without the test having waited for the
    // earlier one, and by then there must still be a single vault.
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(desk.vaultsMade, 1);
    EXPECT_EQ(desk.vaultServices, QStringList { QStringLiteral("app.divavozaz.connection.session-v1") });
    AccountClient* client = desk.account->service();
    ASSERT_NE(client, nullptr);
    // A configuration after the finished one is a no-op for the client: the pointer stays the
    // same, so pointers handed out earlier remain valid.
    QCoro::waitFor(desk.account->configure());
    EXPECT_EQ(desk.account->service(), client);

    // No session: signed out, and the 20-second timer runs.
    EXPECT_FALSE(desk.account->signedIn());
    ASSERT_NE(desk.account->timer(), nullptr);
    EXPECT_TRUE(desk.account->timer()->isActive());
    EXPECT_EQ(desk.account->timer()->interval(), 20000);
}

// A vault whose read waits until the test lets it go, as a slow or locked keyring would.
class GatedVault final : public AccountSessionVault {
public:
    // The flag and the semaphore are held by reference and belong to the test, so they must
    // outlive any read made through this vault.
    GatedVault(std::shared_ptr<MemoryVaultState> state, std::atomic<bool>& reading, std::binary_semaphore& released)
        : m_vault(std::move(state))
        , m_reading(reading)
        , m_released(released)
    {
    }
    // Blocks the calling thread. The test thread is the one that opens the gate, so this works
    // only if the connection reads the vault on another thread; a read on the test thread would
    // hang here.
    std::optional<AccountSessionRecord> load() override
    {
        // Set before the wait, so a test that sees the flag knows the read has begun and cannot
        // finish until it releases the semaphore.
        m_reading = true;
        // Blocks until the test lets it go, then leaves the gate open for any later read.
        m_released.acquire();
        m_released.release();
        return m_vault.load();
    }
    // Saving and removing pass straight through, so a sign-in can store its new session without
    // touching the gate.
    void save(const AccountSessionRecord& record) override { m_vault.save(record); }
    void remove() override { m_vault.remove(); }

private:
    MemorySessionVault m_vault;
    std::atomic<bool>& m_reading;
    std::binary_semaphore& m_released;
};

// A sign-in clicked while the vault is still read waits for that configuration, then signs in.
TEST_F(DesktopConnectionTest, SignInDuringTheVaultReadWaitsForTheConfiguration)
{
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    std::atomic<bool> reading = false;
    std::binary_semaphore released(0);
    desk.adjust = [&](DesktopConnectionEnvironment& environment) {
        environment.vault = [&](const QString&) {
            // This factory replaces the device's own, so it has to keep the count that the check
            // on vaultsMade reads later.
            ++desk.vaultsMade;
            return std::make_unique<GatedVault>(desk.vault, reading, released);
        };
    };
    desk.open();
    auto configuring = desk.account->configure();
    // Without this wait the sign-in could start before the vault is being read, and the test would
    // exercise a different order.
    ASSERT_TRUE(waitUntil([&] { return reading.load(); }));
    auto signingIn = desk.account->startSignIn();
    // startSignIn() has already run up to its first suspension here, so an empty list shows it is
    // waiting for the configuration and has not gone to the service.
    EXPECT_TRUE(service.requests().isEmpty());
    // One release is enough for any number of reads, as load() puts the permit back after taking
    // it.
    released.release();
    QCoro::waitFor(std::move(signingIn));
    QCoro::waitFor(std::move(configuring));
    EXPECT_EQ(desk.vaultsMade, 1);
    EXPECT_TRUE(desk.account->signedIn()) << desk.account->message().toStdString();
    EXPECT_FALSE(desk.account->busy());
    EXPECT_TRUE(desk.vault->record.has_value());
}

TEST_F(DesktopConnectionTest, RestoredSessionWithoutLinkAsksForTheImport)
{
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.vault->record = storedSession(QStringLiteral("alice"), QStringLiteral("INSTALL-A"));
    desk.open();
    QCoro::waitFor(desk.account->configure());
    EXPECT_TRUE(desk.account->signedIn());
    // The shared space needs no more than the session, while the replica also needs a planner
    // linked to the account. That is why one exists here and the other does not.
    EXPECT_NE(desk.account->sharedSpace(), nullptr);
    EXPECT_EQ(desk.account->replica(), nullptr);
    EXPECT_EQ(desk.account->message(), QStringLiteral("已登入，請確認本機行程匯入預覽。"));
    EXPECT_EQ(desk.store->cloudStatus(), desk.account->message());
    ASSERT_NE(desk.account->timer(), nullptr);

    // Signed in without a replica: a cycle exchanges nothing.
    service.clearRequests();
    QCoro::waitFor(desk.account->synchronize());
    EXPECT_TRUE(service.requests().isEmpty());
}

// A keyring that refuses is not an empty one: its sentence says what to do, the stored session
// stays, and the next sign-in once the keyring opens restores it instead of signing in anew.
TEST_F(DesktopConnectionTest, ARefusingKeyringKeepsTheSessionAndSaysWhy)
{
    CloudManifest manifest(service.baseAddress());
    const struct {
        KeychainBackend::Status refusal;
        QString sentence;
    } cases[] = {
        { KeychainBackend::Status::locked,
            QStringLiteral("系統鑰匙圈已鎖定，讀不到登入資料；請解鎖鑰匙圈後再按「使用 Apple 繼續」，登入與本機資料都保留。") },
        { KeychainBackend::Status::unavailable,
            QStringLiteral("找不到系統鑰匙圈服務，無法讀取或保存登入；請啟用鑰匙圈服務後再試，本機資料保留。") },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.sentence.toStdString());
        Device desk(QStringLiteral("alice"));
        // Shared by the test and the vault, so the test can change the refusal after the
        // connection has been given its vault.
        auto keyring = std::make_shared<MemoryKeychain>();
        desk.adjust = [&](DesktopConnectionEnvironment& environment) {
            environment.vault = [keyring](const QString& name) {
                return std::make_unique<KeychainSessionVault>(name, keyring);
            };
        };
        // Must be the service name and item name under which the vault looks up its record. With
        // another key the final sign-in would find nothing to restore.
        const QPair<QString, QString> item { QStringLiteral("app.divavozaz.connection.session-v1"),
            QStringLiteral("current") };
        // The exact bytes are kept so the test can later show that the refused read neither
        // removed nor rewrote the item.
        const QByteArray stored = storedSession(QStringLiteral("alice"), QStringLiteral("INSTALL-A")).toJSON();
        keyring->items.insert(item, stored);
        keyring->refuses = true;
        keyring->refusal = entry.refusal;
        desk.open();
        QCoro::waitFor(desk.account->configure());
        EXPECT_EQ(desk.account->message(), entry.sentence);
        EXPECT_EQ(desk.store->cloudStatus(), entry.sentence);
        EXPECT_FALSE(desk.account->signedIn());
        // Staying unconfigured is what lets the later sign-in read the keyring again; a connection
        // that counted as configured would go on without the stored session.
        EXPECT_FALSE(desk.account->isConfigured());
        EXPECT_EQ(keyring->items.value(item), stored);
        const bool locked = entry.refusal == KeychainBackend::Status::locked;
        EXPECT_EQ(desk.account->keychainLocked(), locked);

        // The home card says so too, and the button the sentence names is the one the user sees:
        // on the card and on the account sheet alike.
        int opened = 0;
        // The second callback is the one the locked card's button calls, so the counter shows that
        // the click leads somewhere.
        DesktopGettingStarted home(
            desk.store.get(), [] {}, [&opened] { ++opened; });
        if (locked) {
            // Cuts the button's name out of the sentence: the first section drops everything up to
            // 「, the second keeps what stands before 」, which leaves 使用 Apple 繼續. Rewording either
            // the sentence or a button alone then fails the test.
            const QString named = entry.sentence.section(u'「', 1).section(u'」', 0, 0);
            ASSERT_EQ(home.card(), DesktopGettingStarted::Card::keychainLocked);
            auto* card = home.findChild<GettingStartedCard*>();
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->detailText()->text(), entry.sentence);
            EXPECT_EQ(card->actionButton()->labelText(), named);
            EXPECT_EQ(AppleAccountButton([] {}).text(), named);
            card->actionButton()->click();
            EXPECT_EQ(opened, 1);
        } else {
            EXPECT_NE(home.card(), DesktopGettingStarted::Card::keychainLocked);
        }

        keyring->refuses = false;
        service.clearRequests();
        QCoro::waitFor(desk.account->startSignIn());
        EXPECT_TRUE(desk.account->signedIn()) << desk.account->message().toStdString();
        EXPECT_FALSE(desk.account->keychainLocked());
        // The same card object is asked again, so it has to follow the connection's change and not
        // keep the state it was built with.
        EXPECT_NE(home.card(), DesktopGettingStarted::Card::keychainLocked);
        // An equal access token shows the stored session was taken up; a new sign-in would have
        // brought another one. The loop below confirms that no sign-in request was sent.
        EXPECT_EQ(desk.account->service()->session()->access_token,
            AccountSessionRecord::fromJSON(stored).access_token);
        for (const auto& request : service.requests())
            EXPECT_FALSE(request.target.contains("auth/apple")) << request.target.constData();
    }
}

// An import whose account read lacks the device or the data generation links nothing.
TEST_F(DesktopConnectionTest, FailedImportLeavesThePlannerUnlinked)
{
    CloudManifest manifest(service.baseAddress());
    for (const char* missing : { "device", "data_generation" }) {
        SCOPED_TRACE(missing);
        Device desk(QStringLiteral("alice"));
        ASSERT_TRUE(desk.signIn()) << desk.account->message().toStdString();
        // Starts as a complete answer for this user and then loses one field, so each round fails
        // for that field alone.
        QJsonObject me { { QStringLiteral("user"), QJsonObject { { QStringLiteral("id"), service.userId(desk.subject) } } },
            { QStringLiteral("device"), QJsonObject { { QStringLiteral("id"), QStringLiteral("device") } } },
            { QStringLiteral("data_generation"), QStringLiteral("generation") } };
        me.remove(QString::fromLatin1(missing));
        CloudServiceDouble::Fault partial;
        partial.method = "GET";
        partial.pathPattern = QStringLiteral("^me$");
        // A successful status with valid JSON: the import cannot rely on the status and has to
        // notice the absent field in the body.
        partial.status = 200;
        partial.body = QJsonDocument(me).toJson();
        // Added after signIn(), so the fault cannot be used up or tripped over by the sign-in
        // itself.
        service.addFault(partial);
        QCoro::waitFor(desk.account->importLocalPlanner());
        EXPECT_EQ(desk.account->message(), DesktopConnection::genericFailureSentence());
        EXPECT_FALSE(desk.account->busy());
        EXPECT_FALSE(desk.planner().cloud);
        EXPECT_EQ(desk.account->replica(), nullptr);
    }
}

// A sign-out refused by the service or by the keychain keeps the session and the link.
TEST_F(DesktopConnectionTest, FailedSignOutKeepsTheSessionAndTheLink)
{
    CloudManifest manifest(service.baseAddress());
    for (const bool keychainRefuses : { false, true }) {
        SCOPED_TRACE(keychainRefuses ? "keychain" : "service");
        Device desk(QStringLiteral("alice"));
        desk.link();
        // A fatal assertion inside link() returns from that helper only, so the test has to check
        // for it and stop here itself.
        ASSERT_FALSE(HasFatalFailure());
        // A sign-out during a running cycle returns at once without doing anything. Waiting for
        // the cycle to end makes sure the refusal itself is what gets tested.
        ASSERT_TRUE(waitUntil([&] { return !desk.account->synchronizing(); }));
        if (keychainRefuses) {
            // The two rounds fail at different steps: here the local removal of the record is
            // refused, in the other branch the service answers the DELETE with a 500.
            desk.vault->refusesRemove = true;
        } else {
            CloudServiceDouble::Fault refused;
            refused.method = "DELETE";
            refused.pathPattern = QStringLiteral("^sessions/current$");
            refused.status = 500;
            service.addFault(refused);
        }
        // Kept to compare the pointer afterwards: the same replica must still be open, not one
        // closed and opened again.
        const SyncReplica* replica = desk.account->replica();
        QCoro::waitFor(desk.account->signOut());
        EXPECT_EQ(desk.account->message(),
            keychainRefuses ? DesktopConnection::genericFailureSentence()
                            : DesktopConnection::sentenceFor(std::make_exception_ptr(
                                  AccountHTTPError(500, QStringLiteral("HTTP_ERROR")))));
        EXPECT_FALSE(desk.account->busy());
        EXPECT_TRUE(desk.account->signedIn());
        EXPECT_EQ(desk.account->replica(), replica);
        EXPECT_TRUE(desk.account->service()->session());
        EXPECT_TRUE(desk.vault->record);
        EXPECT_TRUE(desk.planner().cloud);
    }
}

TEST_F(DesktopConnectionTest, FailedRestoreStartsNoTimerUntilALaterSignInOpensTheReplica)
{
    CloudManifest manifest(service.baseAddress());
    // Linked on this installation's device; the keychain holds a session of another installation.
    Device linked(QStringLiteral("alice"));
    linked.link();
    const QString installation = linked.account->installationIdentifier();
    // Lets go of the first device's store before the second one opens the same data file.
    linked.store.reset();

    Device desk(QStringLiteral("alice"));
    // From here the second device works on the first one's folder and data file, so it finds a
    // planner already linked to an account and a device.
    desk.fixture.folder = linked.fixture.folder;
    desk.fixture.dataFile = linked.fixture.dataFile;
    // Gives both devices the same installation identifier. The later sign-in is then answered with
    // the device the planner is linked to, and the replica can open.
    desk.fixture.defaults->setValue(QStringLiteral("DivavOzaz.connected.installation"), installation);
    // Same user but another installation, so the session names a different device than the planner
    // does and the restore ends in the identity error.
    desk.vault->record = storedSession(QStringLiteral("alice"), QStringLiteral("ANOTHER-INSTALLATION"));
    desk.open();
    QCoro::waitFor(desk.account->configure());
    EXPECT_EQ(desk.account->message(), DesktopSyncError(DesktopSyncError::identity).description());
    EXPECT_TRUE(desk.account->signedIn());
    EXPECT_EQ(desk.account->replica(), nullptr);
    // The client and the session are kept although the replica did not open; what is held back is
    // the timer, so no periodic cycle runs without a replica.
    EXPECT_EQ(desk.account->timer(), nullptr);
    AccountClient* client = desk.account->service();
    QCoro::waitFor(desk.account->configure());
    EXPECT_EQ(desk.account->service(), client);

    // Signing in on this installation gives the planner's device: the replica opens and the timer runs.
    QCoro::waitFor(desk.account->startSignIn());
    EXPECT_EQ(desk.account->message(), QStringLiteral("Apple 登入成功。"));
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("已登入・等待同步"));
    EXPECT_NE(desk.account->replica(), nullptr);
    ASSERT_NE(desk.account->timer(), nullptr);
    EXPECT_TRUE(desk.account->timer()->isActive());
    EXPECT_FALSE(desk.account->busy());
}

TEST_F(DesktopConnectionTest, SignInOnAnUnlinkedPlannerOpensNoReplica)
{
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.open();
    QCoro::waitFor(desk.account->startSignIn());
    EXPECT_TRUE(desk.account->signedIn());
    EXPECT_NE(desk.account->sharedSpace(), nullptr);
    EXPECT_EQ(desk.account->message(), QStringLiteral("Apple 登入成功。"));
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("已登入・請啟用帳號同步"));
    EXPECT_EQ(desk.account->replica(), nullptr);

    // Each attempt sends its own upper-case request identifier.
    QCoro::waitFor(desk.account->startSignIn());
    QStringList identifiers;
    for (const auto& request : service.requests()) {
        // A body without the identifier adds an empty string, so it still counts towards the two
        // attempts and then fails the UUID check.
        if (request.target.endsWith("auth/apple/sessions"))
            identifiers << AccountJSON::parse(request.body)
                               .value(QStringLiteral("login_request_id"))
                               .stringValue()
                               .value_or(QString());
    }
    // Fatal because the next lines index the list; with fewer entries they would read past its
    // end.
    ASSERT_EQ(identifiers.size(), 2);
    EXPECT_NE(identifiers[0], identifiers[1]);
    for (const QString& identifier : identifiers)
        EXPECT_TRUE(UuidText::isValid(identifier) && identifier == identifier.toUpper())
            << identifier.toStdString();
}

TEST_F(DesktopConnectionTest, InstallationIdentifierIsMadeOncePerEnvironment)
{
    Device desk(QStringLiteral("alice"));
    {
        // The braces end this manifest before the staging one is made. The device stays outside
        // them, so both environments write to the same defaults.
        CloudManifest manifest(service.baseAddress());
        desk.open();
        const QString identifier = desk.account->installationIdentifier();
        EXPECT_TRUE(UuidText::isValid(identifier));
        EXPECT_EQ(identifier, identifier.toUpper());
        EXPECT_EQ(desk.account->installationIdentifier(), identifier);
        EXPECT_EQ(desk.fixture.defaults->stringValue(QStringLiteral("DivavOzaz.connected.installation")),
            identifier);
    }
    {
        // The third argument selects staging, whose identifier has its own key with the suffix
        // .staging. The two environments therefore never share an installation identifier.
        CloudManifest staging(service.baseAddress(), true, true);
        const QString identifier = desk.account->installationIdentifier();
        EXPECT_EQ(
            desk.fixture.defaults->stringValue(QStringLiteral("DivavOzaz.connected.installation.staging")),
            identifier);
        EXPECT_NE(identifier,
            desk.fixture.defaults->stringValue(QStringLiteral("DivavOzaz.connected.installation")));
    }
    // A stored value is returned as it is.
    desk.fixture.defaults->setValue(
        QStringLiteral("DivavOzaz.connected.installation"), QStringLiteral("kept"));
    // The text is neither a UUID nor upper-case, so getting it back shows that a stored value is
    // not checked, normalised or replaced.
    EXPECT_EQ(desk.account->installationIdentifier(), QStringLiteral("kept"));
}

TEST_F(DesktopConnectionTest, ReplicaFileIsNamedOnlyByUuidDeviceIdentifiers)
{
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.link();
    const QString folder = QFileInfo(desk.fixture.dataFile).absolutePath();
    const DesktopCloudState cloud = *desk.planner().cloud;
    // For a data file /a/planner.json and device d1 the replica file is /a/cloud-cache/d1.json.
    // The device identifier goes into the path as it is, which is why its form matters below.
    EXPECT_EQ(desk.account->replica()->statePath(),
        folder + QStringLiteral("/cloud-cache/") + cloud.deviceID + QStringLiteral(".json"));

    // The other checks, then a device identifier that would lead out of the folder.
    AccountSessionRecord session;
    // The base session agrees with the planner on user, device and generation. Each row then
    // changes one of them on a copy, so a throw can be put down to that field.
    session.user.id = cloud.userID;
    session.device = AccountIdentity { cloud.deviceID };
    session.data_generation = cloud.generation;
    struct Case {
        const char* name;
        std::function<void(AccountSessionRecord&)> change;
    };
    // An absent device or generation counts as a mismatch just like a different one, and the
    // device row shows that the comparison is case-sensitive.
    const QList<Case> mismatches {
        { "user", [](AccountSessionRecord& record) { record.user.id += QLatin1Char('x'); } },
        { "no device", [](AccountSessionRecord& record) { record.device.reset(); } },
        { "device", [](AccountSessionRecord& record) { record.device->id = record.device->id.toUpper(); } },
        { "no generation", [](AccountSessionRecord& record) { record.data_generation.reset(); } },
        { "generation", [](AccountSessionRecord& record) { *record.data_generation += QLatin1Char('x'); } },
    };
    for (const Case& entry : mismatches) {
        SCOPED_TRACE(entry.name);
        AccountSessionRecord changed = session;
        entry.change(changed);
        // EXPECT_THROW checks the type alone, so the inner handler checks which error it is and
        // throws it on for the outer check.
        EXPECT_THROW(
            try { desk.account->openReplica(changed); } catch (const DesktopSyncError& error) {
                EXPECT_EQ(error, DesktopSyncError::identity);
                throw;
            },
            DesktopSyncError);
    }

    // From the folder cloud-cache this climbs two levels: folder/cloud-cache/../../escape.json is
    // folder/../escape.json, the path that the last check looks for.
    const QString escape = QStringLiteral("../../escape");
    Planner planner = desk.planner();
    // The planner and the session both get this identifier, so they agree and the identity check
    // passes. What must refuse it is the check on its form, hence invalidData and not identity.
    planner.cloud->deviceID = escape;
    planner.cloud->outbox.clear();
    desk.store->commit(planner, QStringLiteral("mac_app"), SyncRecording::off);
    // Read back from the store, because the commit may not take such an identifier. Then planner
    // and session would disagree and the form check could not be reached.
    if (desk.planner().cloud->deviceID != escape)
        GTEST_SKIP() << "the data file refuses such a device identifier itself";
    // link() had created this folder, so it is removed first; if it exists at the end, the refused
    // open must have made it.
    QDir(folder + QStringLiteral("/cloud-cache")).removeRecursively();
    session.device->id = escape;
    EXPECT_THROW(
        try { desk.account->openReplica(session); } catch (const ReplicaError& error) {
            EXPECT_EQ(error, ReplicaError::invalidData);
            throw;
        },
        ReplicaError);
    // link() had opened a replica, so this also shows that the refused attempts leave none behind
    // to go on working for the old identity.
    EXPECT_EQ(desk.account->replica(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/cloud-cache")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/../escape.json")));
}

}
