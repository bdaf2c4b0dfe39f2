// The account client over real HTTP: against the service double, and for what the service itself
// decides (sign-in, renewal, sign-out, deletion) against divavozaz-server on SQLite and on PostgreSQL.
#include "AccountTestSupport.h"

#include "platform/Bundle.h"
#include "testing/CloudServiceDouble.h"
#include "testing/HostedService.h"
#include "testing/TestEnvironment.h"
#include "wire/URLError.h"
#include "wire/UuidText.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

using namespace prane;
using namespace prane::testing;
using Fault = CloudServiceDouble::Fault;

namespace {

// Names the account on both kinds of service: the subject of the double's identity token, and the
// user name added to the hosted service.
const QString subject = QStringLiteral("subject-1");
const QString installation = QStringLiteral("6B1F0A52-7C55-4F6E-9D0C-1D1A2B3C4D5E");
const QString hostedPassword = QStringLiteral("correct horse battery");

enum class Backend { serviceDouble, sqlite, postgresql };

// Supplies the last part of each parameterized test's name, such as SQLite. The test library
// accepts only letters, digits and underscores there, and the names must differ.
std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    switch (info.param) {
    case Backend::serviceDouble:
        return "Double";
    case Backend::sqlite:
        return "SQLite";
    case Backend::postgresql:
        return "PostgreSQL";
    }
    return {};
}

// Builds a fault for the double. The pattern is matched against the path after /v1/, as in
// ^auth/refresh$, and `count` is how many matching requests it affects: with 2, the third one is
// answered normally.
Fault fault(Fault::Kind kind, const char* method, const char* path, int count = 1, int status = 500)
{
    Fault result;
    result.kind = kind;
    result.method = method;
    result.pathPattern = QString::fromUtf8(path);
    result.count = count;
    result.status = status;
    return result;
}

// The client against one service: the double (its faults and request log at hand), or the hosted
// service as a process, where an account named after the subject signs in through its authorize page.
class AccountServiceFixture : public ::testing::Test {
protected:
    // Only one of the two services is set, depending on backend(). Both are declared before the
    // client, so the client is destroyed first.
    std::unique_ptr<CloudServiceDouble> service;
    std::unique_ptr<HostedService> hosted;
    std::shared_ptr<MemoryVaultState> vault = std::make_shared<MemoryVaultState>();
    std::unique_ptr<AccountClient> client;
    QList<AccountIdentity> deleted;

    // Virtual so that startService(), run from SetUp(), sees the parameter of the derived fixture.
    virtual Backend backend() const { return Backend::serviceDouble; }
    bool onDouble() const { return backend() == Backend::serviceDouble; }

    // Runs once from SetUp() without a scope, and again in tests that need a scope or extra
    // arguments. A second call replaces the service, so makeClient() has to follow to pick up the
    // new address. The ASSERT and SKIP macros return from this function only, not from its caller.
    void startService(std::optional<CloudServiceDouble::Scope> scope = {}, const QStringList& hostedArguments = {})
    {
        if (onDouble()) {
            CloudServiceDouble::Options options;
            options.scope = scope;
            service = std::make_unique<CloudServiceDouble>(options);
            ASSERT_TRUE(service->start());
            return;
        }
        const HostedService::Engine engine
            = backend() == Backend::sqlite ? HostedService::Engine::sqlite : HostedService::Engine::postgresql;
        QString reason;
        if (!HostedService::available(engine, &reason))
            GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
        // The scope reaches the hosted service as command line options, where the double takes it
        // in its Options.
        QStringList arguments = hostedArguments;
        if (scope)
            arguments << QStringLiteral("--scope-product-id") << scope->productId << QStringLiteral("--scope-environment")
                      << scope->environment;
        // The earlier process is stopped before its replacement is constructed and started.
        if (hosted)
            hosted->stop();
        hosted = std::make_unique<HostedService>(HostedService::Options { engine, {}, arguments });
        ASSERT_TRUE(hosted->start()) << hosted->log().toStdString();
        // The hosted service needs the account in place before signIn() can enter its password; a
        // restarted one gets it again.
        ASSERT_FALSE(hosted->addUser(subject, hostedPassword).isEmpty());
    }

    QString baseAddress() const { return onDouble() ? service->baseAddress() : hosted->baseAddress(); }
    QString userId() const { return onDouble() ? service->userId(subject) : hosted->userId(subject); }

    void SetUp() override
    {
        startService();
        // A skip in startService() only returns to here, and by then no hosted service exists
        // whose address makeClient() could ask for.
        if (!IsSkipped())
            makeClient();
    }

    void TearDown() override
    {
        // Checks the exit status of a hosted process still running at the end, so a service that
        // ends with an error fails the test even if every request went well.
        if (hosted && hosted->isRunning()) {
            EXPECT_EQ(hosted->stop(), 0);
        }
    }

    // Builds a new client over the same vault, so a stored session survives the change. The
    // callback exists only along with a scope, since deletion needs both. An empty wire leaves the
    // client to use its own, which is how most tests here reach the service over HTTP.
    void makeClient(std::optional<AccountScope> scope = {}, AccountWire wire = {})
    {
        AccountClient::DeletedAccountCallback callback;
        if (scope)
            callback = [this](AccountIdentity user) -> QCoro::Task<void> {
                deleted << user;
                co_return;
            };
        client = std::make_unique<AccountClient>(
            AccountConfiguration(baseAddress(), QStringLiteral("0.7.0"),
                { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, scope),
            std::make_unique<MemorySessionVault>(vault), std::move(wire), callback);
    }

    // The double signs in through the in-app flow with its test credential; the hosted service
    // through the browser flow, the browser's step played by a plain HTTP client filling its page.
    void signIn()
    {
        // The page flow yields a JSON object that the client's signIn() accepts like the double's
        // credentials. The ASSERT lines end this helper only, so a test goes on after a failed
        // sign-in.
        if (!onDouble()) {
            const AccountJSON redeemed = hosted->webSignIn(
                [&](const QString& path, const AccountJSON& body) {
                    // No token is passed, because there is no session yet.
                    return awaitTask(client->send(QStringLiteral("POST"), path, body, std::nullopt));
                },
                subject, hostedPassword, installation);
            ASSERT_FALSE(redeemed.isNull());
            awaitTask(client->signIn(redeemed));
            ASSERT_TRUE(client->session());
            return;
        }
        // The challenge comes first because its raw nonce has to go into the identity token, and
        // its identifier into the sign-in body.
        const AccountJSON challenge = awaitTask(client->createChallenge(
            QStringLiteral("macos"), installation, QStringLiteral("app.divavozaz.desk")));
        const QString rawNonce = *challenge[QStringLiteral("raw_nonce")].stringValue();
        awaitTask(client->signIn(AccountJSON::Object {
            { QStringLiteral("challenge_id"), *challenge[QStringLiteral("challenge_id")].stringValue() },
            { QStringLiteral("login_request_id"), UuidText::upper(QUuid::createUuid()) },
            { QStringLiteral("identity_token"), CloudServiceDouble::identityToken(subject, rawNonce) },
            { QStringLiteral("authorization_code"), QStringLiteral("code") },
        }));
        ASSERT_TRUE(client->session());
    }

    // Expires the session's access token: the double's hook; the hosted service, started with a
    // short lifetime, lets it run out.
    void expireAccessTokens()
    {
        if (onDouble()) {
            service->expireAccessTokens(subject);
            return;
        }
        // The token is copied and sent explicitly with send(). authorizedSend() would answer the
        // 401 by renewing the session, and the loop would never see the expiry.
        const QString token = client->session()->access_token;
        ASSERT_TRUE(waitUntil(
            [&] {
                // Only a 401 ends the wait. A success or another HTTP status means asking again,
                // for at most 60000 milliseconds.
                try {
                    awaitTask(client->send(QStringLiteral("GET"), QStringLiteral("me"), {}, token));
                } catch (const AccountHTTPError& error) {
                    return error.status == 401;
                }
                return false;
            },
            60000));
    }

    // The URLError code of a "GET me"; none, and a test failure, for any other outcome.
    std::optional<URLError::Code> urlErrorOfMe()
    {
        try {
            awaitTask(client->authorizedSend(QStringLiteral("GET"), QStringLiteral("me")));
        } catch (const URLError& error) {
            return error.code();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        // A successful reply also ends here, without a failure of its own, so callers compare the
        // result or test has_value().
        return std::nullopt;
    }

    // For the double only, since it reads `service`. The match is exact after the /v1/ prefix and
    // takes in every method, so a GET and a POST to one route come back together in the order they
    // were recorded.
    QList<CloudServiceDouble::RecordedRequest> requestsTo(const QByteArray& target) const
    {
        QList<CloudServiceDouble::RecordedRequest> found;
        for (const CloudServiceDouble::RecordedRequest& request : service->requests()) {
            if (request.target == "/v1/" + target)
                found << request;
        }
        return found;
    }

    // How many requests of the method reached the route since the last clear, on either service.
    qsizetype countOf(const char* method, const QByteArray& target)
    {
        if (onDouble()) {
            // Each comparison adds 0 or 1, which narrows the route's requests to the given method.
            qsizetype count = 0;
            for (const CloudServiceDouble::RecordedRequest& request : requestsTo(target))
                count += request.method == method;
            return count;
        }
        // The hosted service's request list holds lines made of method and path, for example GET
        // /v1/me, and equal lines are counted.
        return hosted->requests().count(QString::fromLatin1(method) + QStringLiteral(" /v1/") + QString::fromUtf8(target));
    }

    void clearRequests()
    {
        if (onDouble()) {
            service->clearRequests();
        } else {
            hosted->clearRequests();
        }
    }
};

using AccountService = AccountServiceFixture;

// Turns the test parameter into the backend. Tests on the plain AccountService alias stay on the
// double, because they need its faults and hooks.
class AccountServiceOnEveryBackend : public AccountServiceFixture, public ::testing::WithParamInterface<Backend> {
protected:
    Backend backend() const override { return GetParam(); }
};

}

// Each TEST_P runs three times, once for each backend; a run whose engine is not available is
// skipped in SetUp().
INSTANTIATE_TEST_SUITE_P(Backends, AccountServiceOnEveryBackend,
    ::testing::Values(Backend::serviceDouble, Backend::sqlite, Backend::postgresql), backendName);

TEST_P(AccountServiceOnEveryBackend, SignsInReadsTheAccountAndSignsOut)
{
    signIn();
    // A copy, because signOut() clears the client's session and the token is needed afterwards.
    const AccountSessionRecord session = *client->session();
    EXPECT_EQ(session.user.id, userId());
    if (onDouble()) {
        // The double can be asked which device it issued; for the hosted service only the form of
        // the identifier is checked.
        EXPECT_EQ(session.device, AccountIdentity { service->deviceId(subject, installation) });
    } else {
        ASSERT_TRUE(session.device);
        EXPECT_TRUE(UuidText::isValid(session.device->id));
    }
    EXPECT_EQ(session.endpoint, baseAddress());
    EXPECT_EQ(vault->record, session);

    if (onDouble()) {
        const auto challenge = requestsTo("auth/apple/challenges");
        ASSERT_EQ(challenge.size(), 1);
        EXPECT_EQ(challenge[0].header("Content-Type"), QByteArray("application/json"));
        // Asking for a challenge comes before sign-in, so it must carry no token.
        EXPECT_TRUE(challenge[0].header("Authorization").isEmpty());
    }
    // Drops the sign-in traffic, so the count below covers fetchMe() alone.
    clearRequests();
    const AccountSessionRecord me = awaitTask(client->fetchMe());
    // The hosted service offers no separate way to look up the generation, so its reply is
    // compared with the one from sign-in.
    EXPECT_EQ(me.data_generation, onDouble() ? service->dataGeneration(subject) : *session.data_generation);
    EXPECT_EQ(me.device, session.device);
    EXPECT_EQ(countOf("GET", "me"), 1);

    if (onDouble()) {
        const auto meRequests = requestsTo("me");
        ASSERT_EQ(meRequests.size(), 1);
        EXPECT_EQ(meRequests[0].method, QByteArray("GET"));
        EXPECT_EQ(meRequests[0].header("Authorization"), QByteArray("Bearer ") + session.access_token.toUtf8());
        EXPECT_TRUE(meRequests[0].header("Content-Type").isEmpty());
        EXPECT_TRUE(meRequests[0].body.isEmpty());
    }

    awaitTask(client->signOut());
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, std::nullopt);
    // The service ended the session: its token no longer works.
    EXPECT_EQ(httpErrorOf([&] {
        // Goes through send() with the saved token, because the client itself no longer has a
        // session to authorize with.
        awaitTask(client->send(QStringLiteral("GET"), QStringLiteral("me"), {}, session.access_token));
    })->status,
        401);
    if (hosted) {
        // Neither the access token nor the password may show up in the hosted service's log.
        EXPECT_FALSE(hosted->log().contains(session.access_token.toUtf8()));
        EXPECT_FALSE(hosted->log().contains(hostedPassword.toUtf8()));
    }
}

TEST_P(AccountServiceOnEveryBackend, RenewsAnExpiredSessionOnceForConcurrentCallers)
{
    if (!onDouble())
        startService({}, { QStringLiteral("--access-token-lifetime"), QStringLiteral("2") });
    // On the hosted backends the service has just been replaced, so the client from SetUp() may
    // hold an old address.
    makeClient();
    signIn();
    const QString before = client->session()->access_token;
    expireAccessTokens();
    // Waiting for the hosted token to run out sends GET requests to the same route, which would
    // spoil the counts below.
    clearRequests();
    // All three calls are started before any is awaited, so they overlap and each goes out with
    // the expired token.
    auto first = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("me"));
    auto second = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("me"));
    auto third = client->fetchMe();
    awaitTask(first);
    awaitTask(second);
    awaitTask(third);
    EXPECT_EQ(countOf("POST", "auth/refresh"), 1);
    // Three callers, each refused once and sent again after the shared renewal, make 3 + 3 = 6
    // requests.
    EXPECT_EQ(countOf("GET", "me"), 6);
    EXPECT_NE(client->session()->access_token, before);
    EXPECT_EQ(vault->record, client->session());
}

TEST_F(AccountService, ARefusedRenewalResendsItsIdentifierAfterARestart)
{
    signIn();
    service->expireAccessTokens(subject);
    // The first two renewals get a 503. One is used up by the fetchMe() below and one by the
    // explicit refresh(), so the third goes through.
    service->addFault(fault(Fault::Kind::reply, "POST", "^auth/refresh$", 2, 503));
    // The caller sees the renewal's 503, not the 401 that set it off. The fault has no body, hence
    // the code HTTP_ERROR.
    EXPECT_EQ(httpErrorOf([&] { awaitTask(client->fetchMe()); }),
        AccountHTTPError(503, QStringLiteral("HTTP_ERROR")));
    // The new client knows of the unfinished renewal only through the vault, so equal identifiers
    // below show that it was stored there.
    makeClient();
    EXPECT_THROW(awaitTask(client->refresh()), AccountHTTPError);
    awaitTask(client->fetchMe());

    const auto renewals = requestsTo("auth/refresh");
    ASSERT_EQ(renewals.size(), 3);
    const AccountJSON identifier = AccountJSON::parse(renewals[0].body)[QStringLiteral("refresh_request_id")];
    for (const auto& renewal : renewals)
        EXPECT_EQ(AccountJSON::parse(renewal.body)[QStringLiteral("refresh_request_id")], identifier);
    // Once a renewal succeeds the identifier is dropped, and a later one starts with its own.
    EXPECT_EQ(client->session()->refresh_request_id, std::nullopt);
}

TEST_F(AccountService, SignOutDuringAHeldRenewalStoresNothing)
{
    signIn();
    service->addFault(fault(Fault::Kind::hold, "POST", "^auth/refresh$"));
    auto renewal = client->refresh();
    // Waits until the service really holds the request; otherwise signOut() could overtake the
    // renewal and nothing would be in flight.
    ASSERT_TRUE(waitUntil([&] { return service->heldCount() == 1; }, 60000));
    awaitTask(client->signOut());
    service->releaseHeld();
    // The late answer must not bring the session back. Awaiting the renewal lets it finish before
    // the session and the vault are checked.
    EXPECT_ANY_THROW(awaitTask(renewal));
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, std::nullopt);
}

TEST_F(AccountService, TransportFailuresAreURLErrors)
{
    signIn();
    AccountWires::Limits limits;
    limits.inactivity = std::chrono::milliseconds(400);
    limits.total = std::chrono::milliseconds(800);
    limits.maximumReplyBytes = 4096;
    // The session was made with the default limits and carries over through the vault; only the
    // requests below run under the tight ones.
    makeClient({}, AccountWires::makeDefault(limits));

    // The wire sends a request again once when its connection drops before any answer.
    service->addFault(fault(Fault::Kind::dropBeforeApplying, "GET", "^me$", 2));
    EXPECT_TRUE(urlErrorOfMe().has_value());
    Fault slow = fault(Fault::Kind::delay, "GET", "^me$");
    // 5000 milliseconds is beyond both the 400 of inactivity and the 800 in total, so either limit
    // ends in a timeout.
    slow.delayMilliseconds = 5000;
    service->addFault(slow);
    EXPECT_EQ(urlErrorOfMe(), URLError::Code::timedOut);
    Fault large = fault(Fault::Kind::reply, "GET", "^me$", 1, 200);
    // The body is 12 + 8192 + 2 = 8206 bytes, about twice the cap of 4096.
    large.body = "{\"padding\":\"" + QByteArray(8192, 'x') + "\"}";
    service->addFault(large);
    EXPECT_EQ(urlErrorOfMe(), URLError::Code::dataLengthExceedsMaximum);

    // A redirect is the reply; it is not followed.
    Fault redirect = fault(Fault::Kind::redirect, "GET", "^me$", 1, 302);
    // The target is the same route, and the fault applies once. A client that followed it would
    // get a normal answer, so both the 302 and the single request show that it stayed put.
    redirect.location = service->baseAddress().toUtf8() + "me";
    service->addFault(redirect);
    service->clearRequests();
    EXPECT_EQ(httpErrorOf([&] {
        awaitTask(client->authorizedSend(QStringLiteral("GET"), QStringLiteral("me")));
    })->status,
        302);
    EXPECT_EQ(service->requests().size(), 1);
}

namespace {

// The process's peak resident memory since the last reset, in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the figure in kB after a label. A line holding 20480 kB is cut to 20480 and
    // multiplied by 1024, giving 20971520 bytes. Without a readable file or a matching line the
    // result is -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

void resetPeakResidentBytes()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
    // On Linux, writing 5 here sets the peak back to the current resident size. The write is
    // flushed when `refs` is destroyed, so the reset has happened once this returns.
    refs.write("5");
}

}

TEST_F(AccountService, RequestsOneAfterAnotherShareAConnection)
{
    signIn();
    // A running total rather than the number now open, which is why it can be compared before and
    // after closing.
    const int opened = service->connections();
    EXPECT_GE(opened, 1);
    for (int request = 0; request < 3; ++request)
        awaitTask(client->fetchMe());
    EXPECT_EQ(service->connections(), opened);

    // Once the service has closed it, the next request goes over a new one.
    service->closeConnections();
    // The request has to succeed even though the client's kept connection was closed under it.
    EXPECT_EQ(awaitTask(client->fetchMe()).data_generation, service->dataGeneration(subject));
    EXPECT_GT(service->connections(), opened);
}

TEST_F(AccountService, AReplyWithoutEndIsCutAtTheCapAndItsConnectionClosed)
{
    signIn();

    // As fast as the loopback carries it: the default cap, with the wire's buffers and the double's.
    Fault endless = fault(Fault::Kind::endlessBody, "GET", "^me$", 1, 200);
    service->addFault(endless);
    resetPeakResidentBytes();
    // Read right after the reset, so the difference below is what this one request added at its
    // highest point.
    const qint64 before = peakResidentBytes();
    EXPECT_EQ(urlErrorOfMe(), URLError::Code::dataLengthExceedsMaximum);
    const qint64 cap = AccountWires::Limits().maximumReplyBytes;
    // The double runs in this process too, so its own buffers count; 48 MiB above the cap leaves
    // room for both sides. A reply collected without limit would exceed that.
    EXPECT_LT(peakResidentBytes() - before, cap + 48 * 1024 * 1024);
    // The caller gets its error before the double notices the closed connection, so this has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return service->openEndlessBodies() == 0; }));
    // The double may write more than the client accepts, because data also sits in buffers between
    // them; the bound is therefore three caps, not one.
    EXPECT_LT(service->endlessBodyBytes(), 3 * cap);

    // Dripping: the request's time runs out and the connection goes with it.
    AccountWires::Limits limits;
    limits.total = std::chrono::milliseconds(800);
    makeClient({}, AccountWires::makeDefault(limits));
    Fault dripping = endless;
    dripping.body = " ";
    // One byte every 50 milliseconds comes to about 16 bytes in 800, nowhere near the size cap, so
    // only the time limit can end it.
    dripping.delayMilliseconds = 50;
    service->addFault(dripping);
    EXPECT_EQ(urlErrorOfMe(), URLError::Code::timedOut);
    EXPECT_TRUE(waitUntil([&] { return service->openEndlessBodies() == 0; }));
}

TEST_F(AccountService, ASessionReplyNeverCarriesDeletionState)
{
    // A real session of the double, so that the tokens in the handmade reply work for fetchMe()
    // and signOut() below.
    const CloudServiceDouble::Session issued = service->createSession(subject, installation);
    Fault reply = fault(Fault::Kind::reply, "POST", "^auth/apple/sessions$", 1, 200);
    reply.body = AccountJSON(
        AccountJSON::Object {
            { QStringLiteral("user"), AccountJSON::Object { { QStringLiteral("id"), issued.userId } } },
            { QStringLiteral("device"), AccountJSON::Object { { QStringLiteral("id"), issued.deviceId } } },
            { QStringLiteral("data_generation"), issued.dataGeneration },
            { QStringLiteral("access_token"), issued.accessToken },
            { QStringLiteral("refresh_token"), issued.refreshToken },
            { QStringLiteral("deletion_request_id"), UuidText::upper(QUuid::createUuid()) },
        })
                     .toJson();
    service->addFault(reply);
    // The fault answers this request in the service's place, so the code sent does not matter.
    awaitTask(
        client->signIn(AccountJSON::Object { { QStringLiteral("web_session_code"), QStringLiteral("x") } }));
    EXPECT_EQ(client->session()->deletion_request_id, std::nullopt);
    // Had the client taken over the deletion identifier from the reply, both calls would be
    // refused with deletionPending.
    EXPECT_NO_THROW(awaitTask(client->fetchMe()));
    EXPECT_NO_THROW(awaitTask(client->signOut()));
}

TEST_P(AccountServiceOnEveryBackend, AClientBuiltOverAnotherServicesSessionCanSignInAgain)
{
    // The main bundle is shared by the whole process, so it is replaced only while
    // makeConfigured() runs and then put back.
    Bundle::setMain(Bundle(makeTemporaryFolder(QStringLiteral("bundle"))));
    AccountSessionRecord foreign;
    foreign.user = { QStringLiteral("someone") };
    foreign.access_token = QStringLiteral("a");
    foreign.refresh_token = QStringLiteral("r");
    foreign.endpoint = QStringLiteral("https://elsewhere.test/v1/");
    vault->record = foreign;
    client = AccountClient::makeConfigured(baseAddress(), std::make_unique<MemorySessionVault>(vault));
    Bundle::resetMain();
    // The stored session names another endpoint, so the client does not use it, yet it leaves the
    // record in the vault. Only the new sign-in replaces it.
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, foreign);
    signIn();
    EXPECT_EQ(vault->record->endpoint, baseAddress());
}

TEST_P(AccountServiceOnEveryBackend, DeletionRetriesWithdrawsAndCompletes)
{
    startService(CloudServiceDouble::Scope { QStringLiteral("divavozaz"), QStringLiteral("staging") });
    const AccountScope scope { QStringLiteral("divavozaz"), QStringLiteral("staging") };
    vault->record.reset();
    // The service was restarted with a scope, and the client needs the same one, both for its new
    // address and to accept the ticket.
    makeClient(scope);
    signIn();
    // Copied now, because the session is gone by the time the callback's record is compared.
    const QString user = client->session()->user.id;

    if (onDouble()) {
        // The plain 500 keeps the request identifier and the withdrawing 401 drops it. The
        // requests therefore carry the same identifier twice and then a new one, as checked
        // further down.
        service->addFault(fault(Fault::Kind::reply, "POST", "^account/deletion$", 1, 500));
        EXPECT_THROW(awaitTask(client->requestDeletion()), AccountHTTPError);
        Fault withdraw = fault(Fault::Kind::reply, "POST", "^account/deletion$", 1, 401);
        withdraw.body = R"({"error":{"code":"REAUTHENTICATION_REQUIRED"}})";
        service->addFault(withdraw);
        EXPECT_EQ(httpErrorOf([&] { awaitTask(client->requestDeletion()); }),
            AccountHTTPError(401, QStringLiteral("REAUTHENTICATION_REQUIRED")));
        EXPECT_EQ(vault->record->deletion_request_id, std::nullopt);
    }
    const AccountDeletionTicket ticket = awaitTask(client->requestDeletion());
    EXPECT_EQ(ticket.scope, scope);

    if (onDouble()) {
        const auto requests = requestsTo("account/deletion");
        ASSERT_EQ(requests.size(), 3);
        const auto idOf = [](const CloudServiceDouble::RecordedRequest& request) {
            return AccountJSON::parse(request.body)[QStringLiteral("deletion_request_id")];
        };
        EXPECT_EQ(idOf(requests[0]), idOf(requests[1]));
        EXPECT_NE(idOf(requests[1]), idOf(requests[2]));
    }
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->fetchMe()); }), AccountClientError::deletionPending);

    // The double keeps a deletion pending until told; the hosted service completes it at once.
    if (onDouble()) {
        EXPECT_EQ(awaitTask(client->deletionStatus()).status, QStringLiteral("pending"));
        service->setDeletionStatus(subject, QStringLiteral("completed"));
    } else {
        EXPECT_EQ(ticket.status, QStringLiteral("completed"));
        EXPECT_TRUE(hosted->userId(subject).isEmpty());
    }
    EXPECT_EQ(awaitTask(client->deletionStatus()).deletion_id, ticket.deletion_id);
    if (onDouble()) {
        // Requesting and asking for the status use the same route, so the last entry is the final
        // status request, authorized by the receipt.
        EXPECT_EQ(requestsTo("account/deletion").last().header("Authorization"),
            QByteArray("Bearer ") + ticket.deletion_receipt.toUtf8());
    }
    // Exactly one call, since this callback does not fail.
    EXPECT_EQ(deleted, QList<AccountIdentity> { { user } });
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, std::nullopt);
}

namespace {

// A server that answers any connection with `head` and then `filler` without end, as fast as the
// client reads; it counts what it wrote.
class HostileServer : public QTcpServer {
public:
    // Wires up all connection handling, so a test only has to call listen(). It runs on the test's
    // own event loop and moves forward while the test waits on a task or in waitUntil().
    HostileServer(QByteArray head, QByteArray filler)
        : m_head(std::move(head))
        , m_filler(std::move(filler))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++open;
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Counts down when the socket object is destroyed, which deleteLater() puts off
                // until the event loop runs; tests therefore wait for zero.
                connect(socket, &QObject::destroyed, this, [this] { --open; });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // A request may arrive in several pieces, but the head goes out once, at the
                    // first of them. Later bytes are read and dropped.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(m_head);
                    fill(socket);
                });
                // Each time the socket has passed data on, the queue is topped up again; this is
                // what keeps the reply going.
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { fill(socket); });
            }
        });
    }

    // Counts filler handed to the socket, including what is still queued there; the head is left
    // out.
    qint64 written = 0;
    int open = 0;

private:
    void fill(QTcpSocket* socket)
    {
        // Stops queueing at 1 MiB (1 << 20), so a slow reader does not make memory grow: with a 16
        // KiB filler that is 64 writes. An empty filler ends the loop at once and leaves a reply
        // of the head alone.
        while (!m_filler.isEmpty() && socket->state() == QAbstractSocket::ConnectedState
            && socket->property("answered").toBool()
            && socket->bytesToWrite() < 1 << 20) {
            socket->write(m_filler);
            written += m_filler.size();
        }
    }

    QByteArray m_head;
    QByteArray m_filler;
};

}

// Whatever part of the reply never ends (the head, a line of its framing, or a body that runs
// until the connection closes), the wire stops at its limits and closes the connection.
TEST(AccountWireLimits, AReplyThatNeverEndsAnywhereIsCut)
{
    struct Row {
        const char* name;
        QByteArray head;
        QByteArray filler;
    };
    // No row ever completes the part it names. The first three never send the line break their
    // line needs, and the last gives no length, so only a close would end its body.
    const QList<Row> rows {
        { "a header line", "HTTP/1.1 200 OK\r\nX-Padding: ", QByteArray(16 * 1024, 'a') },
        { "a chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", QByteArray(16 * 1024, '1') },
        { "a chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10;", QByteArray(16 * 1024, 'x') },
        { "a body to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", QByteArray(64 * 1024, ' ') },
    };
    AccountWires::Limits limits;
    limits.maximumReplyBytes = 1024 * 1024;
    const AccountWire wire = AccountWires::makeDefault(limits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row starts `written` and `open` at zero, while the one wire is
        // used for all rows.
        HostileServer server(row.head, row.filler);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        AccountWireRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/me").arg(server.serverPort()));
        request.method = "GET";
        // Stays empty if a reply is accepted. Which URLError it is remains open, because a row may
        // be stopped by size or by time.
        std::optional<URLError::Code> code;
        try {
            awaitTask(wire(request));
        } catch (const URLError& error) {
            code = error.code();
        }
        EXPECT_TRUE(code.has_value());
        EXPECT_TRUE(waitUntil([&] { return server.open == 0; }));
        // With a cap of 1 MiB the server may have queued up to 16 MiB, which leaves room for its
        // own queue and the system's socket buffers.
        EXPECT_LT(server.written, 16 * limits.maximumReplyBytes);
    }
}

// A header value that would end its line (a token the service sent, say) is never sent: the
// request fails before it connects.
TEST(AccountWireLimits, AHeaderThatWouldEndItsLineIsNeverSent)
{
    // Would give a complete, valid answer if it were reached, so a request that got through would
    // not throw.
    HostileServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const AccountWire wire = AccountWires::makeDefault();
    // A CR LF pair, a lone line feed and a zero byte. The last value needs its explicit length of
    // 10; without it the array would stop at the zero byte and hold the harmless text Bearer a.
    for (const QByteArray& value : { QByteArray("Bearer a\r\nX-Injected: 1"), QByteArray("Bearer a\nb"),
             QByteArray("Bearer a\0b", 10) }) {
        AccountWireRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/me").arg(server.serverPort()));
        request.method = "GET";
        request.headers.append({ "Authorization", value });
        EXPECT_THROW(awaitTask(wire(request)), URLError);
    }
    // `open` covers connections already taken up, and the next check covers one still waiting in
    // the queue.
    EXPECT_EQ(server.open, 0);
    EXPECT_FALSE(server.hasPendingConnections());
}
