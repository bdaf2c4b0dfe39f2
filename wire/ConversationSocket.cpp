#include "wire/ConversationSocket.h"

#include "wire/SHA256Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

QString ConversationSocket::besideDataFile(const QString& dataFilePath)
{
    return dataFilePath + QStringLiteral(".mcp.sock");
}

QString ConversationSocket::unsafeFolderReason(const QString& folder)
{
    struct stat status { };
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    if (status.st_uid != ::geteuid())
        return QStringLiteral("資料夾 %1 屬於另一個使用者（uid %2）").arg(folder).arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("資料夾 %1 其他使用者也能寫入（權限 %2）")
            .arg(folder)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

std::optional<uid_t> ConversationSocket::peerUser(int descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

QString ConversationSocket::refusal() const
{
    return unsafeFolder + QStringLiteral("，也沒有可以代替的私人執行資料夾（XDG_RUNTIME_DIR）。");
}

ConversationSocket ConversationSocket::locate(const QString& dataFilePath)
{
    const QString absolute = QDir::cleanPath(QFileInfo(dataFilePath).absoluteFilePath());
    ConversationSocket socket;
    socket.unsafeFolder = unsafeFolderReason(QFileInfo(absolute).absolutePath());
    if (socket.unsafeFolder.isEmpty()) {
        socket.path = besideDataFile(dataFilePath);
        return socket;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir()
        || !unsafeFolderReason(runtime).isEmpty())
        return socket;
    // 64 bits of the path tell one user's data files apart.
    const QString name = SHA256Digest::hash(absolute.toUtf8()).hexText().left(16);
    socket.path
        = QDir::cleanPath(runtime) + QStringLiteral("/divavozaz-") + name + QStringLiteral(".mcp.sock");
    return socket;
}

}
