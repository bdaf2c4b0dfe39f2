/*
 * Checks where ConversationSocket::locate() puts the socket: beside the data file, in the folder
 * XDG_RUNTIME_DIR names, or nowhere. The cases build real temporary folders with chosen modes and
 * owners, set the variable through a scoped guard, and compare the returned path and the
 * explanation in unsafeFolder. The first test varies the data folder itself, the second the
 * spelling of the path, the third the folders above. Giving a folder to another user needs root,
 * so without root those rows keep the current user and expect the socket beside the data file.
 */
#include "wire/ConversationSocket.h"

#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;

namespace {

// XDG_RUNTIME_DIR as a case needs it, put back afterwards.
class RuntimeFolderSetting {
public:
    explicit RuntimeFolderSetting(const QByteArray& value)
        : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        // A null value removes the variable, which differs from setting it to empty text; the row
        // with no runtime folder relies on this.
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeFolderSetting() { qputenv("XDG_RUNTIME_DIR", m_saved); }

private:
    QByteArray m_saved;
};

// Makes a fresh temporary folder with exactly this mode and, when asked, another owner. An owner
// other than the current user works only as root.
QString folderWithMode(mode_t mode, uid_t owner = ::geteuid())
{
    const QString folder = makeTemporaryFolder(QStringLiteral("socket-folder"));
    const QByteArray name = QFile::encodeName(folder);
    // chmod ignores the umask, so group and other write bits and the sticky bit arrive as given.
    EXPECT_EQ(::chmod(name.constData(), mode), 0);
    if (owner != ::geteuid()) {
        // A group of -1 leaves the group unchanged.
        EXPECT_EQ(::chown(name.constData(), owner, gid_t(-1)), 0);
    }
    return folder;
}

}

// The socket stays beside the data file only in a folder that is the user's alone; anywhere else it
// moves into the private runtime folder, or nowhere when there is none.
TEST(ConversationSocket, PlacesTheSocketOnlyWhereNoOneElseCanWrite)
{
    // The one runtime folder that is acceptable; rows expecting Place::runtime must end up in it.
    const QString runtime = folderWithMode(0700);
    const bool root = ::geteuid() == 0;
    enum class Place { beside, runtime, nowhere };
    // A sticky bit does not excuse the data folder itself: mode 1777 moves the socket, because
    // others could still create files there. The last three rows take away the alternative with an
    // unset, a relative and a shared runtime folder.
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        QByteArray runtimeFolder;
        Place place;
        const char* reason;
    } cases[] = {
        { "private folder", 0700, ::geteuid(), QFile::encodeName(runtime), Place::beside, "" },
        { "folder others may read", 0755, ::geteuid(), QFile::encodeName(runtime), Place::beside, "" },
        { "shared folder", 01777, ::geteuid(), QFile::encodeName(runtime), Place::runtime, "（權限 1777）" },
        { "group may write", 0770, ::geteuid(), QFile::encodeName(runtime), Place::runtime, "（權限 0770）" },
        { "others may write", 0757, ::geteuid(), QFile::encodeName(runtime), Place::runtime,
            "（權限 0757）" },
        { "another user's folder", 0755, root ? uid_t(65534) : ::geteuid(), QFile::encodeName(runtime),
            root ? Place::runtime : Place::beside, root ? "屬於另一個使用者（uid 65534）" : "" },
        { "shared folder, no runtime folder", 01777, ::geteuid(), QByteArray(), Place::nowhere,
            "（權限 1777）" },
        { "shared folder, relative runtime folder", 01777, ::geteuid(), "runtime", Place::nowhere, "" },
        { "shared folder, shared runtime folder", 01777, ::geteuid(),
            QFile::encodeName(folderWithMode(01777)), Place::nowhere, "" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Lives for one row, so the next row starts from the saved value again.
        const RuntimeFolderSetting setting(row.runtimeFolder);
        const QString dataFile = folderWithMode(row.mode, row.owner) + QStringLiteral("/planner.json");
        const ConversationSocket socket = ConversationSocket::locate(dataFile);
        switch (row.place) {
        case Place::beside:
            EXPECT_EQ(socket.path, dataFile + QStringLiteral(".mcp.sock"));
            // An empty unsafeFolder means there was nothing to object to.
            EXPECT_EQ(socket.unsafeFolder, QString());
            break;
        case Place::runtime:
            EXPECT_EQ(QFileInfo(socket.path).absolutePath(), runtime);
            // Only the start and end of the name are fixed here; the part between depends on the
            // data file, as the next test shows.
            EXPECT_TRUE(QFileInfo(socket.path).fileName().startsWith(QStringLiteral("divavozaz-")));
            EXPECT_TRUE(socket.path.endsWith(QStringLiteral(".mcp.sock")));
            break;
        case Place::nowhere:
            EXPECT_EQ(socket.path, QString());
            EXPECT_TRUE(socket.refusal().endsWith(
                QStringLiteral("也沒有可以代替的私人執行資料夾（XDG_RUNTIME_DIR）。")))
                << socket.refusal().toStdString();
            break;
        }
        // The data folder is explained in both other outcomes, whether or not the runtime folder
        // could replace it.
        if (row.place != Place::beside) {
            EXPECT_TRUE(socket.unsafeFolder.startsWith(
                QStringLiteral("資料夾 ") + QFileInfo(dataFile).absolutePath()))
                << socket.unsafeFolder.toStdString();
            // Every text contains the empty string, so rows with an empty reason check only the
            // opening words above.
            EXPECT_TRUE(socket.unsafeFolder.contains(QString::fromUtf8(row.reason)))
                << socket.unsafeFolder.toStdString();
        }
        ::chmod(QFile::encodeName(QFileInfo(dataFile).absolutePath()).constData(), 0700);
    }
}

// The moved name follows the data file's absolute path: the planner and its clients, each with its
// own spelling of the path, meet at one socket, and two data files never share one.
TEST(ConversationSocket, TheMovedNameFollowsTheAbsolutePath)
{
    const RuntimeFolderSetting setting(QFile::encodeName(folderWithMode(0700)));
    // A shared folder forces the move; beside the data file the name would not depend on this
    // derivation.
    const QString shared = folderWithMode(01777);
    const QString dataFile = shared + QStringLiteral("/planner.json");
    const QString moved = ConversationSocket::locate(dataFile).path;
    ASSERT_FALSE(moved.isEmpty());
    // The test creates no "sub" folder, so this spelling has to be reduced as text, without
    // looking "sub" up on disk.
    EXPECT_EQ(ConversationSocket::locate(shared + QStringLiteral("/./sub/../planner.json")).path, moved);
    const QString working = QDir::currentPath();
    // The relative name below resolves against the working directory. That belongs to the whole
    // process, so it is put back right after.
    ASSERT_TRUE(QDir::setCurrent(shared));
    EXPECT_EQ(ConversationSocket::locate(QStringLiteral("planner.json")).path, moved);
    QDir::setCurrent(working);
    EXPECT_NE(ConversationSocket::locate(shared + QStringLiteral("/other.json")).path, moved);
    ::chmod(QFile::encodeName(shared).constData(), 0700);
}

// Every folder above the data file's counts: one that another user owns, or may write to without the
// sticky bit, lets them rename the data folder away and put their own in its place.
TEST(ConversationSocket, AFolderAboveThatOthersControlMovesTheSocket)
{
    // Private and set for all rows, so a socket that moves always has somewhere to go.
    const RuntimeFolderSetting setting(QFile::encodeName(folderWithMode(0700)));
    const bool root = ::geteuid() == 0;
    // In a reason, %1 stands for the parent and %2 for the grandparent, whose paths are known only
    // once the row's folders exist.
    const struct {
        const char* name;
        mode_t parentMode;
        uid_t parentOwner;
        mode_t grandparentMode;
        const char* reason; // empty: beside the data file
    } cases[] = {
        { "parents others may read", 0755, ::geteuid(), 0755, "" },
        { "sticky shared parent", 01777, ::geteuid(), 0755, "" },
        { "parent others may write", 0777, ::geteuid(), 0755, "上層資料夾 %1 其他使用者也能寫入（權限 0777）" },
        { "parent the group may write", 0775, ::geteuid(), 0755, "上層資料夾 %1 其他使用者也能寫入（權限 0775）" },
        { "grandparent others may write", 0755, ::geteuid(), 0777,
            "上層資料夾 %2 其他使用者也能寫入（權限 0777）" },
        { "parent another user owns", 0755, root ? uid_t(65534) : ::geteuid(), 0755,
            root ? "上層資料夾 %1 屬於另一個使用者（uid 65534）" : "" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Builds grandparent/parent/data. The data folder is always 0700 and the user's own, so
        // within these three levels only the upper two can cause a move.
        const QString grandparent = folderWithMode(row.grandparentMode);
        const QString parent = grandparent + QStringLiteral("/parent");
        const QString folder = parent + QStringLiteral("/data");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        // Set after mkpath, whose folders get a mode narrowed by the umask; 0777 could otherwise
        // turn into 0755 and test nothing.
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), row.parentMode), 0);
        if (row.parentOwner != ::geteuid()) {
            ASSERT_EQ(::chown(QFile::encodeName(parent).constData(), row.parentOwner, gid_t(-1)), 0);
        }
        const QString dataFile = folder + QStringLiteral("/planner.json");
        const ConversationSocket socket = ConversationSocket::locate(dataFile);
        if (QByteArray(row.reason).isEmpty()) {
            EXPECT_EQ(socket.path, ConversationSocket::besideDataFile(dataFile));
            EXPECT_EQ(socket.unsafeFolder, QString());
        } else {
            EXPECT_EQ(QFileInfo(socket.path).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
            // Compares the whole text, so the message must name the right level as well as the
            // cause. arg() fills only the opening part; the reason is appended afterwards and has
            // its own placeholders replaced by name.
            EXPECT_EQ(socket.unsafeFolder,
                QStringLiteral("資料夾 %1 可被他人換掉：").arg(folder)
                    + QString::fromUtf8(row.reason)
                          .replace(QStringLiteral("%1"), parent)
                          .replace(QStringLiteral("%2"), grandparent));
        }
        ::chmod(QFile::encodeName(grandparent).constData(), 0700);
    }
}
