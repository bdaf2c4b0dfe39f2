/*
 * Drives an account client through sign-in, authorized requests, session renewal, profile fetch
 * and sign-out without a network or a real keychain. A test typically installs a script that turns
 * each request into a reply, awaits the client's tasks, then compares the recorded requests, the
 * client's session and the vault's record. The vault state belongs to the fixture and not to the
 * client, so replacing the client stands for a restart that finds the saved session again. Gates
 * hold back single replies to force an order between overlapping calls. The last two tests also
 * count event loop turns, to show that slow saves and large parses leave the loop running.
 */
#include "AccountTestSupport.h"

#include "account/WorkerThread.h"

#include "wire/URLError.h"
#include "wire/UuidText.h"

#include "testing/HeldWorkerPool.h"
#include "testing/LoopProbe.h"
#include "testing/TestEnvironment.h"


#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>

using namespace prane;
using namespace prane::testing;

namespace {

const QString sessionBase = QStringLiteral("https://service.test/v1/");
const QString me = QStringLiteral("me");

// The refresh token is derived from the access token, so "A" comes with "refresh-A" and a test can
// tell which session a renewal was made from. Passing std::nullopt as device leaves the member out
// altogether, while QString() keeps the member and gives it a blank id; the client has to refuse
// both at sign-in.
AccountJSON::Object sessionReply(const QString& access, const QString& user = QStringLiteral("user-1"),
    std::optional<QString> device = QStringLiteral("device-1"))
{
    AccountJSON::Object reply {
        { QStringLiteral("user"), AccountJSON::Object { { QStringLiteral("id"), user } } },
        { QStringLiteral("access_token"), access },
        { QStringLiteral("refresh_token"), QString(QStringLiteral("refresh-") + access) },
        { QStringLiteral("data_generation"), QStringLiteral("generation-1") },
    };
    if (device)
        reply.insert(QStringLiteral("device"), AccountJSON::Object { { QStringLiteral("id"), *device } });
    return reply;
}

ScriptedWire::Reply ok(const AccountJSON& body = AccountJSON::Object {}) { return { 200, body.toJson() }; }
// The code in this body is what the client reports in AccountHTTPError when the 401 reaches the
// caller.
ScriptedWire::Reply unauthorized() { return { 401, R"({"error":{"code":"UNAUTHENTICATED"}})" }; }

class AccountSession : public ::testing::Test {
protected:
    // Declared before client, so it is destroyed after it and the client's wire keeps its backing
    // for the client's whole life.
    ScriptedWire wire;
    // Shared with the vault handed to each client. Tests also write the record directly and then
    // call makeClient, to start a client from a state that would be hard to reach through replies.
    std::shared_ptr<MemoryVaultState> vault = std::make_shared<MemoryVaultState>();
    std::unique_ptr<AccountClient> client;

    void SetUp() override { makeClient(); }

    // Replaces the client while keeping wire and vault: what the old client held in memory is
    // gone, and the new one has just the saved record to go on. Without a scope, replies are not
    // checked for one.
    void makeClient(std::optional<AccountScope> scope = {})
    {
        client = std::make_unique<AccountClient>(
            AccountConfiguration(sessionBase, QStringLiteral("1.0"), {}, scope),
            std::make_unique<MemorySessionVault>(vault), wire.wire());
    }

    // Signed in as user-1 on device-1 with the access token "A".
    void signIn(const QString& access = QStringLiteral("A"))
    {
        // Captures access by reference, so this script serves only while signIn runs; a test that
        // sends more requests afterwards installs its own first.
        wire.script = [&](const AccountWireRequest&) { return ok(sessionReply(access)); };
        awaitTask(
            client->signIn(AccountJSON::Object { { QStringLiteral("challenge_id"), QStringLiteral("c") } }));
        // Drops the sign-in request, so index 0 is the first request the test itself causes.
        wire.requests.clear();
    }

    // The Authorization value of a recorded request; tests take an empty result to mean that no
    // token was sent.
    QByteArray token(std::size_t request) const { return header(wire.requests.at(request), "Authorization"); }
};

}

TEST_F(AccountSession, ChallengeSendsItsMembersAndNeedsNoSession)
{
    wire.script = [](const AccountWireRequest&) {
        return ok(AccountJSON::Object { { QStringLiteral("x"), 1 } });
    };
    // The last argument has two blank forms that must stay distinct: {} leaves client_id out of
    // the body, as the exact three-member comparison below shows, while QString() still sends the
    // member.
    EXPECT_EQ(awaitTask(client->createChallenge(QStringLiteral("macos"), QStringLiteral("dev"), {})),
        AccountJSON(AccountJSON::Object { { QStringLiteral("x"), 1 } }));
    awaitTask(client->createChallenge(QStringLiteral("macos"), QStringLiteral("dev"), QString()));
    ASSERT_EQ(wire.requests.size(), 2u);
    EXPECT_EQ(bodyOf(wire.requests[0]),
        AccountJSON(AccountJSON::Object { { QStringLiteral("platform"), QStringLiteral("macos") },
            { QStringLiteral("device_id"), QStringLiteral("dev") },
            { QStringLiteral("app_version"), QStringLiteral("1.0") } }));
    EXPECT_EQ(bodyOf(wire.requests[1])[QStringLiteral("client_id")], AccountJSON(QString()));
    EXPECT_TRUE(token(0).isEmpty());
}

TEST_F(AccountSession, SignInStoresTheSessionBoundToTheBase)
{
    wire.script = [](const AccountWireRequest&) {
        AccountJSON::Object reply = sessionReply(QStringLiteral("A"));
        // The reply names another host on purpose. The stored endpoint must still be the
        // configured base, or a reply could redirect the requests that later carry the token.
        reply.insert(QStringLiteral("endpoint"), QStringLiteral("https://elsewhere.test/v1/"));
        // Deletion state comes only from the client's own deletion request.
        reply.insert(
            QStringLiteral("deletion_request_id"), QStringLiteral("3D4C2C56-1D0B-4E38-9B55-2A3B0C8C1F10"));
        return ok(reply);
    };
    const AccountJSON body
        = AccountJSON::Object { { QStringLiteral("identity_token"), QStringLiteral("t") } };
    awaitTask(client->signIn(body));
    EXPECT_EQ(bodyOf(wire.requests[0]), body);
    ASSERT_TRUE(client->session());
    EXPECT_EQ(client->session()->endpoint, sessionBase);
    EXPECT_EQ(client->session()->deletion_request_id, std::nullopt);
    // Client and vault must agree after a sign-in, since a restart has only the vault's copy.
    EXPECT_EQ(vault->record, client->session());
    wire.requests.clear();
    // The stored session is also put to use: the next request has to carry its access token.
    wire.script = [](const AccountWireRequest&) { return ok(); };
    awaitTask(client->authorizedSend(QStringLiteral("GET"), me));
    EXPECT_EQ(token(0), QByteArray("Bearer A"));
}

TEST_F(AccountSession, SignInRefusesIncompleteSessionsAndKeepsThePreviousOne)
{
    signIn();
    const auto previous = client->session();
    // In turn: a blank user id, no device at all, and a device with a blank id. Each offers token
    // "B", so a reply adopted even in part would differ from the previous session.
    const AccountJSON::Object refused[] = {
        sessionReply(QStringLiteral("B"), QString()),
        sessionReply(QStringLiteral("B"), QStringLiteral("user-2"), std::nullopt),
        sessionReply(QStringLiteral("B"), QStringLiteral("user-2"), QString()),
    };
    for (const AccountJSON::Object& reply : refused) {
        wire.script = [&](const AccountWireRequest&) { return ok(reply); };
        EXPECT_EQ(accountErrorOf([&] { awaitTask(client->signIn(AccountJSON::Object {})); }),
            AccountClientError::invalidResponse);
        EXPECT_EQ(client->session(), previous);
        EXPECT_EQ(vault->record, previous);
    }
    // A failed save keeps the previous session too.
    vault->refusesSave = true;
    // This reply is complete, so the refused save is the sole cause of failure. The client must
    // not switch to "B" in memory when the vault could not take it.
    wire.script = [](const AccountWireRequest&) { return ok(sessionReply(QStringLiteral("B"))); };
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->signIn(AccountJSON::Object {})); }),
        AccountClientError::keychain);
    EXPECT_EQ(client->session(), previous);
}

TEST_F(AccountSession, AuthorizedSendRenewsOnceOn401)
{
    signIn();
    int meCalls = 0;
    // The counter moves only for requests other than the renewal. The first is refused with
    // meCalls at 1; the retry raises it to 2 before the body is built, so the caller gets n = 2,
    // which proves the answer came from the retry.
    wire.script = [&](const AccountWireRequest& request) {
        if (request.url.path().endsWith(QLatin1String("auth/refresh")))
            return ok(sessionReply(QStringLiteral("B")));
        return ++meCalls == 1 ? unauthorized() : ok(AccountJSON::Object { { QStringLiteral("n"), meCalls } });
    };
    EXPECT_EQ(
        awaitTask(client->authorizedSend(QStringLiteral("GET"), me))[QStringLiteral("n")], AccountJSON(2));
    // The expected order is the request with "A", the renewal, then the same request with "B".
    ASSERT_EQ(wire.requests.size(), 3u);
    EXPECT_EQ(token(0), QByteArray("Bearer A"));
    // The renewal identifies itself by the refresh token in its body and does not send the refused
    // access token along.
    EXPECT_TRUE(token(1).isEmpty());
    const AccountJSON refreshBody = bodyOf(wire.requests[1]);
    EXPECT_EQ(refreshBody[QStringLiteral("refresh_token")], AccountJSON(QStringLiteral("refresh-A")));
    const QString requestID = *refreshBody[QStringLiteral("refresh_request_id")].stringValue();
    EXPECT_TRUE(UuidText::isValid(requestID));
    // Equality with its own upper-case form pins the letter case of the identifier, which the
    // validity check alone does not show.
    EXPECT_EQ(requestID, requestID.toUpper());
    EXPECT_EQ(token(2), QByteArray("Bearer B"));
    EXPECT_EQ(client->session()->access_token, QStringLiteral("B"));
    // The identifier lasts only as long as its renewal is unsettled; success clears it, so a later
    // renewal starts with a new one.
    EXPECT_EQ(client->session()->refresh_request_id, std::nullopt);
    EXPECT_EQ(vault->record, client->session());
}

TEST_F(AccountSession, ASecond401ReachesTheCaller)
{
    signIn();
    // Refuses whatever token is sent, so the retry with "B" fails too. That makes three requests,
    // and the second 401 must end the call instead of starting another renewal, which would loop.
    wire.script = [&](const AccountWireRequest& request) {
        if (request.url.path().endsWith(QLatin1String("auth/refresh")))
            return ok(sessionReply(QStringLiteral("B")));
        return unauthorized();
    };
    EXPECT_EQ(httpErrorOf([&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); }),
        AccountHTTPError(401, QStringLiteral("UNAUTHENTICATED")));
    EXPECT_EQ(wire.count(QStringLiteral("auth/refresh")), 1);
    EXPECT_EQ(wire.requests.size(), 3u);

    // 403 and 500 are not retried.
    for (int status : { 403, 500 }) {
        wire.requests.clear();
        // The body is empty, so there is no error code to read and the client falls back to
        // HTTP_ERROR.
        wire.script = [&](const AccountWireRequest&) { return ScriptedWire::Reply { status, {} }; };
        EXPECT_EQ(httpErrorOf([&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); }),
            AccountHTTPError(status, QStringLiteral("HTTP_ERROR")));
        EXPECT_EQ(wire.requests.size(), 1u);
    }
}

TEST_F(AccountSession, ConcurrentRefusalsShareOneRenewal)
{
    signIn();
    // The answer depends on the token alone: "A" is refused and the renewed "B" accepted, in
    // whatever order the requests arrive.
    wire.script = [&](const AccountWireRequest& request) {
        if (request.url.path().endsWith(QLatin1String("auth/refresh")))
            return ok(sessionReply(QStringLiteral("B")));
        return header(request, "Authorization") == "Bearer A" ? unauthorized() : ok();
    };
    // The three calls are started before any is awaited, so they overlap while the session still
    // holds "A". Three refusals, one shared renewal and three retries make seven requests.
    auto first = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("one"));
    auto second = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("two"));
    auto third = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("three"));
    awaitTask(first);
    awaitTask(second);
    awaitTask(third);
    EXPECT_EQ(wire.count(QStringLiteral("auth/refresh")), 1);
    for (const char* path : { "one", "two", "three" })
        EXPECT_EQ(wire.count(QString::fromUtf8(path)), 2) << path;
    EXPECT_EQ(
        std::count_if(wire.requests.begin(), wire.requests.end(),
            [](const AccountWireRequest& request) { return header(request, "Authorization") == "Bearer B"; }),
        3);
    EXPECT_FALSE(client->isRefreshing());

    // Refused with a token that was replaced meanwhile: retried at once, no new renewal.
    wire.requests.clear();
    wire.script = [&](const AccountWireRequest& request) {
        if (request.url.path().endsWith(QLatin1String("auth/refresh")))
            return ok(sessionReply(QStringLiteral("C")));
        if (request.url.path().endsWith(QLatin1String("slow")))
            return header(request, "Authorization") == "Bearer B" ? unauthorized() : ok();
        return header(request, "Authorization") == "Bearer B" ? unauthorized() : ok();
    };
    Gate gate;
    // A copy is needed because the next assignment replaces wire.script, and the wrapper calls the
    // earlier script for its answers.
    auto script = wire.script;
    wire.script = [&](const AccountWireRequest& request) {
        ScriptedWire::Reply reply = script(request);
        // Holds just the refusal of "slow" sent with "B". Its retry carries "C" and passes without
        // waiting.
        if (request.url.path().endsWith(QLatin1String("slow"))
            && header(request, "Authorization") == "Bearer B")
            reply.heldBy = &gate;
        return reply;
    };
    auto slow = client->authorizedSend(QStringLiteral("GET"), QStringLiteral("slow"));
    // "fast" is refused, renews the session to "C" and finishes while the refusal of "slow" is
    // still held. Once the gate opens, "slow" learns that "B" was refused, finds "C" in place and
    // retries with it, so the renewal count stays at 1.
    awaitTask(client->authorizedSend(QStringLiteral("GET"), QStringLiteral("fast")));
    gate.open();
    awaitTask(slow);
    EXPECT_EQ(wire.count(QStringLiteral("auth/refresh")), 1);
    EXPECT_EQ(header(wire.requests.back(), "Authorization"), QByteArray("Bearer C"));
}

TEST_F(AccountSession, AFailedRenewalKeepsItsIdentifierForTheNextAttempt)
{
    signIn();
    QStringList sentIDs;
    // Measured against user-1 on device-1: another user, a missing device, another device. A
    // renewal may replace tokens but not the account or device they belong to.
    const AccountJSON::Object refusedRenewals[] = {
        sessionReply(QStringLiteral("B"), QStringLiteral("user-2")),
        sessionReply(QStringLiteral("B"), QStringLiteral("user-1"), std::nullopt),
        sessionReply(QStringLiteral("B"), QStringLiteral("user-1"), QStringLiteral("device-2")),
    };
    for (const AccountJSON::Object& renewal : refusedRenewals) {
        wire.script = [&](const AccountWireRequest& request) {
            if (request.url.path().endsWith(QLatin1String("auth/refresh"))) {
                sentIDs << *bodyOf(request)[QStringLiteral("refresh_request_id")].stringValue();
                return ok(renewal);
            }
            // Refusing the ordinary request is what makes each authorizedSend attempt a renewal.
            return unauthorized();
        };
        EXPECT_EQ(accountErrorOf([&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); }),
            AccountClientError::wrongAccount);
        EXPECT_EQ(client->session()->access_token, QStringLiteral("A"));
        // The identifier has to be in the vault even though the renewal failed, because the next
        // attempt must send the same one.
        EXPECT_EQ(vault->record->refresh_request_id, sentIDs.last());
    }
    // A refusal of the service itself keeps it as well, and so does a restart.
    wire.script = [&](const AccountWireRequest& request) {
        if (request.url.path().endsWith(QLatin1String("auth/refresh"))) {
            sentIDs << *bodyOf(request)[QStringLiteral("refresh_request_id")].stringValue();
            return ScriptedWire::Reply { 401, R"({"error":{"code":"REFRESH_REVOKED"}})" };
        }
        return unauthorized();
    };
    EXPECT_EQ(httpErrorOf([&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); }),
        AccountHTTPError(401, QStringLiteral("REFRESH_REVOKED")));
    // The new client can know the identifier only from the vault, so its renewal shows that the
    // identifier survives a restart.
    makeClient();
    EXPECT_THROW(awaitTask(client->refresh()), AccountHTTPError);
    // Three mismatched replies, one refusal by the service and one attempt after the restart give
    // five renewals, all under the first identifier.
    EXPECT_EQ(sentIDs.size(), 5);
    EXPECT_EQ(sentIDs.count(sentIDs.first()), 5);

    // A device named by a renewal of a session without one is accepted.
    AccountSessionRecord deviceless = *vault->record;
    // Edits a copy of the saved record and lets a new client load it, since a sign-in without a
    // device is refused and cannot produce this state.
    deviceless.device.reset();
    vault->record = deviceless;
    makeClient();
    wire.script = [](const AccountWireRequest&) { return ok(sessionReply(QStringLiteral("B"))); };
    EXPECT_EQ(awaitTask(client->refresh()).device, AccountIdentity { QStringLiteral("device-1") });
}

TEST_F(AccountSession, ARenewalOvertakenBySignOutStoresNothing)
{
    // The two rounds cover a session that is gone and one that was replaced by a newer sign-in of
    // the same user and device; a late renewal must overwrite neither.
    for (const bool signInAgain : { false, true }) {
        signIn();
        Gate gate;
        wire.script = [&](const AccountWireRequest& request) {
            if (request.url.path().endsWith(QLatin1String("auth/refresh")))
                return ScriptedWire::Reply { 200, AccountJSON(sessionReply(QStringLiteral("B"))).toJson(),
                    &gate };
            return ok();
        };
        auto renewal = client->refresh();
        // The renewal must have reached the wire before the session changes; otherwise it would
        // not be overtaken but would start from the new state.
        ASSERT_TRUE(waitUntil([&] { return wire.count(QStringLiteral("auth/refresh")) == 1; }));
        if (signInAgain) {
            wire.script = [](const AccountWireRequest&) { return ok(sessionReply(QStringLiteral("N"))); };
            awaitTask(client->signIn(AccountJSON::Object {}));
        } else {
            awaitTask(client->signOut());
        }
        // Holds no record after a sign-out and the session with "N" after a new sign-in. The late
        // reply with "B" must leave either one as it is.
        const auto afterward = vault->record;
        gate.open();
        EXPECT_EQ(accountErrorOf([&] { awaitTask(renewal); }), AccountClientError::wrongAccount);
        EXPECT_EQ(vault->record, afterward);
        EXPECT_EQ(client->session(), afterward);
        wire.requests.clear();
    }
}

TEST_F(AccountSession, GuardsRefuseBeforeSending)
{
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); }),
        AccountClientError::loginRequired);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->refresh()); }), AccountClientError::loginRequired);
    signIn();
    // Plants a pending deletion in the saved record and restarts, so the client meets it on
    // loading, without a deletion request being made here.
    AccountSessionRecord deleting = *client->session();
    deleting.deletion_request_id = QStringLiteral("3D4C2C56-1D0B-4E38-9B55-2A3B0C8C1F10");
    vault->record = deleting;
    makeClient();
    for (const auto& run : std::vector<std::function<void()>> {
             [&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), me)); },
             [&] { awaitTask(client->fetchMe()); },
             [&] { awaitTask(client->signOut()); },
             [&] { awaitTask(client->signIn(AccountJSON::Object {})); },
         })
        EXPECT_EQ(accountErrorOf(run), AccountClientError::deletionPending);
    // signIn cleared the list, so an empty one proves that the four calls above were refused
    // before anything went out.
    EXPECT_TRUE(wire.requests.empty());
    wire.script = [](const AccountWireRequest&) { return ok(); };
    // A challenge needs no session, so the pending deletion does not block it.
    EXPECT_NO_THROW(awaitTask(client->createChallenge(QStringLiteral("macos"), QStringLiteral("d"), {})));
}

TEST_F(AccountSession, FetchMeChecksTheAccountAndKeepsItsDevice)
{
    signIn();
    // Names device-9 where the session has device-1, so it shows whether a reply's device was
    // taken over.
    const auto meReply = [](const char* user, const AccountJSON& generation) {
        return AccountJSON::Object {
            { QStringLiteral("user"),
                AccountJSON::Object { { QStringLiteral("id"), QString::fromUtf8(user) } } },
            { QStringLiteral("device"),
                AccountJSON::Object { { QStringLiteral("id"), QStringLiteral("device-9") } } },
            { QStringLiteral("data_generation"), generation },
        };
    };
    // Another user, a generation that is a number, and one without a value: each must be refused
    // as a whole.
    for (const AccountJSON::Object& refused :
        { meReply("user-2", QStringLiteral("g")), meReply("user-1", 3), meReply("user-1", AccountJSON()) }) {
        wire.script = [&](const AccountWireRequest&) { return ok(refused); };
        EXPECT_EQ(accountErrorOf([&] { awaitTask(client->fetchMe()); }), AccountClientError::wrongAccount);
    }
    // The refused replies also named device-9; the session must not have picked it up from them.
    EXPECT_EQ(client->session()->device, AccountIdentity { QStringLiteral("device-1") });
    wire.script
        = [&](const AccountWireRequest&) { return ok(meReply("user-1", QStringLiteral("generation-2"))); };
    const AccountSessionRecord updated = awaitTask(client->fetchMe());
    EXPECT_EQ(updated.device, AccountIdentity { QStringLiteral("device-9") });
    EXPECT_EQ(updated.data_generation, QStringLiteral("generation-2"));
    EXPECT_EQ(vault->record, updated);
}

TEST_F(AccountSession, SignOutForgetsTheSessionOnlyWhenTheServiceEndedIt)
{
    signIn();
    // Fails with a transport error instead of a status. The service may not have ended the
    // session, so both copies have to stay.
    wire.script = [](const AccountWireRequest&) {
        return ScriptedWire::Reply { 0, {}, nullptr,
            std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet)) };
    };
    EXPECT_THROW(awaitTask(client->signOut()), URLError);
    EXPECT_TRUE(client->session());
    EXPECT_TRUE(vault->record);

    wire.script = [](const AccountWireRequest&) { return ScriptedWire::Reply { 204, {} }; };
    awaitTask(client->signOut());
    EXPECT_EQ(wire.requests.back().method, QByteArray("DELETE"));
    EXPECT_EQ(wire.requests.back().url.path(), QStringLiteral("/v1/sessions/current"));
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, std::nullopt);
}

TEST_F(AccountSession, ConfiguredScopeIsCheckedOnEveryReply)
{
    const AccountScope staging { QStringLiteral("desk"), QStringLiteral("staging") };
    makeClient(staging);
    // Called with {}, it builds a reply that has no scope member at all, which is a different case
    // from a scope naming the wrong environment.
    const auto withScope = [](std::optional<QString> environment) {
        AccountJSON::Object reply;
        if (environment)
            reply.insert(QStringLiteral("scope"),
                AccountJSON::Object { { QStringLiteral("product_id"), QStringLiteral("desk") },
                    { QStringLiteral("environment"), *environment } });
        return reply;
    };
    // With a scope configured, a missing one counts as a mismatch just as "qa" does against
    // "staging".
    EXPECT_EQ(accountErrorOf([&] { client->verifyScope(withScope({})); }), AccountClientError::wrongAccount);
    EXPECT_EQ(accountErrorOf([&] { client->verifyScope(withScope(QStringLiteral("qa"))); }),
        AccountClientError::wrongAccount);
    EXPECT_NO_THROW(client->verifyScope(withScope(QStringLiteral("staging"))));
    // Without a configured scope, the same reply that was refused above passes.
    makeClient();
    EXPECT_NO_THROW(client->verifyScope(withScope({})));
}

namespace {

// A keychain whose first save lasts until the test lets it go, as a prompting keyring would;
// every save is logged once it has ended.
class SlowSavingVault final : public AccountSessionVault {
public:
    struct Shared {
        // Must be set before the first save, which reads it, and must outlive that save; the vault
        // does not own it.
        const prane::testing::LoopProbe* loop = nullptr;
        // Atomic because the save raises it on its own thread while the test polls it.
        std::atomic<bool> holding = false;
        std::binary_semaphore released { 0 };
        std::atomic<int> turnsWhileHeld = 0;
        // Guards ended while saves append to it; the test reads the list after both sign-ins have
        // finished.
        std::mutex mutex;
        QStringList ended;
    };

    SlowSavingVault(std::shared_ptr<MemoryVaultState> state, std::shared_ptr<Shared> shared)
        : m_vault(std::move(state))
        , m_shared(std::move(shared))
    {
    }
    std::optional<AccountSessionRecord> load() override { return m_vault.load(); }
    void save(const AccountSessionRecord& record) override
    {
        // Only the first save waits; later ones go straight to the vault underneath.
        if (m_first) {
            m_first = false;
            // Read before holding is raised, so the turns the test waits for after seeing the flag
            // all fall within the count.
            const int before = m_shared->loop->turns();
            m_shared->holding = true;
            // A save made on the window's thread would wait here with its loop stopped, and give
            // up once the limit passes.
            (void)m_shared->released.try_acquire_for(std::chrono::seconds(30));
            m_shared->turnsWhileHeld = m_shared->loop->turns() - before;
        }
        m_vault.save(record);
        // Logged after the inner save, so the list gives the order in which saves ended and not
        // the order in which they were asked for.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->ended << record.access_token;
    }
    void remove() override { m_vault.remove(); }

private:
    MemorySessionVault m_vault;
    std::shared_ptr<Shared> m_shared;
    bool m_first = true;
};

}

// A slow keychain save leaves the window's event loop turning, and a save made meanwhile reaches
// the keychain after it, the client ending on the later session.
TEST_F(AccountSession, ASlowKeychainSaveLeavesTheLoopTurningAndKeepsTheOrder)
{
    const auto shared = std::make_shared<SlowSavingVault::Shared>();
    client = std::make_unique<AccountClient>(
        AccountConfiguration(sessionBase, QStringLiteral("1.0"), {}, {}),
        std::make_unique<SlowSavingVault>(vault, shared), wire.wire());
    Gate secondReply;
    // The access token echoes the request's identity_token, which ties each session to its
    // sign-in: "A" is answered at once, "B" waits for its gate. The return type is spelled out
    // because a lambda cannot deduce one from a braced list.
    wire.script = [&](const AccountWireRequest& request) -> ScriptedWire::Reply {
        const QString access
            = bodyOf(request)[QStringLiteral("identity_token")].stringValue().value_or(QString());
        return { 200, AccountJSON(sessionReply(access)).toJson(),
            access == QStringLiteral("B") ? &secondReply : nullptr };
    };
    prane::testing::LoopProbe loop;
    // Set before the first sign-in, whose save dereferences this pointer.
    shared->loop = &loop;

    auto first
        = client->signIn(AccountJSON::Object { { QStringLiteral("identity_token"), QStringLiteral("A") } });
    // Starting the second sign-in before the first save is under way would leave the order of the
    // two open.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return shared->holding.load(); }));
    auto second
        = client->signIn(AccountJSON::Object { { QStringLiteral("identity_token"), QStringLiteral("B") } });
    // The loop turns while the keychain holds the first save; the second reply, answered then,
    // queues its save behind it (a few turns later) before the keychain lets the first go.
    ASSERT_TRUE(loop.waitForTurns(3));
    secondReply.open();
    ASSERT_TRUE(loop.waitForTurns(3));
    // Comes last on purpose: had the first save been let go before the second reply was handled,
    // the test would not show that a waiting save keeps its place.
    shared->released.release();
    awaitTask(first);
    awaitTask(second);

    EXPECT_GE(shared->turnsWhileHeld, 3);
    // "B" finishing first would leave the older session "A" in the vault, which a restart would
    // then bring back.
    EXPECT_EQ(shared->ended.join(QLatin1Char(',')).toStdString(), "A,B");
    ASSERT_TRUE(vault->record);
    EXPECT_EQ(vault->record->access_token.toStdString(), "B");
    ASSERT_TRUE(client->session());
    EXPECT_EQ(client->session()->access_token.toStdString(), "B");
}

// A reply of megabytes is parsed on a worker: while no worker is free the loop turns on and the
// answer waits; once one is, the answer is the reply read in full.
TEST_F(AccountSession, ALargeReplyIsParsedOffTheCallersThread)
{
    signIn();
    // The text alone has largeReplyBytes characters of one byte each, so with the JSON around it
    // the body is larger than that limit.
    const QString text(AccountClient::largeReplyBytes, QLatin1Char('x'));
    wire.script = [&](const AccountWireRequest&) {
        return ok(AccountJSON::Object { { QStringLiteral("text"), text } });
    };
    prane::testing::LoopProbe loop;

    // Taken after signIn has finished, so nothing but the request below is left waiting for a
    // worker.
    prane::testing::HeldWorkerPool workers(workerPool());
    auto sending = client->authorizedSend(QStringLiteral("GET"), me);
    // The reply comes a turn later; the parse then waits for a worker while the loop turns.
    ASSERT_TRUE(loop.waitForTurns(5));
    // Five turns have passed and the answer is still open, which shows that the parse did not fall
    // back to the loop's own thread.
    EXPECT_FALSE(sending.isReady());
    workers.release();
    EXPECT_EQ(awaitTask(sending)[QStringLiteral("text")].stringValue(), text);
}
