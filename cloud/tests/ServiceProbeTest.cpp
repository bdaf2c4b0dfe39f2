// What a look at a service address says, from a real listener of each kind on loopback.
#include "cloud/environment/ServiceProbe.h"
#include "testing/HostedService.h"
#include "testing/TestCertificates.h"
#include "testing/TestEnvironment.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace prane::testing {
namespace {

    ServiceProbe::Result look(const QString& address, const QByteArray& trusted = {})
    {
        return QCoro::waitFor(ServiceProbe::check(QUrl(address), trusted));
    }

    // A web server that is not the planner's service: every request gets the same page.
    class OtherWebServer {
    public:
        OtherWebServer()
        {
            m_server.listen(QHostAddress::LocalHost, 0);
            QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
                while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        if (!socket->readAll().contains("\r\n\r\n"))
                            return;
                        const QByteArray page = "<!DOCTYPE html><title>Welcome</title>";
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                                      "close\r\nContent-Length: "
                            + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                        socket->disconnectFromHost();
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }
        QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1/").arg(m_server.serverPort()); }

    private:
        QTcpServer m_server;
    };

    TEST(ServiceProbe, SaysWhatAnswersAtAnAddressWithoutTls)
    {
        HostedService service(HostedService::Options {});
        ASSERT_TRUE(service.start()) << service.log().toStdString();
        EXPECT_EQ(look(service.baseAddress()).finding, ServiceProbe::Finding::service);
        EXPECT_TRUE(look(service.baseAddress()).sentence.isEmpty());

        // A port where nothing listens: one that was just closed.
        quint16 closedPort = 0;
        {
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            closedPort = closed.serverPort();
        }
        OtherWebServer other;
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(service.port());
        const struct {
            QString address;
            ServiceProbe::Finding finding;
            QString sentence;
        } cases[] = {
            { QStringLiteral("http://127.0.0.1:%1/v1/").arg(closedPort),
                ServiceProbe::Finding::nothingListens,
                QStringLiteral("127.0.0.1:%1 沒有服務在監聽：請確認埠號，以及 divavozaz-server 正在執行。")
                    .arg(closedPort) },
            { other.base(), ServiceProbe::Finding::notTheService,
                other.base()
                    + QStringLiteral(" 有回應，但那不是普蘭的同步服務：請確認主機、埠號，以及開頭是 https:// "
                                     "還是 http://。") },
            // https against the plain service
            { QStringLiteral("https://127.0.0.1:%1/v1/").arg(service.port()),
                ServiceProbe::Finding::notTheService,
                QStringLiteral("https://127.0.0.1:%1/v1/ 有回應，但那不是普蘭的同步服務")
                    .arg(service.port()) },
            { origin + QStringLiteral("/api/v1/"), ServiceProbe::Finding::wrongPath,
                QStringLiteral("127.0.0.1:%1 是普蘭的同步服務，但路徑「/api/v1/」不對").arg(service.port()) },
        };
        for (const auto& each : cases) {
            const ServiceProbe::Result found = look(each.address);
            EXPECT_EQ(found.finding, each.finding)
                << each.address.toStdString() << " " << found.sentence.toStdString();
            EXPECT_TRUE(found.sentence.startsWith(each.sentence)) << found.sentence.toStdString();
            EXPECT_FALSE(found.certificate.has_value());
        }
    }

    TEST(ServiceProbe, NamesWhyACertificateIsNotTrustedAndTakesTheOneTheUserTrusts)
    {
        Certificates made;
        const std::optional<Certificates::Pair> selfSigned
            = made.selfSigned(QStringLiteral("self"), QStringLiteral("IP:127.0.0.1"));
        const std::optional<Certificates::Pair> expired
            = made.selfSigned(QStringLiteral("expired"), QStringLiteral("IP:127.0.0.1"), -1);
        const std::optional<Certificates::Pair> otherHost
            = made.selfSigned(QStringLiteral("other"), QStringLiteral("DNS:other.example"));
        const std::optional<Certificates::Pair> unknownAuthority
            = made.fromUnknownAuthority(QStringLiteral("leaf"));
        ASSERT_TRUE(selfSigned && expired && otherHost && unknownAuthority)
            << "openssl could not make the certificates";

        const struct {
            const Certificates::Pair& pair;
            QString reason;
        } cases[] = {
            { *selfSigned, QStringLiteral("它是自簽憑證") },
            { *expired, QStringLiteral("已在 ") },
            { *otherHost, QStringLiteral("它是發給 other.example 的，不是 127.0.0.1") },
            { *unknownAuthority, QStringLiteral("簽發它的憑證機構不在這台電腦的信任清單中") },
        };
        for (const auto& each : cases) {
            const std::unique_ptr<HostedService> service = Certificates::serviceOverTls(each.pair);
            ASSERT_NE(service, nullptr);
            const QString address = service->baseAddress();
            ASSERT_TRUE(address.startsWith(QStringLiteral("https://127.0.0.1:"))) << address.toStdString();
            const ServiceProbe::Result found = look(address);
            EXPECT_EQ(found.finding, ServiceProbe::Finding::untrustedCertificate)
                << found.sentence.toStdString();
            EXPECT_TRUE(found.sentence.startsWith(
                QStringLiteral("127.0.0.1:%1 的憑證不受這台電腦信任：").arg(service->port())))
                << found.sentence.toStdString();
            EXPECT_TRUE(found.sentence.contains(each.reason)) << found.sentence.toStdString();
            ASSERT_TRUE(found.certificate.has_value());
            EXPECT_EQ(found.certificate->sha256, each.pair.sha256());
            EXPECT_EQ(found.certificate->fingerprint, ServiceProbe::fingerprintText(each.pair.sha256()));
            EXPECT_EQ(found.certificate->fingerprint.size(), 32 * 3 - 1);

            // Trusted by its fingerprint, this one certificate is taken.
            EXPECT_EQ(look(address, found.certificate->sha256).finding, ServiceProbe::Finding::service);
            // http against this TLS service is not the service.
            EXPECT_EQ(look(QStringLiteral("http://127.0.0.1:%1/v1/").arg(service->port())).finding,
                ServiceProbe::Finding::notTheService);
        }

        // Another certificate at the same address is asked about again.
        const std::unique_ptr<HostedService> changed = Certificates::serviceOverTls(*unknownAuthority);
        ASSERT_NE(changed, nullptr);
        const ServiceProbe::Result again = look(changed->baseAddress(), selfSigned->sha256());
        EXPECT_EQ(again.finding, ServiceProbe::Finding::untrustedCertificate);
        EXPECT_EQ(again.certificate->sha256, unknownAuthority->sha256());
    }

}
}
