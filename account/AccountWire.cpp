/*
 * Sends account requests over HTTP/1.1 on Qt sockets and parses the replies with Boost.Beast. The
 * wire returned by makeDefault() runs one coroutine per request, which owns an Exchange, starts it
 * and waits for its ended signal. The Exchange takes an idle connection from the thread's pool or
 * opens one, writes the request, and feeds arriving bytes to the parser until it has a response or
 * an error code. Its outcome is set once, before ended is emitted, and socket and timer handlers
 * do nothing more after that. A connection whose reply was read cleanly goes back to the pool.
 */
#include "account/AccountWire.h"

#include "wire/URLError.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace prane {

namespace {

    namespace http = boost::beast::http;

    // Bytes of a reply's head, and of any one framing line of its body, past which the reply is cut.
    constexpr qint64 headLimit = 64 * 1024;
    // What is taken from a connection at a time, and what its socket buffers at most.
    constexpr qint64 readBytes = 64 * 1024;
    constexpr qint64 socketBufferBytes = 256 * 1024;
    // Idle connections kept open to one origin.
    constexpr std::size_t idlePerOrigin = 6;

    // Proxy failures are grouped with the matching direct ones. Errors not listed, such as a proxy
    // asking for authentication, become unknown.
    URLError::Code codeOf(QAbstractSocket::SocketError error)
    {
        switch (error) {
        case QAbstractSocket::SocketTimeoutError:
            return URLError::Code::timedOut;
        case QAbstractSocket::HostNotFoundError:
            return URLError::Code::cannotFindHost;
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionRefusedError:
        case QAbstractSocket::ProxyNotFoundError:
            return URLError::Code::cannotConnectToHost;
        case QAbstractSocket::RemoteHostClosedError:
        case QAbstractSocket::ProxyConnectionClosedError:
            return URLError::Code::networkConnectionLost;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return URLError::Code::secureConnectionFailed;
        case QAbstractSocket::NetworkError:
            return URLError::Code::notConnectedToInternet;
        default:
            return URLError::Code::unknown;
        }
    }

    bool isSecure(const QUrl& url) { return url.scheme() == QLatin1String("https"); }

    int portOf(const QUrl& url) { return url.port(isSecure(url) ? 443 : 80); }

    // Ports are compared after defaults are filled in, so an https address without a port and the
    // same one with port 443 count as one origin.
    bool sameOrigin(const QUrl& first, const QUrl& second)
    {
        return first.scheme() == second.scheme() && first.host() == second.host() && portOf(first) == portOf(second);
    }

    // Open connections that finished their last exchange, by origin and the certificate trusted on
    // it, so that the next request to the same service skips the connect and the TLS handshake.
    // One pool per thread; it and its connections end with the application, or the thread.
    class IdleConnections : public QObject {
    public:
        static IdleConnections& ofThisThread()
        {
            // The QPointer becomes null when the pool is destroyed, so a later call on the same
            // thread makes a new pool instead of using a dangling pointer.
            thread_local QPointer<IdleConnections> pool;
            if (!pool) {
                auto* made = new IdleConnections;
                QThread* thread = QThread::currentThread();
                if (const QCoreApplication* application = QCoreApplication::instance();
                    application && application->thread() == thread)
                    made->setParent(QCoreApplication::instance());
                else
                    QObject::connect(thread, &QThread::finished, made, &QObject::deleteLater);
                pool = made;
            }
            return *pool;
        }

        // Hands out the most recently kept connection first, or null when none is usable. The
        // caller becomes the owner of the returned socket, which has no parent.
        QAbstractSocket* take(const QString& key)
        {
            auto found = m_idle.find(key);
            if (found == m_idle.end())
                return nullptr;
            while (!found->second.empty()) {
                QPointer<QAbstractSocket> socket = found->second.back();
                found->second.pop_back();
                // The pool's own handlers delete sockets without touching this list, so null
                // entries are expected here.
                if (!socket)
                    continue;
                // Removes the handlers that keep() installed; left in place, the first reply bytes
                // would make the pool delete a socket that is in use.
                socket->disconnect(this);
                // A connection the service closed, or that carries bytes no request asked for, is
                // not used again.
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
                    socket->setParent(nullptr);
                    return socket;
                }
                socket->deleteLater();
            }
            return nullptr;
        }

        void keep(const QString& key, QAbstractSocket* socket)
        {
            std::vector<QPointer<QAbstractSocket>>& idle = m_idle[key];
            // Deleted sockets are cleared out before counting, so that they don't use up the six
            // places. When the list is still full, the newly offered connection is the one closed.
            std::erase_if(idle, [](const QPointer<QAbstractSocket>& each) { return !each; });
            if (idle.size() >= idlePerOrigin) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->setParent(this);
            const QPointer<QAbstractSocket> guarded(socket);
            // While a connection is idle, a disconnect, an error or unrequested data each makes it
            // useless, so all three signals lead here. Repeated calls are harmless, because
            // deleteLater() deletes an object only once.
            const auto drop = [guarded] {
                if (guarded)
                    guarded->deleteLater();
            };
            connect(socket, &QAbstractSocket::disconnected, this, drop);
            connect(socket, &QAbstractSocket::errorOccurred, this, drop);
            connect(socket, &QAbstractSocket::readyRead, this, drop);
            idle.push_back(guarded);
        }

    private:
        std::map<QString, std::vector<QPointer<QAbstractSocket>>> m_idle;
    };

    // Builds the request line and headers. Path "/v1/me" with query "a=1" gives the target
    // "/v1/me?a=1"; a fragment is not sent.
    QByteArray requestHead(const AccountWireRequest& request)
    {
        const QUrl& url = request.url;
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        // Only an IPv6 address contains a colon here, and it needs brackets to keep its colons
        // apart from the port's: "::1" on port 8080 becomes "[::1]:8080".
        if (host.contains(':'))
            host = '[' + host + ']';
        if (url.port() != -1 && url.port() != (isSecure(url) ? 443 : 80))
            host += ':' + QByteArray::number(url.port());

        QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : request.headers)
            head += name + ": " + value + "\r\n";
        // A POST, PUT or PATCH without a body still announces length 0, so that the service
        // doesn't have to guess whether one follows. A GET without a body gets no length header.
        const QByteArray method = request.method.toUpper();
        if (request.body || method == "POST" || method == "PUT" || method == "PATCH")
            head += "Content-Length: " + QByteArray::number(request.body ? request.body->size() : 0) + "\r\n";
        head += "\r\n";
        return head;
    }

    // One request and its reply over one connection, taken from the idle ones or opened for it.
    // The reply is read only as fast as it is parsed, and its head, each framing line and its
    // body are held to their limits, so a reply of any framing that never ends stays within them.
    class Exchange : public QObject {
        Q_OBJECT
    public:
        using Outcome = std::variant<std::monostate, AccountWireResponse, URLError::Code>;

        Exchange(AccountWireRequest request, AccountWires::Limits limits, AccountWires::TrustedCertificate trusted)
            : m_request(std::move(request))
            , m_limits(limits)
            , m_trusted(std::move(trusted))
            , m_pinned(!m_trusted.sha256.isEmpty() && sameOrigin(m_request.url, m_trusted.origin))
            , m_key(m_request.url.scheme() + QLatin1String("://") + m_request.url.host() + u':'
                  + QString::number(portOf(m_request.url)) + u'/'
                  + (m_pinned ? QString::fromLatin1(m_trusted.sha256.toHex()) : QString()))
        {
            m_inactivity.setSingleShot(true);
            m_deadline.setSingleShot(true);
            connect(&m_inactivity, &QTimer::timeout, this, [this] { end(URLError::Code::timedOut); });
            connect(&m_deadline, &QTimer::timeout, this, [this] { end(URLError::Code::timedOut); });
        }

        ~Exchange() override { closeConnection(); }

        void start()
        {
            // Covers the whole exchange: attempt() does not restart it, so a second attempt gets
            // only the time that is left.
            m_deadline.start(std::min(m_limits.total, m_request.timeout));
            // A header that would end its line (a token the service sent, say) is never sent.
            const auto breaksLine = [](const QByteArray& text) {
                return text.contains('\r') || text.contains('\n') || text.contains('\0');
            };
            const bool unsendable = std::any_of(m_request.headers.cbegin(), m_request.headers.cend(),
                [&](const auto& header) { return breaksLine(header.first) || breaksLine(header.second); });
            if (unsendable || breaksLine(m_request.method) || m_request.url.host().isEmpty()
                || (m_request.url.scheme() != QLatin1String("http") && !isSecure(m_request.url))) {
                // This ends the exchange before start() returns, when nobody is waiting for the
                // signal yet; sendOverNetwork() therefore looks at the outcome before it waits.
                end(URLError::Code::unknown);
                return;
            }
            QAbstractSocket* idle = IdleConnections::ofThisThread().take(m_key);
            attempt(idle);
        }

        const Outcome& outcome() const { return m_outcome; }

        // The caller no longer waits: the connection closes now, whatever its state.
        void abandon()
        {
            m_inactivity.stop();
            m_deadline.stop();
            closeConnection();
        }

    Q_SIGNALS:
        void ended();

    private:
        // Runs at most twice per exchange, and resets what belongs to one connection: the unparsed
        // bytes, the parser and the started flag. A null argument opens a new connection.
        void attempt(QAbstractSocket* idle)
        {
            ++m_attempts;
            m_replyStarted = false;
            m_pending.clear();
            freshParser();
            // A reply to HEAD may announce a length but carries no body; without this the parser
            // would wait for bytes that don't come.
            if (m_request.method.toUpper() == "HEAD")
                m_parser->skip(true);
            armInactivity();

            m_reused = idle != nullptr;
            m_socket = idle ? idle : open();
            m_socket->setParent(this);
            connect(m_socket, &QAbstractSocket::readyRead, this, &Exchange::read);
            connect(m_socket, &QAbstractSocket::bytesWritten, this, &Exchange::armInactivity);
            connect(m_socket, &QAbstractSocket::errorOccurred, this, &Exchange::failed);
            // A plain disconnect is handled as a close by the service. When errorOccurred has
            // already reported the same event, failed() finds the outcome set or this connection
            // detached.
            connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
                failed(QAbstractSocket::RemoteHostClosedError);
            });
            // An idle connection is already established and won't signal it again, so the request
            // is written at once; for a new one, the handlers set in open() call send().
            if (idle)
                send();
        }

        // A Beast parser handles a single message, so a new one is made for each attempt and again
        // after an interim reply, with the limits set anew.
        void freshParser()
        {
            m_parser.emplace();
            m_pieces.clear();
            m_bodyBytes = 0;
            m_parser->header_limit(std::uint32_t(headLimit));
            // Not eager: an eager response parser takes a whole body past its limit in one call.
            m_parser->body_limit(std::uint64_t(m_limits.maximumReplyBytes));
        }

        QAbstractSocket* open()
        {
            const QUrl& url = m_request.url;
            QAbstractSocket* socket = nullptr;
            if (isSecure(url)) {
                auto* secure = new QSslSocket;
                secure->setPeerVerifyName(url.host());
                connect(secure, &QSslSocket::encrypted, this, &Exchange::send);
                // Qt aborts the handshake after this signal unless the errors are ignored in the
                // handler. They are ignored only for the pinned origin and only when the peer's
                // certificate has exactly the configured SHA-256 digest; otherwise failed()
                // receives the handshake error.
                connect(secure, &QSslSocket::sslErrors, this, [this, secure](const QList<QSslError>& errors) {
                    if (m_pinned && secure->peerCertificate().digest(QCryptographicHash::Sha256) == m_trusted.sha256)
                        secure->ignoreSslErrors(errors);
                });
                socket = secure;
            } else {
                socket = new QTcpSocket;
                connect(socket, &QAbstractSocket::connected, this, &Exchange::send);
            }
            // With a bounded buffer Qt stops reading when it is full, and TCP then slows the
            // sender; an unbounded one would grow with whatever arrives.
            socket->setReadBufferSize(socketBufferBytes);
            const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
            const QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
            // Only HTTP and SOCKS5 proxies are used, and other kinds mean a direct connection.
            // NoProxy is set explicitly because a socket would otherwise fall back to the
            // application's default proxy.
            socket->setProxy(proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy
                    ? proxy
                    : QNetworkProxy(QNetworkProxy::NoProxy));
            if (auto* secure = qobject_cast<QSslSocket*>(socket))
                secure->connectToHostEncrypted(url.host(), quint16(portOf(url)));
            else
                socket->connectToHost(url.host(), quint16(portOf(url)));
            return socket;
        }

        // Called once per attempt. It builds the bytes from m_request again, which is why that
        // member must stay unchanged until the exchange ends.
        void send()
        {
            QByteArray bytes = requestHead(m_request);
            if (m_request.body)
                bytes += *m_request.body;
            // Requests go out whole in one write; nothing is gained by holding a small one back.
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_socket->write(bytes);
            armInactivity();
        }

        // Restarted whenever bytes are written or read. The shorter time wins: with an inactivity
        // limit of 60 s and a request timeout of 10 s, 10 s of silence end the exchange.
        void armInactivity() { m_inactivity.start(std::min(m_limits.inactivity, m_request.timeout)); }

        void read()
        {
            if (!m_socket || !std::holds_alternative<std::monostate>(m_outcome))
                return;
            armInactivity();
            // The conditions are checked again each round because parse() can end the exchange,
            // which may close the socket or hand it to the pool and leave m_socket null.
            while (m_socket && m_socket->bytesAvailable() > 0 && std::holds_alternative<std::monostate>(m_outcome)) {
                // From here on failed() no longer sends the request again, even if only part of
                // the head arrived.
                m_replyStarted = true;
                m_pending += m_socket->read(readBytes);
                parse();
            }
        }

        // Feeds what arrived to the parser; the body is kept in pieces of what each call wrote, so
        // that a body cut at its limit never held more than the limit.
        void parse()
        {
            // Stops where the reply ends. Bytes beyond it stay in m_pending, and finish() then
            // won't keep the connection.
            while (!m_pending.isEmpty() && !m_parser->is_done()) {
                http::buffer_body::value_type& into = m_parser->get().body();
                into.data = m_scratch.data();
                into.size = m_scratch.size();
                boost::beast::error_code error;
                const std::size_t used
                    = m_parser->put(boost::asio::const_buffer(m_pending.constData(), std::size_t(m_pending.size())), error);
                m_pending.remove(0, qsizetype(used));
                // The parser lowers size by what it wrote, so the difference is the body data of
                // this call: 65536 bytes of room with 65036 left means 500 were written.
                const std::size_t written = m_scratch.size() - into.size;
                if (written > 0) {
                    m_pieces.emplace_back(m_scratch.data(), qsizetype(written));
                    m_bodyBytes += qsizetype(written);
                }
                // The scratch buffer is full and more body is waiting; the next round offers the
                // whole buffer again, its content having just been copied to a piece.
                if (error == http::error::need_buffer)
                    continue;
                // The unused bytes stay in m_pending and the next read is appended to them, so a
                // line split between two reads is parsed whole. Exactly 65536 waiting bytes are
                // still accepted, one more is not.
                if (error == http::error::need_more) {
                    // An unfinished head or framing line longer than any real one.
                    if (m_pending.size() > headLimit)
                        end(URLError::Code::dataLengthExceedsMaximum);
                    return;
                }
                if (error) {
                    // Exceeded limits get their own code; a reply that isn't valid HTTP is
                    // reported as a lost connection.
                    end(error == http::error::body_limit || error == http::error::header_limit
                            ? URLError::Code::dataLengthExceedsMaximum
                            : URLError::Code::networkConnectionLost);
                    return;
                }
                // An interim reply: the final one follows on the same connection.
                if (m_parser->is_header_done() && m_parser->get().result_int() / 100 == 1)
                    freshParser();
            }
            if (m_parser->is_done())
                finish();
        }

        void failed(QAbstractSocket::SocketError error)
        {
            if (!m_socket || !std::holds_alternative<std::monostate>(m_outcome))
                return;
            // What was still on its way is read first: a reply may end with its connection.
            if (m_socket->bytesAvailable() > 0) {
                read();
                if (!std::holds_alternative<std::monostate>(m_outcome))
                    return;
            }
            // A reply with neither a length nor chunked framing ends when the service closes, so
            // the close completes it. If 40 of 100 announced bytes came, need_eof() is false and
            // the close is reported as a lost connection.
            if (error == QAbstractSocket::RemoteHostClosedError && m_parser->is_header_done() && m_parser->need_eof()) {
                boost::beast::error_code ended;
                m_parser->get().body().data = m_scratch.data();
                m_parser->get().body().size = m_scratch.size();
                m_parser->put_eof(ended);
                if (!ended) {
                    finish();
                    return;
                }
            }
            // The connection dropped before the first byte of the reply: the request is sent once
            // more on a new connection.
            if (!m_replyStarted && m_attempts < 2
                && (error == QAbstractSocket::RemoteHostClosedError || m_reused)) {
                // Detaches the old socket first, so that its remaining signals can't be taken for
                // a failure of the new one. The second attempt always opens a connection, as
                // another idle one could be just as stale.
                closeConnection();
                attempt(nullptr);
                return;
            }
            end(codeOf(error));
        }

        // Joins the pieces into one body, reserved at its full size so that it is allocated once.
        void finish()
        {
            AccountWireResponse response;
            response.status = m_parser->get().result_int();
            response.body.reserve(m_bodyBytes);
            for (const QByteArray& piece : m_pieces)
                response.body += piece;
            m_pieces.clear();
            // The connection is kept only if HTTP allows it and nothing is left unread; leftover
            // bytes would be taken for the start of the next reply.
            const bool reusable = m_parser->keep_alive() && m_pending.isEmpty() && m_socket
                && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
            if (reusable) {
                // Our handlers must be gone before the pool takes over, or later events on the
                // idle socket would still reach this exchange. A socket that isn't kept stays in
                // m_socket until abandon() closes it.
                m_socket->disconnect(this);
                IdleConnections::ofThisThread().keep(m_key, m_socket);
                m_socket = nullptr;
            }
            m_outcome = std::move(response);
            stop();
        }

        // The first outcome wins: a timeout or error that comes after a response or an earlier
        // error changes nothing.
        void end(URLError::Code code)
        {
            if (!std::holds_alternative<std::monostate>(m_outcome))
                return;
            m_outcome = code;
            closeConnection();
            stop();
        }

        void stop()
        {
            m_inactivity.stop();
            m_deadline.stop();
            // Comes last because the waiting coroutine may resume inside this call and read the
            // outcome; nothing after it may rely on the exchange still being wanted.
            Q_EMIT ended();
        }

        void closeConnection()
        {
            if (!m_socket)
                return;
            QAbstractSocket* socket = m_socket;
            m_socket = nullptr;
            // Must precede abort(), which can emit disconnected at once and would re-enter
            // failed().
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }

        AccountWireRequest m_request;
        AccountWires::Limits m_limits;
        AccountWires::TrustedCertificate m_trusted;
        // True when a digest is configured and the request goes to the origin it was configured
        // for.
        bool m_pinned;
        QString m_key;
        QPointer<QAbstractSocket> m_socket;
        std::optional<http::response_parser<http::buffer_body>> m_parser;
        // Bytes read from the socket that the parser has not consumed yet.
        QByteArray m_pending;
        std::array<char, readBytes> m_scratch {};
        std::vector<QByteArray> m_pieces;
        qsizetype m_bodyBytes = 0;
        QTimer m_inactivity;
        QTimer m_deadline;
        // Counts connections tried, the current one included: 1 during the first attempt, 2 during
        // the second, after which there is no other.
        int m_attempts = 0;
        bool m_reused = false;
        bool m_replyStarted = false;
        // Holds monostate while the exchange runs, then either the response or the error code.
        Outcome m_outcome;
    };

    QCoro::Task<AccountWireResponse> sendOverNetwork(
        AccountWireRequest request, AccountWires::Limits limits, AccountWires::TrustedCertificate trusted)
    {
        // However the coroutine ends, even dropped while it waits, its connection is closed (or
        // kept for the next request once its reply was read whole) and nothing calls into its frame.
        std::unique_ptr<Exchange, void (*)(Exchange*)> exchange(
            new Exchange(std::move(request), limits, std::move(trusted)), [](Exchange* ending) {
                // Signals are cut before closing, so nothing resumes a coroutine whose frame is
                // going away. Deletion is deferred because this can run while the exchange is
                // still emitting ended.
                ending->disconnect();
                ending->abandon();
                ending->deleteLater();
            });
        exchange->start();
        // An exchange that ended inside start() has already emitted its signal, and waiting for it
        // now would never finish.
        if (std::holds_alternative<std::monostate>(exchange->outcome()))
            co_await qCoro(exchange.get(), &Exchange::ended);
        if (const auto* failure = std::get_if<URLError::Code>(&exchange->outcome()))
            throw URLError(*failure);
        co_return std::get<AccountWireResponse>(exchange->outcome());
    }

}

namespace AccountWires {

    // The limits and the certificate are copied into the wire and from there into each coroutine,
    // so a request under way doesn't depend on the wire or on the caller's objects staying alive.
    AccountWire makeDefault(Limits limits, TrustedCertificate trusted)
    {
        return [limits, trusted](AccountWireRequest request) {
            return sendOverNetwork(std::move(request), limits, trusted);
        };
    }

}

}

#include "AccountWire.moc"
