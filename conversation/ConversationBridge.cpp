#include "conversation/ConversationBridge.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane {

ConversationBridgeError::ConversationBridgeError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
{
}

ConversationBridgeError ConversationBridgeError::pathTooLong()
{
    return { QStringLiteral("DivavOzaz"), 1, QStringLiteral("資料路徑太長，無法啟用對話連接。") };
}

ConversationBridgeError ConversationBridgeError::inputOutput()
{
    return { QStringLiteral("NSPOSIXErrorDomain"), EIO, QStringLiteral("輸入／輸出錯誤（POSIX 錯誤 5）") };
}

// State the accept thread shares with the owner: the reply of the connection being served, and what
// the owner needs to wake the thread when it stops.
struct ConversationBridge::Shared {
    std::mutex mutex;
    std::condition_variable replied;
    bool stopping = false;
    int connection = -1;
    // The reply of the current connection, written on the handler's thread.
    std::optional<QByteArray> reply;
};

namespace {

    using Clock = std::chrono::steady_clock;

    void setTimeout(int descriptor, int option, int seconds)
    {
        timeval timeout {};
        timeout.tv_sec = seconds;
        ::setsockopt(descriptor, SOL_SOCKET, option, &timeout, sizeof timeout);
    }

    bool peerIsSameUser(int descriptor)
    {
        ucred credentials {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
            || length != sizeof credentials)
            return false;
        return credentials.uid == ::getuid();
    }

    // The bytes before the first newline, or nothing when the peer is not allowed, too slow, silent,
    // gone, or sends too much.
    std::optional<QByteArray> readRequest(int descriptor)
    {
        if (!peerIsSameUser(descriptor))
            return std::nullopt;
        setTimeout(descriptor, SO_RCVTIMEO, ConversationBridge::socketTimeoutSeconds);
        setTimeout(descriptor, SO_SNDTIMEO, ConversationBridge::socketTimeoutSeconds);

        QByteArray buffer;
        char chunk[ConversationBridge::chunkSize];
        const auto deadline = Clock::now() + std::chrono::seconds(ConversationBridge::requestSeconds);
        for (;;) {
            if (buffer.size() > ConversationBridge::requestLimit || Clock::now() >= deadline)
                return std::nullopt;
            const ssize_t received = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (received <= 0)
                return std::nullopt;
            const qsizetype searchFrom = buffer.size();
            buffer.append(chunk, received);
            const qsizetype newline = buffer.indexOf('\n', searchFrom);
            if (newline >= 0) {
                buffer.truncate(newline);
                return buffer;
            }
        }
    }

    void writeAll(int descriptor, const QByteArray& bytes)
    {
        const char* next = bytes.constData();
        qsizetype remaining = bytes.size();
        while (remaining > 0) {
            const ssize_t sent = ::send(descriptor, next, size_t(remaining), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            next += sent;
            remaining -= sent;
        }
    }

    void serveConnection(int descriptor, QObject* context,
        const std::shared_ptr<ConversationBridge::Handler>& handler,
        const std::shared_ptr<ConversationBridge::Shared>& shared)
    {
        std::optional<QByteArray> request = readRequest(descriptor);
        if (!request)
            return;

        {
            std::lock_guard lock(shared->mutex);
            shared->reply.reset();
        }
        // The handler runs on the owner's thread; the context object dies only after this thread is joined.
        QMetaObject::invokeMethod(
            context,
            [handler, shared, request = std::move(*request)] {
                QByteArray reply = (*handler)(request);
                std::lock_guard lock(shared->mutex);
                shared->reply = std::move(reply);
                shared->replied.notify_all();
            },
            Qt::QueuedConnection);

        QByteArray reply;
        {
            std::unique_lock lock(shared->mutex);
            shared->replied.wait(lock, [&] { return shared->reply.has_value() || shared->stopping; });
            if (!shared->reply)
                return;
            reply = std::move(*shared->reply);
            shared->reply.reset();
        }
        reply.append('\n');
        writeAll(descriptor, reply);
    }

    void acceptLoop(int listening, QObject* context, std::shared_ptr<ConversationBridge::Handler> handler,
        std::shared_ptr<ConversationBridge::Shared> shared)
    {
        for (;;) {
            const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                // A signal or a peer that gave up before being accepted must not end the bridge.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopping) {
                    ::close(connection);
                    return;
                }
                shared->connection = connection;
            }
            serveConnection(connection, context, handler, shared);
            {
                std::lock_guard lock(shared->mutex);
                shared->connection = -1;
            }
            ::close(connection);
        }
    }

}

QString ConversationBridge::socketPath(const QString& dataFilePath)
{
    return dataFilePath + QStringLiteral(".mcp.sock");
}

ConversationBridge::ConversationBridge(const QString& dataFilePath, Handler handler)
    : m_path(socketPath(dataFilePath))
{
    QByteArray pathBytes = m_path.toUtf8();
    pathBytes.append('\0');
    sockaddr_un address {};
    static_assert(sizeof address.sun_path >= maximumPathBytes);
    if (pathBytes.size() > maximumPathBytes)
        throw ConversationBridgeError::pathTooLong();
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pathBytes.constData(), size_t(pathBytes.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw ConversationBridgeError::inputOutput();
    // Whatever is left at the path is the socket of an earlier run.
    ::unlink(pathBytes.constData());
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(pathBytes.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(descriptor, 8) != 0) {
        ::close(descriptor);
        throw ConversationBridgeError::inputOutput();
    }

    m_descriptor = descriptor;
    m_context = std::make_unique<QObject>();
    m_shared = std::make_shared<Shared>();
    m_thread = std::thread(
        acceptLoop, descriptor, m_context.get(), std::make_shared<Handler>(std::move(handler)), m_shared);
}

ConversationBridge::~ConversationBridge()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        if (m_shared->connection >= 0)
            ::shutdown(m_shared->connection, SHUT_RDWR);
        m_shared->replied.notify_all();
    }
    // close() alone does not wake a thread blocked in accept(); shutdown() does.
    ::shutdown(m_descriptor, SHUT_RDWR);
    m_thread.join();
    m_context.reset();
    ::close(m_descriptor);
    ::unlink(m_path.toUtf8().constData());
}

}
