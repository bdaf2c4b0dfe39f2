/*
 * A blocking Unix socket client for tests, with a helper that makes a listening socket. An
 * exchange connects, sends its pieces with their delays, optionally ends its sending side, then
 * collects the reply until the server closes or falls silent. Failures are reported through the
 * result and not as test failures.
 */
#include "testing/SocketClient.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane::testing {

namespace {

    sockaddr_un addressOf(const QString& socketPath)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toUtf8();
        // Copies at most one byte less than the array holds, so the zeroed address keeps its
        // terminating null.
        std::memcpy(
            address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
        return address;
    }

}

int listenAt(const QString& socketPath)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(socketPath);
    // bind also fails when something already exists at the path. Closing the descriptor later does
    // not remove the socket file.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(descriptor, 8) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

Exchange exchange(const QString& socketPath, const std::vector<Piece>& pieces, bool closeSending,
    const std::function<void()>& connected)
{
    Exchange result;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        // The callback runs on the failing paths too, so a caller waiting for it is not left
        // hanging.
        if (connected)
            connected();
        return result;
    }
    const sockaddr_un address = addressOf(socketPath);
    // Succeeds as soon as the connection is queued at the listener, even before the server accepts
    // it.
    const bool made = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected)
        connected();
    if (!made) {
        ::close(descriptor);
        return result;
    }
    result.connected = true;
    // The limit applies to each recv, so a server that keeps sending can hold the exchange open
    // for longer.
    timeval timeout { 15, 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (const Piece& piece : pieces) {
        std::this_thread::sleep_for(piece.delay);
        // A server that already closed makes the rest fail; what was read so far is what counts.
        if (::send(descriptor, piece.bytes.constData(), size_t(piece.bytes.size()), MSG_NOSIGNAL) < 0)
            break;
    }
    // The server then reads end of input while the reply can still come back.
    if (closeSending)
        ::shutdown(descriptor, SHUT_WR);
    char buffer[4096];
    for (;;) {
        const ssize_t received = ::recv(descriptor, buffer, sizeof buffer, 0);
        // Zero is the server's close and a negative value an error or the timeout; both end the
        // reply, and closedAt is taken then.
        if (received <= 0)
            break;
        result.reply.append(buffer, received);
    }
    result.closedAt = std::chrono::steady_clock::now();
    ::close(descriptor);
    return result;
}

}
