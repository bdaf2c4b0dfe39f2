#pragma once

#include "mcp/BridgeClient.h"
#include "wire/ConversationSocket.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane::testing {

// A Unix socket bound where the planner of the data file listens; -1 when it cannot be made.
inline int socketBeside(const QString& dataFile)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(ConversationSocket::locate(dataFile).path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Sends all of `bytes`; false once the peer is gone.
inline bool sendAll(int connection, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count
            = ::send(connection, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

// A planner's socket that behaves as a test scripts it: one connection at a time, as the planner
// serves them, each handed to `serve` with the request line it sent (empty if it sent none).
class StandInPlanner {
public:
    using Serve = std::function<void(int connection, const QByteArray& request)>;

    StandInPlanner(const QString& dataFile, Serve serve)
        : m_listener(socketBeside(dataFile))
    {
        if (m_listener < 0 || ::listen(m_listener, 8) != 0)
            return;
        m_thread = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                const int connection = ::accept(m_listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                QByteArray request;
                char chunk[4096];
                for (;;) {
                    const ssize_t received = ::recv(connection, chunk, sizeof chunk, 0);
                    if (received <= 0)
                        break;
                    request.append(chunk, received);
                    if (request.contains('\n'))
                        break;
                }
                serve(connection, request.left(request.indexOf('\n')));
                ::close(connection);
            }
        });
    }
    ~StandInPlanner()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    StandInPlanner(const StandInPlanner&) = delete;
    StandInPlanner& operator=(const StandInPlanner&) = delete;

    bool listening() const { return m_thread.joinable(); }

private:
    int m_listener;
    std::thread m_thread;
};

}
