#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QTcpSocket;

namespace prane::testing {

// With PRANE_RECORD_REQUESTS naming a folder, writes a request to the account service there as the
// bytes of an HTTP/1.1 request, one file each, its bearer token replaced by the one the service
// fuzzer's account holds: the seeds of fuzz/service-corpus (fuzz/record-service-corpus). Only
// targets below "/v1/" are kept.
void recordRequestForFuzzing(const QByteArray& method, const QByteArray& target,
    const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body);

struct HttpTestResponse {
    // 0 when no whole answer arrived.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Every Set-Cookie value, in order.
    QByteArray header(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
};

// A plain HTTP/1.1 client over one TCP connection, blocking, for talking to a server the way a
// browser or an attacker does: requests written as given, answers read by Content-Length.
class HttpTestClient {
public:
    HttpTestClient(const QString& host, quint16 port);
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool connect(int timeoutMilliseconds = 30000);
    // Writes bytes as they are.
    bool write(const QByteArray& bytes);
    // Reads one answer; status 0 when the connection closed or the time ran out first.
    HttpTestResponse read(int timeoutMilliseconds = 60000);
    // Whether the server closed the connection within the time.
    bool waitForClose(int timeoutMilliseconds);
    bool isOpen() const;

    // One request on a new connection: "Host", "Content-Length" and "Connection: close" are added.
    static HttpTestResponse request(const QUrl& url, const QByteArray& method, const QByteArray& body = {},
        const QList<QPair<QByteArray, QByteArray>>& headers = {});

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port;
    QByteArray m_buffer;
};

}
