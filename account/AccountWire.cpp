#include "account/AccountWire.h"

#include "wire/URLError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace prane {

namespace {

    URLError::Code codeOf(QNetworkReply::NetworkError error)
    {
        switch (error) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            return URLError::Code::timedOut;
        case QNetworkReply::HostNotFoundError:
            return URLError::Code::cannotFindHost;
        case QNetworkReply::ConnectionRefusedError:
            return URLError::Code::cannotConnectToHost;
        case QNetworkReply::RemoteHostClosedError:
            return URLError::Code::networkConnectionLost;
        case QNetworkReply::SslHandshakeFailedError:
            return URLError::Code::secureConnectionFailed;
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            return URLError::Code::notConnectedToInternet;
        default:
            return URLError::Code::unknown;
        }
    }

    // Qt's errors below 100 are failures of the connection itself; the others come with a reply.
    bool isTransportFailure(QNetworkReply::NetworkError error)
    {
        return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    }

    // Cookies the service sets are not kept: every request carries only its own headers.
    class NoCookies : public QNetworkCookieJar {
    public:
        using QNetworkCookieJar::QNetworkCookieJar;
        bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    };

    // One manager per thread, so that requests reuse its open connections instead of opening one
    // (and, over TLS, shaking hands) for each. It lives as long as the application, or its thread.
    QNetworkAccessManager* threadManager()
    {
        thread_local QPointer<QNetworkAccessManager> manager;
        if (!manager) {
            auto* made = new QNetworkAccessManager;
            made->setCookieJar(new NoCookies(made));
            made->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
            made->setAutoDeleteReplies(false);
            QThread* thread = QThread::currentThread();
            if (const QCoreApplication* application = QCoreApplication::instance();
                application && application->thread() == thread)
                made->setParent(QCoreApplication::instance());
            else
                QObject::connect(thread, &QThread::finished, made, &QObject::deleteLater);
            manager = made;
        }
        return manager;
    }

    bool sameOrigin(const QUrl& first, const QUrl& second)
    {
        return first.scheme() == second.scheme() && first.host() == second.host()
            && first.port(443) == second.port(443);
    }

    QCoro::Task<AccountWireResponse> sendOverNetwork(
        AccountWireRequest request, AccountWires::Limits limits, AccountWires::TrustedCertificate trusted)
    {
        QNetworkAccessManager* manager = threadManager();
        QNetworkRequest networkRequest(request.url);
        networkRequest.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        networkRequest.setTransferTimeout(int(std::min(limits.inactivity, request.timeout).count()));
        for (const auto& [name, value] : std::as_const(request.headers))
            networkRequest.setRawHeader(name, value);

        QNetworkReply* reply = request.body
            ? manager->sendCustomRequest(networkRequest, request.method, *request.body)
            : manager->sendCustomRequest(networkRequest, request.method);
        // Qt buffers at most this much of the body; the connection is read only as fast as it is
        // taken here, so a reply of any framing stays within the cap.
        constexpr qint64 readBufferBytes = 256 * 1024;
        reply->setReadBufferSize(readBufferBytes);
        if (!trusted.sha256.isEmpty() && sameOrigin(request.url, trusted.origin)) {
            QObject::connect(
                reply, &QNetworkReply::sslErrors, reply, [reply, trusted](const QList<QSslError>& errors) {
                    if (reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256)
                        == trusted.sha256)
                        reply->ignoreSslErrors(errors);
                });
        }

        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // However the coroutine ends, even dropped while it waits, nothing calls into its frame
        // again and an unfinished reply's connection is closed. The reply (with its timer) goes with
        // deleteLater: it may still be inside the signal that resumed this coroutine.
        const auto close = qScopeGuard([reply, deadline] {
            deadline->stop();
            QObject::disconnect(deadline, nullptr, reply, nullptr);
            QObject::disconnect(reply, nullptr, reply, nullptr);
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        });

        std::optional<URLError::Code> failure;
        // Ends the request: aborting closes the reply's connection. The abort may finish the reply at
        // once and resume (and end) this coroutine, so nothing of its frame is touched afterwards.
        const auto fail = [&failure, reply = QPointer<QNetworkReply>(reply)](URLError::Code code) {
            if (!failure)
                failure = code;
            if (reply && reply->isRunning())
                reply->abort();
        };
        QByteArray body;
        // Takes what has arrived; false once the body would pass the cap.
        const auto take = [&body, reply, limits]() {
            const qint64 available = reply->bytesAvailable();
            if (available > limits.maximumReplyBytes - body.size())
                return false;
            if (available > 0)
                body += reply->read(available);
            return true;
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&fail, &take] {
            if (!take())
                fail(URLError::Code::dataLengthExceedsMaximum);
        });
        // A declared length over the cap ends the request before its body is read.
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply, [&fail, limits](qint64, qint64 total) {
                if (total > limits.maximumReplyBytes)
                    fail(URLError::Code::dataLengthExceedsMaximum);
            });
        QObject::connect(deadline, &QTimer::timeout, reply, [&fail] { fail(URLError::Code::timedOut); });
        deadline->start(std::min(limits.total, request.timeout));

        if (!reply->isFinished())
            co_await qCoro(reply, &QNetworkReply::finished);
        if (!failure && !take())
            failure = URLError::Code::dataLengthExceedsMaximum;
        if (failure)
            throw URLError(*failure);
        if (isTransportFailure(reply->error()))
            throw URLError(codeOf(reply->error()));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() && reply->error() != QNetworkReply::NoError)
            throw URLError(codeOf(reply->error()));
        co_return AccountWireResponse { std::move(body), status.isValid() ? status.toInt() : 0 };
    }

}

namespace AccountWires {

    AccountWire makeDefault(Limits limits, TrustedCertificate trusted)
    {
        return [limits, trusted](AccountWireRequest request) {
            return sendOverNetwork(std::move(request), limits, trusted);
        };
    }

}

}
