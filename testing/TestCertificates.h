/*
 * Makes short-lived TLS certificates for tests by running the openssl command in a temporary
 * folder. One path gives a certificate signed with its own key, the other one issued by an
 * authority created on the spot; either result can be handed to a hosted service started over TLS.
 * What callers get are file paths into that folder, so the Certificates object has to live as long
 * as the files are needed.
 */
#pragma once

#include "testing/HostedService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace prane::testing {

// Certificates made for the test with openssl, in a folder of its own.
class Certificates {
public:
    // Holds paths, not contents: the files disappear with the Certificates object that made them.
    struct Pair {
        QString certificate;
        QString key;
        // The digest is taken over the certificate's DER form, not the PEM text, so it is the
        // usual SHA-256 fingerprint. The file is read anew on each call.
        QByteArray sha256() const
        {
            QFile file(certificate);
            file.open(QIODevice::ReadOnly);
            return QSslCertificate(file.readAll()).digest(QCryptographicHash::Sha256);
        }
    };

    // False when openssl can't be started, takes longer than a minute, crashes or exits with an
    // error. Relative file names in the arguments resolve inside the temporary folder.
    bool run(const QStringList& arguments) const
    {
        QProcess openssl;
        openssl.setWorkingDirectory(m_folder.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit
            && openssl.exitCode() == 0;
    }

    // Self-signed, for `names` (a subjectAltName value), valid `days` (-1: already expired).
    std::optional<Pair> selfSigned(const QString& name, const QString& names, int days = 30) const
    {
        // The name is both the file stem and the common name: "local" gives local.pem, local.key,
        // local.ext and local.csr. Using a name again overwrites its files.
        const Pair pair { path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key")) };
        QFile extensions(path(name + QStringLiteral(".ext")));
        extensions.open(QIODevice::WriteOnly);
        extensions.write("subjectAltName=" + names.toUtf8() + "\n");
        // Closing flushes the buffered text, which openssl has to find on disk below.
        extensions.close();
        // Makes the key and a signing request for it. -nodes leaves the key unencrypted, so
        // neither openssl nor the service needs a passphrase.
        if (!run({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), pair.key, QStringLiteral("-out"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + name }))
            return std::nullopt;
        // Signs the request with its own key. The alternative names come from the extension file,
        // since the request carries none.
        if (!run({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-signkey"), pair.key,
                QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"),
                extensions.fileName(), QStringLiteral("-out"), pair.certificate }))
            return std::nullopt;
        return pair;
    }

    // Signed by a certificate authority of the test's own, which this computer does not trust.
    std::optional<Pair> fromUnknownAuthority(const QString& name) const
    {
        // The authority is a self-signed certificate marked as allowed to sign others, so that
        // what a client objects to is the unknown issuer and not a malformed chain. Each call
        // makes a new authority under the same file names, so a pair from an earlier call no
        // longer matches the authority.pem in the folder.
        if (!run({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(QStringLiteral("authority.key")),
                QStringLiteral("-out"), path(QStringLiteral("authority.pem")), QStringLiteral("-days"),
                QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=Test authority"),
                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign") }))
            return std::nullopt;
        const Pair pair { path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key")) };
        QFile extensions(path(name + QStringLiteral(".ext")));
        extensions.open(QIODevice::WriteOnly);
        // Covers the loopback address, so a client connecting there finds no name mismatch beside
        // the unknown issuer.
        extensions.write("subjectAltName=IP:127.0.0.1\n");
        extensions.close();
        if (!run({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), pair.key, QStringLiteral("-out"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + name }))
            return std::nullopt;
        // -CAcreateserial makes the authority's serial number file when there is none yet.
        if (!run({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-CA"),
                path(QStringLiteral("authority.pem")), QStringLiteral("-CAkey"),
                path(QStringLiteral("authority.key")), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"),
                extensions.fileName(), QStringLiteral("-out"), pair.certificate }))
            return std::nullopt;
        return pair;
    }

    // The service over TLS with a certificate made here; null when it does not start.
    static std::unique_ptr<HostedService> serviceOverTls(const Pair& pair)
    {
        auto service
            = std::make_unique<HostedService>(HostedService::Options { HostedService::Engine::sqlite, {},
                { QStringLiteral("--tls-certificate"), pair.certificate, QStringLiteral("--tls-key"),
                    pair.key } });
        // On failure the unique_ptr destroys the service object, and the caller sees only null.
        if (!service->start())
            return nullptr;
        return service;
    }

private:
    QString path(const QString& name) const { return m_folder.filePath(name); }
    // Deletes the folder with the certificates and keys when this object is destroyed.
    QTemporaryDir m_folder;
};

}
