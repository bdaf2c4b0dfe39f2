#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The Unix-socket calls of the benchmarks that talk to a planner or stand in for one.
namespace prane::LocalSocket {

inline sockaddr_un addressOf(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
    return address;
}

// A connected descriptor, or -1 when nobody listens.
inline int connectTo(const QByteArray& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A listening descriptor bound to the path, or -1.
inline int listenAt(const QByteArray& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(descriptor, 8) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// One connection: the line out, the reply until the server closes; empty when nobody listens.
inline QByteArray roundTrip(const QByteArray& path, const QByteArray& line)
{
    const int descriptor = connectTo(path);
    if (descriptor < 0)
        return {};
    ::send(descriptor, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[65536];
    for (ssize_t received; (received = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, received);
    ::close(descriptor);
    return reply;
}

}
