#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace prane {

// One exchange with the planner's conversation socket: connect, send one request line, read the one
// reply line. The planner serves one connection at a time and answers each line once.
class BridgeClient {
public:
    enum class Outcome {
        replied,
        notRunning, // no socket file, or nothing listens on it
        unreachable, // the socket could not be used for another reason (`failure` says which)
        noReply, // the request may have reached the planner, but no reply line came back in time
        oversized, // the reply line grew past replyLimit and was not read to its end
        cancelled, // the cancel descriptor became readable before the reply came
    };
    struct Exchange {
        Outcome outcome = Outcome::noReply;
        QByteArray reply; // the reply line without its newline
        QString failure; // the system's words for an unreachable socket
    };

    // The longest reply line read. The planner's replies hold at most two days of items.
    static constexpr qsizetype replyLimit = 8 * 1024 * 1024;

    BridgeClient(QString socketPath, std::chrono::milliseconds timeout);

    static QString socketPath(const QString& dataFilePath)
    {
        return dataFilePath + QStringLiteral(".mcp.sock");
    }

    const QString& socketPath() const { return m_socketPath; }
    // Blocks for at most the timeout in all, and holds at most replyLimit bytes. A readable
    // `cancelDescriptor` (when not -1) ends the wait for sending or replying early.
    Exchange exchange(const QByteArray& line, int cancelDescriptor = -1) const;

private:
    QString m_socketPath;
    std::chrono::milliseconds m_timeout;
};

}
