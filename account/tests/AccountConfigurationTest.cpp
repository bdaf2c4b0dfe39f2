#include "AccountTestSupport.h"

#include "account/KeychainSessionVault.h"
#include "platform/Bundle.h"

#include "testing/TestEnvironment.h"

#include <qcoro/qcorotask.h>

using namespace prane;
using namespace prane::testing;

TEST(AccountConfiguration, ChecksTheBaseAddress)
{
    const struct {
        const char* endpoint;
        bool loopbackHTTP;
        bool accepted;
    } cases[] = {
        { "https://service.test/v1/", false, true },
        { "https://service.test:8443/v1/", false, true },
        { "https://service.test/v1", false, false },
        { "https://service.test/v1/?", false, false },
        { "https://service.test/v1/?a=b", false, false },
        { "https://service.test/v1/#", false, false },
        { "https://user@service.test/v1/", false, false },
        { "https://@service.test/v1/", false, false },
        { "https://user:secret@service.test/v1/", false, false },
        { "https://service.test/", false, false },
        { "https:///v1/", false, false },
        { "v1/", false, false },
        { "not a url at all", false, false },
        { "http://127.0.0.1:8080/v1/", true, true },
        { "http://localhost/v1/", true, true },
        { "http://127.0.0.1:8080/v1/", false, false },
        { "http://[::1]:8080/v1/", true, false },
        { "http://service.test/v1/", true, false },
        { "ftp://service.test/v1/", true, false },
    };
    for (const auto& entry : cases) {
        bool accepted = true;
        try {
            AccountConfiguration(QString::fromUtf8(entry.endpoint), QStringLiteral("1.0"),
                { .allowLoopbackHTTP = entry.loopbackHTTP, .allowLegacyUnboundSession = true }, {});
        } catch (const AccountClientError& error) {
            EXPECT_EQ(error, AccountClientError::invalidEndpoint);
            accepted = false;
        }
        EXPECT_EQ(accepted, entry.accepted) << entry.endpoint << " loopback http " << entry.loopbackHTTP;
    }
    EXPECT_EQ(accountErrorOf([] {
        AccountConfiguration(QStringLiteral("https://service.test/v1/"), {},
            { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, {});
    }),
        AccountClientError::invalidEndpoint);
}

TEST(AccountScope, ValidatesProductAndEnvironment)
{
    const struct {
        QString product;
        const char* environment;
        bool valid;
    } cases[] = {
        { QStringLiteral("desk_planner"), "staging", true },
        { QStringLiteral("ab"), "production", true },
        { QStringLiteral("a") + QString(62, u'b'), "qa", true },
        { QStringLiteral("a") + QString(63, u'b'), "qa", false },
        { QStringLiteral("a"), "qa", false },
        { QStringLiteral("Desk"), "qa", false },
        { QStringLiteral("1desk"), "qa", false },
        { QStringLiteral("desk\n"), "qa", false },
        { QStringLiteral("desk"), "Staging", false },
        { QStringLiteral("desk"), "test", false },
    };
    for (const auto& entry : cases) {
        bool valid = true;
        try {
            AccountScope::validated(entry.product, QString::fromUtf8(entry.environment));
        } catch (const AccountClientError&) {
            valid = false;
        }
        EXPECT_EQ(valid, entry.valid) << entry.product.toStdString() << " " << entry.environment;
    }
}

namespace {

std::optional<AccountClientError::Case> restoring(const QString& endpoint, bool legacy,
    std::optional<AccountScope> scope, const AccountSessionRecord& stored)
{
    auto vault = std::make_shared<MemoryVaultState>();
    vault->record = stored;
    try {
        AccountClient client(AccountConfiguration(endpoint, QStringLiteral("1.0"),
                                 { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = legacy }, scope),
            std::make_unique<MemorySessionVault>(vault));
        EXPECT_EQ(client.session(), stored);
        return std::nullopt;
    } catch (const AccountClientError& error) {
        EXPECT_EQ(vault->record, stored) << "a refused record stays stored";
        return error.errorCase();
    }
}

AccountSessionRecord record(std::optional<QString> endpoint, std::optional<AccountScope> scope = {})
{
    AccountSessionRecord result;
    result.user = { QStringLiteral("u") };
    result.access_token = QStringLiteral("a");
    result.refresh_token = QStringLiteral("r");
    result.endpoint = endpoint;
    result.scope = scope;
    return result;
}

}

TEST(AccountClient, RestoresOnlyASessionBoundToItsService)
{
    const QString base = QStringLiteral("https://service.test/v1/");
    const AccountScope staging { QStringLiteral("desk"), QStringLiteral("staging") };
    const AccountScope qa { QStringLiteral("desk"), QStringLiteral("qa") };
    const auto wrong = std::optional(AccountClientError::wrongAccount);

    EXPECT_EQ(restoring(base, false, {}, record(base)), std::nullopt);
    EXPECT_EQ(restoring(base, true, {}, record(QStringLiteral("https://service.test/v1"))), wrong);
    EXPECT_EQ(restoring(base, true, {}, record({})), wrong);
    EXPECT_EQ(restoring(QStringLiteral("http://localhost/v1/"), true, {}, record({})), std::nullopt);
    EXPECT_EQ(restoring(QStringLiteral("https://localhost/v1/"), true, {}, record({})), std::nullopt);
    EXPECT_EQ(restoring(QStringLiteral("http://127.0.0.1:9/v1/"), true, {}, record({})), std::nullopt);
    EXPECT_EQ(restoring(QStringLiteral("http://localhost/v1/"), false, {}, record({})), wrong);
    EXPECT_EQ(restoring(base, true, staging, record(base)), wrong);
    EXPECT_EQ(restoring(base, true, staging, record(base, qa)), wrong);
    EXPECT_EQ(restoring(base, true, staging, record(base, staging)), std::nullopt);
    EXPECT_EQ(restoring(base, true, {}, record(base, qa)), std::nullopt);
}

TEST(AccountClient, StartsSignedOutWithAnEmptyVault)
{
    AccountClient client(
        AccountConfiguration(QStringLiteral("https://service.test/v1/"), QStringLiteral("1"), {}, {}),
        std::make_unique<MemorySessionVault>(std::make_shared<MemoryVaultState>()));
    EXPECT_EQ(client.session(), std::nullopt);
}

namespace {

class ClientFactory : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = makeTemporaryFolder(QStringLiteral("bundle"));
        Bundle::setMain(Bundle(m_folder));
    }
    void TearDown() override { Bundle::resetMain(); }
    void writeManifest(const QByteArray& json) { writeFile(m_folder + QStringLiteral("/Info.json"), json); }

    QString m_folder;
};

}

TEST_F(ClientFactory, TakesTheVersionFromTheBundle)
{
    const QString base = QStringLiteral("http://127.0.0.1:9/v1/");
    auto vault = std::make_shared<MemoryVaultState>();
    writeManifest("{}");
    EXPECT_EQ(AccountClient::makeConfigured(base, std::make_unique<MemorySessionVault>(vault))
                  ->configuration()
                  .appVersion(),
        QStringLiteral("0.5.0"));
    writeManifest(R"({"CFBundleShortVersionString": 7})");
    EXPECT_EQ(AccountClient::makeConfigured(base, std::make_unique<MemorySessionVault>(vault))
                  ->configuration()
                  .appVersion(),
        QStringLiteral("0.5.0"));
    writeManifest(R"({"CFBundleShortVersionString": "1.2.3"})");
    const auto client = AccountClient::makeConfigured(base, std::make_unique<MemorySessionVault>(vault));
    EXPECT_EQ(client->configuration().appVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(client->configuration().scope(), std::nullopt);
    EXPECT_TRUE(client->configuration().allowLegacyUnboundSession());

    writeManifest(R"({"CFBundleShortVersionString": ""})");
    EXPECT_EQ(accountErrorOf(
                  [&] { AccountClient::makeConfigured(base, std::make_unique<MemorySessionVault>(vault)); }),
        AccountClientError::invalidEndpoint);
    writeManifest("{}");
    for (const char* refused : { "https://service.test/v1", "https://service.test/v1/?q",
             "https://service.test/v1/#f", "https://me@service.test/v1/", "http://service.test/v1/" })
        EXPECT_EQ(accountErrorOf([&] {
            AccountClient::makeConfigured(
                QString::fromUtf8(refused), std::make_unique<MemorySessionVault>(vault));
        }),
            AccountClientError::invalidEndpoint)
            << refused;
    EXPECT_EQ(AccountClient::validatedEndpoint(QStringLiteral("http://localhost/v1/")),
        QUrl(QStringLiteral("http://localhost/v1/")));
}

// A stored session that would be refused at every start must not keep the user from signing in
// again: the factory's client starts signed out and leaves the item for the next sign-in.
TEST_F(ClientFactory, StartsSignedOutOverAStoredSessionItCannotUse)
{
    writeManifest("{}");
    const QString base = QStringLiteral("https://service.test/v1/");
    auto vault = std::make_shared<MemoryVaultState>();
    vault->record = record(QStringLiteral("https://elsewhere.test/v1/"));
    const auto client = AccountClient::makeConfigured(base, std::make_unique<MemorySessionVault>(vault));
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, record(QStringLiteral("https://elsewhere.test/v1/")));

    // Unreadable item data, through the keychain vault.
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->items.insert({ QStringLiteral("s"), QStringLiteral("current") }, "{\"user\":");
    EXPECT_EQ(AccountClient::makeConfigured(
                  base, std::make_unique<KeychainSessionVault>(QStringLiteral("s"), keychain))
                  ->session(),
        std::nullopt);
    EXPECT_EQ(keychain->items.size(), 1);

    // A keychain that refuses still fails: the connection tries again later.
    keychain->refuses = true;
    EXPECT_EQ(accountErrorOf([&] {
        AccountClient::makeConfigured(
            base, std::make_unique<KeychainSessionVault>(QStringLiteral("s"), keychain));
    }),
        AccountClientError::keychain);
}
