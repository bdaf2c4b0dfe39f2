#pragma once

#include "wire/Date.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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
// when PRANE_CLOUD_DOUBLE_ENGINE is "postgresql".
//
// The service's weather relays a forecast source of the backend's own on loopback.
//
// The double keeps the sign-in and the accounts; the service holds the devices and sessions and
// answers what the double hands over. Each account the double signs in is written here under the same
// ids (user, data generation); the service makes the device and the session, and the double keeps
// that device. So a handed-over request reaches the service with the client's own bearer token.
class CloudDoubleBackend {
public:
    struct Settings {
        std::int64_t accessTokenLifetime = 3600;
        // (product id, environment), sent in every session reply and "me" when set.
        std::optional<std::pair<std::string, std::string>> scope;
    };

    CloudDoubleBackend(Settings settings, std::function<Date()> clock);
    ~CloudDoubleBackend();
    CloudDoubleBackend(const CloudDoubleBackend&) = delete;
    CloudDoubleBackend& operator=(const CloudDoubleBackend&) = delete;

    // The service's answer to `request` (a path below the base), as sent.
    DoubleReply forward(const DoubleRequest& request);

    struct Session {
        QString deviceId;
        QString accessToken;
        QString refreshToken;
    };
    // A new session of the user's installation, the user written first where it is new; the device
    // is the service's, made where it is new.
    Session openSession(const QString& userId, const QString& dataGeneration, const QString& installationId);
    // The user and device an access token authorises now; none for one unknown, expired or revoked.
    std::optional<std::pair<QString, QString>> authorise(const QByteArray& accessToken);
    void setDataGeneration(const QString& userId, const QString& dataGeneration);
    // The cursor the device acknowledged last; empty before any.
    QString acknowledgedCursor(const QString& deviceId) const;
    void expireAccessTokens(const QString& userId);
    void revokeSessions(const QString& userId);
    // The user and everything the service holds of it.
    void removeUser(const QString& userId);

    // Drops the stored first outcomes of the endpoints handed over (refresh pairs included).
    void forgetDedupeEntries();

private:
    class ForecastSource;

    std::int64_t now() const;

    QTemporaryDir m_folder;
    std::unique_ptr<server::Database> m_database;
    std::unique_ptr<server::SqlConnection> m_connection;
    std::unique_ptr<ForecastSource> m_forecastSource;
    std::unique_ptr<server::AccountApi> m_api;
};

}
