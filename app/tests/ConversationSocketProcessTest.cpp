#include "testing/OtherUser.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/ConversationSocket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Every wait on a started planner: generous, for a machine under full load.
constexpr int socketPlannerLimit = 120000;

// The QA planner on a data file of its own, with no session bus and the test's runtime folder unless
// told otherwise; what it writes to standard error is gathered as it comes.
class SocketPlanner {
public:
    SocketPlanner(const QString& dataFile, bool runtimeFolder = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString root = makeTemporaryFolder(QStringLiteral("socket-planner"));
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                 "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER" })
            environment.remove(QLatin1String(name));
        if (!runtimeFolder)
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + "/no-bus");
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa"),
            { QStringLiteral("--data-file"), dataFile });
    }
    ~SocketPlanner()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(socketPlannerLimit))
                process.kill();
        }
        process.waitForFinished(socketPlannerLimit);
    }

    // Waits until the planner has written `line` as a whole line, or ended.
    bool saysLine(const QString& line)
    {
        const QByteArray wanted = line.toUtf8() + '\n';
        waitUntil(
            [&] {
                err += process.readAllStandardError();
                return err.contains(wanted) || process.state() == QProcess::NotRunning;
            },
            socketPlannerLimit);
        err += process.readAllStandardError();
        return err.contains(wanted);
    }

    QProcess process;
    QByteArray err;
};

QByteArray statusLine()
{
    return QStringLiteral("{\"operation\":\"status\",\"expiresAt\":%1}\n")
        .arg(QDateTime::currentSecsSinceEpoch() + 50)
        .toUtf8();
}

}

// A socket the planner cannot open is named on standard error with the reason, and the planner runs
// on without it.
TEST(ConversationSocketProcess, AFailedSocketIsNamedWithItsReason)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("socket-fail"));
    const QString beside = folder + QStringLiteral("/planner.json.mcp.sock");
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("planner.json.mcp.sock")));
    const QString longFolder = makeTemporaryFolder(QStringLiteral("socket-long"));
    const QString longName
        = QString(104 - int((longFolder + "/.mcp.sock").toUtf8().size()), QLatin1Char('p'));
    const QString longData = longFolder + QLatin1Char('/') + longName;
    ASSERT_EQ(ConversationSocket::besideDataFile(longData).toUtf8().size(), 104);
    const QString shared = makeTemporaryFolder(QStringLiteral("socket-shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);

    const struct {
        const char* name;
        QString dataFile;
        bool runtimeFolder;
        QString line;
    } cases[] = {
        { "a folder at the path", folder + QStringLiteral("/planner.json"), true,
            QStringLiteral("無法在 %1 開啟對話連接：路徑上是一個資料夾，不是 socket").arg(beside) },
        { "a path over 103 bytes", longData, true,
            QStringLiteral("無法在 %1 開啟對話連接：路徑有 104 位元組，超過 socket 路徑 103 位元組的上限")
                .arg(ConversationSocket::besideDataFile(longData)) },
        { "a shared folder and no runtime folder", shared + QStringLiteral("/planner.json"), false,
            QStringLiteral("無法在 %1 開啟對話連接：資料夾 %2 其他使用者也能寫入（權限 "
                           "1777），也沒有可以代替的私人執行資料夾（XDG_RUNTIME_DIR）。")
                .arg(shared + QStringLiteral("/planner.json.mcp.sock"), shared) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SocketPlanner planner(row.dataFile, row.runtimeFolder);
        EXPECT_TRUE(planner.saysLine(row.line)) << planner.err.toStdString();
        EXPECT_EQ(planner.process.state(), QProcess::Running);
    }
    ::chmod(QFile::encodeName(shared).constData(), 0700);
}

// In a folder others may write to, a socket another user bound at the planner's name first neither
// stops the planner nor gets its requests: the planner serves from the runtime folder and says where.
TEST(ConversationSocketProcess, ASharedFolderMovesTheSocketIntoTheRuntimeFolder)
{
    const QString shared = makeTemporaryFolder(QStringLiteral("socket-shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString dataFile = shared + QStringLiteral("/planner.json");
    const int taken = listenAt(ConversationSocket::besideDataFile(dataFile));
    ASSERT_GE(taken, 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(ConversationSocket::besideDataFile(dataFile)).constData(),
                      nobodyUser, nobodyUser),
            0);
    }
    const QString moved = ConversationSocket::locate(dataFile).path;
    ASSERT_TRUE(moved.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')));

    SocketPlanner planner(dataFile);
    EXPECT_TRUE(planner.saysLine(
        QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 1777）；對話連接改在 %2。").arg(shared, moved)))
        << planner.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(moved); }, socketPlannerLimit));
    const Exchange result = exchange(moved, { { statusLine() } });
    EXPECT_TRUE(result.reply.contains("\"ok\":true")) << result.reply.toStdString();
    pollfd pending { taken, POLLIN, 0 };
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the planner connected to the socket at the taken name";
    ::close(taken);
    ::chmod(QFile::encodeName(shared).constData(), 0700);
}

// Out of descriptors, accept() fails while a client waits: the bridge says so once, pauses, and
// serves the client when descriptors are free again. The squeeze hits the whole planner, and a thread
// that Qt starts meanwhile ends it: such a run proves nothing and is tried again with a fresh planner.
TEST(ConversationSocketProcess, TheBridgeOutlivesAnAcceptFailure)
{
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString dataFile
            = makeTemporaryFolder(QStringLiteral("socket-accept")) + QStringLiteral("/planner.json");
        const QString path = ConversationSocket::locate(dataFile).path;
        SocketPlanner planner(dataFile);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }, socketPlannerLimit))
            << planner.err.toStdString();
        const pid_t pid = pid_t(planner.process.processId());
        // The launch is over once a request is answered and the planner's threads stay the same
        // across one: a thread that starts while descriptors are short ends the planner.
        const auto threads = [pid] {
            return QDir(QStringLiteral("/proc/%1/task").arg(pid))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        };
        QStringList seen;
        ASSERT_TRUE(waitUntil(
            [&] {
                const QStringList before = threads();
                const bool answered = exchange(path, { { statusLine() } }).reply.contains("\"ok\":true");
                const bool settled = answered && before == seen && threads() == before;
                seen = before;
                return settled;
            },
            socketPlannerLimit));

        rlimit original {};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
        // No new descriptor at all: the ones open stay usable.
        rlimit exhausted = original;
        exhausted.rlim_cur = 0;
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);

        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray pathBytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, pathBytes.constData(), size_t(pathBytes.size()));
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const QByteArray request = statusLine();
        ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());

        const bool said = planner.saysLine(
            QStringLiteral("對話連接 %1 暫時無法接受連線（EMFILE）；稍後再試。").arg(path));
        if (planner.process.state() == QProcess::NotRunning && attempt < 5) {
            ::close(client);
            continue;
        }
        EXPECT_TRUE(said) << planner.err.toStdString();
        ::prlimit(pid, RLIMIT_NOFILE, &original, nullptr);
        timeval timeout { socketPlannerLimit / 1000, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray reply;
        char buffer[4096];
        for (ssize_t received; (received = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, received);
        ::close(client);
        EXPECT_TRUE(reply.contains("\"ok\":true")) << reply.toStdString();
        // And the next client is served as usual.
        EXPECT_TRUE(exchange(path, { { statusLine() } }).reply.contains("\"ok\":true"));
        return;
    }
}
