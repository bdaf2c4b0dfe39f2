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
        noReply, // the request may have reached the planner, but no reply line came back in time
        oversized, // the reply line grew past replyLimit and was not read to its end
        cancelled, // the cancel descriptor became readable before the reply came
    };
    struct Exchange {
        Outcome outcome = Outcome::noReply;
        QByteArray reply; // the reply line without its newline
        QString failure; // why the socket could not be used
        bool socketLeft = false; // notRunning: the socket file is there, and nothing listens on it
        bool timedOut = false; // the deadline passed while waiting on the planner
    };

    // The longest reply line read. The planner's replies hold at most two days of items.
    static constexpr qsizetype replyLimit = 8 * 1024 * 1024;

    // Talks to the planner of `dataFilePath`, at the socket ConversationSocket places for it.
    BridgeClient(QString dataFilePath, std::chrono::milliseconds timeout);

    // Where the planner listens now; the name beside the data file when no place is safe.
    QString socketPath() const;
    // Blocks for at most the timeout in all, and holds at most replyLimit bytes. Sends nothing to a
    // socket that another user serves. A readable `cancelDescriptor` (when not -1) ends the wait for
    // sending or replying early.
    Exchange exchange(const QByteArray& line, int cancelDescriptor = -1) const;

private:
    QString m_dataFilePath;
    std::chrono::milliseconds m_timeout;
};

}
