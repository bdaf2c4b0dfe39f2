/*
 * Checks the faults the service double can inject, its request log, and the stand-alone program
 * that runs it. The fixture starts a new service for each test and calls it through DoubleCaller.
 * Most fault tests create a session, add a fault for a method and path, and send a matching
 * request. They then look at two things: what the caller received, and whether the service carried
 * the request out, which signedOut() finds by trying the token again.
 */
#include "testing/tests/CloudDoubleClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

#include <csignal>

namespace prane::testing {
namespace {

    using Kind = CloudServiceDouble::Fault::Kind;

    // Fills the fields that every kind needs; the caller sets those of its own kind, such as
    // `status` or `delayMilliseconds`, before addFault(). The pattern is matched against the path
    // without "/v1/", so "^me$" fits a request for "me".
    CloudServiceDouble::Fault fault(Kind kind, const char* method, const char* pattern, int count = 1)
    {
        CloudServiceDouble::Fault fault;
        fault.kind = kind;
        fault.method = method;
        fault.pathPattern = QString::fromLatin1(pattern);
        fault.count = count;
        return fault;
    }

    class CloudDoubleFaultTest : public ::testing::Test {
    protected:
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // service that did not start.
        void SetUp() override { ASSERT_TRUE(started); }

        // Whether a sign-out reached the service: the session's token stops working.
        bool signedOut(const CloudServiceDouble::Session& session)
        {
            // Sends a real GET, which also lands in the request log and could use up a fault
            // matching "me". Any status other than 401 counts as still signed in.
            return caller.get(QStringLiteral("me"), session.accessToken).status == 401;
        }

        DoubleAnswer signOut(const CloudServiceDouble::Session& session)
        {
            return caller.call("DELETE", QStringLiteral("sessions/current"), {}, session.accessToken);
        }

        // Declaration order matters: members are initialised from top to bottom, so the service is
        // started before `caller` asks for its address.
        CloudServiceDouble service;
        bool started = service.start();
        DoubleCaller caller { service.baseAddress() };
    };

    TEST_F(CloudDoubleFaultTest, RepliesReplaceTheAnswerForTheCountGiven)
    {
        const auto session = service.createSession("ann", "I");
        struct Case {
            int status;
            QByteArray body;
            QByteArray contentType;
        };
        // Covers an HTML error page, a conflict, JSON cut off in the middle, an empty body and a
        // bare null, so bodies must arrive byte for byte even when they aren't valid JSON.
        const Case cases[] = {
            { 503, "<html><body>busy</body></html>", "text/html" },
            { 409, R"({"error":"VERSION_CONFLICT"})", "application/json" },
            { 200, "{\"user\":", "application/json" },
            { 200, "", "application/json" },
            { 500, "null", "application/json" },
        };
        for (const Case& test : cases) {
            // With a count of 2, both rounds below get the replacement and the third request gets
            // the real 200. That also proves the fault is used up before the next case adds its
            // own.
            auto reply = fault(Kind::reply, "GET", "^me$", 2);
            reply.status = test.status;
            reply.body = test.body;
            reply.contentType = test.contentType;
            service.addFault(reply);
            for (int round = 0; round < 2; ++round) {
                const DoubleAnswer answer = caller.get(QStringLiteral("me"), session.accessToken);
                EXPECT_EQ(answer.status, test.status) << test.body.constData();
                EXPECT_EQ(answer.body, test.body);
            }
            EXPECT_EQ(caller.get(QStringLiteral("me"), session.accessToken).status, 200);
        }
        // Other methods and paths pass untouched.
        service.addFault(fault(Kind::reply, "POST", "^me$"));
        EXPECT_EQ(caller.get(QStringLiteral("me"), session.accessToken).status, 200);
    }

    TEST_F(CloudDoubleFaultTest, UpperCaseIdsAndRedirects)
    {
        const auto session = service.createSession("ann", "I");
        service.addFault(fault(Kind::upperCaseIds, "GET", "^me$"));
        const DoubleAnswer upper = caller.get(QStringLiteral("me"), session.accessToken);
        EXPECT_EQ(upper.json()[QStringLiteral("user")][QStringLiteral("id")].stringValue(),
            session.userId.toUpper());

        auto redirect = fault(Kind::redirect, "DELETE", "^sessions/current$");
        // Nothing has to listen at this address, because the caller doesn't follow redirects.
        redirect.location = "http://127.0.0.1:1/elsewhere";
        service.addFault(redirect);
        const DoubleAnswer moved = signOut(session);
        EXPECT_EQ(moved.status, 302);
        const auto location = std::find_if(moved.headers.cbegin(), moved.headers.cend(),
            [](const auto& header) { return header.first.compare("Location", Qt::CaseInsensitive) == 0; });
        // Fatal, because the next check dereferences the iterator.
        ASSERT_NE(location, moved.headers.cend());
        EXPECT_EQ(location->second, redirect.location);
        // The redirect stands in for the sign-out, so the token must still work.
        EXPECT_FALSE(signedOut(session));
    }

    TEST_F(CloudDoubleFaultTest, DelaysApplyAndAnswerLate)
    {
        const auto session = service.createSession("ann", "I");
        auto delay = fault(Kind::delay, "DELETE", "^sessions/current$");
        delay.delayMilliseconds = 400;
        service.addFault(delay);
        QElapsedTimer timer;
        // Started before the request, so the elapsed time includes the whole delay. Only the lower
        // bound is checked, as a slow machine may add more.
        timer.start();
        const DoubleAnswer answer = signOut(session);
        EXPECT_GE(timer.elapsed(), 400);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(signedOut(session));
    }

    TEST_F(CloudDoubleFaultTest, HeldRequestsWaitUnappliedUntilReleased)
    {
        const auto session = service.createSession("ann", "I");
        service.addFault(fault(Kind::hold, "DELETE", "^sessions/current$"));
        // Uses start() rather than signOut(), which would block until the answer came and never
        // reach releaseHeld().
        QNetworkReply* reply
            = caller.start("DELETE", QStringLiteral("sessions/current"), {}, session.accessToken);
        // Waits until the service has the request in hand; checking earlier would only show that
        // it had not arrived yet.
        ASSERT_TRUE(waitUntil([&] { return service.heldCount() == 1; }, 30000));
        EXPECT_FALSE(reply->isFinished());
        // This GET is answered while the DELETE is held, so a hold stops only the request it
        // matched.
        EXPECT_FALSE(signedOut(session));
        service.releaseHeld();
        const DoubleAnswer answer = DoubleCaller::finish(reply);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(service.heldCount(), 0);
        EXPECT_TRUE(signedOut(session));
    }

    TEST_F(CloudDoubleFaultTest, DroppedConnectionsBeforeAfterAndInTheAnswer)
    {
        struct Case {
            Kind kind;
            bool applied;
        };
        // The caller sees an error in all three cases, so only the token tells them apart: it
        // still works after dropBeforeApplying and is refused after the other two.
        for (const Case test : { Case { Kind::dropBeforeApplying, false },
                 Case { Kind::dropAfterApplying, true }, Case { Kind::dropInAnswer, true } }) {
            // Each case needs its own session, since a token signed out by an earlier case would
            // make the next one look applied.
            const auto session = service.createSession("ann", "I");
            // With a count of 2, a second attempt at the same DELETE would be dropped as well;
            // clearFaults() removes whatever is left.
            service.addFault(fault(test.kind, "DELETE", "^sessions/current$", 2));
            const DoubleAnswer answer = signOut(session);
            EXPECT_NE(answer.error, QNetworkReply::NoError) << int(test.kind);
            service.clearFaults();
            EXPECT_EQ(signedOut(session), test.applied) << int(test.kind);
        }
    }

    TEST_F(CloudDoubleFaultTest, RequestLogKeepsTargetsHeadersAndBodies)
    {
        const auto session = service.createSession("ann", "I");
        // Starts from an empty log so that the two requests below are entries 0 and 1.
        service.clearRequests();
        // Sent raw: Qt's URL class would turn "%2D" into "-" before it leaves the caller.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, service.port());
        ASSERT_TRUE(raw.waitForConnected(30000));
        raw.write("GET /v1/sync/changes?cursor=a%2Fb%2B%3D%2D+c HTTP/1.1\r\nHost: "
                  "127.0.0.1\r\nAuthorization: Bearer "
            + session.accessToken.toLatin1() + "\r\n\r\n");
        QByteArray answer;
        // Reads until the blank line that ends the headers, since they may come in several pieces.
        // A timeout or a closed connection also ends the loop, and the status check then fails
        // with what was received.
        while (!answer.contains("\r\n\r\n") && raw.waitForReadyRead(30000))
            answer += raw.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 410")) << answer.constData();
        caller.post(
            QStringLiteral("auth/refresh"), AccountJSON::Object { { QStringLiteral("refresh_token"), "x" } });
        const auto log = service.requests();
        ASSERT_EQ(log.size(), 2);
        EXPECT_EQ(log[0].method, "GET");
        // The target is kept exactly as sent: "%2F", "%2D" and "+" are neither decoded nor
        // normalised.
        EXPECT_EQ(log[0].target, "/v1/sync/changes?cursor=a%2Fb%2B%3D%2D+c");
        // Sent as "Authorization" and looked up in lower case, so header() must ignore case.
        EXPECT_EQ(log[0].header("authorization"), "Bearer " + session.accessToken.toLatin1());
        EXPECT_TRUE(log[0].body.isEmpty());
        EXPECT_EQ(log[1].header("Content-Type"), "application/json");
        EXPECT_EQ(log[1].body, R"({"refresh_token":"x"})");
        service.clearRequests();
        EXPECT_TRUE(service.requests().isEmpty());
    }

    TEST(CloudDoubleProgramTest, PrintsItsAddressListensOnLoopbackOnlyAndStopsOnSigterm)
    {
        // If an assertion below returns early, the QProcess destructor kills the program, so it
        // isn't left running.
        QProcess program;
        // Port 0 lets the system pick a free port, so the real one is known only from the address
        // the program prints.
        program.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-cloud-double"),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scope"),
                QStringLiteral("divavozaz:staging") });
        ASSERT_TRUE(program.waitForStarted(30000));
        // Waits for a complete line, as part of the address could arrive first.
        ASSERT_TRUE(waitUntil([&] { return program.canReadLine(); }, 60000));
        const QString base = QString::fromUtf8(program.readLine()).trimmed();
        const QUrl url(base);
        EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(url.path(), QStringLiteral("/v1/"));
        // QUrl reports -1 when an address has no port, and the requests below depend on a real
        // one.
        ASSERT_GT(url.port(), 0);

        DoubleCaller caller(base);
        const DoubleAnswer challenge = caller.post(QStringLiteral("auth/apple/challenges"),
            AccountJSON::Object { { QStringLiteral("platform"), "macos" },
                { QStringLiteral("device_id"), "I" }, { QStringLiteral("app_version"), "0.7.0" } });
        EXPECT_EQ(challenge.json()[QStringLiteral("scope")][QStringLiteral("product_id")].stringValue(),
            QStringLiteral("divavozaz"));
        DoubleCaller control(QStringLiteral("http://127.0.0.1:%1/_double/").arg(url.port()));
        const DoubleAnswer log = control.get(QStringLiteral("requests"));
        // The single entry is the challenge sent above; reading the log through the control
        // address doesn't count. A missing array becomes an empty one, so the check fails with
        // size 0.
        EXPECT_EQ(
            log.json()[QStringLiteral("requests")].arrayValue().value_or(AccountJSON::Array()).size(), 1);

        // Bound to 127.0.0.1 alone: another loopback address is refused.
        QTcpSocket other;
        other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), quint16(url.port()));
        EXPECT_FALSE(other.waitForConnected(30000));

        ::kill(pid_t(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(60000));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit, so NormalExit
        // with code 0 shows that the program handled the signal and ended by itself.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

}
}
