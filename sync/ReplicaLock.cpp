#include "sync/ReplicaLock.h"

#include "planner-core/FileIO.h"
#include "sync/ReplicaError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

namespace {

    // mkdir -p with 0700 for every folder it makes; folders that exist are left alone.
    void makeFolders(const QString& folder)
    {
        QStringList missing;
        QString path = folder;
        for (;;) {
            struct stat status { };
            if (::stat(QFile::encodeName(path).constData(), &status) == 0)
                break;
            if (errno != ENOENT)
                throw FileError(FileError::Operation::write, path, errno);
            missing.prepend(path);
            const QString parent = QFileInfo(path).path();
            if (parent == path)
                break;
            path = parent;
        }
        for (const QString& make : missing) {
            const QByteArray name = QFile::encodeName(make);
            if (::mkdir(name.constData(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                throw FileError(FileError::Operation::write, make, errno);
            }
            // The umask may have taken bits that the owner needs.
            if (::chmod(name.constData(), 0700) != 0)
                throw FileError(FileError::Operation::write, make, errno);
        }
    }

}

ReplicaLock::ReplicaLock(const QString& statePath)
{
    const QString folder = QFileInfo(statePath).absolutePath();
    makeFolders(folder);
    // The replica's own folder is not followed elsewhere through a planted link.
    struct stat status { };
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw ReplicaError(ReplicaError::invalidData);
    const QByteArray lockPath = QFile::encodeName(statePath + QStringLiteral(".lock"));
    const int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw ReplicaError(ReplicaError::invalidData);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw ReplicaError(ReplicaError::alreadyOpen);
    }
    m_descriptor = descriptor;
    // What a killed write of the state file left before its rename; no write runs without this lock.
    FileIO::removeLeftoverTemporaries(statePath);
}

ReplicaLock::~ReplicaLock()
{
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
}

}
