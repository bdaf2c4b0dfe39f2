/*
 * Checks the account side of the cloud service double over real HTTP: sign-in, renewal, sign-out,
 * deletion and browser sign-in. Each test starts a double of its own on a local port and talks to
 * it through a caller bound to its base address. The small body builders keep requests valid by
 * default, so a test changes just the part it is about. Expiry is reached by moving the double's
 * clock, not by waiting.
 */
#include "testing/tests/CloudDoubleClient.h"

#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace prane::testing {
namespace {

    // Upper-case, so it fails isLowerUuid: a double that echoed it back as the device's id would
    // be caught.
    const QString installation = QStringLiteral("5D7B2A4C-7E0F-4C39-9B0E-1C2D3E4F5A6B");

    // The comparison with the lower-case form is what rejects valid UUIDs in upper case.
    bool isLowerUuid(const QString& text) { return UuidText::isValid(text) && text == text.toLower(); }

    // The three members of a valid challenge request. Tests add to the returned object when they
    // need more, such as client_id.
    AccountJSON::Object challengeBody(const QString& deviceId = installation)
    {
        return { { QStringLiteral("platform"), "macos" }, { QStringLiteral("device_id"), deviceId },
            { QStringLiteral("app_version"), "0.7.0" } };
    }

    // Ties the sign-in to its challenge twice, by challenge_id and by the raw nonce built into the
    // identity token. The default argument is evaluated on each call, so leaving loginRequestId
    // out makes a new attempt, while passing the same one makes a replay.
    AccountJSON::Object signInBody(const DoubleAnswer& challenge, const QString& subject,
        const QString& loginRequestId = UuidText::upper(QUuid::createUuid()))
    {
        return { { QStringLiteral("challenge_id"), challenge.text(QStringLiteral("challenge_id")) },
            { QStringLiteral("login_request_id"), loginRequestId },
            { QStringLiteral("identity_token"),
                CloudServiceDouble::identityToken(subject, challenge.text(QStringLiteral("raw_nonce"))) },
            { QStringLiteral("authorization_code"), "code" } };
    }

    // The request id tells a repeated renewal from a new one, so the caller chooses it.
    AccountJSON refreshBody(const QString& refreshToken, const QString& requestId)
    {
        return AccountJSON::Object { { QStringLiteral("refresh_token"), refreshToken },
            { QStringLiteral("refresh_request_id"), requestId } };
    }

    // A fresh double for each test, so accounts, sessions and clock changes do not carry over from
    // one test to the next.
    class CloudDoubleAccountTest : public ::testing::Test {
    protected:
        // The start happens in a member initializer, where ASSERT can't be used. A fatal failure
        // here keeps the test body from running.
        void SetUp() override { ASSERT_TRUE(started); }

        CloudServiceDouble::Options options()
        {
            CloudServiceDouble::Options options;
            options.scope
                = CloudServiceDouble::Scope { QStringLiteral("divavozaz"), QStringLiteral("staging") };
            return options;
        }

        // A renewal with a new request id.
        int refreshStatus(const QString& refreshToken)
        {
            return caller
                .post(QStringLiteral("auth/refresh"),
                    refreshBody(refreshToken, UuidText::upper(QUuid::createUuid())))
                .status;
        }

        // The order of these three members matters: the double must have started before its base
        // address, which contains the port, is given to the caller. The caller is also destroyed
        // before the double.
        CloudServiceDouble service { options() };
        bool started = service.start();
        DoubleCaller caller { service.baseAddress() };
    };

    // What a good session answer has to contain, for sign-in and renewal alike. The ASSERT leaves
    // only this helper, so the calling test continues after a bad status.
    void expectSessionReply(const DoubleAnswer& answer)
    {
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const AccountJSON json = answer.json();
        // A missing or mistyped id becomes an empty string, which is not a valid UUID and so fails
        // here.
        EXPECT_TRUE(isLowerUuid(
            json[QStringLiteral("user")][QStringLiteral("id")].stringValue().value_or(QString())));
        EXPECT_TRUE(isLowerUuid(
            json[QStringLiteral("device")][QStringLiteral("id")].stringValue().value_or(QString())));
        EXPECT_TRUE(isLowerUuid(json[QStringLiteral("data_generation")].stringValue().value_or(QString())));
        // 43 characters are what 32 bytes take in unpadded base64url: 256 bits at 6 a character,
        // rounded up.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$"))
                        .match(answer.text(QStringLiteral("access_token")))
                        .hasMatch());
        EXPECT_EQ(json[QStringLiteral("scope")][QStringLiteral("product_id")].stringValue(),
            QStringLiteral("divavozaz"));
        // An ordinary session answer must leave these without a value.
        for (const char* member : { "deletion_request_id", "deletion_ticket", "refresh_request_id" })
            EXPECT_TRUE(json[QString::fromLatin1(member)].isNull()) << member;
    }

    // Follows one session from challenge to sign-out. The steps build on each other: the tokens of
    // each answer are used, or shown to be dead, by the next.
    TEST_F(CloudDoubleAccountTest, SignInRenewalReplayAndSignOut)
    {
        EXPECT_EQ(service.baseAddress(), QStringLiteral("http://127.0.0.1:%1/v1/").arg(service.port()));
        const DoubleAnswer challenge
            = caller.post(QStringLiteral("auth/apple/challenges"), AccountJSON::Object(challengeBody()));
        ASSERT_EQ(challenge.status, 200) << int(challenge.error) << challenge.body.constData();
        EXPECT_TRUE(isLowerUuid(challenge.text(QStringLiteral("challenge_id"))));
        // The request named no client_id, so no audience comes back; the next test covers the
        // other case.
        EXPECT_TRUE(challenge.json()[QStringLiteral("audience")].isNull());
        EXPECT_EQ(challenge.json()[QStringLiteral("scope")][QStringLiteral("environment")].stringValue(),
            QStringLiteral("staging"));

        const DoubleAnswer session
            = caller.post(QStringLiteral("auth/apple/sessions"), signInBody(challenge, "ann"));
        expectSessionReply(session);
        const QString access = session.text(QStringLiteral("access_token"));
        const QString refreshToken = session.text(QStringLiteral("refresh_token"));
        // Compares with the double's own record, so the answer must name the account and device it
        // really stored.
        EXPECT_EQ(session.json()[QStringLiteral("user")][QStringLiteral("id")].stringValue(),
            service.userId("ann"));
        EXPECT_EQ(session.json()[QStringLiteral("device")][QStringLiteral("id")].stringValue(),
            service.deviceId("ann", installation));

        // Reading the account with the access token has to give the same user, device and data
        // generation as the sign-in.
        const DoubleAnswer me = caller.get(QStringLiteral("me"), access);
        ASSERT_EQ(me.status, 200);
        EXPECT_EQ(me.json()[QStringLiteral("user")], session.json()[QStringLiteral("user")]);
        EXPECT_EQ(me.json()[QStringLiteral("device")], session.json()[QStringLiteral("device")]);
        EXPECT_EQ(
            me.text(QStringLiteral("data_generation")), session.text(QStringLiteral("data_generation")));
        EXPECT_FALSE(me.json()[QStringLiteral("scope")].isNull());

        // Kept in a variable because the same renewal is sent twice below.
        const QString requestId = UuidText::upper(QUuid::createUuid());
        const DoubleAnswer renewed
            = caller.post(QStringLiteral("auth/refresh"), refreshBody(refreshToken, requestId));
        expectSessionReply(renewed);
        EXPECT_NE(renewed.text(QStringLiteral("access_token")), access);
        EXPECT_NE(renewed.text(QStringLiteral("refresh_token")), refreshToken);
        EXPECT_EQ(renewed.json()[QStringLiteral("device")], session.json()[QStringLiteral("device")]);
        // The same request id again, as after a lost answer: the refresh token is already used,
        // yet the first answer is repeated instead of a refusal or a second rotation.
        const DoubleAnswer again
            = caller.post(QStringLiteral("auth/refresh"), refreshBody(refreshToken, requestId));
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.json(), renewed.json());
        // Renewing ended the earlier access token at once, without waiting for it to expire.
        EXPECT_EQ(caller.get(QStringLiteral("me"), access).status, 401);
        const QString current = renewed.text(QStringLiteral("access_token"));
        EXPECT_EQ(caller.get(QStringLiteral("me"), current).status, 200);

        // Sign-out is authorised by the session's current access token and ends the whole session:
        // both that token and the renewed refresh token are refused afterwards.
        const DoubleAnswer signedOut = caller.call("DELETE", QStringLiteral("sessions/current"), {}, current);
        EXPECT_EQ(signedOut.status, 200);
        const DoubleAnswer refused = caller.get(QStringLiteral("me"), current);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.code(), QStringLiteral("UNAUTHENTICATED"));
        EXPECT_EQ(refreshStatus(renewed.text(QStringLiteral("refresh_token"))), 401);

        // A rotated token used again is refused (and, were the session still open, would end it: the
        // service's own test).
        const DoubleAnswer reused = caller.post(
            QStringLiteral("auth/refresh"), refreshBody(refreshToken, UuidText::upper(QUuid::createUuid())));
        EXPECT_EQ(reused.status, 401);
        EXPECT_EQ(reused.code(), QStringLiteral("UNAUTHENTICATED"));
    }

    // A challenge gives one session. It is refused once used, and also when it is unused but too
    // old.
    TEST_F(CloudDoubleAccountTest, ChallengeIsSingleUseAndExpires)
    {
        // With a client_id in the request, the answer carries the same value as its audience.
        auto withClient = challengeBody();
        withClient.insert(QStringLiteral("client_id"), "app.divavozaz.desk");
        const DoubleAnswer challenge = caller.post(QStringLiteral("auth/apple/challenges"), withClient);
        ASSERT_EQ(challenge.status, 200);
        EXPECT_EQ(challenge.text(QStringLiteral("audience")), QStringLiteral("app.divavozaz.desk"));

        // The token is well-formed but made for a different nonce. The refusal does not use the
        // challenge up, since the sign-in below still succeeds with it.
        const DoubleAnswer wrongNonce = caller.post(QStringLiteral("auth/apple/sessions"), [&] {
            auto body = signInBody(challenge, "ann");
            body.insert(
                QStringLiteral("identity_token"), CloudServiceDouble::identityToken("ann", "other nonce"));
            return body;
        }());
        EXPECT_EQ(wrongNonce.status, 422);
        EXPECT_EQ(wrongNonce.code(), QStringLiteral("INVALID_IDENTITY_TOKEN"));

        const QString loginRequestId = UuidText::upper(QUuid::createUuid());
        const DoubleAnswer first = caller.post(
            QStringLiteral("auth/apple/sessions"), signInBody(challenge, "ann", loginRequestId));
        expectSessionReply(first);
        // The same login_request_id repeats the first answer, although the challenge is spent by
        // now.
        const DoubleAnswer replayed = caller.post(
            QStringLiteral("auth/apple/sessions"), signInBody(challenge, "ann", loginRequestId));
        EXPECT_EQ(replayed.json(), first.json());

        // No login_request_id is passed, so a new one is made: this counts as a second use and not
        // as a replay.
        const DoubleAnswer second
            = caller.post(QStringLiteral("auth/apple/sessions"), signInBody(challenge, "ann"));
        EXPECT_EQ(second.status, 409);
        EXPECT_EQ(second.code(), QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));

        // A new, unused challenge, so that its age is the only reason left for the refusal.
        const DoubleAnswer late
            = caller.post(QStringLiteral("auth/apple/challenges"), AccountJSON::Object(challengeBody()));
        // Has to come after the challenge was made, because only its age when it is used is under
        // test.
        service.advanceClock(301);
        const DoubleAnswer expired
            = caller.post(QStringLiteral("auth/apple/sessions"), signInBody(late, "ann"));
        EXPECT_EQ(expired.status, 409);
        EXPECT_EQ(expired.code(), QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));
    }

    // The subject decides the account, and the subject together with the installation decides the
    // device.
    TEST_F(CloudDoubleAccountTest, SubjectsPickAccountsAndInstallationsPickDevices)
    {
        const DoubleAnswer ann = caller.signIn("ann", installation);
        const DoubleAnswer annAgain = caller.signIn("ann", installation);
        const DoubleAnswer annElsewhere = caller.signIn("ann", QStringLiteral("OTHER-INSTALLATION"));
        // Shares the installation with ann, to show that the installation alone does not identify
        // a device.
        const DoubleAnswer bob = caller.signIn("bob", installation);
        const auto user = [](const DoubleAnswer& answer) {
            return answer.json()[QStringLiteral("user")][QStringLiteral("id")].stringValue();
        };
        const auto device = [](const DoubleAnswer& answer) {
            return answer.json()[QStringLiteral("device")][QStringLiteral("id")].stringValue();
        };
        // Signing in again from the same installation finds the same account and device; another
        // installation keeps the user but gets a new device.
        EXPECT_EQ(user(ann), user(annAgain));
        EXPECT_EQ(device(ann), device(annAgain));
        EXPECT_EQ(user(ann), user(annElsewhere));
        EXPECT_NE(device(ann), device(annElsewhere));
        EXPECT_NE(user(ann), user(bob));
        EXPECT_NE(device(ann), device(bob));
        EXPECT_NE(ann.text(QStringLiteral("data_generation")), bob.text(QStringLiteral("data_generation")));
    }

    // A table of bad requests, each with the exact status and error code expected. Apart from the
    // fault its name states, a row is kept valid where that matters, so the refusal can be traced
    // to that fault.
    TEST_F(CloudDoubleAccountTest, RefusesWhatAClientMustNotSend)
    {
        const QString access = caller.signIn("ann").text(QStringLiteral("access_token"));
        // One bad request with its expected refusal. An empty contentType or token means that the
        // header is not set.
        struct Case {
            const char* name;
            QByteArray method;
            QString path;
            std::optional<QByteArray> body;
            QByteArray contentType;
            QString token;
            int status;
            const char* code;
        };
        const QByteArray challenge = AccountJSON(AccountJSON::Object(challengeBody())).toJson();
        // The rows for a body on a GET and for an unknown path carry a valid token, so they can't
        // pass as a mere 401. The wrong-method row has no token and still expects 405, so the
        // method has to be judged without a session.
        const Case cases[] = {
            { "no content type", "POST", "auth/apple/challenges", challenge, "", {}, 415,
                "UNSUPPORTED_MEDIA_TYPE" },
            { "text content type", "POST", "auth/apple/challenges", challenge, "text/plain", {}, 415,
                "UNSUPPORTED_MEDIA_TYPE" },
            { "not JSON", "POST", "auth/apple/challenges", QByteArray("{"), "application/json", {}, 422,
                "INVALID_INPUT" },
            { "not an object", "POST", "auth/apple/challenges", QByteArray("[]"), "application/json", {}, 422,
                "INVALID_INPUT" },
            { "missing member", "POST", "auth/apple/challenges",
                QByteArray(R"({"platform":"macos","app_version":"1"})"), "application/json", {}, 422,
                "INVALID_INPUT" },
            { "mistyped member", "POST", "auth/apple/challenges",
                QByteArray(R"({"platform":"macos","device_id":7,"app_version":"1"})"), "application/json", {},
                422, "INVALID_INPUT" },
            { "no bearer", "GET", "me", {}, "", {}, 401, "UNAUTHENTICATED" },
            { "wrong bearer", "GET", "me", {}, "", QStringLiteral("not-a-token"), 401, "UNAUTHENTICATED" },
            { "body on a GET", "GET", "me", QByteArray("{}"), "application/json", access, 413,
                "PAYLOAD_TOO_LARGE" },
            { "unknown path", "GET", "nowhere", {}, "", access, 404, "NOT_FOUND" },
            { "wrong method", "GET", "auth/refresh", {}, "", {}, 405, "METHOD_NOT_ALLOWED" },
            { "deletion unconfirmed", "POST", "account/deletion",
                QByteArray(R"({"confirm":false,"deletion_request_id":"A"})"), "application/json", access, 422,
                "INVALID_INPUT" },
        };
        for (const Case& test : cases) {
            // Built by hand, so that a row can leave out a header or send a wrong one.
            QNetworkRequest request(QUrl(service.baseAddress() + test.path));
            if (!test.contentType.isEmpty())
                request.setRawHeader("Content-Type", test.contentType);
            if (!test.token.isEmpty())
                request.setRawHeader("Authorization", "Bearer " + test.token.toLatin1());
            const DoubleAnswer answer = DoubleCaller::finish(
                caller.network().sendCustomRequest(request, test.method, test.body.value_or(QByteArray())));
            // EXPECT and the row's name let the remaining rows run and show which one failed.
            EXPECT_EQ(answer.status, test.status) << test.name;
            EXPECT_EQ(answer.code(), QString::fromLatin1(test.code)) << test.name;
        }
    }

    // Access tokens end in three ways here: by the clock, by an explicit expiry and with their
    // session. The refresh token outlives the first and ends with the last.
    TEST_F(CloudDoubleAccountTest, AccessTokensExpireOnTheDoublesClock)
    {
        const DoubleAnswer session = caller.signIn("ann");
        const QString access = session.text(QStringLiteral("access_token"));
        EXPECT_EQ(caller.get(QStringLiteral("me"), access).status, 200);
        // Moves the double's clock only, so the test does not wait.
        service.advanceClock(3601);
        EXPECT_EQ(caller.get(QStringLiteral("me"), access).status, 401);

        // The refresh token still works after its access token has expired, which is how a client
        // recovers.
        const DoubleAnswer renewed = caller.post(QStringLiteral("auth/refresh"),
            refreshBody(session.text(QStringLiteral("refresh_token")), UuidText::upper(QUuid::createUuid())));
        const QString current = renewed.text(QStringLiteral("access_token"));
        EXPECT_EQ(caller.get(QStringLiteral("me"), current).status, 200);
        // Ends the account's access tokens without moving the clock any further.
        service.expireAccessTokens("ann");
        EXPECT_EQ(caller.get(QStringLiteral("me"), current).status, 401);
        // Ends the sessions themselves, so that renewal fails too.
        service.revokeSessions("ann");
        EXPECT_EQ(refreshStatus(renewed.text(QStringLiteral("refresh_token"))), 401);
    }

    // A deletion request gives a ticket with a receipt, and the receipt alone is used to follow
    // the deletion to its end.
    TEST_F(CloudDoubleAccountTest, DeletionTicketReplaysAndCompletes)
    {
        const QString access = caller.signIn("ann").text(QStringLiteral("access_token"));
        const QString requestId = UuidText::upper(QUuid::createUuid());
        // Kept as one value, so that the replay below sends the same deletion_request_id.
        const AccountJSON body = AccountJSON::Object { { QStringLiteral("deletion_request_id"), requestId },
            { QStringLiteral("confirm"), true } };
        const DoubleAnswer ticket = caller.post(QStringLiteral("account/deletion"), body, access);
        ASSERT_EQ(ticket.status, 200) << ticket.body.constData();
        EXPECT_TRUE(isLowerUuid(ticket.text(QStringLiteral("deletion_id"))));
        const QString receipt = ticket.text(QStringLiteral("deletion_receipt"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(receipt).hasMatch());
        EXPECT_EQ(ticket.text(QStringLiteral("status")), QStringLiteral("pending"));
        EXPECT_EQ(ticket.json()[QStringLiteral("scope")][QStringLiteral("environment")].stringValue(),
            QStringLiteral("staging"));
        // Repeating the request returns the same ticket, receipt included, instead of opening a
        // second deletion.
        EXPECT_EQ(caller.post(QStringLiteral("account/deletion"), body, access).json(), ticket.json());

        // The receipt takes the place of the access token as the bearer here. The two are not
        // interchangeable: the access token is refused for the status.
        const DoubleAnswer pending = caller.get(QStringLiteral("account/deletion"), receipt);
        ASSERT_EQ(pending.status, 200);
        EXPECT_EQ(pending.text(QStringLiteral("deletion_id")), ticket.text(QStringLiteral("deletion_id")));
        EXPECT_EQ(pending.text(QStringLiteral("status")), QStringLiteral("pending"));
        EXPECT_EQ(caller.get(QStringLiteral("account/deletion"), access).status, 401);

        // Read before the deletion completes, because the same subject gets a different account
        // afterwards.
        const QString user = service.userId("ann");
        service.setDeletionStatus("ann", "completed");
        // The receipt still answers after completion, while the account's access token no longer
        // does.
        EXPECT_EQ(caller.get(QStringLiteral("account/deletion"), receipt).text(QStringLiteral("status")),
            QStringLiteral("completed"));
        EXPECT_EQ(caller.get(QStringLiteral("me"), access).status, 401);
        // Signing in again with the same subject makes a new account and does not revive the
        // deleted one.
        const DoubleAnswer fresh = caller.signIn("ann");
        EXPECT_NE(fresh.json()[QStringLiteral("user")][QStringLiteral("id")].stringValue(), user);
    }

    // Sign-in by way of a browser: start gives an address to open, redeem turns the finished
    // challenge into a sign-in body, and that body opens the session.
    TEST_F(CloudDoubleAccountTest, BrowserSignInThroughTheStandInBrowser)
    {
        const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
        // Only the digest is sent at the start. Showing the verifier itself when redeeming proves
        // that the same client is asking.
        const QString digest = SHA256Digest::hash(verifier.toUtf8()).hexText();
        const DoubleAnswer started = caller.post(QStringLiteral("auth/apple/web/start"),
            AccountJSON::Object { { QStringLiteral("device_id"), installation },
                { QStringLiteral("app_version"), "0.7.0" }, { QStringLiteral("verifier_digest"), digest } });
        ASSERT_EQ(started.status, 200) << started.body.constData();
        const QString challengeId = started.text(QStringLiteral("challenge_id"));
        EXPECT_TRUE(isLowerUuid(challengeId));
        const QUrl authorize(started.text(QStringLiteral("authorize_url")));
        EXPECT_EQ(authorize.scheme(), QStringLiteral("https"));
        EXPECT_EQ(authorize.path(), QStringLiteral("/auth/authorize"));
        const QUrlQuery query(authorize);
        // Comparing the whole list also checks that client_id appears exactly once.
        EXPECT_EQ(query.allQueryItemValues(QStringLiteral("client_id")),
            QStringList { QStringLiteral("app.divavozaz.desk.web.staging") });
        // The address inside the query is percent-encoded, so it is decoded fully before the
        // comparison.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
            service.baseAddress() + QStringLiteral("auth/apple/web/callback"));
        // The state carries the challenge id, which links the browser's return to this sign-in.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("state")), challengeId);

        const AccountJSON redeem = AccountJSON::Object { { QStringLiteral("challenge_id"), challengeId },
            { QStringLiteral("verifier"), verifier } };
        // Nobody has signed in through the browser yet, so redeeming reports that it is pending
        // and leaves the challenge usable.
        EXPECT_EQ(caller.post(QStringLiteral("auth/apple/web/redeem"), redeem).code(),
            QStringLiteral("CHALLENGE_PENDING"));
        // Plays the part of the browser in which ann signs in, and returns the address that would
        // lead back to the app.
        EXPECT_EQ(service.completeWebChallenge(challengeId, "ann"),
            QStringLiteral("divavozaz-auth-staging://callback?challenge_id=") + challengeId);
        // One added character changes the digest. The refusal does not spend the challenge, as the
        // correct verifier still works next.
        const DoubleAnswer wrongVerifier = caller.post(QStringLiteral("auth/apple/web/redeem"),
            AccountJSON::Object { { QStringLiteral("challenge_id"), challengeId },
                { QStringLiteral("verifier"), QString(verifier + u'x') } });
        EXPECT_EQ(wrongVerifier.code(), QStringLiteral("INVALID_VERIFIER"));

        const DoubleAnswer redeemed = caller.post(QStringLiteral("auth/apple/web/redeem"), redeem);
        ASSERT_EQ(redeemed.status, 200);
        EXPECT_EQ(redeemed.text(QStringLiteral("challenge_id")), challengeId);
        // Redeeming works once; the same correct request is refused the second time.
        const DoubleAnswer reused = caller.post(QStringLiteral("auth/apple/web/redeem"), redeem);
        EXPECT_EQ(reused.status, 409);
        EXPECT_EQ(reused.code(), QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));

        // The redeemed answer is sent on byte for byte, so it must already be a complete sign-in
        // request.
        const DoubleAnswer session
            = caller.call("POST", QStringLiteral("auth/apple/sessions"), redeemed.body);
        expectSessionReply(session);
        EXPECT_EQ(session.json()[QStringLiteral("user")][QStringLiteral("id")].stringValue(),
            service.userId("ann"));
        // The session has used the challenge up, so the same body can't open another one.
        EXPECT_EQ(caller.call("POST", QStringLiteral("auth/apple/sessions"), redeemed.body).code(),
            QStringLiteral("CHALLENGE_EXPIRED_OR_USED"));
    }

    // This thread only blocks in socket waits and turns no event loop, so an answer shows that the
    // double does not depend on the caller's thread to serve.
    TEST_F(CloudDoubleAccountTest, AnswersWhileTheCallingThreadBlocks)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, service.port());
        ASSERT_TRUE(socket.waitForConnected(30000));
        // A raw request without an Authorization header, so the expected answer is 401. The blank
        // line at the end completes it.
        socket.write("GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        // The answer may come in several parts, so this reads until the error code from the body
        // has arrived, or until a wait fails or brings nothing for 30 seconds.
        while (!answer.contains("UNAUTHENTICATED") && socket.waitForReadyRead(30000))
            answer += socket.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << answer.constData();
    }

}
}
