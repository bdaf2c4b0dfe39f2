// The request that waits for an account's next change, over HTTP against divavozaz-server.
#include "ServiceTestSupport.h"

namespace prane::server::tests {

namespace {

    using Channel = AccountsTest;

    // A wait for the account's next change after `cursor`, written on a connection of its own and
    // read later.
    std::unique_ptr<HttpTestClient> startWait(const HostedService& service, const QByteArray& token, const QString& cursor)
    {
        auto client = std::make_unique<HttpTestClient>(QStringLiteral("127.0.0.1"), service.port());
        EXPECT_TRUE(client->connect());
        EXPECT_TRUE(client->write("GET /v1/sync/wait?cursor=" + QUrl::toPercentEncoding(cursor)
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
        return client;
    }

    std::optional<bool> changed(const HttpTestResponse& response)
    {
        if (response.status != 200)
            return std::nullopt;
        return AccountJSON::parse(response.body)[QStringLiteral("changed")].boolValue();
    }

}

INSTANTIATE_TEST_SUITE_P(Engines, Channel,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

// A device's wait is answered by a change of its account, and only of its account; while it waits it
// holds no database worker, and a stop answers it.
TEST_P(Channel, AChangeWakesTheAccountsWaitersAndNoOneElse)
{
    // One worker, and waits far longer than the test: an answer is the commit's doing.
    startService({ QStringLiteral("--database-workers"), QStringLiteral("1"), QStringLiteral("--change-wait"),
        QStringLiteral("600") });
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const QString aliceHead = headCursor(alice);
    const QString bobHead = headCursor(bob);

    const auto bobWaits = startWait(*service, bob.token, bobHead);
    std::vector<std::unique_ptr<HttpTestClient>> aliceWaits;
    for (int device = 0; device < 6; ++device)
        aliceWaits.push_back(startWait(*service, alice.token, aliceHead));
    // The one worker answers these after taking every wait above, so each is then waiting off it.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(get(QStringLiteral("me"), bob.token).status, 200);

    // A cursor that is not the head is for the pull, at once.
    const HttpTestResponse stale = send("GET", QStringLiteral("sync/wait?cursor=")
            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("c1+") + alice.generation + "/7=")),
        {}, { { "Authorization", "Bearer " + alice.token } });
    EXPECT_EQ(changed(stale), std::optional(true)) << stale.body.toStdString();
    EXPECT_EQ(codeOf(send("GET", QStringLiteral("sync/wait?cursor=nonsense"), {},
                  { { "Authorization", "Bearer " + alice.token } })),
        QStringLiteral("CURSOR_EXPIRED"));
    EXPECT_EQ(send("GET", QStringLiteral("sync/wait?cursor=") + QUrl::toPercentEncoding(aliceHead)).status, 401);

    ASSERT_EQ(batch(alice, { createOf(lowerId(), QStringLiteral("買牛奶")) }).status, 200);
    for (const auto& wait : aliceWaits) {
        const HttpTestResponse woken = wait->read(120000);
        EXPECT_EQ(changed(woken), std::optional(true)) << woken.status << woken.body.toStdString();
    }

    // Bob's wait saw nothing of it: the stop answers it as unchanged.
    EXPECT_EQ(service->stop(), 0);
    const HttpTestResponse ended = bobWaits->read(120000);
    EXPECT_EQ(changed(ended), std::optional(false)) << ended.status << ended.body.toStdString();
}

// A wait whose time is up answers that nothing moved.
TEST_P(Channel, AWaitEndsUnchangedWhenItsTimeIsUp)
{
    startService({ QStringLiteral("--change-wait"), QStringLiteral("0.2") });
    const Account alice = account(QStringLiteral("alice"));
    const auto wait = startWait(*service, alice.token, headCursor(alice));
    const HttpTestResponse ended = wait->read(120000);
    EXPECT_EQ(changed(ended), std::optional(false)) << ended.status << ended.body.toStdString();
    // The connection stays for the next request.
    EXPECT_TRUE(wait->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(wait->read(120000).status, 200);
}

using ChannelAcrossProcesses = ServiceTest;

INSTANTIATE_TEST_SUITE_P(Engines, ChannelAcrossProcesses, ::testing::Values(HostedService::Engine::postgresql), engineName);

// Several processes on one PostgreSQL: a change through one wakes a wait on another.
TEST_P(ChannelAcrossProcesses, ACommitThroughOneProcessWakesAWaitOnAnother)
{
    startService({ QStringLiteral("--change-wait"), QStringLiteral("600") });
    HostedService second(HostedService::Options { GetParam(), stagingBase,
                             { QStringLiteral("--change-wait"), QStringLiteral("600") } },
        *service);
    ASSERT_TRUE(second.start()) << second.log().toStdString();
    service->addUser(QStringLiteral("alice"), accountPassword);
    const AccountJSON session = signIn(QStringLiteral("alice"), accountPassword);
    const QByteArray token = text(session, "access_token").toUtf8();
    const QString generation = text(session, "data_generation");
    const QString head = QStringLiteral("c1+") + generation + QStringLiteral("/0=");

    const auto wait = startWait(second, token, head);
    // The second process has taken the wait once it answers a later request of the same client.
    EXPECT_EQ(HttpTestClient::request(QUrl(second.baseAddress() + "me"), "GET", {},
                  { { "Authorization", "Bearer " + token } })
                  .status,
        200);
    const HttpTestResponse posted = post(QStringLiteral("operations/batch"),
        AccountJSON::Object { { QStringLiteral("batch_id"), lowerId() },
            { QStringLiteral("data_generation"), generation },
            { QStringLiteral("timezone"), QStringLiteral("Asia/Taipei") },
            { QStringLiteral("operations"), AccountJSON::Array { createOf(lowerId(), QStringLiteral("洗衣")) } } },
        token);
    ASSERT_EQ(posted.status, 200) << posted.body.toStdString();
    const HttpTestResponse woken = wait->read(120000);
    EXPECT_EQ(changed(woken), std::optional(true)) << woken.status << woken.body.toStdString();
    second.stop();
}

}
