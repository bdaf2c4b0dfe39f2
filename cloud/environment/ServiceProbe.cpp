/*
 * Asks an address whether the sync service answers there, and explains in a sentence what was
 * found if not. check() fetches "service" below the base address and looks at the outcome in
 * order: certificate errors, no HTTP answer, the expected JSON. Only when an HTTP answer is not
 * the expected one does it fetch "/healthz" to tell a wrong path from another server. fetch()
 * gathers the facts of one request in an Answer, and the text helpers turn the finding into words
 * for the user.
 */
#include "cloud/environment/ServiceProbe.h"

#include "wire/AccountJSON.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimeZone>

#include <qcoro/qcorosignal.h>

namespace prane {

namespace {

    // A probe's answer is a short JSON object; a page that is not is read only this far.
    constexpr qint64 answerLimit = 64 * 1024;

    struct Answer {
        // Stays 0 when no HTTP response came; check() then goes by the error.
        int status = 0;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // Filled only when the certificate was not accepted, so a non-empty list means that the
        // connection was refused for it.
        QList<QSslError> sslErrors;
        QSslCertificate peer;
    };

    // The arguments are taken by value because they have to outlive the suspension below; the
    // manager is a pointer and must live until the task ends. `trusted` is a raw SHA-256 digest,
    // empty for none.
    QCoro::Task<Answer> fetch(
        QNetworkAccessManager* manager, QUrl url, QByteArray trusted, std::chrono::milliseconds limit)
    {
        QNetworkRequest request(url);
        // Running out of time aborts the request, which shows up as OperationCanceledError.
        request.setTransferTimeout(int(limit.count()));
        // A redirect is kept as the answer of this address, not followed, so another host can't
        // answer in its place.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        QNetworkReply* reply = manager->get(request);
        reply->setReadBufferSize(answerLimit);
        // Shared with the handlers below, which write to it while the coroutine is suspended.
        auto answer = std::make_shared<Answer>();
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
            [answer, reply, trusted](const QList<QSslError>& errors) {
                answer->peer = reply->sslConfiguration().peerCertificate();
                // The reply's configuration may hold no peer certificate at this point; the first
                // error can still name one.
                if (answer->peer.isNull() && !errors.isEmpty())
                    answer->peer = errors.constFirst().certificate();
                // A matching digest sets aside all errors of this connection, expiry and wrong
                // host name included. It covers the whole certificate, so a renewed one no longer
                // matches.
                if (!trusted.isEmpty() && answer->peer.digest(QCryptographicHash::Sha256) == trusted) {
                    reply->ignoreSslErrors(errors);
                    return;
                }
                answer->sslErrors = errors;
            });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [answer, reply] {
            answer->body += reply->read(answerLimit - answer->body.size());
            // A longer body is cut at 64 KiB. The abort sets an error on the reply, but the HTTP
            // status is already there, and check() looks at the status first.
            if (answer->body.size() >= answerLimit)
                reply->abort();
        });
        // A reply that has already finished won't emit the signal again, and waiting for it would
        // never end.
        if (!reply->isFinished())
            co_await qCoro(reply, &QNetworkReply::finished);
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        // Takes what arrived since the last readyRead. When the body is full the reply may have
        // been aborted, and nothing more is wanted from it.
        if (answer->body.size() < answerLimit)
            answer->body += reply->read(answerLimit - answer->body.size());
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        answer->status = status.isValid() ? status.toInt() : 0;
        answer->error = reply->error();
        // Deleted later, not at once, since the coroutine may be resuming from the reply's own
        // signal.
        reply->deleteLater();
        co_return *answer;
    }

    // In UTC, so the day is the same on every computer, though it can differ from the local one.
    QString dayOf(const QDateTime& time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd")); }

    QStringList certificateNames(const QSslCertificate& certificate)
    {
        QStringList names;
        const auto alternatives = certificate.subjectAlternativeNames();
        for (auto each = alternatives.cbegin(); each != alternatives.cend(); ++each)
            names << each.value();
        // The common name is used only when the certificate lists no alternative names.
        if (names.isEmpty())
            names = certificate.subjectInfo(QSslCertificate::CommonName);
        names.removeDuplicates();
        return names;
    }

    QStringList reasonsOf(const QList<QSslError>& errors, const QSslCertificate& peer, const QString& host)
    {
        QStringList reasons;
        const auto add = [&reasons](const QString& reason) {
            // Several errors can share one reason: a missing local issuer and an unverifiable
            // first certificate give the same sentence, which is listed once, at its first place.
            if (!reasons.contains(reason))
                reasons << reason;
        };
        for (const QSslError& error : errors) {
            switch (error.error()) {
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
                add(QStringLiteral("它是自簽憑證"));
                break;
            case QSslError::CertificateExpired:
                add(QStringLiteral("已在 %1 過期").arg(dayOf(peer.expiryDate())));
                break;
            case QSslError::CertificateNotYetValid:
                add(QStringLiteral("要到 %1 才生效").arg(dayOf(peer.effectiveDate())));
                break;
            case QSslError::HostNameMismatch:
                // Both values go into one arg() call, so a "%2" inside a certificate name is not
                // replaced in its turn.
                add(QStringLiteral("它是發給 %1 的，不是 %2")
                        .arg(certificateNames(peer).join(QStringLiteral("、")), host));
                break;
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::CertificateUntrusted:
            case QSslError::InvalidCaCertificate:
                add(QStringLiteral("簽發它的憑證機構不在這台電腦的信任清單中"));
                break;
            default:
                add(error.errorString());
            }
        }
        return reasons;
    }

    bool saysIt(const QByteArray& body, const QString& member, const QString& value)
    {
        const AccountJSON answer = AccountJSON::parseResponseBody(body);
        return answer[member].stringValue() == value;
    }

    QString hostAndPort(const QUrl& url)
    {
        const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
        const QString host = url.host().contains(u':') ? QStringLiteral("[%1]").arg(url.host()) : url.host();
        return QStringLiteral("%1:%2").arg(host).arg(port);
    }

}

QString ServiceProbe::fingerprintText(const QByteArray& sha256)
{
    // The bytes 0a ff become "0A:FF".
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QString ServiceProbe::certificateText(const Certificate& certificate)
{
    return QStringLiteral("主機名稱：%1\n有效期間：%2 至 %3\nSHA-256 指紋：%4")
        .arg(certificate.names.join(QStringLiteral("、")), dayOf(certificate.validFrom),
            dayOf(certificate.validUntil), certificate.fingerprint);
}

// `reasons` is used only for an untrusted certificate; the service itself needs no sentence and
// gets an empty one.
QString ServiceProbe::sentenceFor(Finding finding, const QUrl& base, const QStringList& reasons)
{
    const QString address = base.toString(QUrl::FullyEncoded);
    switch (finding) {
    case Finding::service:
        return {};
    case Finding::noSuchHost:
        return QStringLiteral("找不到主機「%1」：請確認位址的拼寫，以及這台電腦連得上網路。")
            .arg(base.host());
    case Finding::nothingListens:
        return QStringLiteral("%1 沒有服務在監聽：請確認埠號，以及 divavozaz-server 正在執行。")
            .arg(hostAndPort(base));
    case Finding::noAnswer:
        return QStringLiteral("%1 沒有回應：主機可能關機，或防火牆擋住了連線。").arg(hostAndPort(base));
    case Finding::notTheService:
        return QStringLiteral(
            "%1 有回應，但那不是普蘭的同步服務：請確認主機、埠號，以及開頭是 https:// 還是 http://。")
            .arg(address);
    case Finding::wrongPath:
        return QStringLiteral(
            "%1 是普蘭的同步服務，但路徑「%2」不對：請改用服務給的位址（通常以 /v1/ 結尾）。")
            .arg(hostAndPort(base), base.path());
    case Finding::untrustedCertificate:
        return QStringLiteral(
            "%1 的憑證不受這台電腦信任：%2。確認下方的指紋與服務主機上的相符後，可以信任這個憑證。")
            .arg(hostAndPort(base), reasons.join(QStringLiteral("；")));
    }
    return {};
}

QCoro::Task<ServiceProbe::Result> ServiceProbe::check(
    QUrl base, QByteArray trusted, std::chrono::milliseconds limit)
{
    // A manager of its own: no connection or TLS session of earlier requests hides what the server
    // shows now.
    QNetworkAccessManager manager;
    // Connects directly, so that a refusal or timeout tells about the host itself and not about a
    // proxy.
    manager.setProxy(QNetworkProxy::NoProxy);
    // fetch() still reads the reply after it has finished and deletes it itself.
    manager.setAutoDeleteReplies(false);
    const Answer answer
        = co_await fetch(&manager, base.resolved(QUrl(QStringLiteral("service"))), trusted, limit);

    Result result;
    // Has to come before the status check: a refused handshake also leaves the status at 0 and
    // would be reported as something other than the service.
    if (!answer.sslErrors.isEmpty()) {
        Certificate certificate;
        certificate.sha256 = answer.peer.digest(QCryptographicHash::Sha256);
        certificate.fingerprint = fingerprintText(certificate.sha256);
        certificate.names = certificateNames(answer.peer);
        certificate.validFrom = answer.peer.effectiveDate();
        certificate.validUntil = answer.peer.expiryDate();
        certificate.reasons = reasonsOf(answer.sslErrors, answer.peer, base.host());
        result.finding = Finding::untrustedCertificate;
        // Reads the reasons before the certificate is moved into the result.
        result.sentence = sentenceFor(result.finding, base, certificate.reasons);
        result.certificate = std::move(certificate);
        co_return result;
    }
    if (answer.status == 0) {
        switch (answer.error) {
        case QNetworkReply::HostNotFoundError:
            result.finding = Finding::noSuchHost;
            break;
        case QNetworkReply::ConnectionRefusedError:
            result.finding = Finding::nothingListens;
            break;
        case QNetworkReply::TimeoutError:
        // The transfer timeout set in fetch() ends here, together with the timeouts of the
        // connection itself.
        case QNetworkReply::OperationCanceledError:
            result.finding = Finding::noAnswer;
            break;
        default:
            // Something answered, but not in the protocol asked: https against plain HTTP, http
            // against TLS, or another protocol altogether.
            result.finding = Finding::notTheService;
        }
        result.sentence = sentenceFor(result.finding, base);
        co_return result;
    }
    // Status 200 alone proves little, since any web server may give it; the body must name the
    // service.
    if (answer.status == 200
        && saysIt(answer.body, QStringLiteral("service"), QStringLiteral("divavozaz-server"))) {
        result.finding = Finding::service;
        co_return result;
    }
    // Not the service at this path: the service at this origin, or another server.
    const Answer health
        = co_await fetch(&manager, base.resolved(QUrl(QStringLiteral("/healthz"))), trusted, limit);
    result.finding
        = health.status == 200 && saysIt(health.body, QStringLiteral("status"), QStringLiteral("ok"))
        ? Finding::wrongPath
        : Finding::notTheService;
    result.sentence = sentenceFor(result.finding, base);
    co_return result;
}

}
