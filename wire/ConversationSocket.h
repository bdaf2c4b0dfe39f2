#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace prane {

// Where the agent socket of a data file lives. The planner listens there and every client looks there,
// so both must ask this one function.
//
// The socket sits beside the data file, named after it with ".mcp.sock" added, when the data file's
// folder belongs to this user and no one else may write to it. In any other folder another user could
// take the name first or rename the live socket away, so the socket moves into the user's private
// runtime folder ($XDG_RUNTIME_DIR), under a name drawn from the data file's absolute path. Without a
// usable runtime folder there is no safe place, and no socket.
struct ConversationSocket {
    // The socket's path; empty when there is no safe place for it.
    QString path;
    // Why the data file's folder is not used, naming it; empty when the socket is beside the data file.
    QString unsafeFolder;

    static ConversationSocket locate(const QString& dataFilePath);

    // Why there is no socket, for a place without a path: the unsafe folder, and no runtime folder.
    QString refusal() const;

    // The name beside the data file.
    static QString besideDataFile(const QString& dataFilePath);
    // The user id of the process at the other end of a connected Unix socket, as the kernel recorded
    // it when the connection (or, for a listening peer, its socket) was made.
    static std::optional<uid_t> peerUser(int descriptor);

    // Why `folder` is unfit for a socket of this user (another owner, or writable by group or others);
    // empty when it is fit. A folder that cannot be examined is left to the socket calls to report.
    static QString unsafeFolderReason(const QString& folder);
};

}
