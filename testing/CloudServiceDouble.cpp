/*
 * Runs an HTTP server on loopback, on a thread of its own, and puts faults between the client and
 * the service. Each accepted socket gets a tap that notes the raw request targets; the handler
 * takes the target, logs the request, uses up at most one matching fault and otherwise applies the
 * request and writes the reply. The control methods are callable from other threads, so the log,
 * the faults, the counters and the service are shared under one recursive mutex. Work on sockets
 * is instead sent to the server's thread by blocking calls, which need a start() that succeeded.
 */
#include "testing/CloudServiceDouble.h"

#include "testing/CloudDoubleService.h"
#include "testing/HttpTestClient.h"
#include "wire/SHA256Digest.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>

namespace prane::testing {

namespace {


    QByteArray methodName(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        // A fault limited to a method compares against these names, so its method has to be
        // written in upper case.
        default:
            return "UNKNOWN";
        }
    }

    // Each line in extraHeaders must bring its own line end, as the blank line that closes the
    // head is added straight after. The length is announced as given, which lets dropInAnswer
    // promise more than it sends.
    QByteArray responseHead(
        int status, const QByteArray& contentType, qsizetype length, const QByteArray& extraHeaders = {})
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        if (!contentType.isEmpty())
            head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += extraHeaders;
        head += "\r\n";
        return head;
    }

    // HTTP gives these statuses no body. Bytes sent after such a head would be read as the start
    // of the next reply on a kept-alive connection.
    bool hasNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

    void writeReply(QTcpSocket* socket, const DoubleReply& reply)
    {
        // A delayed or held reply comes here through a QPointer, which is null once the
        // connection's socket has been deleted; the reply is then dropped.
        if (!socket)
            return;
        const QByteArray body = hasNoBody(reply.status) ? QByteArray() : reply.body;
        socket->write(
            responseHead(reply.status, body.isEmpty() ? QByteArray() : reply.contentType, body.size()));
        socket->write(body);
    }

    QByteArray upperCaseIds(QByteArray body)
    {
        static const QRegularExpression uuid(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        QString text = QString::fromUtf8(body);
        auto matches = uuid.globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            // Editing the text during the iteration keeps the later offsets right, because 36
            // characters are replaced by 36 and the iterator works on the text as it was.
            text.replace(match.capturedStart(), match.capturedLength(), match.captured().toUpper());
        }
        return text.toUtf8();
    }

    // Reads along with the HTTP server the bytes a connection receives, to keep each request's
    // target exactly as sent (the server's parsed URL normalises percent-encoding).
    class RequestTargetTap : public QObject {
    public:
        explicit RequestTargetTap(QTcpSocket* socket)
            : QObject(socket)
            , m_socket(socket)
        {
        }

        void read()
        {
            // peek() leaves the bytes for the HTTP server, which reads them after this slot. Any
            // byte still unread at the next signal would be added here a second time.
            m_bytes += m_socket->peek(m_socket->bytesAvailable());
            // One read can bring part of a request or several at once, so the loop takes out whole
            // requests until the rest is incomplete.
            for (;;) {
                const qsizetype headEnd = m_bytes.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QList<QByteArray> lines = m_bytes.left(headEnd).split('\n');
                qsizetype length = 0;
                for (const QByteArray& line : lines.mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0
                        && line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
                        length = line.mid(colon + 1).trimmed().toLongLong();
                }
                // With the head ending at 60 and a Content-Length of 20, the request is complete
                // at 60 + 4 + 20 = 84 bytes. Without that header the length counts as 0.
                if (m_bytes.size() < headEnd + 4 + length)
                    return;
                const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
                m_targets.append(requestLine.value(1));
                m_bytes.remove(0, headEnd + 4 + length);
            }
        }

        // Targets come out in the order of arrival, so exactly one has to be taken for each
        // request handled; a skipped one would shift all later requests on the connection.
        std::optional<QByteArray> takeTarget()
        {
            if (m_targets.isEmpty())
                return std::nullopt;
            return m_targets.takeFirst();
        }

    private:
        QTcpSocket* m_socket;
        QByteArray m_bytes;
        QList<QByteArray> m_targets;
    };

    // Writes a chunked body without end on its connection: the next chunk whenever what was
    // written has drained, or on a timer when paced. Lives as a child of the socket, so it ends
    // with the connection.
    class EndlessBody : public QObject {
    public:
        // The chunk is framed once and then repeated: 65536 bytes become "10000", a line end, the
        // bytes and a line end. The two counters are references into the owner, which must outlive
        // this object.
        EndlessBody(QTcpSocket* socket, QByteArray chunk, int pauseMilliseconds, int& open, qint64& sent,
            QRecursiveMutex& mutex)
            : QObject(socket)
            , m_socket(socket)
            , m_chunk(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n")
            , m_open(open)
            , m_sent(sent)
            , m_mutex(mutex)
        {
            QMutexLocker lock(&m_mutex);
            ++m_open;
            if (pauseMilliseconds > 0) {
                auto* pace = new QTimer(this);
                connect(pace, &QTimer::timeout, this, [this] { write(); });
                pace->start(pauseMilliseconds);
            } else {
                connect(socket, &QTcpSocket::bytesWritten, this, [this] { fill(); });
            }
        }

        ~EndlessBody() override
        {
            QMutexLocker lock(&m_mutex);
            --m_open;
        }

        // Queues up to 1 MiB and returns; bytesWritten calls it again as the queue drains. Without
        // the limit the loop would not end while the connection is open. With the default chunk,
        // 65545 bytes framed, an empty queue takes 16 writes.
        void fill()
        {
            // Keeps a little queued, so the pace is the reader's.
            while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < 1 << 20)
                write();
        }

        void write()
        {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return;
            m_socket->write(m_chunk);
            QMutexLocker lock(&m_mutex);
            // Counts bytes handed to the socket, chunk framing included, and not what the client
            // has read.
            m_sent += m_chunk.size();
        }

    private:
        QTcpSocket* m_socket;
        QByteArray m_chunk;
        int& m_open;
        qint64& m_sent;
        QRecursiveMutex& m_mutex;
    };

    class TappingTcpServer : public QTcpServer {
    public:
        using QTcpServer::QTcpServer;
        // Must be set before listening starts: incomingConnection() calls it unchecked, and an
        // empty std::function throws.
        std::function<void()> accepted;

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            accepted();
            auto* socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            // As HTTP servers do: on a kept-alive connection, Nagle's algorithm would hold the end of
            // each reply until the client's delayed acknowledgement (40 ms per request).
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* tap = new RequestTargetTap(socket);
            // Connected before the socket is handed on, since slots run in the order they were
            // connected and the tap has to peek before the HTTP server reads.
            QObject::connect(socket, &QTcpSocket::readyRead, tap, &RequestTargetTap::read);
            addPendingConnection(socket);
        }
    };

}

// Runs on the double's own thread; every access to the service or the control lists goes
// through the owner's mutex.
class CloudDoubleHttpServer : public QAbstractHttpServer {
public:
    explicit CloudDoubleHttpServer(CloudServiceDouble& owner)
        : m_owner(owner)
    {
    }

    // Must run on the server's thread, as it writes to sockets. The list is swapped out under the
    // lock and answered after it, in order of arrival. A request whose client has gone is still
    // applied.
    void releaseHeld()
    {
        QList<Held> held;
        {
            QMutexLocker lock(&m_owner.m_mutex);
            held.swap(m_held);
            m_owner.m_heldCount = 0;
        }
        for (const Held& entry : held)
            writeReply(entry.socket, apply(entry.request));
    }

protected:
    bool handleRequest(const QHttpServerRequest& incoming, QTcpSocket* socket) override
    {
        const QUrl url = incoming.url();
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8()
            + (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toUtf8() : QByteArray());
        for (QObject* child : socket->children()) {
            // RequestTargetTap has no Q_OBJECT macro, so dynamic_cast is used to find it and not
            // qobject_cast.
            if (auto* tap = dynamic_cast<RequestTargetTap*>(child)) {
                if (const auto sent = tap->takeTarget(); sent && sent->startsWith('/'))
                    target = *sent;
            }
        }
        const qsizetype question = target.indexOf('?');
        const QByteArray path = question < 0 ? target : target.left(question);
        DoubleRequest request;
        request.method = methodName(incoming.method());
        // "/v1/a?" has a query that is empty, while "/v1/a" has none; hasQuery keeps the two
        // apart.
        request.hasQuery = question >= 0;
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        request.headers = incoming.headers();
        request.body = incoming.body();

        static const QByteArray controlPrefix = "/_double/";
        if (path.startsWith(controlPrefix)) {
            request.path = path.mid(controlPrefix.size());
            writeReply(socket, handleControl(m_owner, request));
            return true;
        }

        static const QByteArray basePrefix = "/v1/";
        std::optional<CloudServiceDouble::Fault> fault;
        recordRequestForFuzzing(request.method, target, request.headers, request.body);
        {
            QMutexLocker lock(&m_owner.m_mutex);
            // Requests outside the base path are logged too, but they get 404 and use up no fault.
            m_owner.m_requests.append({ request.method, target, request.headers, request.body });
            if (path.startsWith(basePrefix))
                fault = takeFault(request.method, target.mid(basePrefix.size()));
        }
        if (!path.startsWith(basePrefix)) {
            writeReply(socket, DoubleWire::error(404, QStringLiteral("NOT_FOUND")));
            return true;
        }
        request.path = path.mid(basePrefix.size());
        if (!fault) {
            writeReply(socket, apply(request));
            return true;
        }

        using Kind = CloudServiceDouble::Fault::Kind;
        switch (fault->kind) {
        case Kind::reply:
            writeReply(socket, DoubleReply { fault->status, fault->body, fault->contentType });
            break;
        case Kind::upperCaseIds: {
            DoubleReply reply = apply(request);
            reply.body = upperCaseIds(reply.body);
            writeReply(socket, reply);
            break;
        }
        case Kind::delay: {
            const DoubleReply reply = apply(request);
            // The request is applied now and only the answer waits, so the thread stays free for
            // other connections. With the socket as context, the timer's call is dropped if the
            // socket is deleted first.
            QTimer::singleShot(fault->delayMilliseconds, socket,
                [socket = QPointer<QTcpSocket>(socket), reply] { writeReply(socket, reply); });
            break;
        }
        case Kind::redirect:
            // A fault left at the default 500 gives 500 / 100 = 5 and is sent as 302; 307 gives 3
            // and stays 307.
            socket->write(responseHead(fault->status / 100 == 3 ? fault->status : 302, {}, 0,
                "Location: " + fault->location + "\r\n"));
            break;
        case Kind::hold: {
            QMutexLocker lock(&m_owner.m_mutex);
            // Nothing is written, so the client waits. The request meets the service's state at
            // the time of release, not of arrival.
            m_held.append({ QPointer<QTcpSocket>(socket), request });
            m_owner.m_heldCount = int(m_held.size());
            break;
        }
        case Kind::dropBeforeApplying:
            socket->abort();
            break;
        case Kind::dropAfterApplying:
            apply(request);
            socket->abort();
            break;
        case Kind::dropInAnswer: {
            const DoubleReply reply = apply(request);
            // The head announces the full size and half follows: of 101 bytes, 50. flush() comes
            // before abort() because abort() discards what is still queued.
            socket->write(responseHead(reply.status, reply.contentType, reply.body.size()));
            socket->write(reply.body.left(reply.body.size() / 2));
            socket->flush();
            socket->abort();
            break;
        }
        case Kind::endlessBody: {
            socket->write("HTTP/1.1 " + QByteArray::number(fault->status) + " Status\r\nContent-Type: "
                + fault->contentType + "\r\nTransfer-Encoding: chunked\r\n\r\n");
            auto* body = new EndlessBody(socket, fault->body.isEmpty() ? QByteArray(64 * 1024, ' ') : fault->body,
                fault->delayMilliseconds, m_owner.m_openEndlessBodies, m_owner.m_endlessBodyBytes,
                m_owner.m_mutex);
            // The paced body sends its first chunk at once, where the timer alone would begin
            // after a full pause.
            if (fault->delayMilliseconds > 0)
                body->write();
            else
                body->fill();
            break;
        }
        }
        return true;
    }

    // Stays empty because handleRequest() answers true on every path.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override { }

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        DoubleRequest request;
    };

    DoubleReply apply(const DoubleRequest& request)
    {
        QMutexLocker lock(&m_owner.m_mutex);
        return m_owner.m_service->handle(request);
    }

    // Called under the mutex.
    std::optional<CloudServiceDouble::Fault> takeFault(const QByteArray& method, const QByteArray& belowBase)
    {
        // The first match in the order of adding wins, and later faults keep their count.
        for (qsizetype index = 0; index < m_owner.m_faults.size(); ++index) {
            CloudServiceDouble::Fault& fault = m_owner.m_faults[index];
            if (!fault.method.isEmpty() && fault.method != method)
                continue;
            if (!fault.pathPattern.isEmpty()
                && !QRegularExpression(fault.pathPattern).match(QString::fromUtf8(belowBase)).hasMatch())
                continue;
            // Copied before the entry may be removed, since removeAt() ends the reference. A count
            // of 2 serves two matching requests and is removed with the second.
            const CloudServiceDouble::Fault taken = fault;
            if (--fault.count <= 0)
                m_owner.m_faults.removeAt(index);
            return taken;
        }
        return std::nullopt;
    }

    CloudServiceDouble& m_owner;
    QList<Held> m_held;
};

QByteArray CloudServiceDouble::RecordedRequest::header(QByteArrayView name) const
{
    return headerValue(headers, name);
}

CloudServiceDouble::CloudServiceDouble()
    : CloudServiceDouble(Options {})
{
}

// The service is built from m_options, as the parameter has been moved from by then; this relies
// on m_options being declared before m_service.
CloudServiceDouble::CloudServiceDouble(Options options)
    : m_options(std::move(options))
    , m_service(std::make_unique<CloudDoubleService>(m_options))
{
}

// The server's thread uses the mutex, the lists and the counters, so it has to end before they are
// destroyed.
CloudServiceDouble::~CloudServiceDouble() { stop(); }

bool CloudServiceDouble::start()
{
    if (m_thread)
        return m_port != 0;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("cloud-double"));
    m_thread->start();
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_server = new CloudDoubleHttpServer(*this);
    m_server->moveToThread(m_thread);
    quint16 port = 0;
    // Listening starts on the server's thread, so that the listener and its sockets belong to it.
    // The call blocks, which keeps the captured local port valid.
    QMetaObject::invokeMethod(
        m_server,
        [&] {
            auto* listener = new TappingTcpServer(m_server);
            listener->accepted = [this] {
                QMutexLocker lock(&m_mutex);
                ++m_connections;
            };
            if (listener->listen(QHostAddress::LocalHost, m_options.port)) {
                m_server->bind(listener);
                port = listener->serverPort();
            }
        },
        Qt::BlockingQueuedConnection);
    if (port == 0) {
        stop();
        return false;
    }
    // Set before baseAddress() is called below, which builds the address from it.
    m_port = port;
    QMutexLocker lock(&m_mutex);
    m_service->setBaseAddress(baseAddress());
    return true;
}

void CloudServiceDouble::stop()
{
    if (!m_thread)
        return;
    if (m_server) {
        // Deleted on its own thread, because its sockets and timers live there. The call blocks,
        // so stop() must come from another thread or it would wait for itself.
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_server = nullptr;
    }
    m_thread->quit();
    // A QThread must have finished before it is deleted.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_port = 0;
}

QString CloudServiceDouble::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1/v1/").arg(m_port);
}

QString CloudServiceDouble::identityToken(const QString& subject, const QString& rawNonce)
{
    return QStringLiteral("dev:") + subject + u':' + SHA256Digest::hash(rawNonce.toUtf8()).hexText();
}

QList<CloudServiceDouble::RecordedRequest> CloudServiceDouble::requests() const
{
    QMutexLocker lock(&m_mutex);
    // Answers a copy, so a test can go through it while further requests arrive.
    return m_requests;
}

void CloudServiceDouble::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void CloudServiceDouble::addFault(const Fault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.append(fault);
}

void CloudServiceDouble::clearFaults()
{
    QMutexLocker lock(&m_mutex);
    // Faults already taken are not undone: held requests stay held and endless bodies go on.
    m_faults.clear();
}

int CloudServiceDouble::heldCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_heldCount;
}

int CloudServiceDouble::connections() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

int CloudServiceDouble::openEndlessBodies() const
{
    QMutexLocker lock(&m_mutex);
    return m_openEndlessBodies;
}

qint64 CloudServiceDouble::endlessBodyBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_endlessBodyBytes;
}

void CloudServiceDouble::closeConnections()
{
    if (!m_server)
        return;
    QMetaObject::invokeMethod(
        m_server,
        [this] {
            // The search goes through all levels, as the sockets are children of the listener.
            // disconnectFromHost() sends what is queued before it closes, unlike abort().
            for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>())
                socket->disconnectFromHost();
        },
        Qt::BlockingQueuedConnection);
}

void CloudServiceDouble::releaseHeld()
{
    if (!m_server)
        return;
    // A blocking call from the server's own thread would wait for itself, so there the work is
    // done directly.
    if (QThread::currentThread() == m_thread)
        m_server->releaseHeld();
    else
        QMetaObject::invokeMethod(
            m_server, [this] { m_server->releaseHeld(); }, Qt::BlockingQueuedConnection);
}

}
