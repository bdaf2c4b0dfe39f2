// The weather relay against a stand-in forecast source on loopback.
#include "ServiceTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <future>

namespace prane::server::tests {

namespace {

    // The stand-in source as a process; its request log as JSON lines.
    class ForecastStandIn {
    public:
        explicit ForecastStandIn(int freshSeconds)
        {
            // The test and the process share two paths in the folder: the log, which the process
            // writes and requests() reads, and the flag file, which fail() creates or removes.
            process.start(QStringLiteral("python3"),
                { QStringLiteral(PRANE_SOURCE_DIR "/server/tests/forecast-stand-in.py"),
                    folder.filePath(QStringLiteral("log")), folder.filePath(QStringLiteral("failing")),
                    QString::number(freshSeconds) });
            if (process.waitForStarted(60000)) {
                const QDeadlineTimer deadline(60000);
                // One read may bring only part of the line, so this waits for a whole one. It
                // gives up after 60 seconds or once the process has ended; port then stays 0,
                // which the tests assert against.
                while (
                    !process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
                    process.waitForReadyRead(1000);
                port = process.readLine().trimmed().toInt();
            }
        }
        ~ForecastStandIn()
        {
            // Killing is needed because the source may be holding a request open for good. The
            // wait makes sure the process is gone before its folder is deleted.
            process.kill();
            process.waitForFinished(60000);
        }
        QList<AccountJSON> requests() const
        {
            QFile file(folder.filePath(QStringLiteral("log")));
            QList<AccountJSON> lines;
            // The whole log is read anew on each call. A file that can't be opened counts as no
            // requests, so callers may poll before the first one arrives.
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : file.readAll().split('\n')) {
                    // Splitting at newlines leaves an empty piece after the last one, which is not
                    // a request.
                    if (!line.isEmpty())
                        lines << AccountJSON::parse(line);
                }
            }
            return lines;
        }
        // "" answers 500, "hold" never answers, "trickle" answers a byte at a time for ever.
        void fail(bool failing, const QByteArray& mode = {})
        {
            QFile flag(folder.filePath(QStringLiteral("failing")));
            if (failing) {
                // Opening for writing truncates, so a second call replaces the mode, as when a
                // test goes from hold to trickle. The file's presence is the switch and its
                // content the mode.
                flag.open(QIODevice::WriteOnly);
                flag.write(mode);
            } else {
                flag.remove();
            }
        }

        // Declared before process so that it is destroyed after it; QTemporaryDir removes the
        // directory when it goes.
        QTemporaryDir folder;
        QProcess process;
        int port = 0;
    };

}

using Weather = AccountsTest;
// Without an instantiation under this name, the Weather tests would not run on either engine.
INSTANTIATE_TEST_SUITE_P(Engines, Weather,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

TEST_P(Weather, RelaysTheSourceCachedByItsExpiryAndNeverMakesOneUp)
{
    // Answers fresh for one second: a later request revalidates.
    ForecastStandIn source(1);
    ASSERT_GT(source.port, 0) << "python3 could not run the stand-in";
    startService(
        { QStringLiteral("--weather-url"), QStringLiteral("http://127.0.0.1:%1/compact").arg(source.port),
            QStringLiteral("--weather-contact"), QStringLiteral("ops@example.org") });
    const Account alice = account(QStringLiteral("alice"));
    const auto ask = [&](double latitude, double longitude) {
        return post(QStringLiteral("weather"),
            AccountJSON::Object {
                { QStringLiteral("latitude"), latitude }, { QStringLiteral("longitude"), longitude } },
            alice.token);
    };

    // Five decimals on purpose: the source must see four, 25.0330 and 121.5654. A ten-thousandth
    // of a degree of latitude is about eleven metres, so nearby places fall together.
    const HttpTestResponse first = ask(25.03301, 121.56541);
    ASSERT_EQ(first.status, 200) << first.body.toStdString() << service->log().toStdString();
    const AccountJSON forecast = json(first);
    EXPECT_TRUE(forecast[QStringLiteral("temperature")].numberValue());
    EXPECT_FALSE(text(forecast, "symbol").isEmpty());
    EXPECT_TRUE(text(forecast, "forecast").endsWith(u'Z'));
    EXPECT_EQ(text(forecast, "attribution"), QStringLiteral("預報資料：MET Norway · CC BY 4.0"));
    ASSERT_EQ(source.requests().size(), 1);
    const AccountJSON request = source.requests().first();
    EXPECT_EQ(text(request, "lat"), QStringLiteral("25.0330"));
    EXPECT_EQ(text(request, "lon"), QStringLiteral("121.5654"));
    EXPECT_TRUE(text(request, "user_agent").contains(QStringLiteral("ops@example.org")));

    // A neighbour ten metres off shares the cached answer while it is fresh.
    EXPECT_EQ(ask(25.033012, 121.565412).body, first.body);

    // Once stale, the source is asked again with If-Modified-Since.
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] {
            // While the answer is fresh, asking again leaves the log at one entry. Repeating the
            // ask until a second entry appears avoids a fixed sleep around the one-second expiry.
            ask(25.03301, 121.56541);
            return source.requests().size() >= 2;
        },
        60000));
    EXPECT_FALSE(text(source.requests().last(), "if_modified_since").isEmpty());

    // A failing source is an error, never a forecast.
    source.fail(true);
    // A place not asked about before, so no earlier answer can stand in for the failed one.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return ask(48.8566, 2.3522).status == 503; }, 60000));
    EXPECT_EQ(codeOf(ask(48.8566, 2.3522)), QStringLiteral("WEATHER_UNAVAILABLE"));
    // Latitude ends at 90. The answer is 422 and not 503 though the source is failing, so the
    // range check doesn't depend on the source.
    EXPECT_EQ(ask(91, 0).status, 422);
    EXPECT_EQ(
        post(QStringLiteral("weather"),
            AccountJSON::Object { { QStringLiteral("latitude"), 1.0 }, { QStringLiteral("longitude"), 1.0 } })
            .status,
        401);
}

TEST_P(Weather, IsOffWithoutTheOperatorsContact)
{
    // No weather option is given. The account is signed in and the place is valid, which leaves
    // the missing configuration as the reason for the 404.
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const HttpTestResponse reply = post(QStringLiteral("weather"),
        AccountJSON::Object { { QStringLiteral("latitude"), 25.0 }, { QStringLiteral("longitude"), 121.5 } },
        alice.token);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(codeOf(reply), QStringLiteral("WEATHER_DISABLED"));
}

TEST_P(Weather, ASourceThatHoldsOrTricklesHoldsUpNothingElse)
{
    ForecastStandIn source(3600);
    ASSERT_GT(source.port, 0) << "python3 could not run the stand-in";
    // Set before the service starts, so that the very first ask is already held.
    source.fail(true, "hold");
    // More places asked at once than the service has database workers (4).
    startService(
        { QStringLiteral("--weather-url"), QStringLiteral("http://127.0.0.1:%1/compact").arg(source.port),
            QStringLiteral("--weather-contact"), QStringLiteral("ops@example.org"),
            QStringLiteral("--weather-timeout"), QStringLiteral("600") });
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    std::vector<std::future<HttpTestResponse>> asked;
    // Latitudes 10 to 15 are six separate places. Asks for a single place could share one fetch,
    // and the count of six at the source would not be reached.
    for (int place = 0; place < 6; ++place) {
        // The async policy gives each ask its own thread. A deferred one would not be sent until
        // get(), and the checks in between would see nothing waiting. The loop variable is
        // captured by value because it changes while the threads run.
        asked.push_back(std::async(std::launch::async, [&, place] {
            return post(QStringLiteral("weather"),
                AccountJSON::Object { { QStringLiteral("latitude"), 10.0 + place },
                    { QStringLiteral("longitude"), 20.0 } },
                alice.token);
        }));
    }
    ASSERT_TRUE(prane::testing::waitUntil([&] { return source.requests().size() == 6; }, 60000))
        << source.requests().size() << " of 6 asks reached the source";

    // With every ask held at the source, the rest of the service answers.
    EXPECT_EQ(get(QStringLiteral("me"), bob.token).status, 200);
    // The leading slash replaces the whole path of the base address, so health is asked for at the
    // server's root and without a token.
    const QUrl health = QUrl(service->baseAddress()).resolved(QUrl(QStringLiteral("/healthz")));
    EXPECT_EQ(HttpTestClient::request(health, "GET").status, 200);
    // A wait of zero only looks at the state: timeout means that the ask is still unanswered. It
    // shows that the answers above came while all six were held.
    for (auto& ask : asked)
        EXPECT_EQ(ask.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // A stop answers what waits and ends, the source still holding.
    EXPECT_EQ(service->stop(), 0) << service->log().toStdString();
    for (auto& ask : asked)
        EXPECT_EQ(ask.get().status, 503);

    // A source that sends a byte at a time is cut off at the deadline.
    source.fail(true, "trickle");
    // With bytes arriving steadily, a limit on silence would never be reached. The one-second
    // limit has to cover the whole exchange for this ask to end in 503.
    startService(
        { QStringLiteral("--weather-url"), QStringLiteral("http://127.0.0.1:%1/compact").arg(source.port),
            QStringLiteral("--weather-contact"), QStringLiteral("ops@example.org"),
            QStringLiteral("--weather-timeout"), QStringLiteral("1") });
    const HttpTestResponse trickled = post(QStringLiteral("weather"),
        AccountJSON::Object { { QStringLiteral("latitude"), 1.0 }, { QStringLiteral("longitude"), 2.0 } },
        account(QStringLiteral("alice")).token);
    EXPECT_EQ(trickled.status, 503);
    EXPECT_EQ(codeOf(trickled), QStringLiteral("WEATHER_UNAVAILABLE"));
}

TEST_P(Weather, AnAccountAsksTheSourceForAFewPlacesAtMost)
{
    // An hour of freshness keeps the first answers cached throughout, so that no repeated ask
    // turns into another fetch.
    ForecastStandIn source(3600);
    ASSERT_GT(source.port, 0) << "python3 could not run the stand-in";
    startService(
        { QStringLiteral("--weather-url"), QStringLiteral("http://127.0.0.1:%1/compact").arg(source.port),
            QStringLiteral("--weather-contact"), QStringLiteral("ops@example.org"),
            QStringLiteral("--weather-account-fetches"), QStringLiteral("3") });
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const auto ask = [&](const Account& who, double latitude) {
        return post(QStringLiteral("weather"),
            AccountJSON::Object {
                { QStringLiteral("latitude"), latitude }, { QStringLiteral("longitude"), 121.5 } },
            who.token);
    };
    // Three different places use up the three fetches allowed, so the next new place is the first
    // to be refused.
    for (int place = 0; place < 3; ++place)
        EXPECT_EQ(ask(alice, 20.0 + place).status, 200);
    const HttpTestResponse refused = ask(alice, 30.0);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(codeOf(refused), QStringLiteral("RATE_LIMITED"));
    // toInt() gives 0 for a missing header or one that is not a plain number, so this also
    // requires a count of seconds.
    EXPECT_GT(refused.header("Retry-After").toInt(), 0);
    // What is cached costs the source nothing and stays open; another account has its own share.
    EXPECT_EQ(ask(alice, 20.0).status, 200);
    // The refused ask for this latitude never reached the source, so nothing is cached for it and
    // this one is a real fetch on the other account's share.
    EXPECT_EQ(ask(bob, 30.0).status, 200);
    // Three fetches for the first account and one for the second; the refused ask and the cached
    // one add none.
    EXPECT_EQ(source.requests().size(), 4);
}

}
