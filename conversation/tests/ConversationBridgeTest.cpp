/*
 * Runs real bridges on sockets in temporary folders and drives them from client threads or, for a
 * foreign user, from a forked child. Handlers are expected on the main thread, so that thread has
 * to process events while a client waits for its reply, which is why exchanges are wrapped in
 * whileServing. The tests cover the framing of a single line, the size and time limits, the order
 * of clients, the rules for the socket path, stopping at awkward moments and the check of the
 * peer's uid.
 */
#include "conversation/ConversationBridge.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/ConversationSocket.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;
using namespace std::chrono_literals;

namespace {

// A handler that records what reached it and on which thread, and echoes the request.
struct EchoHandler {
    // Written by the handler and read by the tests without a lock, which holds only while handlers
    // run on the main thread.
    QList<QByteArray> requests;
    bool offMainThread = false;

    // The function returned captures this, so the object must outlive any call of it. Tests that
    // expect requests declare it before the bridge; temporaries are passed only where no client
    // connects.
    ConversationBridge::Handler handler()
    {
        return [this](const QByteArray& request) -> QByteArray {
            // The |= keeps an earlier hit: one call on a wrong thread stays recorded whatever
            // follows.
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            requests.append(request);
            return QByteArray("got:") + request;
        };
    }
};

QString dataFileIn(const QString& folder) { return folder + QStringLiteral("/planner.json"); }

}

TEST(ConversationBridge, ServesOneLinePerConnection)
{
    // The request column has no newline while the reply has one: the bridge strips it before the
    // handler and ends the answer with a new one. So "hello\n" reaches the handler as "hello" and
    // comes back as "got:hello\n".
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        QByteArray reply;
        QByteArray request;
    } cases[] = {
        { "one line", { { "hello\n" } }, "got:hello\n", "hello" },
        { "newline in a later piece", { { "hel" }, { "lo\nignored", 1000ms } }, "got:hello\n", "hello" },
        { "two lines: only the first", { { "first\nsecond\n" } }, "got:first\n", "first" },
        { "empty line", { { "\n" } }, "got:\n", "" },
        { "raw bytes, carriage return kept", { { "x\r\xff\n" } }, "got:x\r\xff\n", "x\r\xff" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EchoHandler echo;
        const QString dataFile = dataFileIn(makeTemporaryFolder());
        ConversationBridge bridge(dataFile, echo.handler());
        const Exchange result = whileServing([&] { return exchange(bridge.path(), testCase.pieces); });
        EXPECT_TRUE(result.connected);
        EXPECT_EQ(result.reply, testCase.reply);
        // An ASSERT, because first() on an empty list is not allowed.
        ASSERT_EQ(echo.requests.size(), 1);
        EXPECT_EQ(echo.requests.first(), testCase.request);
        EXPECT_FALSE(echo.offMainThread);
    }
}

// Each client has its own bridge so the time limits run side by side.
TEST(ConversationBridge, ClosesWithoutReplyOutsideTheLimits)
{
    const QByteArray oversize(ConversationBridge::requestLimit + 2 * ConversationBridge::chunkSize, 'x');
    // Pauses of 900 ms stay below the 3-second silence limit, while seven of them add up to 6.3
    // seconds. Only the 5-second limit on the whole request can therefore end this client.
    std::vector<Piece> drip;
    for (int second = 0; second < 7; ++second)
        drip.push_back({ "x", 900ms });
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        bool closeSending = false;
    } cases[] = {
        { "more than 131,072 bytes without a newline", { { oversize }, { "\n", 200ms } } },
        { "silent for 3 seconds before the newline", { { "abc" }, { "\n", 3600ms } } },
        { "still sending after 5 seconds", drip },
        { "peer closes before the newline", { { "partial" } }, true },
    };
    // Sized once and not grown afterwards: each handler function holds the address of its element,
    // which a reallocation would leave dangling.
    std::vector<EchoHandler> handlers(std::size(cases));
    std::vector<std::unique_ptr<ConversationBridge>> bridges;
    for (EchoHandler& handler : handlers)
        bridges.push_back(
            std::make_unique<ConversationBridge>(dataFileIn(makeTemporaryFolder()), handler.handler()));

    const std::vector<Exchange> results = whileServing([&] {
        std::vector<std::future<Exchange>> clients;
        for (size_t index = 0; index < std::size(cases); ++index) {
            const QString path = bridges[index]->path();
            // The path and the case are copied into the lambda, so the client threads do not touch
            // the bridge objects.
            clients.push_back(std::async(std::launch::async, [path, testCase = cases[index]] {
                return exchange(path, testCase.pieces, testCase.closeSending);
            }));
        }
        std::vector<Exchange> all;
        // All clients are running by now, so collecting them in turn takes as long as the slowest
        // one, not the sum of their times.
        for (auto& client : clients)
            all.push_back(client.get());
        return all;
    });
    // Give a wrongly accepted request the chance to reach its handler.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        // Tells a connection closed without an answer from one that was never made; both would
        // have an empty reply.
        EXPECT_TRUE(results[index].connected);
        EXPECT_TRUE(results[index].reply.isEmpty());
        EXPECT_TRUE(handlers[index].requests.isEmpty());
    }
}

TEST(ConversationBridge, SecondClientWaitsForTheFirst)
{
    EchoHandler echo;
    ConversationBridge bridge(dataFileIn(makeTemporaryFolder()), echo.handler());
    // Taken before either client connects, so the span measured includes the first one's whole
    // silence. The 2500 ms demanded below leave half a second of slack under the 3-second limit.
    const auto started = std::chrono::steady_clock::now();
    const auto [silent, waiting] = whileServing([&] {
        // Connections are accepted in the order they were made.
        std::promise<void> firstConnected;
        auto first = std::async(std::launch::async,
            [&] { return exchange(bridge.path(), {}, false, [&] { firstConnected.set_value(); }); });
        // Two threads started together could connect in either order, so the second client starts
        // only after the first has reported its connection.
        firstConnected.get_future().wait();
        auto second
            = std::async(std::launch::async, [&] { return exchange(bridge.path(), { { "second\n" } }); });
        return std::pair(first.get(), second.get());
    });
    EXPECT_TRUE(silent.reply.isEmpty());
    EXPECT_EQ(waiting.reply, "got:second\n");
    // Served only once the silent connection timed out.
    EXPECT_GE(waiting.closedAt - started, std::chrono::milliseconds(2500));
    EXPECT_EQ(echo.requests, QList<QByteArray> { "second" });
}

TEST(ConversationBridge, SocketPathRules)
{
    const QString folder = makeTemporaryFolder();
    const QString prefix = folder + QStringLiteral("/");
    // The bytes of the path that the data file's name cannot influence: the folder, the slash and
    // the nine of ".mcp.sock".
    const int fixedBytes = int(prefix.toUtf8().size() + QByteArray(".mcp.sock").size());
    // Leaves at least four bytes for the name, enough for one three-byte character.
    ASSERT_LT(fixedBytes + 3, 103);
    // Names in Chinese count three bytes a character.
    const QString chinese = QStringLiteral("資");
    const int room = 103 - fixedBytes;
    // Fills the path to exactly 103 bytes. With 50 bytes of room, for example, two letters and
    // sixteen characters give 2 + 48.
    const QString exact = prefix + QString(room % 3, QLatin1Char('a')) + chinese.repeated(room / 3);
    ASSERT_EQ(ConversationSocket::besideDataFile(exact).toUtf8().size(), 103);

    {
        // A file left by an earlier run does not stop the start.
        writeFile(ConversationSocket::besideDataFile(exact), "stale");
        EchoHandler echo;
        ConversationBridge bridge(exact, echo.handler());
        struct stat status { };
        ASSERT_EQ(::stat(bridge.path().toUtf8().constData(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask 07777 brings the setuid, setgid and sticky bits into the comparison as well.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(QFileInfo(bridge.path()).fileName(), QFileInfo(exact).fileName() + ".mcp.sock");
    }
    EXPECT_FALSE(QFileInfo::exists(ConversationSocket::besideDataFile(exact)));

    // One letter more than the name above, hence 104 bytes.
    const QString tooLong
        = prefix + QLatin1Char('a') + QString(room % 3, QLatin1Char('a')) + chinese.repeated(room / 3);
    try {
        ConversationBridge bridge(tooLong, EchoHandler().handler());
        FAIL() << "a 104-byte path started";
    } catch (const ConversationBridgeError& error) {
        EXPECT_EQ(error.domain(), "DivavOzaz");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), "資料路徑太長，無法啟用對話連接。");
        EXPECT_EQ(error.cause(), "路徑有 104 位元組，超過 socket 路徑 103 位元組的上限");
        EXPECT_EQ(error.path(), ConversationSocket::besideDataFile(tooLong));
    }
    EXPECT_FALSE(QFileInfo::exists(ConversationSocket::besideDataFile(tooLong)));

    try {
        ConversationBridge bridge(folder + QStringLiteral("/missing/planner.json"), EchoHandler().handler());
        FAIL() << "bound in a missing folder";
    } catch (const ConversationBridgeError& error) {
        // The code is the general EIO, not ENOENT; the missing folder is named by the cause text.
        EXPECT_EQ(error.code(), EIO);
        EXPECT_EQ(error.cause(), "資料夾不存在");
    }
}

// Stopping must not hang on a thread blocked in accept(), reading, or waiting for a handler that never
// gets to run, and leaves nothing behind.
TEST(ConversationBridge, StopsWhateverTheThreadIsDoing)
{
    const QString folder = makeTemporaryFolder();
    // Reads Linux's /proc. The listing itself needs a descriptor, which is counted in both
    // readings and so cancels out.
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    const auto before = openDescriptors();
    {
        ConversationBridge idle(dataFileIn(folder), EchoHandler().handler());
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(QFileInfo::exists(ConversationSocket::besideDataFile(dataFileIn(folder))));

    for (const QByteArray& sent : { QByteArray("no newline yet"), QByteArray("waits for the handler\n") }) {
        EchoHandler echo;
        // Held by pointer so that the bridge can be destroyed at a chosen moment while its client
        // is still waiting.
        auto bridge = std::make_unique<ConversationBridge>(dataFileIn(folder), echo.handler());
        auto client = std::async(std::launch::async, [&] { return exchange(bridge->path(), { { sent } }); });
        std::this_thread::sleep_for(300ms); // no events processed: the handler cannot run
        // The main thread, which the handler would need, is busy in this very call. A destructor
        // that waited for the handler would never return.
        bridge.reset();
        EXPECT_TRUE(client.get().reply.isEmpty());
    }
    // Lets events left over from the stopped bridges run before the descriptors are counted again.
    QCoreApplication::processEvents();
    EXPECT_EQ(openDescriptors(), before);
}

// The peer's uid is checked before a byte is read; only root can make a peer of another user here.
TEST(ConversationBridge, PeerOfAnotherUserGetsNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // A writable array, because mkdtemp replaces the X's in place. It makes the folder with mode
    // 0700, which the chmod widens so that the other user can enter.
    char pattern[] = "/tmp/divavozaz-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ::chmod(pattern, 0755);
    const QString folder = QString::fromUtf8(pattern);
    EchoHandler echo;
    {
        ConversationBridge bridge(dataFileIn(folder), echo.handler());
        // Let the other user reach the socket at all, so that only the peer check stands in the way.
        ::chmod(bridge.path().toUtf8().constData(), 0666);
        // Converted before the fork, so the child only reads bytes it already has and makes plain
        // system calls.
        const QByteArray path = bridge.path().toUtf8();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Every branch of the child ends in _exit, so neither the copied bridge's destructor
            // nor the rest of the test program runs there.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(101);
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(102);
            const char request[] = "{\"operation\":\"status\"}\n";
            ::send(descriptor, request, sizeof request - 1, MSG_NOSIGNAL);
            // Bounds the wait at ten seconds: a connection left open makes recv fail with an error
            // other than ECONNRESET, and the child exits with 103.
            timeval timeout { 10, 0 };
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[64];
            const ssize_t received = ::recv(descriptor, buffer, sizeof buffer, 0);
            // Closed unread: an end of stream or a reset, never a byte and never a wait.
            ::_exit(received == 0 || (received < 0 && errno == ECONNRESET) ? 0 : 103);
        }
        int status = 0;
        // Polls instead of blocking, because a blocked main thread could not run the handler and a
        // request wrongly let through would go unnoticed.
        while (::waitpid(child, &status, WNOHANG) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "101: could not drop privileges, 102: no connection, 103: got bytes or waited";
    }
    EXPECT_TRUE(echo.requests.isEmpty());
    QDir(folder).removeRecursively();
}
