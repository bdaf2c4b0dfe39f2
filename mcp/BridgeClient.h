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
        unreachable, // the socket could not be used, or is served by another user (`failure` says which)
        noReply, // the request may have reached the planner, but no reply line came back
    };
    struct Exchange {
        Outcome outcome = Outcome::noReply;
        QByteArray reply; // the reply line without its newline
        QString failure; // why the socket could not be used
    };

    // Talks to the planner of `dataFilePath`, at the socket ConversationSocket places for it.
    BridgeClient(QString dataFilePath, std::chrono::milliseconds timeout);

    // Where the planner listens now; the name beside the data file when no place is safe.
    QString socketPath() const;
    // Blocks for at most the timeout in all. Sends nothing to a socket that another user serves.
    Exchange exchange(const QByteArray& line) const;

private:
    QString m_dataFilePath;
    std::chrono::milliseconds m_timeout;
};

}
