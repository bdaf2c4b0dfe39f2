/*
 * Speaks plain HTTP/1.1 over a blocking socket, so tests need no running event loop. The static
 * request connects, writes the whole request and reads one answer. Bytes received but not yet
 * consumed stay in m_buffer, which waitForClose and read share, so an answer that arrives during
 * waitForClose can still be read afterwards. Failures come back as false or as a response with
 * status 0.
 */
#include "testing/HttpTestClient.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>

namespace prane::testing {

// Returns the first match; an absent header and one with an empty value both give an empty array.
QByteArray HttpTestResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<QByteArray> HttpTestResponse::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values << value;
    }
    return values;
}

HttpTestClient::HttpTestClient(const QString& host, quint16 port)
    : m_socket(std::make_unique<QTcpSocket>())
    , m_host(host)
    , m_port(port)
{
}

// Defined here because unique_ptr needs the complete QTcpSocket, which the header only
// forward-declares.
HttpTestClient::~HttpTestClient() = default;

bool HttpTestClient::connect(int timeoutMilliseconds)
{
    m_socket->connectToHost(m_host, m_port);
    return m_socket->waitForConnected(timeoutMilliseconds);
}

bool HttpTestClient::write(const QByteArray& bytes)
{
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // The socket write only queues the bytes, so this loop pushes them out; the 30 seconds apply
    // to each wait, not to the whole write.
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(30000))
            return false;
    }
    return true;
}

bool HttpTestClient::isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

bool HttpTestClient::waitForClose(int timeoutMilliseconds)
{
    const QDeadlineTimer deadline(timeoutMilliseconds);
    while (m_socket->state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            return false;
        // At least 1 ms is passed because a negative timeout would make Qt wait without limit.
        m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        m_buffer += m_socket->readAll();
    }
    return true;
}

HttpTestResponse HttpTestClient::read(int timeoutMilliseconds)
{
    const QDeadlineTimer deadline(timeoutMilliseconds);
    auto fill = [&] {
        // After expiry or disconnection, what the socket still holds is drained once; callers
        // therefore check the buffer again before giving up.
        if (deadline.hasExpired() || m_socket->state() != QAbstractSocket::ConnectedState) {
            m_buffer += m_socket->readAll();
            return false;
        }
        m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        m_buffer += m_socket->readAll();
        return true;
    };
    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (!fill() && m_buffer.indexOf("\r\n\r\n") < 0)
            return {};
    }
    HttpTestResponse response;
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits into three parts and part 1 gives 200; value() yields an empty
    // array for a missing part, hence status 0.
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    response.status = statusLine.value(1).toInt();
    qsizetype length = 0;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or with nothing before it.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        response.headers.append({ name, value });
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Drops the head and its four-byte blank line, so the buffer starts at the body.
    m_buffer.remove(0, end + 4);
    while (m_buffer.size() < length) {
        if (!fill() && m_buffer.size() < length)
            return {};
    }
    response.body = m_buffer.left(length);
    // Bytes past the body stay for the next read: with length 5, "helloHTTP" leaves "HTTP".
    // Without a Content-Length the body is empty.
    m_buffer.remove(0, length);
    return response;
}

void recordRequestForFuzzing(const QByteArray& method, const QByteArray& target,
    const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body)
{
    // Read once per process, so later changes to the variable have no effect.
    static const QString folder = qEnvironmentVariable("PRANE_RECORD_REQUESTS");
    if (folder.isEmpty() || !target.startsWith("/v1/"))
        return;
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: service.test\r\n";
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        // Host is already written with a fixed name and Content-Length is recomputed below, so
        // copying them would duplicate them.
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "user-agent"
            || lower.startsWith("accept"))
            continue;
        bytes += name + ": "
            + (lower == "authorization" ? QByteArray("Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") : value)
            + "\r\n";
    }
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    // The name comes from the content hash, so an identical request overwrites its own file
    // instead of adding another.
    QFile file(folder + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16)));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

HttpTestResponse HttpTestClient::request(const QUrl& url, const QByteArray& method, const QByteArray& body,
    const QList<QPair<QByteArray, QByteArray>>& headers)
{
    HttpTestClient client(url.host(), quint16(url.port(80)));
    if (!client.connect())
        return {};
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (target.isEmpty())
        target = "/";
    // Searching the path alone keeps a "/v1/" in the query from matching; "/base/v1/x?q=1" has it
    // at 5 and is recorded as "/v1/x?q=1".
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const qsizetype below = path.indexOf("/v1/");
    if (below >= 0)
        recordRequestForFuzzing(method, target.mid(below), headers, body);
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n";
    request += "Host: " + url.host().toUtf8() + ':' + QByteArray::number(url.port(80)) + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    // A POST or PUT with no body still announces a length of 0.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n" + body;
    if (!client.write(request))
        return {};
    return client.read();
}

}
