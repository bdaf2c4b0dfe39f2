// The browser's way back from a sign-in: one loopback listener, one request taken.
#include "app/account/LoopbackReturn.h"
#include "cloud/environment/BrowserLogin.h"
#include "testing/TestEnvironment.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // The listener tests and the parsing test share this pair, which together form the one valid
    // answer.
    const QString loopbackChallenge = QStringLiteral("0b5c3c53-1a43-4f2b-a5a8-8b1e2d4f7c10");
    // Exactly 43 characters, made of letters, digits, "-" and "_". The last test relies on that
    // length: one more character, or "=" in place of the last, must be refused.
    const QString loopbackCodeText = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234");

    // refused covers both a connection that failed and one that closed without a byte of reply;
    // status then stays 0, which matches no expected code.
    struct LoopbackAnswer {
        int status = 0;
        QByteArray body;
        bool refused = false;
    };

    // A browser's request, raw, and the listener's answer; the event loop runs while it waits.
    LoopbackAnswer askLoopback(quint16 port, const QByteArray& request)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        LoopbackAnswer answer;
        // Waits for either outcome, so a closed port ends the wait at once instead of using up the
        // whole time. A wait that ends without a connection counts as refused too.
        if (!waitUntil([&] {
                return socket.state() == QAbstractSocket::ConnectedState
                    || socket.state() == QAbstractSocket::UnconnectedState;
            })
            || socket.state() != QAbstractSocket::ConnectedState) {
            answer.refused = true;
            return answer;
        }
        socket.write(request);
        QByteArray reply;
        // The end of the reply is recognised by the listener closing the connection, not by a
        // length header, so the bytes are gathered until then.
        waitUntil([&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        // Picks up what is still buffered when the wait ends.
        reply += socket.readAll();
        if (reply.isEmpty()) {
            answer.refused = true;
            return answer;
        }
        // "HTTP/1.1 " is nine characters, so the three digits of the status start at offset 9.
        // Anything that is not a number becomes 0.
        answer.status = reply.mid(9, 3).toInt();
        // The body starts after the empty line that ends the headers, four bytes long.
        answer.body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
        return answer;
    }

    QByteArray getOf(const QByteArray& target)
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    // Refusals come first and the good request after them on the same listener, which proves that
    // a refused request does not use up the single one it may take.
    TEST(LoopbackReturn, TakesExactlyOneRequestOfItsChallengeAndRefusesEveryOther)
    {
        LoopbackReturn listener;
        ASSERT_TRUE(listener.listen());
        // Kept as a copy, because the listener's own address becomes empty once the request is
        // taken, while the acceptor and the final comparison still need it.
        const QString address = listener.address();
        ASSERT_TRUE(address.startsWith(QStringLiteral("http://127.0.0.1:"))) << address.toStdString();
        ASSERT_TRUE(address.endsWith(QStringLiteral("/callback")));
        const quint16 port = quint16(QUrl(address).port());
        // loopbackCode reports a bad target by throwing. The acceptor turns that into a plain yes
        // or no, so no exception leaves the callback.
        listener.setAcceptor([&](const QString& target) {
            try {
                BrowserLogin::loopbackCode(target, address, loopbackChallenge);
                return true;
            } catch (...) {
                return false;
            }
        });
        QStringList received;
        QObject::connect(
            &listener, &LoopbackReturn::received, [&](const QString& target) { received << target; });

        // Path and query without method or version, so the cases below can wrap or extend it.
        const QByteArray good = "/callback?challenge_id=" + loopbackChallenge.toLatin1()
            + "&code=" + loopbackCodeText.toLatin1();
        // In order: another challenge, no code, a code too short, an extra parameter, another
        // path, a path that merely starts with "/callback", another method, and a request line
        // without its HTTP version.
        const QByteArray refusedRequests[] = {
            getOf("/callback?challenge_id=11111111-1a43-4f2b-a5a8-8b1e2d4f7c10&code="
                + loopbackCodeText.toLatin1()),
            getOf("/callback?challenge_id=" + loopbackChallenge.toLatin1()),
            getOf("/callback?challenge_id=" + loopbackChallenge.toLatin1() + "&code=short"),
            getOf(good + "&more=1"),
            getOf("/other?challenge_id=" + loopbackChallenge.toLatin1()
                + "&code=" + loopbackCodeText.toLatin1()),
            getOf("/callbackx?challenge_id=" + loopbackChallenge.toLatin1()),
            "POST " + good + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
            "GET " + good + "\r\n\r\n",
        };
        for (const QByteArray& request : refusedRequests) {
            const LoopbackAnswer answer = askLoopback(port, request);
            EXPECT_EQ(answer.status, 400) << request.left(120).toStdString();
        }
        // Too long to be a browser's: answered at the limit, or cut off with what it still sends.
        const LoopbackAnswer flood
            = askLoopback(port, "GET " + good + QByteArray(40000, 'a') + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(flood.status == 400 || flood.refused) << flood.status;
        // Nothing that was refused, the oversized request included, may have reached the signal.
        EXPECT_TRUE(received.isEmpty());

        const LoopbackAnswer taken = askLoopback(port, getOf(good));
        EXPECT_EQ(taken.status, 200);
        EXPECT_TRUE(taken.body.contains("已登入普蘭")) << taken.body.toStdString();
        ASSERT_EQ(received.size(), 1);
        // The signal carries the full address. mid(9) drops "/callback", nine characters that the
        // address already ends with, and leaves the query to append.
        EXPECT_EQ(received.constFirst(), address + QString::fromLatin1(good.mid(9)));
        EXPECT_TRUE(listener.address().isEmpty());

        // The one request was taken: the port no longer listens, and nothing more is heard.
        EXPECT_TRUE(askLoopback(port, getOf(good)).refused);
        EXPECT_EQ(received.size(), 1);
    }

    // No acceptor is set here, so even a well-formed request must get 400 and must not be
    // announced.
    TEST(LoopbackReturn, RefusesEverythingUntilItKnowsItsChallenge)
    {
        LoopbackReturn listener;
        ASSERT_TRUE(listener.listen());
        bool heard = false;
        QObject::connect(&listener, &LoopbackReturn::received, [&] { heard = true; });
        // Read before close, which empties the address.
        const quint16 port = quint16(QUrl(listener.address()).port());
        EXPECT_EQ(askLoopback(port,
                      getOf("/callback?challenge_id=" + loopbackChallenge.toLatin1()
                          + "&code=" + loopbackCodeText.toLatin1()))
                      .status,
            400);
        EXPECT_FALSE(heard);
        listener.close();
        EXPECT_TRUE(listener.address().isEmpty());
        EXPECT_TRUE(askLoopback(port, getOf("/callback")).refused);
    }

    // Tests the parsing alone, without a socket; port 4321 is merely text.
    TEST(LoopbackReturn, ACodeIsReadOnlyFromItsOwnAddressAndChallenge)
    {
        const QString address = QStringLiteral("http://127.0.0.1:4321/callback");
        const QString prefix
            = address + QStringLiteral("?challenge_id=") + loopbackChallenge + QStringLiteral("&code=");
        EXPECT_EQ(BrowserLogin::loopbackCode(prefix + loopbackCodeText, address, loopbackChallenge),
            loopbackCodeText);
        // In order: another port, a code of 44 characters, one ending in "=", a trailing fragment,
        // an empty code, and the two parameters swapped. The last shows that their order is fixed.
        const QString refused[] = {
            QStringLiteral("http://127.0.0.1:4322/callback?challenge_id=") + loopbackChallenge
                + QStringLiteral("&code=") + loopbackCodeText,
            prefix + loopbackCodeText + QStringLiteral("A"),
            prefix + loopbackCodeText.left(42) + QStringLiteral("="),
            prefix + loopbackCodeText + QStringLiteral("#x"),
            prefix,
            address + QStringLiteral("?code=") + loopbackCodeText + QStringLiteral("&challenge_id=")
                + loopbackChallenge,
        };
        for (const QString& each : refused)
            EXPECT_ANY_THROW(BrowserLogin::loopbackCode(each, address, loopbackChallenge))
                << each.toStdString();
        // A listener that has closed reports an empty address, and no target may match that.
        EXPECT_ANY_THROW(BrowserLogin::loopbackCode(prefix + loopbackCodeText, QString(), loopbackChallenge));
    }

}
}
