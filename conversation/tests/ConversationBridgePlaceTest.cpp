/*
 * Checks where the bridge puts its socket and what it reports when it cannot start. Each test
 * builds real folders with chosen modes or links, starts a bridge on a data file in them and
 * inspects the error, the path or the reply. Permission bits do not hold root back, so under root
 * the failing starts run in a forked child as another user. Two pieces of process-wide state are
 * changed on the way, XDG_RUNTIME_DIR and the static beforeBind hook, and later tests rely on
 * their being reset.
 */
#include "conversation/ConversationBridge.h"
#include "testing/OtherUser.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/ConversationSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Starts a bridge for `dataFile` as the user `user` (a forked child when that is not this process's
// user) and answers the cause of its failure, or "started".
QString startingCause(const QString& dataFile, uid_t user)
{
    // Used by both the direct and the forked start, so they report alike. It answers in bytes
    // because the child has to send the text through a pipe.
    const auto attempt = [&]() -> QByteArray {
        try {
            ConversationBridge bridge(dataFile, [](const QByteArray& line) { return line; });
            return "started";
        } catch (const ConversationBridgeError& error) {
            return error.cause().toUtf8();
        }
    };
    if (user == ::geteuid())
        return QString::fromUtf8(attempt());
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group goes first: after setuid has given up root, the process may no longer change
        // its group.
        if (::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(101);
        const QByteArray cause = attempt();
        const ssize_t written = ::write(channel[1], cause.constData(), size_t(cause.size()));
        ::_exit(written == cause.size() ? 0 : 102);
    }
    ::close(channel[1]);
    QByteArray cause;
    char buffer[512];
    // The loop ends once no write end is open, which is why the parent has closed its own.
    // Draining before waitpid matters too: a child whose text overfills the pipe would block in
    // write while the parent waited for it.
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        cause.append(buffer, count);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The text shows the raw wait status, not the exit code: a child that left with 101 appears as
    // 25856, which is 101 * 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("child failed with %1").arg(status);
    return QString::fromUtf8(cause);
}

}

// A start that cannot serve its socket says which path and what stood in the way. Root may write
// anywhere, so the read-only folders are tried as another user.
TEST(ConversationBridgePlace, AFailedStartNamesItsCause)
{
    const ReachableFolder base;
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? nobodyUser : ::geteuid();
    const struct {
        const char* name;
        std::function<void(const QString& folder)> prepare;
        mode_t folderMode;
        const char* cause;
    } cases[] = {
        { "a folder at the socket's path",
            [](const QString& folder) { QDir(folder).mkdir(QStringLiteral("planner.json.mcp.sock")); }, 0700,
            "路徑上是一個資料夾，不是 socket" },
        { "a read-only folder", [](const QString&) {}, 0500, "沒有寫入這個資料夾的權限" },
        { "a read-only folder with a socket left in it",
            [](const QString& folder) {
                ::close(listenAt(folder + QStringLiteral("/planner.json.mcp.sock")));
            },
            0500, "無法移除路徑上留下的socket：沒有寫入這個資料夾的權限" },
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString folder = base.path + QStringLiteral("/case-%1").arg(index++);
        ASSERT_TRUE(QDir().mkdir(folder));
        // Runs while the folder is still writable, because the third row must create a socket in a
        // folder that then becomes read-only. Closing that listener leaves its name behind.
        row.prepare(folder);
        const QByteArray folderName = QFile::encodeName(folder);
        // QDir::System makes sockets appear in the listing; without it the leftover socket would
        // keep its old owner.
        for (const QString& entry :
            QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            ASSERT_EQ(
                ::chown(QFile::encodeName(folder + QLatin1Char('/') + entry).constData(), user, user), 0);
        ASSERT_EQ(::chown(folderName.constData(), user, user), 0);
        ASSERT_EQ(::chmod(folderName.constData(), row.folderMode), 0);
        EXPECT_EQ(startingCause(folder + QStringLiteral("/planner.json"), user).toStdString(), row.cause);
        ::chmod(folderName.constData(), 0700);
    }
}

// In a folder others may write to, the name beside the data file may already be someone else's: the
// bridge leaves it alone and serves from the private runtime folder, or does not start without one.
TEST(ConversationBridgePlace, ASharedFolderMovesTheSocketAndLeavesTheNameAlone)
{
    const QString shared = makeTemporaryFolder(QStringLiteral("shared"));
    // World-writable with the sticky bit: anyone may add a name, but an entry can be removed only
    // by its owner, the folder's owner or root.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString dataFile = shared + QStringLiteral("/planner.json");
    const QString beside = ConversationSocket::besideDataFile(dataFile);
    // Stays open to the end of the test, so that a connection made to this name can be noticed
    // below.
    const int taken = listenAt(beside);
    ASSERT_GE(taken, 0);
    // Giving a file away takes root. Otherwise the socket stays this user's own, and the test
    // covers the shared folder without a foreign owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(beside).constData(), nobodyUser, nobodyUser), 0);
    }
    struct stat before { };
    ASSERT_EQ(::lstat(QFile::encodeName(beside).constData(), &before), 0);

    {
        // The bridge lives in a block of its own so that the second lstat also covers what its
        // destructor does to the name.
        ConversationBridge bridge(
            dataFile, [](const QByteArray& line) -> QByteArray { return "got:" + line; });
        EXPECT_EQ(QFileInfo(bridge.path()).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        EXPECT_EQ(
            bridge.unsafeFolder(), QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 1777）").arg(shared));
        const Exchange result = whileServing([&] { return exchange(bridge.path(), { { "hello\n" } }); });
        EXPECT_EQ(result.reply, "got:hello\n");
    }
    struct stat after { };
    ASSERT_EQ(::lstat(QFile::encodeName(beside).constData(), &after), 0);
    // A name unlinked and bound again would normally lead to another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // With a timeout of 0 poll only looks. A client waiting to be accepted would make the
    // listening socket readable and the result 1.
    pollfd pending { taken, POLLIN, 0 };
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the bridge connected to the socket at the taken name";

    // No ASSERT stands between here and the line that restores the variable, since its early
    // return would leave later tests without a runtime folder.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    try {
        ConversationBridge bridge(dataFile, [](const QByteArray& line) { return line; });
        ADD_FAILURE() << "started without a safe folder at " << bridge.path().toStdString();
    } catch (const ConversationBridgeError& error) {
        EXPECT_EQ(error.domain(), "DivavOzaz");
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.description(),
            QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 "
                           "1777），也沒有可以代替的私人執行資料夾（XDG_RUNTIME_DIR）。")
                .arg(shared));
        EXPECT_EQ(error.path(), beside);
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    ::close(taken);
    ::chmod(QFile::encodeName(shared).constData(), 0700);
}

// The folder judged is the folder bound in: a folder renamed away and replaced by a link to another
// folder between the judgement and the bind does not move the socket there.
TEST(ConversationBridgePlace, TheSocketIsMadeInTheFolderJudgedWhateverItsNameLeadsToLater)
{
    const QString base = makeTemporaryFolder(QStringLiteral("swap"));
    const QString folder = base + QStringLiteral("/data");
    const QString kept = base + QStringLiteral("/data-kept");
    const QString elsewhere = base + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    // The hook captures locals by reference, so it must be cleared before they go out of scope. An
    // ASSERT inside it returns from the lambda alone and does not stop the test.
    ConversationBridge::beforeBind = [&] {
        ASSERT_TRUE(QDir().rename(folder, kept));
        ASSERT_TRUE(QFile::link(elsewhere, folder));
    };
    {
        ConversationBridge bridge(folder + QStringLiteral("/planner.json"),
            [](const QByteArray& line) -> QByteArray { return "got:" + line; });
        ConversationBridge::beforeBind = nullptr;
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
        // The rename took the folder itself along, so the socket is reached under the kept name;
        // the old name now leads through the link to the empty folder.
        const QString made = kept + QStringLiteral("/planner.json.mcp.sock");
        const Exchange result = whileServing([&] { return exchange(made, { { "hello\n" } }); });
        EXPECT_EQ(result.reply, "got:hello\n");
    }
    ConversationBridge::beforeBind = nullptr;
    // Removed from where it was made.
    EXPECT_FALSE(QFileInfo::exists(kept + QStringLiteral("/planner.json.mcp.sock")));
}
