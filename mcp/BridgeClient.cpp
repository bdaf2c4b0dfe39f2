#include "mcp/BridgeClient.h"

#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane {

namespace {

    using Clock = std::chrono::steady_clock;

    int millisecondsLeft(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? int(left.count()) : 0;
    }

    // Waits until the descriptor is ready for `events` or the deadline passes.
    bool await(int descriptor, short events, Clock::time_point deadline)
    {
        for (;;) {
            pollfd entry { descriptor, events, 0 };
            const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0;
        }
    }

}

BridgeClient::BridgeClient(QString socketPath, std::chrono::milliseconds timeout)
    : m_socketPath(std::move(socketPath))
    , m_timeout(timeout)
{
}

BridgeClient::Exchange BridgeClient::exchange(const QByteArray& line) const
{
    const Clock::time_point deadline = Clock::now() + m_timeout;
    Exchange result;
    const QByteArray path = m_socketPath.toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        result.outcome = Outcome::unreachable;
        result.failure = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
        return result;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        result.outcome = Outcome::unreachable;
        result.failure = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const auto closing = qScopeGuard([socket] { ::close(socket); });
    // A full listen queue makes a Unix connect wait; the send time-out bounds that wait.
    timeval timeout {};
    timeout.tv_sec = long(std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count()) + 1;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED) {
            result.outcome = Outcome::notRunning;
        } else {
            result.outcome = Outcome::unreachable;
            result.failure = QString::fromLocal8Bit(std::strerror(error));
        }
        return result;
    }

    const QByteArray request = line + '\n';
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!await(socket, POLLOUT, deadline))
            return result;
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
        if (!await(socket, POLLIN, deadline))
            return result;
        char chunk[4096];
        const ssize_t received = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (received <= 0)
            return result;
        reply.append(chunk, received);
        const qsizetype newline = reply.indexOf('\n');
        if (newline >= 0) {
            result.outcome = Outcome::replied;
            result.reply = reply.left(newline);
            return result;
        }
    }
}

}
