/*
 * Carries one request line to the planner over a Unix stream socket and brings back one reply
 * line. exchange fixes a deadline, gets a connected descriptor from connectToPlanner, then sends
 * and receives in non-blocking steps, with await before each step to watch the deadline and the
 * cancel descriptor. Failures come back in the Exchange struct: a function sets the outcome that
 * holds for the next steps, and an early return reports it. The object keeps just the data file
 * path and the timeout, so each call opens and closes its own connection.
 */
#include "mcp/BridgeClient.h"

#include "wire/ConversationSocket.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane {

namespace {

    using Clock = std::chrono::steady_clock;

    enum class Wait { ready, expired, cancelled };

    // Waits until the descriptor is ready for `events`, the deadline passes or `cancel` becomes
    // readable. A deadline already reached is expired even when the descriptor is ready: a peer that
    // keeps sending would otherwise hold the exchange past it.
    Wait await(int descriptor, short events, Clock::time_point deadline, int cancel)
    {
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return Wait::expired;
            // Rounded up, so that the last fraction of a millisecond is waited for, not spun on.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            pollfd entries[2] { { descriptor, events, 0 }, { cancel, POLLIN, 0 } };
            const int ready = ::poll(entries, cancel >= 0 ? 2 : 1, int(left.count()));
            // The loop computes the remaining time again, so interruptions by signals do not
            // lengthen the wait.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Wait::expired;
            // Tested before the descriptor, so a cancellation wins when both are ready. A hang-up
            // counts too: closing the other end of a cancel pipe cancels the wait.
            if (cancel >= 0 && entries[1].revents != 0)
                return Wait::cancelled;
            // Errors and hang-ups also count as ready; the send or recv that follows meets them. A
            // result of 0 goes round once more and meets the deadline test.
            if (ready > 0)
                return Wait::ready;
        }
    }

    BridgeClient::Outcome outcomeOf(Wait wait)
    {
        return wait == Wait::cancelled ? BridgeClient::Outcome::cancelled : BridgeClient::Outcome::noReply;
    }

    QString fileKind(mode_t mode)
    {
        if (S_ISDIR(mode))
            return QStringLiteral("一個資料夾");
        if (S_ISREG(mode))
            return QStringLiteral("一個一般檔案");
        return QStringLiteral("一個特殊檔案");
    }

    // Why connect() failed at `path`, in the outcome the agent is told.
    void describeConnectFailure(const QByteArray& path, int error, BridgeClient::Exchange& result)
    {
        result.outcome = BridgeClient::Outcome::unreachable;
        struct stat status { };
        const bool exists = ::lstat(path.constData(), &status) == 0;
        if (error == ENOENT || (error == ECONNREFUSED && exists && S_ISSOCK(status.st_mode))) {
            // No socket, or the socket of a planner that ended without removing it.
            result.outcome = BridgeClient::Outcome::notRunning;
            result.socketLeft = error == ECONNREFUSED;
        } else if (exists && !S_ISSOCK(status.st_mode)) {
            // Linux refuses a connect to a regular file with ECONNREFUSED too; the S_ISSOCK test
            // above sends that case here.
            result.failure = QStringLiteral("那裡是%1，不是 socket").arg(fileKind(status.st_mode));
        } else if ((error == EACCES || error == EPERM) && exists && status.st_uid != ::geteuid()) {
            result.failure
                = QStringLiteral("這個 socket 屬於另一個使用者（uid %1），不是你的普蘭").arg(status.st_uid);
        } else if (error == EACCES || error == EPERM) {
            result.failure = QStringLiteral("沒有連上這個 socket 的權限");
        } else {
            result.failure = QString::fromLocal8Bit(std::strerror(error));
        }
    }

    // A connected socket to the planner's path whose server runs as this user, or -1 with `result`
    // saying why not. A full listen queue makes a Unix connect wait; the send time-out bounds that.
    int connectToPlanner(
        const QString& dataFilePath, std::chrono::milliseconds timeout, BridgeClient::Exchange& result)
    {
        result.outcome = BridgeClient::Outcome::unreachable;
        const ConversationSocket place = ConversationSocket::locate(dataFilePath);
        if (place.path.isEmpty()) {
            result.failure = place.refusal();
            return -1;
        }
        const QByteArray path = QFile::encodeName(place.path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // One byte stays free for the closing zero that the zeroed address supplies: with a
        // sun_path of 108 bytes, a path of 107 fits and one of 108 is refused.
        if (path.size() >= qsizetype(sizeof address.sun_path)) {
            result.failure = QStringLiteral("路徑有 %1 位元組，超過 socket 路徑 %2 位元組的上限")
                                 .arg(path.size())
                                 .arg(sizeof address.sun_path - 1);
            return -1;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            result.failure = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        timeval limit {};
        // A zero timeval would mean no limit, so one second is added to the whole seconds: 500 ms
        // gives 1 s, 2500 ms gives 3 s.
        limit.tv_sec = long(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + 1;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // errno is passed on before close can overwrite it.
            describeConnectFailure(path, errno, result);
            ::close(socket);
            return -1;
        }
        // Whoever bound the path first is at the other end: the request goes only to this user's planner.
        const std::optional<uid_t> server = ConversationSocket::peerUser(socket);
        // An empty optional is unequal to every uid, so a peer that cannot be identified is
        // refused as well.
        if (server != ::geteuid()) {
            result.failure = server
                ? QStringLiteral("這個 socket 由另一個使用者（uid %1）的程式提供，不是你的普蘭；"
                                 "沒有送出任何內容")
                      .arg(*server)
                : QStringLiteral("無法確認 socket 另一端是誰；沒有送出任何內容");
            ::close(socket);
            return -1;
        }
        // From here on the request may reach the planner, so an exchange that breaks off reports
        // noReply, not unreachable.
        result.outcome = BridgeClient::Outcome::noReply;
        return socket;
    }
}

BridgeClient::BridgeClient(QString dataFilePath, std::chrono::milliseconds timeout)
    : m_dataFilePath(std::move(dataFilePath))
    , m_timeout(timeout)
{
}

QString BridgeClient::socketPath() const
{
    const ConversationSocket place = ConversationSocket::locate(m_dataFilePath);
    return place.path.isEmpty() ? ConversationSocket::besideDataFile(m_dataFilePath) : place.path;
}

BridgeClient::Exchange BridgeClient::exchange(const QByteArray& line, int cancelDescriptor) const
{
    // Taken before connecting, so the time the connection takes is deducted from the time left for
    // sending and reading.
    const Clock::time_point deadline = Clock::now() + m_timeout;
    Exchange result;
    const int socket = connectToPlanner(m_dataFilePath, m_timeout, result);
    if (socket < 0)
        return result;
    const auto closing = qScopeGuard([socket] { ::close(socket); });

    const QByteArray request = line + '\n';
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (const Wait wait = await(socket, POLLOUT, deadline, cancelDescriptor); wait != Wait::ready) {
            result.outcome = outcomeOf(wait);
            result.timedOut = wait == Wait::expired;
            return result;
        }
        // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE that
        // would end the process. MSG_DONTWAIT keeps a full buffer from blocking here, out of reach
        // of the deadline and the cancel descriptor.
        const ssize_t written = ::send(
            socket, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return result;
        sent += written;
    }

    QByteArray reply;
    for (;;) {
        if (const Wait wait = await(socket, POLLIN, deadline, cancelDescriptor); wait != Wait::ready) {
            result.outcome = outcomeOf(wait);
            result.timedOut = wait == Wait::expired;
            return result;
        }
        char chunk[65536];
        const ssize_t received = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means the planner closed the connection. A partial line is dropped, and the outcome
        // stays noReply with timedOut false.
        if (received <= 0)
            return result;
        // Only the bytes just read can hold the newline.
        const qsizetype scanned = reply.size();
        reply.append(chunk, received);
        const qsizetype newline = reply.indexOf('\n', scanned);
        // The newline's index is the reply's length, so a line of exactly replyLimit bytes is
        // still accepted. Bytes after the newline are discarded.
        if (newline >= 0 && newline <= replyLimit) {
            result.outcome = Outcome::replied;
            result.reply = reply.left(newline);
            return result;
        }
        if (reply.size() > replyLimit) {
            result.outcome = Outcome::oversized;
            return result;
        }
    }
}

}
