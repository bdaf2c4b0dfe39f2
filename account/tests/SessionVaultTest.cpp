/*
 * Checks how a session record is written as JSON, read back and kept in a keychain, and how an
 * installation identifier is kept beside it. The keychain tests hand an in-memory keychain to the
 * code and also edit its items directly, to plant broken data or see what was stored. Items are
 * keyed by service and account name: current holds the session and installation-id the identifier,
 * so one service can hold both. Later steps in a keychain test build on the items left by earlier
 * ones.
 */
#include "AccountTestSupport.h"

#include "account/KeychainSessionVault.h"
#include "wire/Error.h"
#include "wire/UuidText.h"

using namespace prane;
using prane::testing::MemoryKeychain;

namespace {

const QString service = QStringLiteral("app.divavozaz.desk.session-v1");

// Leaves the optional members unset, so its JSON shows what is written when they are absent.
AccountSessionRecord minimalRecord()
{
    AccountSessionRecord record;
    record.user = { QStringLiteral("user-1") };
    record.access_token = QStringLiteral("access");
    record.refresh_token = QStringLiteral("refresh");
    return record;
}

AccountSessionRecord fullRecord()
{
    AccountSessionRecord record = minimalRecord();
    record.device = AccountIdentity { QStringLiteral("device-1") };
    record.data_generation = QStringLiteral("generation");
    record.refresh_request_id = QStringLiteral("7F0C2C56-1D0B-4E38-9B55-2A3B0C8C1F10");
    record.endpoint = QStringLiteral("https://example.test/v1/");
    record.scope = AccountScope { QStringLiteral("planner"), QStringLiteral("staging") };
    record.deletion_request_id = QStringLiteral("3D4C2C56-1D0B-4E38-9B55-2A3B0C8C1F10");
    // The ticket copies the record's scope, so the scope must be set before this line.
    record.deletion_ticket = AccountDeletionTicket { QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"),
        QString(43, u'x'), QStringLiteral("pending"), *record.scope };
    return record;
}

}

TEST(SessionRecord, WritesOnlyPresentMembersAndReadsBackEqual)
{
    // Compared byte for byte: members come out in alphabetical order, not the order they were set,
    // with no spaces and no null for an unset member.
    EXPECT_EQ(minimalRecord().toJSON(),
        QByteArray(R"({"access_token":"access","refresh_token":"refresh","user":{"id":"user-1"}})"));
    for (const AccountSessionRecord& record : { minimalRecord(), fullRecord() })
        EXPECT_EQ(AccountSessionRecord::fromJSON(record.toJSON()), record);
}

TEST(SessionRecord, ReadsStrictly)
{
    // A null optional counts as absent and an unknown member is ignored, but a wrong type, a
    // missing required member or an incomplete nested object refuses the whole record.
    const struct {
        const char* json;
        bool reads;
    } cases[] = {
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","data_generation":null})", true },
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","extra":{"x":1}})", true },
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","data_generation":5})", false },
        { R"({"user":{"id":"u"},"access_token":"a"})", false },
        { R"({"user":{"id":7},"access_token":"a","refresh_token":"r"})", false },
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","scope":{"product_id":"p"}})", false },
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","device":"d"})", false },
        { R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","deletion_ticket":{"deletion_id":"d"}})",
            false },
        { R"(not json)", false },
        { R"([])", false },
    };
    for (const auto& entry : cases) {
        bool read = true;
        try {
            const AccountSessionRecord record = AccountSessionRecord::fromJSON(entry.json);
            EXPECT_FALSE(record.data_generation.has_value()) << entry.json;
        } catch (const JSONDecodingError&) {
            // Only a decoding error counts as a refusal; another exception escapes the loop and
            // fails the test.
            read = false;
        }
        EXPECT_EQ(read, entry.reads) << entry.json;
    }
}

TEST(KeychainSessionVault, KeepsOneItemPerService)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    KeychainSessionVault vault(service, keychain);
    KeychainSessionVault staging(service + QStringLiteral(".staging"), keychain);

    EXPECT_EQ(vault.load(), std::nullopt);
    EXPECT_NO_THROW(vault.remove());
    vault.save(minimalRecord());
    // Saving over an existing item replaces it, which the item count of one below confirms.
    vault.save(fullRecord());
    EXPECT_EQ(vault.load(), fullRecord());
    EXPECT_EQ(keychain->items.size(), 1);
    EXPECT_TRUE(keychain->items.contains({ service, QStringLiteral("current") }));

    // The staging name begins with the other service's name, yet must find nothing of it: both
    // vaults share one keychain, and the whole service name keeps them apart.
    EXPECT_EQ(staging.load(), std::nullopt);
    staging.save(minimalRecord());
    EXPECT_EQ(vault.load(), fullRecord());
    vault.remove();
    EXPECT_EQ(vault.load(), std::nullopt);
    EXPECT_EQ(staging.load(), minimalRecord());
}

TEST(KeychainSessionVault, TellsUnreadableDataFromKeychainRefusal)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    KeychainSessionVault vault(service, keychain);
    keychain->items.insert({ service, QStringLiteral("current") }, "not json");
    EXPECT_THROW(vault.load(), JSONDecodingError);

    // An unknown member loads and is gone after the next save.
    keychain->items.insert({ service, QStringLiteral("current") },
        R"({"user":{"id":"u"},"access_token":"a","refresh_token":"r","legacy":true})");
    // Loading keeps just the members the record knows, and saving writes the item anew from them.
    vault.save(*vault.load());
    EXPECT_FALSE(keychain->items.value({ service, QStringLiteral("current") }).contains("legacy"));

    // Each refusal keeps its reason: a locked keychain is no missing item.
    const std::pair<KeychainBackend::Status, AccountClientError::Case> refusals[] = {
        { KeychainBackend::Status::failure, AccountClientError::keychain },
        { KeychainBackend::Status::locked, AccountClientError::keychainLocked },
        { KeychainBackend::Status::unavailable, AccountClientError::keychainUnavailable },
    };
    // A readable item is still stored from the step above, so a failing load here comes from the
    // refusal and not from the data.
    keychain->refuses = true;
    for (const auto& [status, error] : refusals) {
        keychain->refusal = status;
        EXPECT_EQ(prane::testing::accountErrorOf([&] { vault.load(); }), error);
        EXPECT_EQ(prane::testing::accountErrorOf([&] { vault.save(minimalRecord()); }), error);
        EXPECT_EQ(prane::testing::accountErrorOf([&] { vault.remove(); }), error);
    }
}

TEST(KeychainInstallation, CreatesOnceAndNeverReplacesWhatItCannotRead)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    const QString first = KeychainInstallation::identifier(service, keychain);
    EXPECT_TRUE(UuidText::isValid(first));
    // A newly made identifier is in lower case; one already stored need not be, as the next case
    // shows.
    EXPECT_EQ(first, first.toLower());
    EXPECT_EQ(KeychainInstallation::identifier(service, keychain), first);

    // A stored upper-case identifier is returned as stored.
    keychain->items.insert({ QStringLiteral("other"), QStringLiteral("installation-id") },
        "7F0C2C56-1D0B-4E38-9B55-2A3B0C8C1F10");
    EXPECT_EQ(KeychainInstallation::identifier(QStringLiteral("other"), keychain),
        QStringLiteral("7F0C2C56-1D0B-4E38-9B55-2A3B0C8C1F10"));

    // Replaces the good identifier made above with text that cannot be used. The call must fail
    // and leave these bytes alone, not write a new identifier over them.
    keychain->items.insert({ service, QStringLiteral("installation-id") }, "not a uuid");
    EXPECT_EQ(prane::testing::accountErrorOf([&] { KeychainInstallation::identifier(service, keychain); }),
        AccountClientError::keychain);
    EXPECT_EQ(
        keychain->items.value({ service, QStringLiteral("installation-id") }), QByteArray("not a uuid"));

    // Removal needs no valid identifier: the first call meets the damaged text, the second finds
    // nothing, and neither fails.
    KeychainInstallation::remove(service, keychain);
    EXPECT_NO_THROW(KeychainInstallation::remove(service, keychain));
}
