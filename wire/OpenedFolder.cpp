/*
 * Opens a folder once and decides, from fstat on that descriptor, whether another user owns it,
 * may write to it or may swap it. The constructor does the judging: it examines the folder itself
 * first, then climbs through ".." to the root, and the first finding settles both standing and
 * reason. A move hands the descriptor over and the destructor closes it, so a path from pathTo()
 * works only while the object holding the descriptor lives.
 */
#include "wire/OpenedFolder.h"

#include <QFile>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

namespace {

    constexpr mode_t othersWrite = S_IWGRP | S_IWOTH;

    QString modeText(mode_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

    // The name the kernel holds for an opened folder, for messages only.
    QString nameOf(int descriptor, const QString& fallback)
    {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
        // readlink adds no terminator and cuts a long name silently, so a result that fills the
        // buffer counts as cut and gives the fallback.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target || target[0] != '/')
            return fallback;
        return QFile::decodeName(QByteArray(target, qsizetype(length)));
    }

    // Root can change any folder anyway, so a parent it owns is no finding. The opened folder
    // itself must belong to this user.
    bool trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

}

OpenedFolder::OpenedFolder(const QString& path)
    : m_path(path)
{
    // O_DIRECTORY makes a plain file fail here too, which leaves the standing at missing.
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_descriptor < 0) {
        m_openError = errno;
        return;
    }
    struct stat status { };
    if (::fstat(m_descriptor, &status) != 0) {
        // Saved before close, which may overwrite errno.
        m_openError = errno;
        ::close(m_descriptor);
        m_descriptor = -1;
        return;
    }
    m_owner = status.st_uid;
    if (status.st_uid != ::geteuid()) {
        m_standing = Standing::foreign;
        m_reason = QStringLiteral("資料夾 %1 屬於另一個使用者（uid %2）").arg(path).arg(status.st_uid);
        return;
    }
    if ((status.st_mode & othersWrite) != 0) {
        m_standing = Standing::othersReach;
        m_reason = QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 %2）").arg(path, modeText(status.st_mode));
        return;
    }
    m_standing = Standing::own;

    // Up through the opened folder's own parents, not the path's names, to the root.
    int child = ::dup(m_descriptor);
    // childStatus describes the folder behind child throughout the climb. child is a duplicate, so
    // closing it on the way leaves m_descriptor open.
    struct stat childStatus = status;
    while (child >= 0) {
        const int parent = ::openat(child, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parentStatus { };
        if (parent < 0 || ::fstat(parent, &parentStatus) != 0) {
            // A parent that cannot be examined cannot be vouched for either.
            m_standing = Standing::othersReach;
            m_reason = QStringLiteral("資料夾 %1 的上層資料夾無法檢查").arg(path);
            if (parent >= 0)
                ::close(parent);
            break;
        }
        // The root's ".." is the root itself, so an equal device and inode end the climb.
        if (parentStatus.st_dev == childStatus.st_dev && parentStatus.st_ino == childStatus.st_ino) {
            ::close(parent);
            break;
        }
        // Under a parent of mode 1777 a child owned by this user or root gives no cause; under
        // 0777 it does, whoever owns the child.
        QString cause;
        if (!trusted(parentStatus.st_uid))
            cause = QStringLiteral("屬於另一個使用者（uid %1）").arg(parentStatus.st_uid);
        else if ((parentStatus.st_mode & othersWrite) != 0
            && ((parentStatus.st_mode & S_ISVTX) == 0 || !trusted(childStatus.st_uid)))
            cause = QStringLiteral("其他使用者也能寫入（權限 %1）").arg(modeText(parentStatus.st_mode));
        if (!cause.isEmpty()) {
            m_standing = Standing::othersReach;
            m_reason = QStringLiteral("資料夾 %1 可被他人換掉：上層資料夾 %2 %3")
                           .arg(path, nameOf(parent, QStringLiteral("..")), cause);
            ::close(parent);
            break;
        }
        ::close(child);
        child = parent;
        childStatus = parentStatus;
    }
    if (child >= 0)
        ::close(child);
}

OpenedFolder::~OpenedFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_openError(other.m_openError)
    , m_owner(other.m_owner)
    , m_standing(std::exchange(other.m_standing, Standing::missing))
    , m_reason(std::move(other.m_reason))
{
}

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept
{
    // A self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_path = std::move(other.m_path);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_openError = other.m_openError;
        m_owner = other.m_owner;
        m_standing = std::exchange(other.m_standing, Standing::missing);
        m_reason = std::move(other.m_reason);
    }
    return *this;
}

QByteArray OpenedFolder::pathTo(const QByteArray& name) const
{
    return "/proc/self/fd/" + QByteArray::number(m_descriptor) + '/' + name;
}

}
