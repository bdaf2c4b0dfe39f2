/*
 * Lets a test running as root act as a second user, with folders that user owns and a child
 * process that drops to that uid before it execs.
 */
#include "testing/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane::testing {

ReachableFolder::ReachableFolder()
{
    // A writable array, because mkdtemp fills in the X's in place. The folder starts with mode
    // 0700, so the chmod is what lets other users through.
    char pattern[] = "/tmp/divavozaz-users-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    ::chmod(pattern, 0755);
    path = QString::fromUtf8(pattern);
}

ReachableFolder::~ReachableFolder() { QDir(path).removeRecursively(); }

QString ReachableFolder::makeFolder(const QString& name, uid_t user, mode_t mode) const
{
    const QString folder = path + QLatin1Char('/') + name;
    const QByteArray bytes = QFile::encodeName(folder);
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(::chown(bytes.constData(), user, gid_t(user)), 0);
    // Set explicitly, since the mode mkpath leaves depends on the umask.
    EXPECT_EQ(::chmod(bytes.constData(), mode), 0);
    return folder;
}

void runAsUser(QProcess& process, uid_t user)
{
    // The uid is changed last: after setuid to an unprivileged user, the process may no longer
    // change its groups.
    process.setChildProcessModifier([user] {
        // Runs between fork and exec: only async-signal-safe calls, and a failure ends the child.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0)
            ::_exit(126);
    });
}

}
