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
        noReply, // the request may have reached the planner, but no reply line came back
    };
    struct Exchange {
        Outcome outcome = Outcome::noReply;
        QByteArray reply; // the reply line without its newline
        QString failure; // the system's words for an unreachable socket
    };

    BridgeClient(QString socketPath, std::chrono::milliseconds timeout);

    static QString socketPath(const QString& dataFilePath)
    {
        return dataFilePath + QStringLiteral(".mcp.sock");
    }

    const QString& socketPath() const { return m_socketPath; }
    // Blocks for at most the timeout in all.
    Exchange exchange(const QByteArray& line) const;

private:
    QString m_socketPath;
    std::chrono::milliseconds m_timeout;
};

}
