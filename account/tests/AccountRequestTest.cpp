/*
 * Checks how AccountClient::send() turns a path, a body and a token into a wire request, and a
 * reply into JSON or an error. A Fixture joins a scripted wire, an empty vault and a client; no
 * sign-in is needed because send() takes its token as an argument. The table-driven tests build a
 * new Fixture for each row, so recorded requests do not carry over.
 */
#include "AccountTestSupport.h"

#include "wire/Error.h"
#include "wire/URLError.h"

#include <cmath>
#include <limits>

using namespace prane;
using namespace prane::testing;

namespace {

const QString requestBase = QStringLiteral("https://service.test/v1/");

struct Fixture {
    // The wire and the vault come before the client because its initializer uses both.
    ScriptedWire wire;
    std::shared_ptr<MemoryVaultState> vault = std::make_shared<MemoryVaultState>();
    std::unique_ptr<AccountClient> client
        = std::make_unique<AccountClient>(AccountConfiguration(requestBase, QStringLiteral("1.0"), {}, {}),
            std::make_unique<MemorySessionVault>(vault), wire.wire());

    AccountJSON send(
        const QString& path, std::optional<AccountJSON> body = {}, std::optional<QString> token = {})
    {
        return awaitTask(client->send(QStringLiteral("POST"), path, std::move(body), std::move(token)));
    }
};

}

TEST(AccountRequest, KeepsEveryPathBeneathTheBase)
{
    // A null `sentTo` marks a path that must be refused. Where the path would end up does not
    // matter: a/../me and ./me resolve beneath the base and are refused all the same, as are dot
    // segments spelled %2e. An encoded slash inside a segment is sent on as %2F.
    const struct {
        const char* path;
        const char* sentTo;
    } cases[] = {
        { "me", "https://service.test/v1/me" },
        { "sync/changes?after=12&limit=5", "https://service.test/v1/sync/changes?after=12&limit=5" },
        { "friends/a%2Fb", "https://service.test/v1/friends/a%2Fb" },
        { "/me", nullptr },
        { "https://service.test/v1/me", nullptr },
        { "//other.test/v1/me", nullptr },
        { "../me", nullptr },
        { "a/../../me", nullptr },
        { "a/../me", nullptr },
        { "%2e%2e/me", nullptr },
        { "%2E%2E/%2E%2E/x", nullptr },
        { ".%2e/me", nullptr },
        { "..%5Cme", nullptr },
        { "./me", nullptr },
        { "", nullptr },
        { ".", nullptr },
        { "mailto:someone", nullptr },
    };
    for (const auto& entry : cases) {
        Fixture fixture;
        const QString path = QString::fromUtf8(entry.path);
        if (entry.sentTo) {
            fixture.send(path);
            // An ASSERT, since the next check indexes the first request.
            ASSERT_EQ(fixture.wire.requests.size(), 1u) << entry.path;
            EXPECT_EQ(
                fixture.wire.requests[0].url.toString(QUrl::FullyEncoded), QString::fromUtf8(entry.sentTo));
        } else {
            EXPECT_EQ(accountErrorOf([&] { fixture.send(path); }), AccountClientError::invalidEndpoint)
                << entry.path;
            EXPECT_TRUE(fixture.wire.requests.empty()) << entry.path;
        }
    }
}

TEST(AccountRequest, SetsOnlyItsOwnHeaders)
{
    Fixture fixture;
    fixture.send(QStringLiteral("me"));
    fixture.send(QStringLiteral("me"), AccountJSON::Object { { QStringLiteral("a"), QStringLiteral("/") } },
        QStringLiteral("token-1"));
    ASSERT_EQ(fixture.wire.requests.size(), 2u);
    EXPECT_TRUE(fixture.wire.requests[0].headers.isEmpty());
    EXPECT_FALSE(fixture.wire.requests[0].body.has_value());
    const AccountWireRequest& withBody = fixture.wire.requests[1];
    EXPECT_EQ(withBody.headers.size(), 2);
    EXPECT_EQ(header(withBody, "Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(header(withBody, "Authorization"), QByteArray("Bearer token-1"));
    // The encoder writes the slash as \/, and the comparison is against the exact bytes sent.
    EXPECT_EQ(withBody.body, QByteArray(R"({"a":"\/"})"));
    EXPECT_EQ(withBody.method, QByteArray("POST"));

    // A body that has no JSON form fails before anything is sent.
    EXPECT_THROW(
        fixture.send(QStringLiteral("me"),
            AccountJSON::Object { { QStringLiteral("n"), std::numeric_limits<double>::infinity() } }),
        JSONEncodingError);
    EXPECT_EQ(fixture.wire.requests.size(), 2u);
}

TEST(AccountRequest, ReadsRepliesByStatus)
{
    // An error code is taken only from a string at error.code; a numeric code, a string in place
    // of the error object, or HTML gives HTTP_ERROR. With a successful status, the body null is
    // refused although it is JSON. Statuses 302 and 0 are errors just like 4xx and 5xx.
    const struct {
        int status;
        const char* body;
        const char* code; // nullptr: success
        bool invalid;
    } cases[] = {
        { 200, R"({"ok":true})", nullptr, false },
        { 204, "", nullptr, false },
        { 200, "null", nullptr, true },
        { 200, "<html>", nullptr, true },
        { 409, R"({"error":{"code":"VERSION_CONFLICT"}})", "VERSION_CONFLICT", false },
        { 500, "<html>oops</html>", "HTTP_ERROR", false },
        { 400, R"({"error":{"code":409}})", "HTTP_ERROR", false },
        { 400, R"({"error":"VERSION_CONFLICT"})", "HTTP_ERROR", false },
        { 302, "", "HTTP_ERROR", false },
        { 0, "", "HTTP_ERROR", false },
    };
    for (const auto& entry : cases) {
        Fixture fixture;
        // Capturing by reference works because the reply is awaited within this iteration, while
        // `entry` and its strings are alive.
        fixture.wire.script = [&](const AccountWireRequest&) {
            return ScriptedWire::Reply { entry.status, entry.body };
        };
        if (entry.code) {
            const auto error = httpErrorOf([&] { fixture.send(QStringLiteral("me")); });
            EXPECT_EQ(error, AccountHTTPError(entry.status, QString::fromUtf8(entry.code))) << entry.body;
        } else if (entry.invalid) {
            EXPECT_EQ(accountErrorOf([&] { fixture.send(QStringLiteral("me")); }),
                AccountClientError::invalidResponse)
                << entry.body;
        } else {
            // An empty body, as with the 204, is expected to come back as an empty object rather
            // than a parse error.
            EXPECT_EQ(fixture.send(QStringLiteral("me")),
                *entry.body ? AccountJSON::parse(entry.body) : AccountJSON(AccountJSON::Object {}));
        }
    }
}

TEST(AccountRequest, PassesTransportFailuresOn)
{
    Fixture fixture;
    fixture.wire.script = [](const AccountWireRequest&) {
        return ScriptedWire::Reply { 0, {}, nullptr,
            std::make_exception_ptr(URLError(URLError::Code::timedOut)) };
    };
    try {
        fixture.send(QStringLiteral("me"));
        // Reached only if send() returned. A try block is used instead of EXPECT_THROW because the
        // code of the caught error is checked too.
        ADD_FAILURE() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::timedOut);
    }
}
