#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace prane {

// One cheap look at a service address before it is kept: "GET <base>service", which the planner's
// service answers with its name, and, when that is not the answer, "GET <origin>/healthz" to tell a
// wrong path from another server. Its sentence names the address and says what was found there.
class ServiceProbe {
public:
    enum class Finding {
        service, // the planner's service answers at this address
        noSuchHost,
        nothingListens,
        noAnswer,
        notTheService,
        wrongPath,
        untrustedCertificate,
    };

    // The certificate a TLS server showed when it was not trusted.
    struct Certificate {
        // SHA-256 of the certificate (DER), and the same as colon-separated upper-case hex pairs.
        QByteArray sha256;
        QString fingerprint;
        // The names it was issued for, and its dates.
        QStringList names;
        QDateTime validFrom;
        QDateTime validUntil;
        // Why it is not trusted, in words.
        QStringList reasons;
    };

    struct Result {
        Finding finding = Finding::noAnswer;
        // Empty for `service`.
        QString sentence;
        std::optional<Certificate> certificate;
    };

    // `trusted` is the SHA-256 of a certificate the user trusts for this address; a server showing
    // exactly that one is taken as trusted.
    static QCoro::Task<Result> check(
        QUrl base, QByteArray trusted = {}, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The sentence for a request to `base` that got no HTTP reply, from what the transport said.
    static QString sentenceFor(Finding finding, const QUrl& base, const QStringList& reasons = {});
    // "AB:CD:…".
    static QString fingerprintText(const QByteArray& sha256);
    // What a person compares with the host's own before trusting a certificate: its names, its dates
    // and its fingerprint, a line each.
    static QString certificateText(const Certificate& certificate);
};

}
