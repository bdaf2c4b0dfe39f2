/*
 * Offers a local socket on which a process of the same user can send one line and get one line
 * back, answered by the handler. The constructor finds the folder, binds and restricts the socket
 * file, and starts a thread that serves one connection at a time. That thread reads the request,
 * queues the handler onto the thread that built the bridge, waits for the reply and writes it.
 * Both sides meet in Shared, whose mutex guards the reply, the current connection and the stop
 * flag. The destructor sets the flag, wakes the thread wherever it blocks, joins it, and only then
 * frees what it used.
 */
#include "conversation/ConversationBridge.h"

#include "wire/ConversationSocket.h"
#include "wire/OpenedFolder.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace prane {

ConversationBridgeError::ConversationBridgeError(
    QString domain, int code, QString description, QString path, QString cause)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_path(std::move(path))
    , m_cause(std::move(cause))
{
}

// Reports the length in UTF-8 bytes, not characters, since the limit is one of bytes. The limit
// shown is one below maximumPathBytes because the terminating zero takes the last byte.
ConversationBridgeError ConversationBridgeError::pathTooLong(const QString& path)
{
    return { QStringLiteral("DivavOzaz"), 1, QStringLiteral("資料路徑太長，無法啟用對話連接。"), path,
        QStringLiteral("路徑有 %1 位元組，超過 socket 路徑 %2 位元組的上限")
            .arg(path.toUtf8().size())
            .arg(ConversationBridge::maximumPathBytes - 1) };
}

ConversationBridgeError ConversationBridgeError::noSafeFolder(const QString& path, const QString& refusal)
{
    return { QStringLiteral("DivavOzaz"), 2, refusal, path, refusal };
}

// The code and description are those of a general input/output error whatever went wrong; the
// actual reason is only in the cause.
ConversationBridgeError ConversationBridgeError::inputOutput(const QString& path, const QString& cause)
{
    return { QStringLiteral("NSPOSIXErrorDomain"), EIO, QStringLiteral("輸入／輸出錯誤（POSIX 錯誤 5）"),
        path, cause };
}

// State the accept thread shares with the owner: the reply of the connection being served, and what
// the owner needs to wake the thread when it stops.
struct ConversationBridge::Shared {
    // Guards all the fields below. The owner's thread and the accept thread both read and write
    // them.
    std::mutex mutex;
    // Signalled both when a reply is stored and when the bridge stops. The pause after a failed
    // accept waits on it too, so stopping cuts that short.
    std::condition_variable replied;
    bool stopping = false;
    // The descriptor being served, or -1 when there is none. The destructor shuts it down to wake
    // a blocked read or write, so it must be set back to -1 before the descriptor is closed;
    // otherwise the number could by then belong to something else.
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

    // The bytes before the first newline, or nothing when the peer is not allowed, too slow, silent,
    // gone, or sends too much.
    std::optional<QByteArray> readRequest(int descriptor)
    {
        // Checked before a byte is read: a peer running as another user is dropped without an
        // answer.
        if (ConversationSocket::peerUser(descriptor) != ::getuid())
            return std::nullopt;
        setTimeout(descriptor, SO_RCVTIMEO, ConversationBridge::socketTimeoutSeconds);
        setTimeout(descriptor, SO_SNDTIMEO, ConversationBridge::socketTimeoutSeconds);

        QByteArray buffer;
        char chunk[ConversationBridge::chunkSize];
        // The socket timeouts limit a single call, so a peer sending a byte now and then would
        // never hit them. This deadline limits the request as a whole; being checked between
        // reads, it can be overrun by one socket timeout.
        const auto deadline = Clock::now() + std::chrono::seconds(ConversationBridge::requestSeconds);
        for (;;) {
            // The size is tested before each read, so the buffer can pass the limit by up to one
            // chunk, and a line whose newline is in that chunk is still accepted.
            if (buffer.size() > ConversationBridge::requestLimit || Clock::now() >= deadline)
                return std::nullopt;
            const ssize_t received = ::recv(descriptor, chunk, sizeof chunk, 0);
            // Zero means the peer closed, a negative value an error or a timeout. A line without
            // its newline is dropped, not handled in part.
            if (received <= 0)
                return std::nullopt;
            // Only the new bytes are searched. With "hello" buffered and " x\nabc" arriving, the
            // search starts at 5, finds the newline at 7 and returns "hello x"; what follows the
            // newline is discarded.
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
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer
            // that has gone into an error return; without it SIGPIPE could end the process.
            const ssize_t sent = ::send(descriptor, next, size_t(remaining), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            next += sent;
            remaining -= sent;
        }
    }

    // Runs on the accept thread and holds it until the reply is written, so further clients wait
    // in the listen queue meanwhile.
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
                // Called before the mutex is taken, so a slow handler does not hold the lock. The
                // captured shared pointers keep the handler and the state alive for as long as the
                // call is queued.
                QByteArray reply = (*handler)(request);
                std::lock_guard lock(shared->mutex);
                shared->reply = std::move(reply);
                shared->replied.notify_all();
            },
            Qt::QueuedConnection);

        QByteArray reply;
        {
            std::unique_lock lock(shared->mutex);
            // The stop flag is part of the condition because the destructor may block the very
            // thread that would run the queued handler; waiting for the reply alone would then
            // lock up both. A reply already there is still sent.
            shared->replied.wait(lock, [&] { return shared->reply.has_value() || shared->stopping; });
            if (!shared->reply)
                return;
            reply = std::move(*shared->reply);
            shared->reply.reset();
        }
        reply.append('\n');
        writeAll(descriptor, reply);
    }

    // Errors of accept() that pass: the system short of descriptors or memory for a while, a signal,
    // or a peer that left before being accepted. Any other error means the socket was shut down.
    enum class AcceptFailure { retry, pause, end };

    // After the destructor's shutdown() accept fails with EINVAL, which falls to the default and
    // ends the loop.
    AcceptFailure classifyAcceptFailure(int error)
    {
        switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            return AcceptFailure::retry;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::pause;
        default:
            return AcceptFailure::end;
        }
    }

    QString systemErrorName(int error)
    {
        const char* name = ::strerrorname_np(error);
        return name ? QString::fromLatin1(name) : QString::number(error);
    }

    void acceptLoop(int listening, QString path, QObject* context,
        std::shared_ptr<ConversationBridge::Handler> handler, ConversationBridge::Report report,
        std::shared_ptr<ConversationBridge::Shared> shared)
    {
        // Doubles while the shortage lasts, so a lasting one costs a wake-up a second at most.
        std::chrono::milliseconds pause(ConversationBridge::firstAcceptPauseMilliseconds);
        // Limits the report to one per shortage; the next accepted connection resets it. The
        // report is called on the accept thread, not the owner's.
        bool reported = false;
        for (;;) {
            const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                // Saved at once, since later calls may overwrite errno.
                const int error = errno;
                const AcceptFailure failure = classifyAcceptFailure(error);
                if (failure == AcceptFailure::end)
                    return;
                if (failure == AcceptFailure::retry)
                    continue;
                if (!reported && report)
                    report(QStringLiteral("對話連接 %1 暫時無法接受連線（%2）；稍後再試。")
                               .arg(path, systemErrorName(error)));
                reported = true;
                std::unique_lock lock(shared->mutex);
                // Waits on the condition instead of sleeping, so the destructor does not have to
                // sit out the pause.
                if (shared->replied.wait_for(lock, pause, [&] { return shared->stopping; }))
                    return;
                pause = std::min(
                    pause * 2, std::chrono::milliseconds(ConversationBridge::longestAcceptPauseMilliseconds));
                continue;
            }
            pause = std::chrono::milliseconds(ConversationBridge::firstAcceptPauseMilliseconds);
            reported = false;
            {
                std::lock_guard lock(shared->mutex);
                // The stop may come after accept returned but before the connection was recorded.
                // The destructor then saw -1 and shut nothing down, so the thread has to notice
                // the flag itself, under the same lock.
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

    QString describeSystemError(int error)
    {
        switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("沒有寫入這個資料夾的權限");
        case EROFS:
            return QStringLiteral("資料夾位於唯讀的檔案系統");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("資料夾不存在");
        default:
            return QStringLiteral("系統錯誤 %1").arg(systemErrorName(error));
        }
    }

    // What kept bind() from making the socket file: something left at the name, or the folder.
    QString describeBindFailure(int folder, const QByteArray& name, int bindError, int unlinkError)
    {
        // Looks at the name itself without following a link. If nothing is there, or the old file
        // was removed without error, the bind error is the reason; if removal failed, that error
        // explains more than bind's "address in use".
        struct stat status { };
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode))
                return QStringLiteral("路徑上是一個資料夾，不是 socket");
            if (unlinkError != 0) {
                QString left = S_ISSOCK(status.st_mode) ? QStringLiteral("socket") : QStringLiteral("檔案");
                if (status.st_uid != ::geteuid())
                    left += QStringLiteral("（屬於 uid %1）").arg(status.st_uid);
                return QStringLiteral("無法移除路徑上留下的%1：%2")
                    .arg(left, describeSystemError(unlinkError));
            }
        }
        return describeSystemError(bindError);
    }
}

// Throws ConversationBridgeError when any step up to listening fails. The members the destructor
// relies on are set after that, and the thread starts last, once all it uses exists.
ConversationBridge::ConversationBridge(const QString& dataFilePath, Handler handler, Report report)
{
    const ConversationSocket place = ConversationSocket::locate(dataFilePath);
    if (place.path.isEmpty())
        throw ConversationBridgeError::noSafeFolder(
            ConversationSocket::besideDataFile(dataFilePath), place.refusal());
    m_path = place.path;
    m_unsafeFolder = place.unsafeFolder;

    QByteArray pathBytes = QFile::encodeName(m_path);
    pathBytes.append('\0');
    // Counts the terminating zero: with a limit of N, a path of N - 1 bytes fits and one of N
    // bytes is refused. The path through the folder's descriptor is a different string and gets
    // its own check below.
    if (pathBytes.size() > maximumPathBytes)
        throw ConversationBridgeError::pathTooLong(m_path);
    const int folder = place.folder->descriptor();
    if (folder < 0)
        throw ConversationBridgeError::inputOutput(m_path, describeSystemError(place.folder->openError()));
    // Bound through the judged folder's descriptor, never by looking its names up again.
    QByteArray bindPath = place.folder->pathTo(place.name);
    bindPath.append('\0');
    sockaddr_un address {};
    static_assert(sizeof address.sun_path >= maximumPathBytes);
    if (bindPath.size() > maximumPathBytes)
        throw ConversationBridgeError::pathTooLong(m_path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bindPath.constData(), size_t(bindPath.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw ConversationBridgeError::inputOutput(m_path, describeSystemError(errno));
    // Whatever is left at the name is the socket of an earlier run: only this user can place a file
    // in the socket's folder.
    if (beforeBind)
        beforeBind();
    const char* name = place.name.constData();
    // A missing file counts as success. Any other error is kept, not thrown, since bind() decides
    // whether it matters and it then helps to explain the failure.
    const int unlinkError = ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    QString cause;
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        cause = describeBindFailure(folder, place.name, errno, unlinkError);
    else if (::fchmodat(folder, name, S_IRUSR | S_IWUSR, 0) != 0 || ::listen(descriptor, 8) != 0)
        cause = describeSystemError(errno);
    // Device and inode identify the socket file just made, so the destructor can tell it from
    // another one at the same name.
    struct stat bound { };
    if (cause.isEmpty() && ::fstatat(folder, name, &bound, AT_SYMLINK_NOFOLLOW) != 0)
        cause = describeSystemError(errno);
    if (!cause.isEmpty()) {
        ::close(descriptor);
        throw ConversationBridgeError::inputOutput(m_path, cause);
    }

    m_folder = place.folder;
    m_name = place.name;
    m_descriptor = descriptor;
    m_device = bound.st_dev;
    m_inode = bound.st_ino;
    // Belongs to the constructing thread, so the queued handler calls run there and need that
    // thread's event loop.
    m_context = std::make_unique<QObject>();
    m_shared = std::make_shared<Shared>();
    m_thread = std::thread(acceptLoop, descriptor, m_path, m_context.get(),
        std::make_shared<Handler>(std::move(handler)), std::move(report), m_shared);
}

ConversationBridge::~ConversationBridge()
{
    {
        // Held while shutting the connection down, so the accept thread cannot close the
        // descriptor in between.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        if (m_shared->connection >= 0)
            ::shutdown(m_shared->connection, SHUT_RDWR);
        m_shared->replied.notify_all();
    }
    // close() alone does not wake a thread blocked in accept(); shutdown() does.
    ::shutdown(m_descriptor, SHUT_RDWR);
    // Must come before the context goes and the socket is closed, as the thread uses both.
    // Destroying the context afterwards drops handler calls that are still queued.
    m_thread.join();
    m_context.reset();
    ::close(m_descriptor);
    // Removed from the folder it was made in, and only while it is still the socket made there.
    const int folder = m_folder->descriptor();
    struct stat status { };
    if (::fstatat(folder, m_name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == m_device
        && status.st_ino == m_inode)
        ::unlinkat(folder, m_name.constData(), 0);
}

}
