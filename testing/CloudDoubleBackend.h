#pragma once

#include "wire/Date.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace prane::server {
class AccountApi;
class Database;
class SqlConnection;
}

namespace prane::testing {

struct DoubleRequest;
struct DoubleReply;

// The service the double fronts: divavozaz-server's endpoints in this process, on the double's
// clock, on a SQLite file of the double's own, or on a new database of the tests' PostgreSQL server
// when PRANE_CLOUD_DOUBLE_ENGINE is "postgresql". The double keeps sign-in and sessions; for the endpoints
// it hands over, each account and device it knows is mirrored here under the same ids (user, data
// generation, device, installation) with a session of its own, and a request the double has
// authorised is answered by the service on that session.
class CloudDoubleBackend {
public:
    struct Settings {
        int changesPageSize = 100;
        int snapshotPageSize = 500;
        std::int64_t snapshotLifetime = 24 * 3600;
    };

    CloudDoubleBackend(Settings settings, std::function<Date()> clock);
    ~CloudDoubleBackend();
    CloudDoubleBackend(const CloudDoubleBackend&) = delete;
    CloudDoubleBackend& operator=(const CloudDoubleBackend&) = delete;

    struct Caller {
        QString userId;
        QString dataGeneration;
        QString deviceId;
        QString installationId;
    };
    // The service's answer to `request` (a path below the base) from the caller's device.
    DoubleReply forward(const DoubleRequest& request, const Caller& caller);

    // Drops the stored first outcomes of the endpoints handed over.
    void forgetDedupeEntries();

private:
    // The caller's user, device and session here; the session's access token.
    std::string mirror(const Caller& caller);

    QTemporaryDir m_folder;
    std::unique_ptr<server::Database> m_database;
    std::unique_ptr<server::SqlConnection> m_connection;
    std::unique_ptr<server::AccountApi> m_api;
    QHash<QString, std::string> m_tokens; // by device id
};

}
