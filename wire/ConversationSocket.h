#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace prane {

class OpenedFolder;

// Where the agent socket of a data file lives. The planner listens there and every client looks there,
// so both must ask this one function.
//
// The socket sits beside the data file, named after it with ".mcp.sock" added, when the data file's
// folder belongs to this user and no one else may write to it. In any other folder another user could
// take the name first or rename the live socket away, so the socket moves into the user's private
// runtime folder ($XDG_RUNTIME_DIR), under a name drawn from the data file's absolute path. Without a
// usable runtime folder there is no safe place, and no socket.
//
// A folder is judged once opened, with every folder above it (OpenedFolder), and the planner binds
// through that opened folder, so a name swapped after the judgement cannot move the socket.
struct ConversationSocket {
    // The socket's path; empty when there is no safe place for it.
    QString path;
    // Why the data file's folder is not used, naming it; empty when the socket is beside the data file.
    QString unsafeFolder;
    // The judged folder that holds `path` (missing when it could not be opened), and the socket's
    // name in it.
    std::shared_ptr<const OpenedFolder> folder;
    QByteArray name;

    static ConversationSocket locate(const QString& dataFilePath);

    // Why there is no socket, for a place without a path: the unsafe folder, and no runtime folder.
    QString refusal() const;

    // The name beside the data file.
    static QString besideDataFile(const QString& dataFilePath);
    // The user id of the process at the other end of a connected Unix socket, as the kernel recorded
    // it when the connection (or, for a listening peer, its socket) was made.
    static std::optional<uid_t> peerUser(int descriptor);
};

}
