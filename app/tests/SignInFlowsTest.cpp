// Signing in with Apple in the app and through the browser, against the service double.
#include "ConnectionFixture.h"

#include "app/account/DesktopBrowserLogin.h"
#include "account/AccountClientError.h"
#include "planner-core/PlannerError.h"
#include "platform/ApplicationService.h"
#include "testing/PrivateBus.h"
#include "wire/UuidText.h"

#include <QProcess>
#include <QUrlQuery>

#include <optional>

using namespace prane;
using namespace prane::testing;

namespace {

// The trailing slash matters: openBrowserDesk cuts this prefix off an address and joins the rest
// to the double's base address.
const QString staging = QStringLiteral("https://staging.divavozaz.test/v1/");
const QString browserCancelled = QStringLiteral("已取消 Apple 登入；本機資料與待傳內容保留。");
const QString sessionsPath = QStringLiteral("auth/apple/sessions");

QString sentence(const std::exception& error)
{
    return DesktopConnection::sentenceFor(std::make_exception_ptr(error));
}

// A manifest with the browser sign-in selected; in staging the double stands at the staging address.
class BrowserManifest {
public:
    // Writes an Info.json into a temporary folder and makes that folder the main bundle for this
    // object's lifetime. Both variants select browser sign-in and carry the staging address;
    // `staged` adds just the environment key, so a difference in behaviour comes from that key.
    // The tests declare it before their Device, so the bundle is in place when the desk opens and
    // outlives it.
    BrowserManifest(const QString& developmentAddress, bool staged)
    {
        const QString folder = makeTemporaryFolder(QStringLiteral("bundle"));
        QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"),
                                   QStringLiteral("app.divavozaz.connection") },
            { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3") },
            { QStringLiteral("DivavOzazDevelopmentBaseURL"), developmentAddress },
            { QStringLiteral("DivavOzazCloudEnabled"), true },
            { QStringLiteral("DivavOzazBrowserLogin"), true },
            { QStringLiteral("DivavOzazStagingBaseURL"), staging },
            { QStringLiteral("DivavOzazAppleAuthorizeHost"), QStringLiteral("appleid.apple.com") },
            { QStringLiteral("DivavOzazWebClientID"), QStringLiteral("app.divavozaz.desk.web.staging") } };
        if (staged)
            manifest.insert(QStringLiteral("DivavOzazEnvironment"), QStringLiteral("staging"));
        writeFile(folder + QStringLiteral("/Info.json"), QJsonDocument(manifest).toJson());
        Bundle::setMain(Bundle(folder));
    }
    // The main bundle is global, so it is reset here to keep this manifest out of the next test.
    ~BrowserManifest() { Bundle::resetMain(); }
};

// Hands the in-app sign-in a credential whose state is not the challenge's.
class ForgedStateProvider final : public AppleIDAuthorizationProvider {
public:
    // Lets the development provider answer and changes the state on the way back. The rest of the
    // credential stays as that provider made it, so the state is what sets it apart. The outcome
    // must hold a credential, because it is dereferenced without a check.
    void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish) override
    {
        DevelopmentAppleIDProvider(QStringLiteral("alice")).perform(request, [finish](Outcome outcome) {
            outcome.appleIDCredential->state = QStringLiteral("forged");
            finish(std::move(outcome));
        });
    }
};

// Counts the authorisations that reached the provider, that is the system sheets shown.
class CountingProvider final : public AppleIDAuthorizationProvider {
public:
    // Keeps a reference to the caller's counter, which must therefore still exist whenever
    // perform() is called.
    CountingProvider(std::unique_ptr<AppleIDAuthorizationProvider> provider, int& performed)
        : m_provider(std::move(provider))
        , m_performed(performed)
    {
    }
    void perform(const AppleIDAuthorizationRequest& request, std::function<void(Outcome)> finish) override
    {
        // Counted before delegating, so a request the wrapped provider turns down counts as well.
        ++m_performed;
        m_provider->perform(request, std::move(finish));
    }

private:
    std::unique_ptr<AppleIDAuthorizationProvider> m_provider;
    int& m_performed;
};

class SignInFlowsTest : public ::testing::Test {
protected:
    // Gives each test a double of its own, with no requests left from another. A failed start is a
    // fatal failure here, which makes GoogleTest skip the test body.
    void SetUp() override
    {
        CloudServiceDouble::Options options;
        options.stagingBaseAddress = staging;
        service = std::make_unique<CloudServiceDouble>(options);
        ASSERT_TRUE(service->start());
        service->setClock(DeskStoreFixture::morning());
    }

    // A desktop whose requests to the staging address reach the double, with a stand-in browser.
    void openBrowserDesk(Device& desk, std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        const AccountWire network = AccountWires::makeDefault();
        const QString base = service->baseAddress();
        // Set before desk.open(), so that the environment is changed by the time the connection
        // uses it. The lambdas hold `this`, which is valid because the desks are locals of the
        // test body and go before the fixture does.
        desk.adjust = [this, network, base, limit](DesktopConnectionEnvironment& environment) {
            environment.wire = [network, base](AccountWireRequest request) {
                const QString address = request.url.toString(QUrl::FullyEncoded);
                if (address.startsWith(staging))
                    request.url = QUrl(base + address.mid(staging.size()));
                return network(std::move(request));
            };
            // Records the page and reports success without starting anything. The test then plays
            // the user by completing the challenge at the double.
            environment.openBrowser = [this](const QUrl& url) {
                opened << url;
                return true;
            };
            environment.browserTimeLimit = limit;
        };
        desk.open();
    }

    // The challenge of the page the stand-in browser was asked to open.
    QString openedChallenge() const
    {
        // Read from the "state" parameter of the latest page, so with several attempts it belongs
        // to the newest one. Empty when no page was opened.
        return opened.isEmpty() ? QString()
                                : QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"));
    }

    // Compares the end of the target, so the address in front of the path doesn't matter. The
    // count covers the requests since the last clearRequests(), or since the start of the test.
    int requestsTo(const QString& path) const
    {
        int count = 0;
        for (const auto& request : service->requests())
            count += request.target.endsWith(path.toUtf8()) ? 1 : 0;
        return count;
    }

    std::unique_ptr<CloudServiceDouble> service;
    // Grows by one for each page opened, so its size tells how many times the browser was asked
    // for.
    QList<QUrl> opened;
};

// Runs startSignIn() until the stand-in browser waits for its callback.
struct Attempt {
    // A QCoro task runs at once up to its first suspension, so constructing an Attempt already
    // starts the sign-in.
    explicit Attempt(DesktopConnection* account)
        : account(account)
        , task(account->startSignIn())
    {
    }
    // False when the wait runs out, for instance because the sign-in failed before it reached the
    // browser. That is why callers print the account's message on failure.
    bool waits() const
    {
        return waitUntil([this] { return account->waitingForBrowser(); });
    }
    // Moves the task away, so call it once per attempt. It blocks until the sign-in coroutine has
    // ended, so something must have ended the wait for the browser first.
    void finish() { QCoro::waitFor(std::move(task)); }

    DesktopConnection* account;
    QCoro::Task<> task;
};

}

// Each case tampers with one thing, the audience in the service's challenge or the state in the
// provider's credential. Both must end the same way: one challenge requested, no session posted,
// nothing in the vault.
TEST_F(SignInFlowsTest, InAppChecksRefuseBeforeAnySessionIsPosted)
{
    CloudManifest manifest(service->baseAddress());
    struct Case {
        const char* name;
        bool forgeAudience;
        bool forgeState;
    };
    for (const Case& entry : { Case { "audience", true, false }, Case { "state", false, true } }) {
        SCOPED_TRACE(entry.name);
        // The double is shared by both cases, so without this the second would count the first
        // one's challenge too.
        service->clearRequests();
        Device desk(QStringLiteral("alice"));
        int performed = 0;
        const AccountWire network = AccountWires::makeDefault();
        desk.adjust = [&](DesktopConnectionEnvironment& environment) {
            environment.signInProvider = [&](const QUrl&) -> std::unique_ptr<AppleIDAuthorizationProvider> {
                if (entry.forgeState)
                    return std::make_unique<CountingProvider>(std::make_unique<ForgedStateProvider>(), performed);
                return std::make_unique<CountingProvider>(
                    std::make_unique<DevelopmentAppleIDProvider>(QStringLiteral("alice")), performed);
            };
            // The state case keeps the normal wire; its forgery sits in the provider alone.
            if (!entry.forgeAudience)
                return;
            environment.wire = [network](AccountWireRequest request) -> QCoro::Task<AccountWireResponse> {
                // Worked out before the request is moved into the network call, since its URL
                // can't be relied on afterwards.
                const bool challenge = request.url.path().endsWith(QStringLiteral("auth/apple/challenges"));
                AccountWireResponse response = co_await network(std::move(request));
                // Rewrites the challenge's answer only, so all other traffic is as the service
                // sent it.
                if (challenge)
                    response.body.replace("app.divavozaz.connection", "app.divavozaz.someone-else");
                co_return response;
            };
        };
        desk.open();
        QCoro::waitFor(desk.account->startSignIn());

        EXPECT_EQ(desk.account->message(), sentence(AccountClientError(AccountClientError::invalidResponse)));
        EXPECT_FALSE(desk.account->busy());
        EXPECT_FALSE(desk.account->signedIn());
        EXPECT_EQ(desk.account->sharedSpace(), nullptr);
        EXPECT_EQ(requestsTo(QStringLiteral("auth/apple/challenges")), 1);
        EXPECT_EQ(requestsTo(sessionsPath), 0);
        EXPECT_FALSE(desk.vault->record);
        // The audience is checked before the system sheet would show.
        EXPECT_EQ(performed, entry.forgeAudience ? 0 : 1);
    }
}

// A build whose in-app sign-in cannot work and that offers no browser sign-in says so before it
// asks the service for anything.
TEST_F(SignInFlowsTest, InAppSignInWithoutAProviderAsksNothingAndSaysWhatTheBuildDoes)
{
    CloudManifest manifest(service->baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.adjust = [](DesktopConnectionEnvironment& environment) {
        environment.signInProvider = [](const QUrl&) -> std::unique_ptr<AppleIDAuthorizationProvider> {
            return std::make_unique<UnavailableAppleIDProvider>();
        };
    };
    desk.open();
    // Configuring first gets its requests and messages out of the way, so what is recorded below
    // belongs to the sign-in.
    QCoro::waitFor(desk.account->configure());
    service->clearRequests();
    QStringList messages;
    QObject::connect(desk.account, &DesktopConnection::messageChanged,
        [&] { messages << desk.account->message(); });
    QCoro::waitFor(desk.account->startSignIn());

    // Collecting at each change and comparing the whole list also rules out a passing message,
    // such as a progress text, before the final one.
    EXPECT_EQ(messages,
        QStringList { QStringLiteral(
            "這台電腦無法在 App 內使用 Apple 登入，此版本也未提供瀏覽器登入；本機行程照常可用。") });
    EXPECT_TRUE(service->requests().isEmpty());
    EXPECT_FALSE(desk.account->busy());
    EXPECT_FALSE(desk.account->signedIn());
}

// Signing in and opening the replica are separate steps. Here the first succeeds, leaving a
// session and a shared space, while the second is refused because the planner's data is linked to
// another device.
TEST_F(SignInFlowsTest, InAppSignInOnAPlannerLinkedToAnotherDeviceOpensNoReplica)
{
    CloudManifest manifest(service->baseAddress());
    Device linked(QStringLiteral("alice"));
    linked.link();
    // Closes the first store before a second one opens the same data file.
    linked.store.reset();

    // The same data file on an installation of its own: the account gives it another device.
    Device desk(QStringLiteral("alice"));
    // Both paths must be replaced before open(), which would otherwise use the desk's own fixture.
    desk.fixture.folder = linked.fixture.folder;
    desk.fixture.dataFile = linked.fixture.dataFile;
    desk.open();
    QCoro::waitFor(desk.account->startSignIn());
    EXPECT_EQ(desk.account->message(), DesktopSyncError(DesktopSyncError::identity).description());
    EXPECT_EQ(desk.store->cloudStatus(), desk.account->message());
    EXPECT_TRUE(desk.account->signedIn());
    EXPECT_NE(desk.account->sharedSpace(), nullptr);
    EXPECT_EQ(desk.account->replica(), nullptr);
    EXPECT_FALSE(desk.account->busy());
}

// The manifest offers browser sign-in and has a staging address but doesn't name staging as its
// environment. The attempt must end before the service is asked to start a web sign-in.
TEST_F(SignInFlowsTest, BrowserSignInOutsideStagingOpensNoBrowser)
{
    BrowserManifest manifest(service->baseAddress(), false);
    Device desk(QStringLiteral("alice"));
    openBrowserDesk(desk);
    QCoro::waitFor(desk.account->startSignIn());
    EXPECT_EQ(desk.account->message(), sentence(AccountClientError(AccountClientError::invalidEndpoint)));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(desk.account->busy());
    EXPECT_FALSE(desk.account->signedIn());
    EXPECT_EQ(requestsTo(QStringLiteral("auth/apple/web/start")), 0);
}

TEST_F(SignInFlowsTest, BrowserSignInResumesOnceWithTheForwardedCallback)
{
    BrowserManifest manifest(service->baseAddress(), true);
    Device desk(QStringLiteral("alice"));
    openBrowserDesk(desk);
    // The scheme and form are those of a real callback, but no attempt is waiting, so it is turned
    // down.
    EXPECT_FALSE(
        desk.account->receiveBrowserCallback(QStringLiteral("divavozaz-auth-staging://callback?challenge_id=")
            + UuidText::upper(QUuid::createUuid())));

    Attempt attempt(desk.account);
    ASSERT_TRUE(attempt.waits()) << desk.account->message().toStdString();
    EXPECT_TRUE(desk.account->busy());
    EXPECT_EQ(desk.account->message(), QStringLiteral("請在瀏覽器完成 Apple 登入，完成後會自動回到普蘭。"));
    ASSERT_EQ(opened.size(), 1);
    // Stands for the user finishing on the page: the double completes the challenge and returns
    // the address the browser would be sent to. An empty result means it didn't complete.
    const QString callback = service->completeWebChallenge(openedChallenge(), QStringLiteral("alice"));
    ASSERT_FALSE(callback.isEmpty());
    // Anything else handed to the app leaves the attempt waiting.
    EXPECT_FALSE(
        desk.account->receiveBrowserCallback(QStringLiteral("https://example.test/?challenge_id=x")));
    EXPECT_TRUE(desk.account->waitingForBrowser());

    EXPECT_TRUE(desk.account->receiveBrowserCallback(callback));
    // Handed over again before the attempt is finished: the first call has already used up the
    // wait, so a repeated callback can't resume the sign-in twice.
    EXPECT_FALSE(desk.account->receiveBrowserCallback(callback));
    attempt.finish();
    EXPECT_EQ(desk.account->message(), QStringLiteral("Apple 登入成功。"));
    EXPECT_EQ(desk.store->cloudStatus(), QStringLiteral("已登入・請啟用帳號同步"));
    EXPECT_TRUE(desk.account->signedIn());
    EXPECT_NE(desk.account->sharedSpace(), nullptr);
    // Signing in alone opens no replica; the status text above still asks the user to enable
    // account sync.
    EXPECT_EQ(desk.account->replica(), nullptr);
    EXPECT_FALSE(desk.account->busy());
    EXPECT_EQ(requestsTo(sessionsPath), 1);
    ASSERT_TRUE(desk.vault->record);
    EXPECT_EQ(desk.vault->record->user.id, service->userId(QStringLiteral("alice")));
    // The start carried this installation and the build's version.
    for (const auto& request : service->requests()) {
        if (!request.target.endsWith("auth/apple/web/start"))
            continue;
        const AccountJSON body = AccountJSON::parse(request.body);
        EXPECT_EQ(
            body.value(QStringLiteral("device_id")).stringValue(), desk.account->installationIdentifier());
        EXPECT_EQ(body.value(QStringLiteral("app_version")).stringValue(), QStringLiteral("1.2.3"));
    }

    // A late callback finds no attempt and changes nothing.
    EXPECT_FALSE(desk.account->receiveBrowserCallback(callback));
    EXPECT_EQ(requestsTo(sessionsPath), 1);
}

// Runs the three ways an attempt can end without a session. Each must leave the connection idle,
// redeem nothing, ignore the genuine callback when it arrives late, and allow a new attempt.
TEST_F(SignInFlowsTest, BrowserSignInEndsWithoutASessionWhenCancelledTimedOutOrForged)
{
    BrowserManifest manifest(service->baseAddress(), true);
    enum class End { cancel, timeLimit, forged };
    for (const End end : { End::cancel, End::timeLimit, End::forged }) {
        SCOPED_TRACE(int(end));
        service->clearRequests();
        opened.clear();
        Device desk(QStringLiteral("alice"));
        // 50 ms lets the limit pass on its own; the other two ends pass no limit of their own, so
        // the test ends them.
        openBrowserDesk(
            desk, end == End::timeLimit ? std::optional(std::chrono::milliseconds(50)) : std::nullopt);
        int waitingChanges = 0;
        QObject::connect(
            desk.account, &DesktopConnection::waitingForBrowserChanged, [&] { ++waitingChanges; });

        Attempt attempt(desk.account);
        // With so short a limit the waiting flag may be set and cleared between two looks at it.
        // The list of opened pages keeps its entry, so it is the dependable sign that the browser
        // was reached.
        if (end == End::timeLimit)
            ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }))
                << desk.account->message().toStdString();
        else
            ASSERT_TRUE(attempt.waits()) << desk.account->message().toStdString();
        // Completed at the service before the attempt ends, so this callback is a genuine one when
        // it is delivered late below.
        const QString callback = service->completeWebChallenge(openedChallenge(), QStringLiteral("alice"));
        if (end == End::cancel)
            desk.account->cancelSignIn();
        if (end == End::forged) {
            // A callback of another challenge, as if sent by someone else.
            const QString other = QStringLiteral("divavozaz-auth-staging://callback?challenge_id=")
                + UuidText::lower(QUuid::createUuid());
            // True means that the waiting attempt took the callback, not that the sign-in
            // succeeded. The mismatch shows afterwards, in the message and in the missing redeem
            // request.
            EXPECT_TRUE(desk.account->receiveBrowserCallback(other));
        }
        // Checked before finish(), which would block on an attempt that never ends; this way the
        // test fails instead.
        ASSERT_TRUE(waitUntil([&] { return !desk.account->busy(); }));
        attempt.finish();

        // Running out of time reads the same to the user as cancelling; a foreign callback gets
        // the invalid-response sentence.
        EXPECT_EQ(desk.account->message(),
            end == End::forged ? sentence(AccountClientError(AccountClientError::invalidResponse))
                               : browserCancelled);
        EXPECT_EQ(desk.store->cloudStatus(), desk.account->message());
        EXPECT_FALSE(desk.account->signedIn());
        EXPECT_FALSE(desk.account->waitingForBrowser());
        // One change when the wait begins and one when it ends, whichever way it ended.
        EXPECT_EQ(waitingChanges, 2);
        EXPECT_EQ(requestsTo(QStringLiteral("auth/apple/web/redeem")), 0);
        // The genuine callback after the end is dropped.
        EXPECT_FALSE(desk.account->receiveBrowserCallback(callback));
        EXPECT_EQ(requestsTo(sessionsPath), 0);
        EXPECT_FALSE(desk.vault->record);

        // A new attempt opens the browser again.
        Attempt again(desk.account);
        // The timed attempt ends by itself after another 50 ms. The others would wait on, so they
        // are cancelled, and all three finish with the cancelled sentence, the forged case
        // included.
        if (end != End::timeLimit) {
            ASSERT_TRUE(again.waits());
            desk.account->cancelSignIn();
        }
        again.finish();
        // One page from each of the two attempts, as the list was cleared at the top of this turn.
        EXPECT_EQ(opened.size(), 2);
        EXPECT_EQ(desk.account->message(), browserCancelled);
    }
}

// The browser starts the QA executable with the callback; it reaches this running instance over the
// session bus and completes the waiting attempt.
TEST_F(SignInFlowsTest, CallbackForwardedByASecondLaunchCompletesTheSignIn)
{
    // A bus of its own keeps the test away from the user's session bus and from a planner that may
    // be running there.
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    BrowserManifest manifest(service->baseAddress(), true);
    Device desk(QStringLiteral("alice"));
    openBrowserDesk(desk);
    ApplicationService running(
        QStringLiteral("app.divavozaz.desk.qa"), bus.connect(QStringLiteral("planner")));
    // The name must be owned before the executable starts, so that the second launch finds an
    // instance to forward to.
    ASSERT_EQ(running.claim(), ApplicationService::Claim::owned);
    // Connected before the launch, so the forwarded callback finds a receiver. It hands on each
    // URI and leaves it to the account to decide which one belongs to the attempt.
    QObject::connect(&running, &ApplicationService::opened, [&](const QStringList& uris) {
        for (const QString& uri : uris)
            desk.account->receiveBrowserCallback(uri);
    });

    Attempt attempt(desk.account);
    ASSERT_TRUE(attempt.waits()) << desk.account->message().toStdString();
    const QString callback = service->completeWebChallenge(openedChallenge(), QStringLiteral("alice"));
    QProcess browser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child process finds the session bus through this variable; without it, it would look for
    // the running instance on another bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    browser.setProcessEnvironment(environment);
    browser.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa"), { callback });
    // Two minutes, because a real process has to start and reach this one over the bus before the
    // sign-in can go on.
    ASSERT_TRUE(waitUntil([&] { return !desk.account->busy(); }, 120000));
    attempt.finish();
    EXPECT_EQ(desk.account->message(), QStringLiteral("Apple 登入成功。"));
    EXPECT_TRUE(desk.account->signedIn());
    // The sign-in can complete while the launched process is still shutting down, and its exit
    // code means something only once it has stopped.
    ASSERT_TRUE(waitUntil([&] { return browser.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(browser.exitCode(), 0) << browser.readAllStandardError().constData();
}
