/*
 * Receives a browser's sign-in callback as one HTTP request on a loopback port chosen by the
 * system. listen() opens the port, accept() takes connections, and read() gathers each request
 * until its headers end, then puts the address to the acceptor. answer() sends a small page either
 * way. The first accepted request closes the port and is passed on through received(); a refused
 * one leaves the listener waiting.
 */
#include "app/account/LoopbackReturn.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace prane {

namespace {

    // A browser sends one short request line and a few headers.
    constexpr qsizetype requestLimit = 16 * 1024;
    // Bounds both the server's pending queue and the sockets held open at once.
    constexpr int openLimit = 16;
    constexpr std::chrono::seconds readLimit(10);

    // Both texts go into the HTML as they stand, the title twice, so they must already be valid
    // markup; the callers here pass fixed sentences.
    QByteArray page(const QString& title, const QString& text)
    {
        return (
            QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-Hant-TW\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                           "<title>%1</title><style>body{font-family:\"LXGW WenKai\",\"Noto Sans CJK TC\","
                           "sans-serif;background:#f6f1e7;color:#2b2620;margin:0;padding:0 1rem}"
                           "main{max-width:26rem;margin:4rem auto;padding:2rem;background:#fffdf8;"
                           "border:1px solid #d9cfbd;border-radius:12px}h1{font-size:1.5rem;margin:0 0 1rem}"
                           "</style></head><body><main><h1>%1</h1><p>%2</p></main></body></html>\n")
                .arg(title, text))
            .toUtf8();
    }

}

LoopbackReturn::LoopbackReturn(QObject* parent)
    : QObject(parent)
{
}

LoopbackReturn::~LoopbackReturn() = default;

// Can be called again: the earlier server is closed and the next one gets its own port. False
// means neither loopback address could be bound, and address() is then empty.
bool LoopbackReturn::listen()
{
    close();
    m_done = false;
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(openLimit);
    for (const QHostAddress& host :
        { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }) {
        // Port 0 lets the system pick a free one, which is read back below for the address. IPv6
        // is tried only when IPv4 fails.
        if (!m_server->listen(host, 0))
            continue;
        const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[::1]")
                                                                               : QStringLiteral("127.0.0.1");
        m_address = QStringLiteral("http://%1:%2%3")
                        .arg(shown)
                        .arg(m_server->serverPort())
                        .arg(QLatin1String(path));
        connect(m_server, &QTcpServer::newConnection, this, &LoopbackReturn::accept);
        return true;
    }
    delete std::exchange(m_server, nullptr);
    return false;
}

QString LoopbackReturn::address() const { return m_server ? m_address : QString(); }

// Connections already accepted belong to this object, not the server, so they outlive it.
void LoopbackReturn::close()
{
    delete std::exchange(m_server, nullptr);
    m_address.clear();
}

void LoopbackReturn::accept()
{
    // One signal may stand for several connections, so the queue is emptied each time.
    while (m_server && m_server->hasPendingConnections()) {
        // Its own, so that an answer goes out whole after the listener has closed.
        QTcpSocket* socket = m_server->nextPendingConnection();
        socket->setParent(this);
        // Turned away before being counted, so m_open needs no correction.
        if (m_open >= openLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // Tied to destruction, so the count falls once however the socket ends.
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Limits the socket's whole life, not the pause between reads; the timer goes with the
        // socket.
        QTimer::singleShot(readLimit, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

// A request may arrive in pieces, "GET /call" and then the rest, so the bytes are kept on the
// socket until a blank line ends the headers. A request over the limit is refused even when
// complete.
void LoopbackReturn::read(QTcpSocket* socket)
{
    if (socket->property("answered").toBool())
        return;
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    if (buffered.size() > requestLimit) {
        answer(socket, false);
        return;
    }
    if (!buffered.contains("\r\n\r\n") && !buffered.contains("\n\n")) {
        socket->setProperty("buffered", buffered);
        return;
    }
    // "GET /callback?... HTTP/1.1"
    const QList<QByteArray> line = buffered.left(buffered.indexOf('\n')).trimmed().split(' ');
    const QByteArray target = line.size() == 3 ? line[1] : QByteArray();
    const QByteArray expected(path);
    // The path must end there or go on with a query: with "/callback", "/callback?a=1" matches and
    // "/callbacks" does not.
    const bool ours = line.size() == 3 && line[0] == "GET" && line[2].startsWith("HTTP/1.")
        && target.startsWith(expected)
        && (target.size() == expected.size() || target[expected.size()] == '?');
    // m_address already ends with the path, so only what follows it in the target is appended.
    const QString address = m_address + QString::fromLatin1(target.mid(expected.size()));
    // The acceptor is asked only about a matching request while none has been accepted; without an
    // acceptor everything is refused.
    const bool accepted = ours && !m_done && m_acceptor && m_acceptor(address);
    answer(socket, accepted);
    if (!accepted)
        return;
    // Still needed once the server is gone, since other open sockets can deliver a request
    // afterwards.
    m_done = true;
    // One sign-in, one request: nothing more is heard.
    delete std::exchange(m_server, nullptr);
    // Comes last, after the answer and the closing, so a receiver may dispose of this listener.
    Q_EMIT received(address);
}

void LoopbackReturn::answer(QTcpSocket* socket, bool accepted)
{
    // Marked first, so bytes arriving later on this socket are ignored.
    socket->setProperty("answered", true);
    socket->setProperty("buffered", QVariant());
    const QByteArray body = accepted
        ? page(QStringLiteral("已登入普蘭"), QStringLiteral("可以關閉這個分頁，回到普蘭。"))
        : page(QStringLiteral("不是普蘭在等的登入"),
            QStringLiteral("這個網址不是普蘭正在等待的登入，或登入已經完成。請回到普蘭重新登入。"));
    QByteArray reply = accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    // The inline style is allowed because page() carries its own; the length counts UTF-8 bytes,
    // not characters.
    reply += "Content-Type: text/html; charset=utf-8\r\n"
             "Cache-Control: no-store\r\n"
             "Referrer-Policy: no-referrer\r\n"
             "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
             "Connection: close\r\n"
             "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(reply);
    // The answer goes out whole even when the sign-in is over and this listener gone first.
    socket->setParent(nullptr);
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // parentless socket, or the read limit does.
    socket->disconnectFromHost();
}

}
