/*
 * Drives the deletion flow of AccountClient against a scripted wire and an in-memory vault, so no
 * network is involved. The fixture stores a signed-in session in the vault and builds a client
 * over it; the tests then script replies, await requestDeletion() or deletionStatus(), and check
 * the error, the requests sent and what the vault kept. The vault state is shared by successive
 * clients, so building a new client stands in for a restart. A deletion moves from a stored
 * request identifier to a stored ticket, and ends with the session erased once the callback has
 * succeeded.
 */
#include "AccountTestSupport.h"

#include "wire/UuidText.h"

using namespace prane;
using namespace prane::testing;

namespace {

const QString base = QStringLiteral("https://service.test/v1/");
const AccountScope scope { QStringLiteral("desk"), QStringLiteral("staging") };
const QString deletionID = QStringLiteral("0f8e1c4a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
// 43 characters long: 40 letters, then an underscore, a hyphen and a digit. The refusal test cuts
// it to 42, extends it to 44 and swaps the last character, so the length matters there.
const QString receipt = QString(40, u'r') + QStringLiteral("_-9");

AccountJSON scopeJSON()
{
    return AccountJSON::Object { { QStringLiteral("product_id"), scope.product_id },
        { QStringLiteral("environment"), scope.environment } };
}

AccountJSON ticketJSON(const QString& status = QStringLiteral("pending"), const QString& id = deletionID,
    const QString& ticketReceipt = receipt)
{
    return AccountJSON::Object { { QStringLiteral("deletion_id"), id },
        { QStringLiteral("deletion_receipt"), ticketReceipt }, { QStringLiteral("status"), status },
        { QStringLiteral("scope"), scopeJSON() } };
}

// A status reply has no receipt, unlike a ticket. The identifier can be replaced to imitate a
// reply about some other deletion.
AccountJSON statusJSON(const QString& status, const QString& id = deletionID)
{
    return AccountJSON::Object { { QStringLiteral("deletion_id"), id }, { QStringLiteral("status"), status },
        { QStringLiteral("scope"), scopeJSON() } };
}

class AccountDeletion : public ::testing::Test {
protected:
    ScriptedWire wire;
    std::shared_ptr<MemoryVaultState> vault = std::make_shared<MemoryVaultState>();
    std::unique_ptr<AccountClient> client;
    QList<AccountIdentity> deleted;
    bool callbackFails = false;

    void SetUp() override
    {
        AccountSessionRecord record;
        record.user = { QStringLiteral("user-1") };
        record.device = AccountIdentity { QStringLiteral("device-1") };
        record.access_token = QStringLiteral("A");
        record.refresh_token = QStringLiteral("R");
        record.endpoint = base;
        record.scope = scope;
        vault->record = record;
        makeClient(scope, true);
    }

    // Replaces the client but not the vault, so a stored session, request identifier or ticket
    // carries over. Leaving out the scope or the callback builds a client that lacks one of the
    // two things deletion needs.
    void makeClient(std::optional<AccountScope> configured, bool withCallback)
    {
        AccountClient::DeletedAccountCallback callback;
        if (withCallback)
            callback = [this](AccountIdentity user) -> QCoro::Task<void> {
                // The user is noted before the throw, so a failed call also counts in `deleted`.
                deleted << user;
                if (callbackFails)
                    throw std::runtime_error("callback failed");
                co_return;
            };
        client = std::make_unique<AccountClient>(
            AccountConfiguration(base, QStringLiteral("1.0"), {}, configured),
            std::make_unique<MemorySessionVault>(vault), wire.wire(), callback);
    }

    void answer(int status, const AccountJSON& body)
    {
        // Status and body are captured by value because the script runs later, when the client
        // sends, and stays in force until the next answer().
        wire.script = [status, body](
                          const AccountWireRequest&) { return ScriptedWire::Reply(status, body.toJson()); };
    }

    QString sentRequestID(std::size_t index) const
    {
        // at() throws for a request that was not sent, and the dereference needs the field to be a
        // string.
        return *bodyOf(wire.requests.at(index))[QStringLiteral("deletion_request_id")].stringValue();
    }
};

}

TEST_F(AccountDeletion, NeedsScopeCallbackAndSession)
{
    makeClient({}, true);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->requestDeletion()); }),
        AccountClientError::deletionConfigurationRequired);
    makeClient(scope, false);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->requestDeletion()); }),
        AccountClientError::deletionConfigurationRequired);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->deletionStatus()); }),
        AccountClientError::deletionConfigurationRequired);
    // Fully configured, yet nothing was requested, so there is no ticket to ask about; that gives
    // the same error as missing configuration.
    makeClient(scope, true);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->deletionStatus()); }),
        AccountClientError::deletionConfigurationRequired);
    // The client is rebuilt after the vault is emptied, so that it starts without the session.
    vault->record.reset();
    makeClient(scope, true);
    EXPECT_EQ(
        accountErrorOf([&] { awaitTask(client->requestDeletion()); }), AccountClientError::loginRequired);
    EXPECT_TRUE(wire.requests.empty());
}

TEST_F(AccountDeletion, RefusedWhileARenewalRuns)
{
    Gate gate;
    wire.script = [&](const AccountWireRequest&) { return ScriptedWire::Reply(500, {}, &gate); };
    // The renewal starts without being awaited and stays at the gate, so it is still running when
    // deletion is requested.
    auto renewal = client->refresh();
    EXPECT_EQ(
        accountErrorOf([&] { awaitTask(client->requestDeletion()); }), AccountClientError::deletionPending);
    // Opening the gate lets the renewal end with its 500; awaiting it here keeps it from outliving
    // the local gate its reply points to.
    gate.open();
    EXPECT_THROW(awaitTask(renewal), AccountHTTPError);
}

TEST_F(AccountDeletion, ResendsTheSameIdentifierUntilTicketedOrWithdrawn)
{
    answer(500, {});
    EXPECT_THROW(awaitTask(client->requestDeletion()), AccountHTTPError);
    const QString first = sentRequestID(0);
    EXPECT_TRUE(UuidText::isValid(first));
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(bodyOf(wire.requests[0])[QStringLiteral("confirm")], AccountJSON(true));
    EXPECT_EQ(header(wire.requests[0], "Authorization"), QByteArray("Bearer A"));
    // The identifier outlives the failed request in the vault, which is what lets a later client
    // send the same one.
    EXPECT_EQ(vault->record->deletion_request_id, first);

    // Requested: the session refuses every other use, even after a restart.
    makeClient(scope, true);
    EXPECT_EQ(accountErrorOf(
                  [&] { awaitTask(client->authorizedSend(QStringLiteral("GET"), QStringLiteral("me"))); }),
        AccountClientError::deletionPending);
    EXPECT_EQ(accountErrorOf([&] { awaitTask(client->signOut()); }), AccountClientError::deletionPending);

    // A 401 whose code does not withdraw keeps the identifier; a withdrawing code drops it.
    answer(401, AccountJSON());
    EXPECT_THROW(awaitTask(client->requestDeletion()), AccountHTTPError);
    EXPECT_EQ(sentRequestID(1), first);
    answer(401,
        AccountJSON::Object { { QStringLiteral("error"),
            AccountJSON::Object {
                { QStringLiteral("code"), QStringLiteral("REAUTHENTICATION_REQUIRED") } } } });
    EXPECT_EQ(httpErrorOf([&] { awaitTask(client->requestDeletion()); }),
        AccountHTTPError(401, QStringLiteral("REAUTHENTICATION_REQUIRED")));
    EXPECT_EQ(sentRequestID(2), first);
    // Withdrawn both in the vault and in the client's own session, so the next request has to make
    // a new identifier.
    EXPECT_EQ(vault->record->deletion_request_id, std::nullopt);
    EXPECT_EQ(client->session()->deletion_request_id, std::nullopt);
    EXPECT_FALSE(client->isDeleting());

    answer(200, ticketJSON());
    EXPECT_EQ(awaitTask(client->requestDeletion()).deletion_id, deletionID);
    EXPECT_NE(sentRequestID(3), first);
    EXPECT_EQ(vault->record->deletion_ticket->deletion_receipt, receipt);
    // Ticketed: asked again, the stored ticket comes back without a request.
    EXPECT_EQ(awaitTask(client->requestDeletion()).deletion_receipt, receipt);
    // Four sends in all: the 500, the two 401s and the ticket. The refused authorizedSend() and
    // signOut() and the repeated request added none.
    EXPECT_EQ(wire.requests.size(), 4u);
}

TEST_F(AccountDeletion, RefusesMalformedTicketsAndKeepsTheIdentifier)
{
    // Receipts of 42 and 44 characters, three of the right length ending in a plus sign, a slash
    // and a line break, an identifier that is no UUID, and a status the client does not accept.
    // Each differs from the good ticket in one field.
    const AccountJSON refused[] = {
        ticketJSON(QStringLiteral("pending"), deletionID, receipt.left(42)),
        ticketJSON(QStringLiteral("pending"), deletionID, receipt + u'x'),
        ticketJSON(QStringLiteral("pending"), deletionID, receipt.left(42) + u'+'),
        ticketJSON(QStringLiteral("pending"), deletionID, receipt.left(42) + u'/'),
        ticketJSON(QStringLiteral("pending"), deletionID, receipt.left(42) + u'\n'),
        ticketJSON(QStringLiteral("pending"), QStringLiteral("not-a-uuid")),
        ticketJSON(QStringLiteral("done")),
    };
    for (const AccountJSON& ticket : refused) {
        answer(200, ticket);
        EXPECT_EQ(accountErrorOf([&] { awaitTask(client->requestDeletion()); }),
            AccountClientError::invalidResponse);
    }
    // A refused ticket leaves the identifier in place, so all seven requests carry the one made
    // for the first.
    for (std::size_t index = 1; index < wire.requests.size(); ++index)
        EXPECT_EQ(sentRequestID(index), sentRequestID(0));
    EXPECT_EQ(vault->record->deletion_ticket, std::nullopt);

    // A ticket for another scope is another account's.
    AccountJSON::Object otherScope = *ticketJSON().objectValue();
    otherScope.insert(QStringLiteral("scope"),
        AccountJSON::Object { { QStringLiteral("product_id"), scope.product_id },
            { QStringLiteral("environment"), QStringLiteral("qa") } });
    // Only the environment differs, qa instead of staging, so the error is wrongAccount rather
    // than invalidResponse.
    answer(200, otherScope);
    EXPECT_EQ(
        accountErrorOf([&] { awaitTask(client->requestDeletion()); }), AccountClientError::wrongAccount);
}

TEST_F(AccountDeletion, StatusAsksWithTheReceiptAndFinishesOnCompletion)
{
    answer(200, ticketJSON());
    awaitTask(client->requestDeletion());

    // Well formed, but it names a different deletion than the stored ticket.
    answer(200,
        statusJSON(QStringLiteral("processing"), QStringLiteral("11111111-2222-4333-8444-555555555555")));
    EXPECT_EQ(
        accountErrorOf([&] { awaitTask(client->deletionStatus()); }), AccountClientError::invalidResponse);
    answer(200, statusJSON(QStringLiteral("processing")));
    EXPECT_EQ(awaitTask(client->deletionStatus()).status, QStringLiteral("processing"));
    // The receipt serves as the bearer token here, not the session's access token.
    EXPECT_EQ(header(wire.requests.back(), "Authorization"), QByteArray("Bearer ") + receipt.toUtf8());
    EXPECT_EQ(wire.requests.back().method, QByteArray("GET"));
    // An intermediate status is returned to the caller but not written to the stored ticket.
    EXPECT_EQ(vault->record->deletion_ticket->status, QStringLiteral("pending"));

    // The callback fails: the completion is kept and the next call makes no request.
    callbackFails = true;
    answer(200, statusJSON(QStringLiteral("completed")));
    EXPECT_THROW(awaitTask(client->deletionStatus()), std::runtime_error);
    // The completion is in the vault although the callback threw, so the callback can be tried
    // again without asking the service.
    EXPECT_EQ(vault->record->deletion_ticket->status, QStringLiteral("completed"));
    const std::size_t sent = wire.requests.size();
    callbackFails = false;
    EXPECT_EQ(awaitTask(client->deletionStatus()).status, QStringLiteral("completed"));
    EXPECT_EQ(wire.requests.size(), sent);
    // The same user appears twice, once for the failed call and once for the repeat, so a callback
    // has to tolerate running again.
    EXPECT_EQ(
        deleted, (QList<AccountIdentity> { { QStringLiteral("user-1") }, { QStringLiteral("user-1") } }));
    EXPECT_EQ(client->session(), std::nullopt);
    EXPECT_EQ(vault->record, std::nullopt);
    EXPECT_FALSE(client->isDeleting());
}
