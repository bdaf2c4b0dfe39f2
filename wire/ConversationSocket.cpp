/*
 * Chooses where a data file's socket goes and reads who is at the other end of a connection.
 * locate judges the data file's folder first and the runtime folder only if that one is refused.
 * The result carries path, folder and name together, or only the reason that refusal() turns into
 * a sentence.
 */
#include "wire/ConversationSocket.h"

#include "wire/OpenedFolder.h"

#include "wire/SHA256Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <unistd.h>

namespace prane {

QString ConversationSocket::besideDataFile(const QString& dataFilePath)
{
    return dataFilePath + QStringLiteral(".mcp.sock");
}

std::optional<uid_t> ConversationSocket::peerUser(int descriptor)
{
    // The kernel writes back the size it filled in; any other size means the structure was not
    // filled as declared, so no user is returned.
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
    // A folder that cannot be opened is left to the bind to report.
    auto dataFolder = std::make_shared<const OpenedFolder>(QFileInfo(absolute).absolutePath());
    if (dataFolder->standing() == OpenedFolder::Standing::own
        || dataFolder->standing() == OpenedFolder::Standing::missing) {
        socket.path = besideDataFile(dataFilePath);
        socket.folder = std::move(dataFolder);
        socket.name = QFile::encodeName(QFileInfo(absolute).fileName()) + ".mcp.sock";
        return socket;
    }
    // Set before the runtime folder is tried, so each later return, with a path or without, says
    // why the data file's folder was passed over.
    socket.unsafeFolder = dataFolder->reason();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return socket;
    auto runtimeFolder = std::make_shared<const OpenedFolder>(QDir::cleanPath(runtime));
    // A missing folder is not accepted here, unlike the data file's: only one judged as own will
    // do.
    if (runtimeFolder->standing() != OpenedFolder::Standing::own)
        return socket;
    // 64 bits of the path tell one user's data files apart.
    const QString name = SHA256Digest::hash(absolute.toUtf8()).hexText().left(16);
    socket.name = QFile::encodeName(QStringLiteral("divavozaz-") + name + QStringLiteral(".mcp.sock"));
    socket.path = QDir::cleanPath(runtime) + QLatin1Char('/') + QFile::decodeName(socket.name);
    socket.folder = std::move(runtimeFolder);
    return socket;
}

}
