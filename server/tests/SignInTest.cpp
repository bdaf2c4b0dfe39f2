// Sign-in and sessions over real HTTP against divavozaz-server, on each database engine.
#include "ServiceTestSupport.h"

#include "wire/UuidText.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <future>

namespace prane::server::tests {
namespace {

    const QString password = QStringLiteral("correct horse");

    // A well-formed code that no challenge was given.
    QString unknownCode() { return QString(43, QLatin1Char('A')); }

    bool isLowerUuid(const QString& text)
    {
        return QRegularExpression(
            QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"))
            .match(text)
            .hasMatch();
    }

    // Every secret a sign-in handled, which the log must never hold.
    QStringList secretsOf(const AccountJSON& session)
    {
        return { session[QStringLiteral("access_token")].stringValue().value_or(QStringLiteral("?")),
            session[QStringLiteral("refresh_token")].stringValue().value_or(QStringLiteral("?")), password };
    }

}

using SignIn = ServiceTest;
INSTANTIATE_TEST_SUITE_P(Engines, SignIn,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

TEST_P(SignIn, ThroughTheAuthorizePageOpensASessionPerInstallation)
{
    startService();
    const QString userId = service->addUser(QStringLiteral("alice"), password);
    ASSERT_FALSE(userId.isEmpty());

    const AccountJSON session = signIn(QStringLiteral("alice"), password);
    ASSERT_FALSE(session.isNull()) << service->log().toStdString();
    EXPECT_EQ(text(session[QStringLiteral("user")], "id"), userId);
    const QString device = text(session[QStringLiteral("device")], "id");
    EXPECT_TRUE(isLowerUuid(device)) << device.toStdString();
    EXPECT_TRUE(isLowerUuid(text(session, "data_generation")));
    EXPECT_EQ(text(session, "access_token").size(), 43);
    for (const char* absent : { "deletion_request_id", "deletion_ticket", "refresh_request_id", "scope" })
        EXPECT_TRUE(session[QString::fromLatin1(absent)].isNull()) << absent;

    const HttpTestResponse me = get(QStringLiteral("me"), text(session, "access_token").toUtf8());
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(json(me),
        AccountJSON(AccountJSON::Object {
            { QStringLiteral("user"), AccountJSON::Object { { QStringLiteral("id"), userId } } },
            { QStringLiteral("device"), AccountJSON::Object { { QStringLiteral("id"), device } } },
            { QStringLiteral("data_generation"), text(session, "data_generation") } }));

    // The same installation keeps its device; another gets its own.
    EXPECT_EQ(text(signIn(QStringLiteral("alice"), password)[QStringLiteral("device")], "id"), device);
    const QString other = text(
        signIn(QStringLiteral("alice"), password, QStringLiteral("INSTALLATION-2"))[QStringLiteral("device")],
        "id");
    EXPECT_TRUE(isLowerUuid(other));
    EXPECT_NE(other, device);

    const QByteArray log = service->log();
    for (const QString& secret : secretsOf(session))
        EXPECT_FALSE(log.contains(secret.toUtf8())) << "the log holds a secret";
    EXPECT_TRUE(log.contains("POST /v1/auth/apple/sessions 200"));
}

TEST_P(SignIn, EachStepOfAChallengeWorksOnce)
{
    startService();
    service->addUser(QStringLiteral("alice"), password);
    const Started started = startChallenge();
    ASSERT_TRUE(isLowerUuid(started.challengeId));
    const QUrlQuery query(started.authorizeUrl);
    EXPECT_EQ(started.authorizeUrl.adjusted(QUrl::RemoveQuery).toString(),
        QStringLiteral("https://staging.divavozaz.test/auth/authorize"));
    EXPECT_EQ(
        query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("app.divavozaz.desk.web.staging"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
        stagingBase + QStringLiteral("auth/apple/web/callback"));

    AccountJSON redeem = AccountJSON::Object { { QStringLiteral("challenge_id"), started.challengeId },
        { QStringLiteral("verifier"), started.verifier } };
    const HttpTestResponse early = post(QStringLiteral("auth/apple/web/redeem"), redeem);
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(text(json(early)[QStringLiteral("error")], "code"), QStringLiteral("CHALLENGE_PENDING"));

    const QString code = HostedService::returnCode(
        service->signInAsBrowser(started.authorizeUrl, QStringLiteral("alice"), password),
        started.returnAddress, started.challengeId);
    ASSERT_FALSE(code.isEmpty());
    // The page is gone once used.
    const HttpTestResponse again = HttpTestClient::request(service->reachable(started.authorizeUrl), "GET");
    EXPECT_EQ(again.status, 400);
    EXPECT_TRUE(again.body.contains("這個登入連結已過期或已使用"));

    const HttpTestResponse wrongVerifier = post(QStringLiteral("auth/apple/web/redeem"),
        AccountJSON::Object { { QStringLiteral("challenge_id"), started.challengeId },
            { QStringLiteral("verifier"), QStringLiteral("not the verifier") } });
    EXPECT_EQ(wrongVerifier.status, 422);
    // The verifier alone is not enough: the code only the app's listener received must come with it.
    for (const QString& wrongCode : { QString(), QStringLiteral("x"), unknownCode() }) {
        AccountJSON::Object attempt = *redeem.objectValue();
        if (!wrongCode.isEmpty())
            attempt.insert(QStringLiteral("code"), wrongCode);
        const HttpTestResponse refused = post(QStringLiteral("auth/apple/web/redeem"), attempt);
        EXPECT_EQ(refused.status, 422) << wrongCode.toStdString();
        EXPECT_EQ(text(json(refused)[QStringLiteral("error")], "code"), QStringLiteral("INVALID_CODE"));
    }
    AccountJSON::Object withCode = *redeem.objectValue();
    withCode.insert(QStringLiteral("code"), code);
    redeem = AccountJSON(withCode);
    const HttpTestResponse redeemed = post(QStringLiteral("auth/apple/web/redeem"), redeem);
    ASSERT_EQ(redeemed.status, 200);
    EXPECT_EQ(text(json(redeemed), "challenge_id"), started.challengeId);
    EXPECT_EQ(
        text(json(post(QStringLiteral("auth/apple/web/redeem"), redeem))[QStringLiteral("error")], "code"),
        QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));

    EXPECT_EQ(post(QStringLiteral("auth/apple/sessions"), json(redeemed)).status, 200);
    const HttpTestResponse replayed = post(QStringLiteral("auth/apple/sessions"), json(redeemed));
    EXPECT_EQ(replayed.status, 409);
    EXPECT_EQ(
        text(json(replayed)[QStringLiteral("error")], "code"), QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));

    // No Apple here: the in-app flow is refused with its own code.
    const HttpTestResponse inApp = post(QStringLiteral("auth/apple/challenges"),
        AccountJSON::Object { { QStringLiteral("platform"), QStringLiteral("macos") } });
    EXPECT_EQ(inApp.status, 422);
    EXPECT_EQ(
        text(json(inApp)[QStringLiteral("error")], "code"), QStringLiteral("IN_APP_SIGN_IN_UNAVAILABLE"));
}

TEST_P(SignIn, ASignInReturnsOnlyToALoopbackListenerUnlessTheHostAllowsTheAppScheme)
{
    startService();
    const struct {
        std::optional<QString> address;
        bool accepted;
    } cases[] = {
        { QStringLiteral("http://127.0.0.1:1/callback"), true },
        { QStringLiteral("http://127.0.0.1:65535/callback"), true },
        { QStringLiteral("http://[::1]:40000/callback"), true },
        { std::nullopt, false }, // the app's URL scheme, without a code
        { QStringLiteral("divavozaz-auth-staging://callback"), false },
        { QStringLiteral("https://127.0.0.1:40000/callback"), false },
        { QStringLiteral("http://localhost:40000/callback"), false },
        { QStringLiteral("http://127.0.0.2:40000/callback"), false },
        { QStringLiteral("http://10.0.0.1:40000/callback"), false },
        { QStringLiteral("http://evil.example:40000/callback"), false },
        { QStringLiteral("http://127.0.0.1.evil.example:40000/callback"), false },
        { QStringLiteral("http://127.0.0.1:40000@evil.example/callback"), false },
        { QStringLiteral("http://127.0.0.1/callback"), false },
        { QStringLiteral("http://127.0.0.1:0/callback"), false },
        { QStringLiteral("http://127.0.0.1:040000/callback"), false },
        { QStringLiteral("http://127.0.0.1:65536/callback"), false },
        { QStringLiteral("http://127.0.0.1:40000/"), false },
        { QStringLiteral("http://127.0.0.1:40000/callback/"), false },
        { QStringLiteral("http://127.0.0.1:40000/callback?next=https://evil.example"), false },
        { QStringLiteral("http://127.0.0.1:40000/callback#x"), false },
        { QStringLiteral("http://[::1]:40000/other"), false },
    };
    for (const auto& each : cases) {
        AccountJSON::Object body { { QStringLiteral("device_id"), QStringLiteral("INSTALLATION-1") },
            { QStringLiteral("verifier_digest"), QString(64, QLatin1Char('a')) } };
        if (each.address)
            body.insert(QStringLiteral("redirect_uri"), *each.address);
        const HttpTestResponse reply = post(QStringLiteral("auth/apple/web/start"), body);
        const QString shown = each.address.value_or(QStringLiteral("(none)"));
        if (each.accepted) {
            EXPECT_EQ(reply.status, 200) << shown.toStdString();
        } else {
            EXPECT_EQ(reply.status, 422) << shown.toStdString();
            EXPECT_EQ(
                text(json(reply)[QStringLiteral("error")], "code"), QStringLiteral("INVALID_REDIRECT_URI"))
                << shown.toStdString();
        }
    }
    // A redirect that is not text is no address either.
    const HttpTestResponse number = post(QStringLiteral("auth/apple/web/start"),
        AccountJSON::Object { { QStringLiteral("device_id"), QStringLiteral("INSTALLATION-1") },
            { QStringLiteral("redirect_uri"), 8080.0 },
            { QStringLiteral("verifier_digest"), QString(64, QLatin1Char('a')) } });
    EXPECT_EQ(number.status, 422);

    // A host who turns the old return on gets it, as the staging app expects: no code.
    startService({ QStringLiteral("--scheme-sign-in-return") });
    service->addUser(QStringLiteral("alice"), password);
    const Started old = startChallenge(QStringLiteral("INSTALLATION-1"), std::nullopt);
    ASSERT_FALSE(old.challengeId.isEmpty());
    EXPECT_EQ(service->signInAsBrowser(old.authorizeUrl, QStringLiteral("alice"), password),
        QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + old.challengeId);
    EXPECT_EQ(post(QStringLiteral("auth/apple/web/redeem"),
                  AccountJSON::Object { { QStringLiteral("challenge_id"), old.challengeId },
                      { QStringLiteral("verifier"), old.verifier } })
                  .status,
        200);
}

TEST_P(SignIn, AChallengeSomeoneElseStartedCannotBeRedeemedAfterItsVictimSignsIn)
{
    startService();
    service->addUser(QStringLiteral("alice"), password);

    // The attacker starts a challenge as the app would, naming a device that looks like the victim's,
    // and sends alice its authorize address.
    const Started attacker = startChallenge(QStringLiteral("ATTACKER"));
    ASSERT_FALSE(attacker.challengeId.isEmpty());

    // The page says what asked and when, and to close it if that was not her.
    const HttpTestResponse form = HttpTestClient::request(service->reachable(attacker.authorizeUrl), "GET");
    ASSERT_EQ(form.status, 200);
    const QString html = QString::fromUtf8(form.body);
    EXPECT_TRUE(html.contains(QStringLiteral("「study-pc」上的普蘭 0.7.0 於 "))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("UTC（剛剛）要求登入這個服務。"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("如果不是你剛剛在普蘭按下登入，請關閉這個頁面")))
        << html.toStdString();
    // The form may end only at this service and the app's loopback listener.
    EXPECT_TRUE(form.header("Content-Security-Policy").contains("form-action 'self' http://127.0.0.1:9;"))
        << form.header("Content-Security-Policy").toStdString();

    // She signs in anyway: her browser goes to the loopback address on her own machine, where the
    // attacker hears nothing. All the attacker has is the challenge and the verifier.
    const QString callback
        = service->signInAsBrowser(attacker.authorizeUrl, QStringLiteral("alice"), password);
    ASSERT_TRUE(callback.startsWith(attacker.returnAddress + QStringLiteral("?challenge_id=")))
        << callback.toStdString();
    const HttpTestResponse redeemed = post(QStringLiteral("auth/apple/web/redeem"),
        AccountJSON::Object { { QStringLiteral("challenge_id"), attacker.challengeId },
            { QStringLiteral("verifier"), attacker.verifier } });
    EXPECT_EQ(redeemed.status, 422);
    EXPECT_FALSE(redeemed.body.contains("web_session_code"));
    EXPECT_EQ(post(QStringLiteral("auth/apple/sessions"),
                  AccountJSON::Object { { QStringLiteral("challenge_id"), attacker.challengeId } })
                  .status,
        422);

    // Nor can the attacker ask for the old return, which needs no code: a default service refuses it.
    const HttpTestResponse old = post(QStringLiteral("auth/apple/web/start"),
        AccountJSON::Object { { QStringLiteral("device_id"), QStringLiteral("ATTACKER") },
            { QStringLiteral("verifier_digest"), QString(64, QLatin1Char('a')) } });
    EXPECT_EQ(old.status, 422);

    // A name made to look like markup is shown as text.
    AccountJSON::Object body { { QStringLiteral("device_id"), QStringLiteral("ATTACKER") },
        { QStringLiteral("device_name"), QStringLiteral("<b>bank</b>") },
        { QStringLiteral("redirect_uri"), HostedService::loopbackReturn },
        { QStringLiteral("verifier_digest"), QString(64, QLatin1Char('a')) } };
    const HttpTestResponse started = post(QStringLiteral("auth/apple/web/start"), body);
    ASSERT_EQ(started.status, 200);
    const HttpTestResponse shown
        = HttpTestClient::request(service->reachable(QUrl(text(json(started), "authorize_url"))), "GET");
    EXPECT_TRUE(shown.body.contains("「&lt;b&gt;bank&lt;/b&gt;」")) << shown.body.toStdString();
    body.insert(QStringLiteral("device_name"), QStringLiteral("line\nbreak"));
    EXPECT_EQ(post(QStringLiteral("auth/apple/web/start"), body).status, 422);
}

TEST_P(SignIn, MalformedBodiesAreRefusedAlikeOnEveryEngine)
{
    startService();
    const QByteArray digest(64, 'a');
    const struct {
        const char* what;
        QByteArray body;
        QByteArray type;
        int status;
    } cases[] = {
        { "no JSON type", R"({"device_id":"d","verifier_digest":")" + digest + "\"}", "text/plain", 415 },
        { "not JSON", "{\"device_id\":", "application/json", 422 },
        { "an array", "[]", "application/json", 422 },
        { "a number for text", R"({"device_id":7,"verifier_digest":")" + digest + "\"}", "application/json",
            422 },
        { "a NUL in an identifier", R"({"device_id":"a\u0000b","verifier_digest":")" + digest + "\"}",
            "application/json", 422 },
        { "an upper-case digest", R"({"device_id":"d","verifier_digest":")" + QByteArray(64, 'A') + "\"}",
            "application/json", 422 },
        { "invalid UTF-8", "{\"device_id\":\"\xff\",\"verifier_digest\":\"" + digest + "\"}",
            "application/json", 422 },
        { "deep nesting", QByteArray(5000, '[') + QByteArray(5000, ']'), "application/json", 422 },
        { "well formed",
            R"({"device_id":"d","redirect_uri":"http://127.0.0.1:9/callback","verifier_digest":")" + digest
                + "\"}",
            "application/json; charset=utf-8", 200 },
    };
    for (const auto& entry : cases) {
        const HttpTestResponse reply
            = HttpTestClient::request(QUrl(service->baseAddress() + QStringLiteral("auth/apple/web/start")),
                "POST", entry.body, { { "Content-Type", entry.type } });
        EXPECT_EQ(reply.status, entry.status) << entry.what;
    }
}

TEST_P(SignIn, TheAuthorizePageRefusesForgedPostsAndWrongPasswordsAlike)
{
    startService({ QStringLiteral("--sign-in-attempts"), QStringLiteral("100"),
        QStringLiteral("--address-attempts"), QStringLiteral("100") });
    service->addUser(QStringLiteral("alice"), password);
    const Started started = startChallenge();
    const HttpTestResponse page = HttpTestClient::request(service->reachable(started.authorizeUrl), "GET");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("name=\"username\"") && page.body.contains("name=\"password\""));
    EXPECT_TRUE(page.body.contains("lang=\"zh-Hant-TW\""));
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("frame-ancestors 'none'"));
    EXPECT_EQ(page.header("Cache-Control"), QByteArray("no-store"));
    const QByteArray cookie = page.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict")) << cookie.toStdString();
    // The public address is https: the cookie goes only over it, for the whole host alone.
    EXPECT_TRUE(cookie.contains("Secure"));
    EXPECT_TRUE(cookie.startsWith("__Host-") && cookie.contains("Path=/;")) << cookie.toStdString();
    const QByteArray token = QRegularExpression(QStringLiteral("name=\"csrf_token\" value=\"([^\"]+)\""))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1)
                                 .toUtf8();
    ASSERT_EQ(token.size(), 43);
    const QByteArray pair = cookie.left(cookie.indexOf(';'));

    const auto postForm = [&](const QByteArray& csrf, const QByteArray& cookieHeader,
                              const QByteArray& origin, const QString& name, const QString& secret) {
        QByteArray body = "client_id=app.divavozaz.desk.web.staging&redirect_uri="
            + QUrl::toPercentEncoding(stagingBase + QStringLiteral("auth/apple/web/callback"))
            + "&state=" + started.challengeId.toUtf8() + "&username=" + QUrl::toPercentEncoding(name)
            + "&password=" + QUrl::toPercentEncoding(secret);
        if (!csrf.isNull())
            body += "&csrf_token=" + csrf;
        QList<QPair<QByteArray, QByteArray>> headers { { "Content-Type",
            "application/x-www-form-urlencoded" } };
        if (!cookieHeader.isEmpty())
            headers.append(QPair<QByteArray, QByteArray>("Cookie", cookieHeader));
        if (!origin.isEmpty())
            headers.append(QPair<QByteArray, QByteArray>("Origin", origin));
        return HttpTestClient::request(
            QUrl(service->baseAddress()).resolved(QUrl(QStringLiteral("/auth/authorize"))), "POST", body,
            headers);
    };

    // The token and cookie another challenge's page gave.
    const HttpTestResponse otherPage
        = HttpTestClient::request(service->reachable(startChallenge(QStringLiteral("OTHER")).authorizeUrl), "GET");
    const QByteArray otherToken = QRegularExpression(QStringLiteral("name=\"csrf_token\" value=\"([^\"]+)\""))
                                      .match(QString::fromUtf8(otherPage.body))
                                      .captured(1)
                                      .toUtf8();
    const QByteArray otherPair = otherPage.header("Set-Cookie").left(otherPage.header("Set-Cookie").indexOf(';'));
    ASSERT_EQ(otherToken.size(), 43);
    ASSERT_NE(otherToken, token);
    const QByteArray madeUp(43, 'B');

    const struct {
        const char* what;
        QByteArray csrf;
        QByteArray cookie;
        QByteArray origin;
        int status;
    } forged[] = {
        { "a token made up, in field and cookie", madeUp, pair.left(pair.indexOf('=') + 1) + madeUp, {}, 403 },
        { "another challenge's token and cookie", otherToken, otherPair, {}, 403 },
        { "no token", QByteArray(), pair, {}, 403 },
        { "no cookie", token, {}, {}, 403 },
        { "another token", QByteArray(43, 'A'), pair, {}, 403 },
        { "another origin", token, pair, "https://evil.example", 403 },
    };
    for (const auto& attempt : forged) {
        const HttpTestResponse refused
            = postForm(attempt.csrf, attempt.cookie, attempt.origin, QStringLiteral("alice"), password);
        EXPECT_EQ(refused.status, attempt.status) << attempt.what;
        EXPECT_TRUE(refused.body.contains("這個登入表單已失效")) << attempt.what;
    }

    // A wrong password and an unknown account read the same.
    const HttpTestResponse wrong = postForm(token, pair, "https://staging.divavozaz.test",
        QStringLiteral("alice"), QStringLiteral("wrong password"));
    const HttpTestResponse unknown = postForm(token, pair, {}, QStringLiteral("nobody"), password);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_TRUE(wrong.body.contains("帳號或密碼不正確。"));
    EXPECT_EQ(QByteArray(wrong.body).replace("alice", "nobody"), unknown.body);

    EXPECT_EQ(
        postForm(token, pair, "https://staging.divavozaz.test", QStringLiteral("alice"), password).status,
        303);
    EXPECT_FALSE(service->log().contains(password.toUtf8()));
    EXPECT_FALSE(service->log().contains(token));
}

TEST_P(SignIn, GuessingBacksOffPerAccountAndPerAddressAndTheOwnerGetsBackIn)
{
    // The first wait is long enough that no loaded machine outlasts it between two requests.
    startService({ QStringLiteral("--sign-in-attempts"), QStringLiteral("3"),
        QStringLiteral("--address-attempts"), QStringLiteral("6"), QStringLiteral("--first-back-off"),
        QStringLiteral("8") });
    service->addUser(QStringLiteral("alice"), password);
    service->addUser(QStringLiteral("bob"), password);
    const Started started = startChallenge();
    QString trail;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_TRUE(service
                        ->signInAsBrowser(
                            started.authorizeUrl, QStringLiteral("alice"), QStringLiteral("guess"), &trail)
                        .isEmpty());
        EXPECT_TRUE(trail.contains(QStringLiteral("帳號或密碼不正確。")));
    }
    QElapsedTimer sinceBlocked;
    sinceBlocked.start();
    // Blocked now: even the right password waits, and is told for how long.
    EXPECT_TRUE(
        service->signInAsBrowser(started.authorizeUrl, QStringLiteral("alice"), password, &trail).isEmpty());
    // It says how long: the first wait, eight seconds, less what has passed since.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("嘗試次數太多，請在 [1-8] 秒後再試。")).match(trail).hasMatch())
        << trail.toStdString();
    EXPECT_TRUE(service->log().contains("POST /auth/authorize 429"));

    // Another account from the same address still has its tries, until the address's run out.
    for (int attempt = 0; attempt < 3; ++attempt)
        service->signInAsBrowser(started.authorizeUrl, QStringLiteral("bob"), QStringLiteral("guess"));
    EXPECT_TRUE(
        service
            ->signInAsBrowser(started.authorizeUrl, QStringLiteral("carol"), QStringLiteral("guess"), &trail)
            .isEmpty());
    EXPECT_TRUE(trail.contains(QStringLiteral("嘗試次數太多")));

    // After the back-off the owner signs in.
    QString callback;
    bool onlyWaited = true;
    EXPECT_TRUE(prane::testing::waitUntil(
        [&] {
            callback
                = service->signInAsBrowser(started.authorizeUrl, QStringLiteral("alice"), password, &trail);
            onlyWaited
                = onlyWaited && (!callback.isEmpty() || trail.contains(QStringLiteral("嘗試次數太多")));
            return !callback.isEmpty();
        },
        60000));
    EXPECT_TRUE(onlyWaited) << trail.toStdString();
    // Not before the first wait (eight seconds, less the part of a second already gone when it began
    // and the answer's way back) was over.
    EXPECT_GE(sinceBlocked.elapsed(), 6000);
    EXPECT_FALSE(HostedService::returnCode(callback, started.returnAddress, started.challengeId).isEmpty())
        << callback.toStdString();
}

TEST_P(SignIn, AThousandGuessesFromOneAddressOrManyKeepTheLimitAndTheOwnerGetsIn)
{
    // Behind a proxy on this machine, so that each guess can come from an address of its own. The
    // first wait outlasts the run on any loaded machine.
    startService({ QStringLiteral("--trust-forwarded-for"), QStringLiteral("--account-attempts"),
        QStringLiteral("30"), QStringLiteral("--first-back-off"), QStringLiteral("120") });
    service->addUser(QStringLiteral("alice"), password);
    service->addUser(QStringLiteral("bob"), password);
    // Alice has signed in from home before.
    const QByteArray home = "2001:db8:7:7::10";
    ASSERT_FALSE(service->signInAsBrowser(startChallenge(QStringLiteral("HOME")).authorizeUrl,
                            QStringLiteral("alice"), password, nullptr, home)
                     .isEmpty());
    const Started started = startChallenge();

    // Guesses against alice: `checked` counts those the service tried (wrong password), the rest were
    // held off unchecked (too many attempts).
    const auto guess = [&](const QString& name, const QByteArray& address, int* checked, int* held) {
        QString trail;
        EXPECT_TRUE(
            service->signInAsBrowser(started.authorizeUrl, name, QStringLiteral("guess"), &trail, address).isEmpty());
        if (trail.contains(QStringLiteral("帳號或密碼不正確。")))
            ++*checked;
        else if (trail.contains(QStringLiteral("嘗試次數太多")))
            ++*held;
        else
            ADD_FAILURE() << trail.right(300).toStdString();
    };
    int checked = 0;
    int held = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        guess(QStringLiteral("alice"), QByteArray("10.%1.%2.7").replace("%1", QByteArray::number(attempt / 250))
                                           .replace("%2", QByteArray::number(attempt % 250)),
            &checked, &held);
        // The service answers others meanwhile.
        if (attempt % 100 == 0) {
            EXPECT_EQ(HttpTestClient::request(QUrl(service->baseAddress()).resolved(QUrl(QStringLiteral("/healthz"))),
                          "GET")
                          .status,
                200);
        }
    }
    // Thirty tries from addresses alice never used, then none until the back-off ends.
    EXPECT_EQ(checked + held, 1000);
    EXPECT_GE(checked, 30);
    EXPECT_LE(checked, 31) << held << " held off";

    // From one address against many names: the address's limit (20) holds the same way.
    int fromOneChecked = 0;
    int fromOneHeld = 0;
    for (int attempt = 0; attempt < 1000; ++attempt)
        guess(QStringLiteral("someone-%1").arg(attempt), "192.0.2.9", &fromOneChecked, &fromOneHeld);
    EXPECT_GE(fromOneChecked, 20);
    EXPECT_LE(fromOneChecked, 21) << fromOneHeld << " held off";

    // Bob, from an address of his own, was never held. Alice gets in from home (another spelling of
    // its /64) at once, while a new address of hers waits with the strangers.
    EXPECT_FALSE(service->signInAsBrowser(started.authorizeUrl, QStringLiteral("bob"), password, nullptr, "198.51.100.4")
                     .isEmpty());
    QString trail;
    EXPECT_TRUE(service
                    ->signInAsBrowser(startChallenge(QStringLiteral("CAFE")).authorizeUrl,
                        QStringLiteral("alice"), password, &trail, "203.0.113.5")
                    .isEmpty());
    EXPECT_TRUE(trail.contains(QStringLiteral("嘗試次數太多"))) << trail.right(300).toStdString();
    EXPECT_FALSE(service
                     ->signInAsBrowser(startChallenge(QStringLiteral("HOME-2")).authorizeUrl,
                         QStringLiteral("alice"), password, nullptr, "2001:0db8:0007:0007:0:0:0:99")
                     .isEmpty());
}

// Password checks run on threads of their own: a flood of them waits there, holding no database
// connection, and beyond their queue is refused at once; failures at once all count.
TEST_P(SignIn, PasswordChecksWaitOffTheDatabaseAndEveryFailureCounts)
{
    startService({ QStringLiteral("--trust-forwarded-for"), QStringLiteral("--database-workers"),
        QStringLiteral("1"), QStringLiteral("--password-threads"), QStringLiteral("1"),
        QStringLiteral("--sign-in-attempts"), QStringLiteral("8"), QStringLiteral("--address-attempts"),
        QStringLiteral("100000"), QStringLiteral("--first-back-off"), QStringLiteral("600") });
    service->addUser(QStringLiteral("alice"), password);
    service->addUser(QStringLiteral("bob"), password);
    const AccountJSON bob = signIn(QStringLiteral("bob"), password);
    const Started started = startChallenge();
    const auto guesses = [&](int count, const QByteArray& address) {
        std::vector<std::future<QString>> sent;
        for (int index = 0; index < count; ++index) {
            sent.push_back(std::async(std::launch::async, [&, address] {
                QString trail;
                service->signInAsBrowser(
                    started.authorizeUrl, QStringLiteral("alice"), QStringLiteral("guess"), &trail, address);
                return trail;
            }));
        }
        return sent;
    };
    const auto refusals = [&] { return service->log().count("POST /auth/authorize 401"); };

    // Eight wrong passwords at once: while the one password thread works through them, the one
    // database worker answers bob.
    std::vector<std::future<QString>> flood = guesses(8, "198.51.100.1");
    ASSERT_TRUE(prane::testing::waitUntil([&] { return refusals() >= 1; }, 120000));
    EXPECT_EQ(get(QStringLiteral("me"), text(bob, "access_token").toUtf8()).status, 200);
    EXPECT_LE(refusals(), 4) << "bob waited for the password checks";
    for (auto& guess : flood)
        EXPECT_TRUE(guess.get().contains(QStringLiteral("帳號或密碼不正確。")));

    // Failures written at once all count: forty from one address, and the next is held.
    ASSERT_EQ(service->stop(), 0);
    startService({ QStringLiteral("--trust-forwarded-for"), QStringLiteral("--password-threads"),
        QStringLiteral("8"), QStringLiteral("--database-workers"), QStringLiteral("8"),
        QStringLiteral("--sign-in-attempts"), QStringLiteral("40"), QStringLiteral("--address-attempts"),
        QStringLiteral("100000"), QStringLiteral("--first-back-off"), QStringLiteral("600") });
    service->addUser(QStringLiteral("alice"), password);
    const Started counted = startChallenge();
    std::vector<std::future<QString>> together;
    for (int index = 0; index < 40; ++index) {
        together.push_back(std::async(std::launch::async, [&] {
            QString trail;
            service->signInAsBrowser(
                counted.authorizeUrl, QStringLiteral("alice"), QStringLiteral("guess"), &trail, "198.51.100.2");
            return trail;
        }));
    }
    for (auto& guess : together)
        EXPECT_TRUE(guess.get().contains(QStringLiteral("帳號或密碼不正確。")));
    QString trail;
    service->signInAsBrowser(counted.authorizeUrl, QStringLiteral("alice"), password, &trail, "198.51.100.2");
    EXPECT_TRUE(trail.contains(QStringLiteral("嘗試次數太多"))) << trail.right(300).toStdString();

    // Beyond the queue a check is refused at once, with when to try again.
    ASSERT_EQ(service->stop(), 0);
    startService({ QStringLiteral("--trust-forwarded-for"), QStringLiteral("--password-threads"),
        QStringLiteral("1"), QStringLiteral("--password-queue"), QStringLiteral("1") });
    service->addUser(QStringLiteral("alice"), password);
    const Started again = startChallenge();
    std::vector<std::future<HttpTestResponse>> posts;
    for (int index = 0; index < 24; ++index) {
        posts.push_back(std::async(std::launch::async, [&, index] {
            return service->postSignInForm(again.authorizeUrl, QStringLiteral("alice"),
                QStringLiteral("guess"), QByteArray("203.0.113.") + QByteArray::number(index + 1));
        }));
    }
    int busy = 0;
    for (auto& post : posts) {
        const HttpTestResponse answer = post.get();
        if (answer.status == 503) {
            ++busy;
            EXPECT_EQ(answer.header("Retry-After"), "1");
            EXPECT_TRUE(QString::fromUtf8(answer.body).contains(QStringLiteral("服務正忙")));
        } else {
            EXPECT_EQ(answer.status, 401);
        }
    }
    EXPECT_GT(busy, 0);
}

// Every spelling of one IPv6 /64 is one address for the attempt limits, and so is an IPv4 address
// written as mapped IPv6; another /64 has tries of its own.
TEST_P(SignIn, EverySpellingOfOneIpv6PrefixSharesItsLimit)
{
    startService({ QStringLiteral("--trust-forwarded-for"), QStringLiteral("--address-attempts"),
        QStringLiteral("3"), QStringLiteral("--sign-in-attempts"), QStringLiteral("1000"),
        QStringLiteral("--first-back-off"), QStringLiteral("600") });
    service->addUser(QStringLiteral("alice"), password);
    const Started started = startChallenge();
    const auto guess = [&](const QByteArray& address) {
        QString trail;
        service->signInAsBrowser(
            started.authorizeUrl, QStringLiteral("alice"), QStringLiteral("guess"), &trail, address);
        return trail.contains(QStringLiteral("嘗試次數太多")) ? QStringLiteral("held")
                                                              : QStringLiteral("checked");
    };
    const struct {
        const char* what;
        QByteArrayList spellings;
        QByteArray other;
    } prefixes[] = {
        { "compressed and full",
            { "2001:db8::1", "2001:0db8:0000:0000:0000:0000:0000:0002", "2001:db8:0:0:ffff::3",
                "2001:DB8::4" },
            "2001:db8:0:1::1" },
        { "within a longer prefix",
            { "2001:db8:1:2::1", "2001:db8:1:2:0:0:0:2", "2001:db8:1:2:abcd::3", "2001:db8:1:2::4" },
            "2001:db8:1:3::1" },
        { "IPv4 as mapped IPv6",
            { "198.51.100.7", "::ffff:198.51.100.7", "::ffff:c633:6407", "198.51.100.7" }, "198.51.100.8" },
    };
    for (const auto& prefix : prefixes) {
        SCOPED_TRACE(prefix.what);
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(guess(prefix.spellings[index]), QStringLiteral("checked"))
                << prefix.spellings[index].toStdString();
        EXPECT_EQ(guess(prefix.spellings[3]), QStringLiteral("held"));
        EXPECT_EQ(guess(prefix.other), QStringLiteral("checked"));
    }
}

// A new password ends the browser sign-ins the old one approved that have not opened a session.
TEST_P(SignIn, ANewPasswordEndsTheSignInsInFlight)
{
    startService();
    service->addUser(QStringLiteral("alice"), password);
    const Started started = startChallenge();
    const QString code = HostedService::returnCode(
        service->signInAsBrowser(started.authorizeUrl, QStringLiteral("alice"), password),
        started.returnAddress, started.challengeId);
    ASSERT_FALSE(code.isEmpty());

    QTemporaryFile replacement;
    ASSERT_TRUE(replacement.open());
    replacement.write("a different horse\n");
    replacement.close();
    ASSERT_EQ(service->command({ QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("alice"),
                  QStringLiteral("--password-file"), replacement.fileName() }),
        0);
    const HttpTestResponse redeemed = post(QStringLiteral("auth/apple/web/redeem"),
        AccountJSON::Object { { QStringLiteral("challenge_id"), started.challengeId },
            { QStringLiteral("verifier"), started.verifier }, { QStringLiteral("code"), code } });
    EXPECT_EQ(redeemed.status, 409);
    EXPECT_EQ(
        text(json(redeemed)[QStringLiteral("error")], "code"), QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));
}

TEST_P(SignIn, AnExpiredChallengeCannotBeUsed)
{
    startService({ QStringLiteral("--challenge-lifetime"), QStringLiteral("1") });
    service->addUser(QStringLiteral("alice"), password);
    const Started started = startChallenge();
    HttpTestResponse page;
    EXPECT_TRUE(prane::testing::waitUntil(
        [&] {
            page = HttpTestClient::request(service->reachable(started.authorizeUrl), "GET");
            return page.status != 200;
        },
        60000));
    EXPECT_EQ(page.status, 400);
    EXPECT_TRUE(service->signInAsBrowser(started.authorizeUrl, QStringLiteral("alice"), password).isEmpty());
}

TEST_P(SignIn, RenewalRotatesBothTokensAndReplaysTheSamePair)
{
    startService();
    service->addUser(QStringLiteral("alice"), password);
    const AccountJSON session = signIn(QStringLiteral("alice"), password);
    ASSERT_FALSE(session.isNull());
    const QString requestId = UuidText::upper(QUuid::createUuid());
    const AccountJSON renewal
        = AccountJSON::Object { { QStringLiteral("refresh_token"), text(session, "refresh_token") },
              { QStringLiteral("refresh_request_id"), requestId } };
    const HttpTestResponse renewed = post(QStringLiteral("auth/refresh"), renewal);
    ASSERT_EQ(renewed.status, 200) << renewed.body.toStdString();
    const AccountJSON next = json(renewed);
    EXPECT_NE(text(next, "access_token"), text(session, "access_token"));
    EXPECT_NE(text(next, "refresh_token"), text(session, "refresh_token"));
    EXPECT_EQ(next[QStringLiteral("user")], session[QStringLiteral("user")]);
    EXPECT_EQ(next[QStringLiteral("device")], session[QStringLiteral("device")]);
    EXPECT_EQ(next[QStringLiteral("data_generation")], session[QStringLiteral("data_generation")]);
    EXPECT_TRUE(next[QStringLiteral("refresh_request_id")].isNull());

    // The answer was lost: the same pair gets the same record.
    EXPECT_EQ(json(post(QStringLiteral("auth/refresh"), renewal)), next);
    EXPECT_EQ(get(QStringLiteral("me"), text(session, "access_token").toUtf8()).status, 401);
    EXPECT_EQ(get(QStringLiteral("me"), text(next, "access_token").toUtf8()).status, 200);

    // Sign-out ends the session for both tokens.
    const HttpTestResponse signedOut = send("DELETE", QStringLiteral("sessions/current"), {},
        { { "Authorization", "Bearer " + text(next, "access_token").toUtf8() } });
    EXPECT_EQ(signedOut.status, 200);
    EXPECT_EQ(get(QStringLiteral("me"), text(next, "access_token").toUtf8()).status, 401);
    EXPECT_EQ(post(QStringLiteral("auth/refresh"),
                  AccountJSON::Object { { QStringLiteral("refresh_token"), text(next, "refresh_token") },
                      { QStringLiteral("refresh_request_id"), UuidText::upper(QUuid::createUuid()) } })
                  .status,
        401);
    const QByteArray log = service->log();
    for (const QString& secret : secretsOf(next) + secretsOf(session))
        EXPECT_FALSE(log.contains(secret.toUtf8()));
}

// A rotated refresh token used again, other than as the retry of its own last rotation, was taken
// by someone else: the session ends, and every token it gave with it.
TEST_P(SignIn, ARotatedRefreshTokenUsedAgainEndsTheSession)
{
    startService();
    service->addUser(QStringLiteral("alice"), password);
    const auto renew = [&](const AccountJSON& from, const QString& requestId) {
        return post(QStringLiteral("auth/refresh"),
            AccountJSON::Object { { QStringLiteral("refresh_token"), text(from, "refresh_token") },
                { QStringLiteral("refresh_request_id"), requestId } });
    };
    const auto ended = [&](const AccountJSON& live) {
        EXPECT_EQ(get(QStringLiteral("me"), text(live, "access_token").toUtf8()).status, 401);
        EXPECT_EQ(renew(live, UuidText::upper(QUuid::createUuid())).status, 401);
    };

    // Used again with another request id.
    {
        const AccountJSON first = signIn(QStringLiteral("alice"), password);
        const HttpTestResponse renewed = renew(first, UuidText::upper(QUuid::createUuid()));
        ASSERT_EQ(renewed.status, 200);
        EXPECT_EQ(renew(first, UuidText::upper(QUuid::createUuid())).status, 401);
        ended(json(renewed));
    }
    // Used again with its own request id once a later rotation has followed: no longer a retry.
    {
        const AccountJSON first = signIn(QStringLiteral("alice"), password);
        const QString firstId = UuidText::upper(QUuid::createUuid());
        const HttpTestResponse second = renew(first, firstId);
        ASSERT_EQ(second.status, 200);
        const HttpTestResponse third = renew(json(second), UuidText::upper(QUuid::createUuid()));
        ASSERT_EQ(third.status, 200);
        EXPECT_EQ(get(QStringLiteral("me"), text(json(third), "access_token").toUtf8()).status, 200);
        EXPECT_EQ(renew(first, firstId).status, 401);
        ended(json(third));
    }
    // Another session of the same account is untouched by it.
    const AccountJSON other = signIn(QStringLiteral("alice"), password, QStringLiteral("INSTALLATION-2"));
    EXPECT_EQ(get(QStringLiteral("me"), text(other, "access_token").toUtf8()).status, 200);
}

TEST_P(SignIn, AnAccessTokenExpires)
{
    startService({ QStringLiteral("--access-token-lifetime"), QStringLiteral("1") });
    service->addUser(QStringLiteral("alice"), password);
    const AccountJSON session = signIn(QStringLiteral("alice"), password);
    const QByteArray token = text(session, "access_token").toUtf8();
    int status = 0;
    EXPECT_TRUE(prane::testing::waitUntil(
        [&] { return (status = get(QStringLiteral("me"), token).status) != 200; }, 60000));
    EXPECT_EQ(status, 401);
}

TEST_P(SignIn, DeletionRemovesTheAccountAndItsReceiptAnswers)
{
    startService({ QStringLiteral("--scope-product-id"), QStringLiteral("divavozaz"),
        QStringLiteral("--scope-environment"), QStringLiteral("staging") });
    service->addUser(QStringLiteral("alice"), password);
    const AccountJSON session = signIn(QStringLiteral("alice"), password);
    const AccountJSON scope
        = AccountJSON::Object { { QStringLiteral("product_id"), QStringLiteral("divavozaz") },
              { QStringLiteral("environment"), QStringLiteral("staging") } };
    EXPECT_EQ(session[QStringLiteral("scope")], scope);
    const QByteArray access = text(session, "access_token").toUtf8();
    // "me" carries it too: the client checks it there as in a session reply.
    EXPECT_EQ(json(get(QStringLiteral("me"), access))[QStringLiteral("scope")], scope);

    const QString requestId = UuidText::upper(QUuid::createUuid());
    EXPECT_EQ(post(QStringLiteral("account/deletion"),
                  AccountJSON::Object { { QStringLiteral("deletion_request_id"), requestId },
                      { QStringLiteral("confirm"), false } },
                  access)
                  .status,
        422);
    const HttpTestResponse ticket = post(QStringLiteral("account/deletion"),
        AccountJSON::Object {
            { QStringLiteral("deletion_request_id"), requestId }, { QStringLiteral("confirm"), true } },
        access);
    ASSERT_EQ(ticket.status, 200) << ticket.body.toStdString();
    const AccountJSON answer = json(ticket);
    EXPECT_TRUE(isLowerUuid(text(answer, "deletion_id")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"))
                    .match(text(answer, "deletion_receipt"))
                    .hasMatch());
    EXPECT_EQ(text(answer, "status"), QStringLiteral("completed"));
    EXPECT_EQ(answer[QStringLiteral("scope")], scope);

    const HttpTestResponse status
        = get(QStringLiteral("account/deletion"), text(answer, "deletion_receipt").toUtf8());
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(text(json(status), "deletion_id"), text(answer, "deletion_id"));
    EXPECT_EQ(text(json(status), "status"), QStringLiteral("completed"));
    EXPECT_EQ(get(QStringLiteral("me"), access).status, 401);
    EXPECT_TRUE(service->userId(QStringLiteral("alice")).isEmpty());
    EXPECT_FALSE(service->log().contains(text(answer, "deletion_receipt").toUtf8()));

    // A retry whose answer was lost gets the same answer; another request id with the same token, or
    // a token never seen, is a stranger.
    const HttpTestResponse retried = post(QStringLiteral("account/deletion"),
        AccountJSON::Object {
            { QStringLiteral("deletion_request_id"), requestId }, { QStringLiteral("confirm"), true } },
        access);
    EXPECT_EQ(retried.status, 200);
    EXPECT_EQ(json(retried), answer);
    for (const auto& [token, request] : { std::pair(access, UuidText::upper(QUuid::createUuid())),
             std::pair(QByteArray(43, 'A'), requestId) }) {
        EXPECT_EQ(post(QStringLiteral("account/deletion"),
                      AccountJSON::Object {
                          { QStringLiteral("deletion_request_id"), request }, { QStringLiteral("confirm"), true } },
                      token)
                      .status,
            401);
    }
}

}
