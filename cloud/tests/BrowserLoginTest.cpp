#include "cloud/environment/BrowserLogin.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "wire/AccountHTTPError.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include "testing/CloudServiceDouble.h"
#include "testing/HostedService.h"
#include "testing/MemorySessionVault.h"

#include <QEventLoop>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::CloudServiceDouble;

namespace {

// Ends in a slash because the tests append relative paths to it and cut it off as a prefix.
const QString staging = QStringLiteral("https://staging.divavozaz.test/v1/");
// In lower case on purpose: the callback test expects the same identifier in capitals to be
// refused.
const QString challengeID = QStringLiteral("0f8e1c4a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");

// The host and the client id here are those of goodAuthorize. Each call returns a fresh value, so
// a test can change its own copy, as the hosted ones do.
BrowserLogin::Settings settings()
{
    return { staging, QStringLiteral("appleid.apple.com"), QStringLiteral("app.divavozaz.desk.web.staging") };
}

// Stores either the result or the exception and then ends the loop. It works on references into
// the caller's frame, so the caller must not return before it has finished.
template <class T>
QCoro::Task<void> settle(
    QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, QEventLoop& loop)
{
    try {
        result = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    // Reached after success and failure alike. On a loop that is not running yet, quit has no
    // effect, which is why the caller looks at the outcome before it enters the loop.
    loop.quit();
}

// Runs the event loop until the task has finished; its result, or its failure thrown.
template <class T> T awaitTask(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    // The coroutine starts running here and may be finished already when the call returns. It is
    // kept in a variable so that it lives until the loop has ended.
    auto runner = settle(task, result, error, loop);
    // With a task that finished at once, quit has already been called, and exec would wait for
    // ever.
    if (!result && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    // Without an error the result was set, so it can be dereferenced.
    return std::move(*result);
}

// A wire that answers every request with one reply and keeps the requests.
struct OneReply {
    explicit OneReply(int status = 200, QByteArray body = {})
        : status(status)
        , body(std::move(body))
    {
    }
    int status;
    QByteArray body;
    std::vector<AccountWireRequest> requests;

    // The returned function points back to this object, so the object must still be alive when a
    // request is sent. A temporary is enough for tests that send none.
    AccountWire wire()
    {
        return [this](AccountWireRequest request) -> QCoro::Task<AccountWireResponse> {
            // Keeps a copy in order of arrival, for the test to read after the call.
            requests.push_back(request);
            co_return AccountWireResponse { body, status };
        };
    }
};

// As settle, for a task without a value. Nothing else would tell that it succeeded, hence the
// separate flag.
QCoro::Task<void> settleVoid(QCoro::Task<void>& task, std::exception_ptr& error, bool& done, QEventLoop& loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

void awaitVoid(QCoro::Task<void>&& task)
{
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = settleVoid(task, error, done, loop);
    // A task that finished at once is not waited for, for the same reason as in awaitTask.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// The case of the AccountClientError that run throws. Nothing thrown and an exception of another
// type both give an empty result, so a comparison with an expected case fails for either.
std::optional<AccountClientError::Case> caseOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const AccountClientError& error) {
        return error.errorCase();
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

// The body of a successful start. The identifier can be replaced to make that part alone wrong.
QByteArray startReply(const QString& authorizeURL, const QString& id = challengeID)
{
    return AccountJSON(AccountJSON::Object { { QStringLiteral("challenge_id"), id },
                           { QStringLiteral("authorize_url"), authorizeURL } })
        .toJson();
}

// An address that is accepted: the redirect is the staging base plus auth/apple/web/callback,
// percent-encoded. The last two parameters show that further ones are allowed beside the two that
// are checked.
const QString goodAuthorize
    = QStringLiteral("https://appleid.apple.com/auth/authorize?client_id=app.divavozaz.desk.web."
                     "staging&redirect_uri=https%3A%2F%2Fstaging.divavozaz.test%2Fv1%2Fauth%2F"
                     "apple%2Fweb%2Fcallback&state=x&response_type=code");

}

TEST(BrowserLogin, WorksOnlyAgainstTheExactStagingBase)
{
    // Each address departs from the accepted one in some detail. Some would reach the same place,
    // such as the one with port 443 written out or the one with an empty query, and are still
    // refused: the base must match exactly.
    const char* refused[] = {
        "https://staging.divavozaz.test:443/v1/",
        "https://staging.divavozaz.test:8443/v1/",
        "https://staging.divavozaz.test/v1/?",
        "https://staging.divavozaz.test/v1/#x",
        "https://me@staging.divavozaz.test/v1/",
        "https://me:pw@staging.divavozaz.test/v1/",
        "https://staging.divavozaz.test/v1",
        "http://staging.divavozaz.test/v1/",
        "https://dev.divavozaz.test:8443/v1/",
    };
    // The constructor itself throws, so a wrong base is found before any request could be sent.
    for (const char* endpoint : refused)
        EXPECT_EQ(
            caseOf([&] { BrowserLogin(QUrl(QString::fromUtf8(endpoint)), OneReply().wire(), settings()); }),
            AccountClientError::invalidEndpoint)
            << endpoint;
    EXPECT_NO_THROW(BrowserLogin(QUrl(staging), OneReply().wire(), settings()));
}

TEST(BrowserLogin, MakesUnpaddedRandomVerifiers)
{
    const QString first = BrowserLogin::makeVerifier();
    // 43 characters of 6 bits hold 258 bits, just enough for 32 bytes, where padded Base64 would
    // add one "=" to make 44. The end is matched with \z because $ would also accept a line break
    // after the text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z")).match(first).hasMatch())
        << first.toStdString();
    // Two calls must differ; a verifier fixed in the code would pass the pattern above.
    EXPECT_NE(BrowserLogin::makeVerifier(), first);
}

TEST(BrowserLogin, ChecksTheAuthorizeAddress)
{
    const QString redirect = QStringLiteral(
        "redirect_uri=https%3A%2F%2Fstaging.divavozaz.test%2Fv1%2Fauth%2Fapple%2Fweb%2Fcallback");
    const QString client = QStringLiteral("client_id=app.divavozaz.desk.web.staging");
    // One departure for each row: the client id twice or without a value, another redirect, the
    // default port written out, a fragment, a slash after the path, plain http, another host, and
    // a user name.
    const QString refused[] = {
        QStringLiteral("https://appleid.apple.com/auth/authorize?") + client + u'&' + client + u'&'
            + redirect,
        QStringLiteral("https://appleid.apple.com/auth/authorize?client_id&") + redirect,
        QStringLiteral("https://appleid.apple.com/auth/authorize?") + client
            + QStringLiteral("&redirect_uri=https%3A%2F%2Fevil.test%2F"),
        QStringLiteral("https://appleid.apple.com:443/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("https://appleid.apple.com/auth/authorize?") + client + u'&' + redirect
            + QStringLiteral("#f"),
        QStringLiteral("https://appleid.apple.com/auth/authorize/?") + client + u'&' + redirect,
        QStringLiteral("http://appleid.apple.com/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("https://apple.example/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("https://user@appleid.apple.com/auth/authorize?") + client + u'&' + redirect,
    };
    for (const QString& authorize : refused) {
        // The reply itself is a valid 200 with a proper challenge, so the authorize address is
        // what start must object to. The reply is declared before the login because the login's
        // wire points to it.
        OneReply reply { 200, startReply(authorize) };
        BrowserLogin login(QUrl(staging), reply.wire(), settings());
        EXPECT_EQ(caseOf([&] {
            awaitTask(login.start(QStringLiteral("d"), QStringLiteral("1"), QStringLiteral("v")));
        }),
            AccountClientError::invalidResponse)
            << authorize.toStdString();
    }
    // The reverse case: the address is good and the challenge is not a UUID.
    OneReply notUUID { 200, startReply(goodAuthorize, QStringLiteral("challenge")) };
    EXPECT_EQ(caseOf([&] {
        // The temporary login lives until the end of the full expression, and awaitTask has
        // finished the task by then.
        awaitTask(BrowserLogin(QUrl(staging), notUUID.wire(), settings()).start({}, {}, QStringLiteral("v")));
    }),
        AccountClientError::invalidResponse);

    OneReply good { 200, startReply(goodAuthorize) };
    BrowserLogin login(QUrl(staging), good.wire(), settings());
    const BrowserLogin::Started started = awaitTask(
        login.start(QStringLiteral("device"), QStringLiteral("0.7.0"), QStringLiteral("verifier")));
    EXPECT_EQ(started.challengeID, challengeID);
    EXPECT_EQ(started.authorizeURL, QUrl(goodAuthorize));
    // at throws if no request was sent, so the test fails instead of reading past the end.
    const AccountWireRequest& request = good.requests.at(0);
    EXPECT_EQ(request.url.toString(), staging + QStringLiteral("auth/apple/web/start"));
    // The body is compared as a whole, so a further member would fail the test. The verifier
    // appears only as the hex text of its SHA-256 digest and never as itself.
    EXPECT_EQ(AccountJSON::parse(*request.body),
        AccountJSON(AccountJSON::Object { { QStringLiteral("device_id"), QStringLiteral("device") },
            { QStringLiteral("app_version"), QStringLiteral("0.7.0") },
            { QStringLiteral("verifier_digest"), SHA256Digest::hash("verifier").hexText() } }));
}

// A service the user hosts names its own authorize page: on the base's scheme, host and port, with
// the web client id it chose, and the redirect to the base's own callback.
TEST(BrowserLogin, AHostedServiceNamesItsOwnAuthorizePageOnItsOrigin)
{
    // A port and a leading path are both part of this base, so the checks below show that neither
    // gets lost on the way.
    const QString base = QStringLiteral("https://planner.example.org:8443/home/v1/");
    BrowserLogin::Settings hosted = settings();
    // With this set, the base may be one the settings do not name, and the authorize page is
    // measured against that base.
    hosted.hostedService = true;
    // Some rules stay for a hosted base: https, a path ending in v1, no user name and no fragment.
    for (const char* endpoint : { "http://planner.example.org/v1/", "https://planner.example.org/v2/",
             "https://me@planner.example.org/v1/", "https://planner.example.org/v1/#f" })
        EXPECT_EQ(caseOf([&] { BrowserLogin(QUrl(QString::fromUtf8(endpoint)), OneReply().wire(), hosted); }),
            AccountClientError::invalidEndpoint)
            << endpoint;

    // The callback lies under the full base, so the redirect has to repeat port 8443 and the
    // leading /home.
    const QString redirect = QStringLiteral(
        "redirect_uri=https%3A%2F%2Fplanner.example.org%3A8443%2Fhome%2Fv1%2Fauth%2Fapple%2Fweb%2Fcallback");
    // Not the client id from the settings: a hosted service may name any, as long as there is
    // exactly one and it is not empty.
    const QString client = QStringLiteral("client_id=family-planner");
    // The authorize page is at the root of the origin and not under /home/v1.
    const QString origin = QStringLiteral("https://planner.example.org:8443/auth/authorize?");
    // The first row lacks the port and so names another origin. The third is the host from the
    // settings, which no longer counts once the service is hosted.
    const QString refused[] = {
        QStringLiteral("https://planner.example.org/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("http://planner.example.org:8443/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("https://appleid.apple.com/auth/authorize?") + client + u'&' + redirect,
        QStringLiteral("https://evil.example:8443/auth/authorize?") + client + u'&' + redirect,
        origin + client + u'&' + client + u'&' + redirect,
        origin + QStringLiteral("client_id=&") + redirect,
        origin + redirect,
        origin + client + QStringLiteral("&redirect_uri=https%3A%2F%2Fevil.example%2Fv1%2Fauth%2Fapple%2Fweb%2Fcallback"),
        QStringLiteral("https://planner.example.org:8443/auth/authorize/?") + client + u'&' + redirect,
        QStringLiteral("https://user@planner.example.org:8443/auth/authorize?") + client + u'&' + redirect,
        origin + client + u'&' + redirect + QStringLiteral("#f"),
    };
    for (const QString& authorize : refused) {
        OneReply reply { 200, startReply(authorize) };
        BrowserLogin login(QUrl(base), reply.wire(), hosted);
        EXPECT_EQ(caseOf([&] { awaitTask(login.start(QStringLiteral("d"), QStringLiteral("1"), QStringLiteral("v"))); }),
            AccountClientError::invalidResponse)
            << authorize.toStdString();
    }
    const QString good = origin + client + u'&' + redirect + QStringLiteral("&state=x&response_type=code");
    OneReply reply { 200, startReply(good) };
    BrowserLogin login(QUrl(base), reply.wire(), hosted);
    // The redirect that start compares with is built from the base, here ending in
    // /home/v1/auth/apple/web/callback.
    EXPECT_EQ(login.expectedRedirect(), base + QStringLiteral("auth/apple/web/callback"));
    EXPECT_EQ(awaitTask(login.start(QStringLiteral("d"), QStringLiteral("1"), QStringLiteral("v"))).authorizeURL,
        QUrl(good));
    EXPECT_EQ(reply.requests.at(0).url.toString(), base + QStringLiteral("auth/apple/web/start"));
}

TEST(BrowserLogin, ReadsRepliesStrictly)
{
    // Each row expects one of the two error types and leaves the other empty. A 200 with an
    // unusable body is an invalid response. Any other status here becomes an HTTP error, with the
    // code from the body or HTTP_ERROR if the body has none; the redirect 302 is such an error
    // too.
    const struct {
        int status;
        const char* body;
        std::optional<AccountClientError::Case> accountError;
        std::optional<AccountHTTPError> httpError;
    } cases[] = {
        { 200, "", AccountClientError::invalidResponse, {} },
        { 200, "null", AccountClientError::invalidResponse, {} },
        { 200, "<html>", AccountClientError::invalidResponse, {} },
        { 404, "", {}, AccountHTTPError(404, QStringLiteral("HTTP_ERROR")) },
        { 302, "", {}, AccountHTTPError(302, QStringLiteral("HTTP_ERROR")) },
        { 409, R"({"error":{"code":"CHALLENGE_EXPIRED_OR_USED"}})", {},
            AccountHTTPError(409, QStringLiteral("CHALLENGE_EXPIRED_OR_USED")) },
        { 200, R"({"challenge_id":"other"})", AccountClientError::invalidResponse, {} },
    };
    for (const auto& entry : cases) {
        OneReply reply { entry.status, entry.body };
        BrowserLogin login(QUrl(staging), reply.wire(), settings());
        try {
            awaitTask(login.redeem(challengeID, QStringLiteral("v")));
            // Reached when nothing was thrown; without it a reply accepted by mistake would pass
            // unnoticed.
            ADD_FAILURE() << entry.body;
        } catch (const AccountClientError& error) {
            // An empty optional equals no value, so an exception of the type the row does not
            // expect fails here as well.
            EXPECT_EQ(error.errorCase(), entry.accountError) << entry.body;
        } catch (const AccountHTTPError& error) {
            EXPECT_EQ(error, entry.httpError) << entry.body;
        }
    }
    // The member unknown to this code must come back untouched: redeem returns the whole object,
    // not just the parts it checks.
    const AccountJSON redeemed = AccountJSON::Object { { QStringLiteral("challenge_id"), challengeID },
        { QStringLiteral("anything"), AccountJSON::Array { 1, QStringLiteral("two") } } };
    OneReply reply { 200, redeemed.toJson() };
    EXPECT_EQ(
        awaitTask(
            BrowserLogin(QUrl(staging), reply.wire(), settings()).redeem(challengeID, QStringLiteral("v"))),
        redeemed);
}

TEST(BrowserLogin, AcceptsOnlyTheStartedChallengesCallback)
{
    // Checking a callback sends nothing, so the wire's temporary reply need not outlive this line.
    const BrowserLogin login(QUrl(staging), OneReply().wire(), settings());
    const QString good = QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + challengeID;
    EXPECT_NO_THROW(login.validateCallback(good, challengeID));
    EXPECT_TRUE(BrowserLogin::isCallback(good));
    // The host is the right one and only the scheme differs, so it is the scheme that makes this
    // no callback.
    EXPECT_FALSE(BrowserLogin::isCallback(QStringLiteral("https://callback?challenge_id=x")));
    // The match is exact, down to the case of letters. QUrl turns a host into lower case, so the
    // row with CALLBACK can be refused only by looking at the text as it came. A further
    // parameter, a slash, a port, a user name or a fragment is refused too.
    const QString refused[] = {
        good + QStringLiteral("&extra=1"),
        QStringLiteral("divavozaz-auth-staging://callback?CHALLENGE_ID=") + challengeID,
        QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + challengeID.toUpper(),
        QStringLiteral("divavozaz-auth-staging://callback/?challenge_id=") + challengeID,
        QStringLiteral("divavozaz-auth-staging://other?challenge_id=") + challengeID,
        QStringLiteral("divavozaz-auth-staging://CALLBACK?challenge_id=") + challengeID,
        QStringLiteral("divavozaz-auth-staging://callback:1?challenge_id=") + challengeID,
        QStringLiteral("divavozaz-auth-staging://me@callback?challenge_id=") + challengeID,
        good + QStringLiteral("#f"),
        QStringLiteral("divavozaz-auth:callback?challenge_id=") + challengeID,
    };
    for (const QString& callback : refused)
        EXPECT_EQ(caseOf([&] { login.validateCallback(callback, challengeID); }),
            AccountClientError::invalidResponse)
            << callback.toStdString();
}

namespace {

// The services that the full sign-in below runs against, one test for each value.
enum class LoginService { serviceDouble, sqlite, postgresql };

// Gives each run a readable ending such as /SQLite in place of a number. GoogleTest accepts only
// letters, digits and underscores here, and the names must differ.
std::string loginServiceName(const ::testing::TestParamInfo<LoginService>& info)
{
    return info.param == LoginService::serviceDouble ? "Double"
        : info.param == LoginService::sqlite         ? "SQLite"
                                                     : "PostgreSQL";
}

// Holds no state; the parameter alone decides which service a test starts.
class BrowserLoginService : public ::testing::TestWithParam<LoginService> { };

}

INSTANTIATE_TEST_SUITE_P(Services, BrowserLoginService,
    ::testing::Values(LoginService::serviceDouble, LoginService::sqlite, LoginService::postgresql), loginServiceName);

// The whole browser sign-in through a wire that sends the staging address to the service: the
// double, whose hook stands in for the browser, or divavozaz-server published under the staging
// address, whose own authorize page a plain HTTP client fills as a browser would.
TEST_P(BrowserLoginService, SignsInThroughTheService)
{
    const bool onDouble = GetParam() == LoginService::serviceDouble;
    std::unique_ptr<CloudServiceDouble> serviceDouble;
    std::unique_ptr<prane::testing::HostedService> hosted;
    BrowserLogin::Settings loginSettings = settings();
    QString base;
    QString userId;
    if (onDouble) {
        CloudServiceDouble::Options options;
        // Tells the double under which address the app knows it, while baseAddress below is where
        // it is really reached.
        options.stagingBaseAddress = staging;
        serviceDouble = std::make_unique<CloudServiceDouble>(options);
        ASSERT_TRUE(serviceDouble->start());
        base = serviceDouble->baseAddress();
    } else {
        using prane::testing::HostedService;
        const HostedService::Engine engine
            = GetParam() == LoginService::sqlite ? HostedService::Engine::sqlite : HostedService::Engine::postgresql;
        QString reason;
        // Without the engine the test is skipped and not failed. GTEST_SKIP leaves the test at
        // once, so nothing below runs.
        if (!HostedService::available(engine, &reason))
            GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
        // The staging app comes back through its URL scheme, without a code: a host turns that on.
        hosted = std::make_unique<HostedService>(
            HostedService::Options { engine, staging, { QStringLiteral("--scheme-sign-in-return") } });
        ASSERT_TRUE(hosted->start()) << hosted->log().toStdString();
        // The account has to exist before the authorize page is filled in with its name and
        // password.
        userId = hosted->addUser(QStringLiteral("browser-user"), QStringLiteral("a long password"));
        ASSERT_FALSE(userId.isEmpty());
        base = hosted->baseAddress();
        // The service is its own authorize page, on the host it is published under.
        loginSettings.authorizeHost = QUrl(staging).host();
    }
    const AccountWire network = AccountWires::makeDefault();
    // BrowserLogin knows only the staging address, and this wire swaps that prefix for the real
    // one: staging + "auth/apple/web/start" becomes base + "auth/apple/web/start". The cut takes
    // the prefix's last slash with it, so base must end in one. The fully encoded form keeps
    // percent signs in the rest unchanged.
    const AccountWire toService = [&](AccountWireRequest request) {
        const QString address = request.url.toString(QUrl::FullyEncoded);
        EXPECT_TRUE(address.startsWith(staging)) << address.toStdString();
        request.url = QUrl(base + address.mid(staging.size()));
        return network(std::move(request));
    };

    const BrowserLogin login(QUrl(staging), toService, loginSettings);
    // Stays with this side until redeem. Start sends its digest, and redeem then presents the
    // verifier itself.
    const QString verifier = BrowserLogin::makeVerifier();
    // Identifies this installation. It is sent with start and looked up again at the end to find
    // the device the service made for it.
    const QString installation = UuidText::upper(QUuid::createUuid());
    const BrowserLogin::Started started
        = awaitTask(login.start(installation, QStringLiteral("0.7.0"), verifier));
    // Both branches end with the address a browser would be sent back to. The double completes the
    // challenge directly; the hosted service has its page opened and filled in.
    const QString callback = onDouble
        ? serviceDouble->completeWebChallenge(started.challengeID, QStringLiteral("browser-user"))
        : hosted->signInAsBrowser(started.authorizeURL, QStringLiteral("browser-user"), QStringLiteral("a long password"));
    ASSERT_FALSE(callback.isEmpty());
    // The callback is tied to the started challenge before anything is redeemed; a mismatch would
    // throw and end the test here.
    login.validateCallback(callback, started.challengeID);
    const AccountJSON redeemed = awaitTask(login.redeem(started.challengeID, verifier));

    if (onDouble) {
        // The start request must not contain the verifier in the clear. Other requests may, since
        // redeem has to send it.
        for (const CloudServiceDouble::RecordedRequest& request : serviceDouble->requests())
            EXPECT_FALSE(request.body.contains(verifier.toUtf8()) && request.target.endsWith("start"));
    }

    // The redeemed object opens the session unchanged.
    auto vault = std::make_shared<prane::testing::MemoryVaultState>();
    // This client talks to the service's real address directly and not through the wire that swaps
    // addresses.
    AccountClient client(AccountConfiguration(base, QStringLiteral("0.7.0"),
                             { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, {}),
        std::make_unique<prane::testing::MemorySessionVault>(vault));
    // signIn gets the redeemed object whole, as the service sent it.
    awaitVoid(client.signIn(redeemed));
    ASSERT_TRUE(vault->record);
    if (onDouble) {
        EXPECT_EQ(vault->record->user.id, serviceDouble->userId(QStringLiteral("browser-user")));
        // The device in the session must be the one the service made for the installation named at
        // start, so that value was carried through the whole sign-in.
        EXPECT_EQ(vault->record->device,
            AccountIdentity { serviceDouble->deviceId(QStringLiteral("browser-user"), installation) });
    } else {
        EXPECT_EQ(vault->record->user.id, userId);
        // The verifier must not turn up in the server's log either. The log is read before the
        // server is stopped.
        EXPECT_FALSE(hosted->log().contains(verifier.toUtf8()));
        EXPECT_EQ(hosted->stop(), 0);
    }
}
