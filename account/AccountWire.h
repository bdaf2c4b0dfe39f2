#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace prane {

// One HTTP request as the account layer hands it to its transport.
struct AccountWireRequest {
    QUrl url;
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout { 60000 };
};

// The reply: its body and HTTP status (0 when the reply was not an HTTP reply).
struct AccountWireResponse {
    QByteArray body;
    int status = 0;
};

// The transport: answers the reply of any HTTP status, and throws URLError (or an error of its
// own) when no reply came.
using AccountWire = std::function<QCoro::Task<AccountWireResponse>(AccountWireRequest)>;

namespace AccountWires {

    struct Limits {
        // No byte for this long ends the request.
        std::chrono::milliseconds inactivity { 20000 };
        // The whole request may take this long.
        std::chrono::milliseconds total { 30000 };
        // A longer reply ends as URLError::dataLengthExceedsMaximum.
        qint64 maximumReplyBytes = 32 * 1024 * 1024;
    };

    // A certificate the user chose to trust for one service origin (scheme, host and port) although
    // the system does not: a server there that shows exactly it, by its SHA-256, is taken as trusted.
    struct TrustedCertificate {
        QUrl origin;
        QByteArray sha256;
    };

    // The default transport: HTTP/1.1 over the calling thread's sockets, which keeps connections
    // open between requests but no cookie, cache or credential; TLS checks on, redirects never
    // followed (a 3xx is the reply), the status read before the network error. Runs on the calling
    // thread's event loop. A reply is read only as fast as it is parsed, so one that never ends,
    // whatever its framing, is cut at `maximumReplyBytes` with no more than that held.
    //
    // A request is sent once more on a new connection when its connection drops before the first
    // byte of the reply (a reused connection the server had closed), whatever its method: the
    // service may see a POST twice. Requests that must not take effect twice carry a request or
    // operation identifier for the service to recognise the repeat.
    AccountWire makeDefault(Limits limits = {}, TrustedCertificate trusted = {});
}

}
