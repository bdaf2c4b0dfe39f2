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
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Wait::expired;
            if (cancel >= 0 && entries[1].revents != 0)
                return Wait::cancelled;
            if (ready > 0)
                return Wait::ready;
        }
    }

    BridgeClient::Outcome outcomeOf(Wait wait)
    {
        return wait == Wait::cancelled ? BridgeClient::Outcome::cancelled : BridgeClient::Outcome::noReply;
    }

}

BridgeClient::BridgeClient(QString socketPath, std::chrono::milliseconds timeout)
    : m_socketPath(std::move(socketPath))
    , m_timeout(timeout)
{
}

BridgeClient::Exchange BridgeClient::exchange(const QByteArray& line, int cancelDescriptor) const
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
        if (const Wait wait = await(socket, POLLOUT, deadline, cancelDescriptor); wait != Wait::ready) {
            result.outcome = outcomeOf(wait);
            return result;
        }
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
            return result;
        }
        char chunk[65536];
        const ssize_t received = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (received <= 0)
            return result;
        // Only the bytes just read can hold the newline.
        const qsizetype scanned = reply.size();
        reply.append(chunk, received);
        const qsizetype newline = reply.indexOf('\n', scanned);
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
