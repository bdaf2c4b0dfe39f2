/*
 * Starts the built divavozaz-mcp as a child process, sends it one status call over its standard
 * input and compares the sentence that comes back when the planner's socket cannot be used. The
 * first test prepares different things at the socket's path and runs the program once for each.
 * The second, which needs root, keeps a root-owned listener at that path while the program runs as
 * another user, then inspects the listener's queue to see what reached it. The expected texts are
 * the Chinese sentences an agent would read, so a change of wording in the program has to be made
 * here too.
 */
#include "testing/OtherUser.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/AccountJSON.h"
#include "wire/ConversationSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;

namespace {

// When the child cannot be started, does not answer or does not end, callStatus returns isError
// true with a short English text. Checking isError alone would therefore accept a broken run; the
// comparison of the text is what tells the two apart.
struct ToolAnswer {
    bool isError = false;
    QString text;
};

// One "status" tools/call through the real divavozaz-mcp, as `user` when given (from `executable`,
// a copy that user can reach).
ToolAnswer callStatus(const QString& dataFile, const QProcessEnvironment& environment,
    std::optional<uid_t> user = std::nullopt,
    const QString& executable = QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-mcp"))
{
    QProcess server;
    server.setProcessEnvironment(environment);
    // The user has to be settled before start, since it applies to the process about to be
    // created.
    if (user)
        runAsUser(server, *user);
    server.start(executable, { QStringLiteral("--data-file"), dataFile });
    if (!server.waitForStarted(30000))
        return { true, QStringLiteral("not started") };
    // The newline that ends the message stands in a separate ordinary literal, because a raw
    // string would keep \n as two characters. No initialize goes first: the server takes a tool
    // call without one.
    server.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status"}})"
                 "\n");
    // A host reads the answer before it closes the server's input, which would cancel the call.
    if (!waitUntil([&] { return server.canReadLine(); }, 60000))
        return { true, QStringLiteral("no answer") };
    // Only the first line is read. If it is a protocol error or not the expected shape, the
    // missing fields fall back to false and an empty text, which the callers' checks then reject.
    const AccountJSON result = AccountJSON::parse(server.readLine().trimmed())["result"];
    // End of input is what tells the server to finish, so the wait for its exit has to come after
    // this.
    server.closeWriteChannel();
    if (!waitUntil([&] { return server.state() == QProcess::NotRunning; }, 60000))
        return { true, QStringLiteral("no end") };
    const AccountJSON::Array content = result["content"].arrayValue().value_or(AccountJSON::Array());
    return { result["isError"].boolValue().value_or(false),
        content.isEmpty() ? QString() : content.first()["text"].stringValue().value_or(QString()) };
}

}

// The agent is told why the planner's socket cannot be used, not only that the planner is absent.
TEST(BridgeOwnerProcess, TellsTheAgentWhyTheSocketCannotBeUsed)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A copy without the runtime folder, used by the shared-folder case alone; the others keep the
    // environment of the test itself.
    QProcessEnvironment noRuntime = environment;
    noRuntime.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString folder = makeTemporaryFolder(QStringLiteral("owner"));
    const QString shared = makeTemporaryFolder(QStringLiteral("owner-shared"));
    // World-writable with the sticky bit, like /tmp. A socket there could be put in place by
    // another user, so the client needs a private runtime folder instead, and noRuntime takes that
    // away.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const auto dataFile
        = [folder](const char* name) -> QString { return folder + QLatin1Char('/') + QLatin1String(name); };
    // The socket's name is the data file's with ".mcp.sock" added, so file.json gives
    // file.json.mcp.sock in the same folder. It is spelled out here, which pins the name itself as
    // well as the messages.
    const auto beside = [folder](const char* name) -> QString {
        return folder + QLatin1Char('/') + QLatin1String(name) + ".mcp.sock";
    };

    // What stands at each path has to be there before the program runs. Nothing is made for
    // none.json, which leaves that case without a socket.
    writeFile(beside("file.json"), "not a socket");
    QDir(folder).mkdir(QStringLiteral("folder.json.mcp.sock"));
    ::close(listenAt(beside("stale.json"))); // the socket of a planner that ended without removing it

    // In these sentences %1 is the socket's path and %2 the reason. An absent socket and one with
    // no listener both mean that the planner is not running, but they are worded apart.
    const QString notRunning = QStringLiteral("普蘭沒有在執行：找不到對話連接 %1。");
    const QString nobodyListens = QStringLiteral("普蘭沒有在執行：對話連接 %1 上沒有程式接聽。");
    const QString unreachable = QStringLiteral("無法連上普蘭的對話連接 %1：%2");
    const struct {
        const char* name;
        QString dataFile;
        QProcessEnvironment environment;
        QString text;
    } cases[] = {
        { "no socket", dataFile("none.json"), environment, notRunning.arg(beside("none.json")) },
        { "a socket nobody listens on", dataFile("stale.json"), environment,
            nobodyListens.arg(beside("stale.json")) },
        { "a file", dataFile("file.json"), environment,
            unreachable.arg(beside("file.json"), QStringLiteral("那裡是一個一般檔案，不是 socket")) },
        { "a folder", dataFile("folder.json"), environment,
            unreachable.arg(beside("folder.json"), QStringLiteral("那裡是一個資料夾，不是 socket")) },
        { "a shared folder and no runtime folder", shared + QStringLiteral("/planner.json"), noRuntime,
            unreachable.arg(shared + QStringLiteral("/planner.json.mcp.sock"),
                QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 "
                               "1777），也沒有可以代替的私人執行資料夾（XDG_RUNTIME_DIR）。")
                    .arg(shared)) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolAnswer answer = callStatus(row.dataFile, row.environment);
        EXPECT_TRUE(answer.isError);
        // Only the beginning is compared, so the program may add further advice after the reason.
        EXPECT_TRUE(answer.text.startsWith(row.text)) << answer.text.toStdString();
    }
    ::chmod(QFile::encodeName(shared).constData(), 0700);
}

// A socket at the planner's name that another user serves gets nothing: the client asks the kernel
// who listens before it sends a byte, and says whose socket it is.
TEST(BridgeOwnerProcess, SendsNothingToAnotherUsersServer)
{
    // Only root can start a child as a different user and also own the socket that this child
    // finds.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the client as another user";
    // The client's user must be able to reach and run the program, which the build folder may not
    // allow, so a copy is put in a folder open to that user.
    const ReachableFolder base;
    const QString executable = base.path + QStringLiteral("/divavozaz-mcp");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-mcp"), executable));
    // The folder belongs to the client's user and is closed to others, so the folder itself gives
    // no reason to refuse: what is left to object to is the owner of the socket.
    const QString folder = base.makeFolder(QStringLiteral("data"), nobodyUser, 0700);
    const QString dataFile = folder + QStringLiteral("/planner.json");
    const QString socketPath = ConversationSocket::besideDataFile(dataFile);
    const int foreign = listenAt(socketPath); // root's, in a folder of the client's user
    ASSERT_GE(foreign, 0);

    // Connecting to a Unix socket needs write permission on its file. With 0666 the client gets
    // through and learns from the connection that uid 0 is serving; with 0600 it cannot connect
    // and can name only the file's owner. Hence the two sentences, of which just the first says
    // that nothing was sent.
    const struct {
        const char* name;
        mode_t mode;
        QString text;
    } cases[] = {
        { "open to everyone", 0666,
            QStringLiteral("無法連上普蘭的對話連接 %1：這個 socket 由另一個使用者（uid "
                           "0）的程式提供，不是你的普蘭；沒有送出任何內容")
                .arg(socketPath) },
        { "closed to others", 0600,
            QStringLiteral("無法連上普蘭的對話連接 %1：這個 socket 屬於另一個使用者（uid 0），不是你的普蘭")
                .arg(socketPath) },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The mode changes between runs while the same listener stays open, so connections from
        // both runs would collect in one queue.
        ASSERT_EQ(::chmod(QFile::encodeName(socketPath).constData(), row.mode), 0);
        const ToolAnswer answer
            = callStatus(dataFile, QProcessEnvironment::systemEnvironment(), nobodyUser, executable);
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.text, row.text);
    }
    // The one connection made was closed without a byte.
    pollfd pending { foreign, POLLIN, 0 };
    // No wait is needed: callStatus returns after the child has ended, so a connection it made is
    // already queued.
    ASSERT_EQ(::poll(&pending, 1, 0), 1);
    const int connection = ::accept4(foreign, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    char byte = 0;
    // A result of 0 is the end of the stream with nothing before it. A byte sent would give 1, and
    // a connection still open would give -1.
    EXPECT_EQ(::recv(connection, &byte, 1, MSG_DONTWAIT), 0);
    // The queue is now empty, so the 0600 run added no connection of its own.
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
    ::close(connection);
    ::close(foreign);
}
