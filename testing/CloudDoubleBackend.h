#pragma once

#include "server/AccountApi.h"
#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace prane::server {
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
// The double keeps the sign-in and the accounts; the service holds everything else and answers what
// the double hands over. Each account the double makes is written here under the same ids (user,
// data generation); the service makes the devices and sessions. So a handed-over request reaches the
// service with the client's own bearer token.
//
// The hooks below write what tests need the service to hold, through the service's own change log
// where they change events.
class CloudDoubleBackend {
public:
    struct Settings {
        std::int64_t accessTokenLifetime = 3600;
        int changesPageSize = 50;
        int snapshotPageSize = 50;
        std::int64_t snapshotLifetime = 24 * 3600;
        // (product id, environment), sent in every session reply and "me" when set.
        std::optional<std::pair<std::string, std::string>> scope;
    };

    CloudDoubleBackend(Settings settings, std::function<Date()> clock);
    ~CloudDoubleBackend();
    CloudDoubleBackend(const CloudDoubleBackend&) = delete;
    CloudDoubleBackend& operator=(const CloudDoubleBackend&) = delete;

    // The service's feature switches, which the double sets per account.
    struct Features {
        bool avatarUpload = true;
        bool profileServices = true;
        bool collaboration = true;
    };

    // The service's answer to `request` (a path below the base), as sent, by the service with
    // `features`.
    DoubleReply forward(const DoubleRequest& request, Features features);
    DoubleReply forward(const DoubleRequest& request);

    struct Session {
        QString deviceId;
        QString accessToken;
        QString refreshToken;
    };
    void addUser(const QString& userId, const QString& name, const QString& dataGeneration);
    // A new session of the user's installation; the device is the service's, made where it is new.
    Session openSession(const QString& userId, const QString& installationId);
    // The service's device of the user's installation; empty when there is none.
    QString deviceId(const QString& userId, const QString& installationId) const;
    // The user and device an access token authorises now; none for one unknown, expired or revoked.
    std::optional<std::pair<QString, QString>> authorise(const QByteArray& accessToken);
    void setDataGeneration(const QString& userId, const QString& dataGeneration);
    // The cursor the device acknowledged last; empty before any.
    QString acknowledgedCursor(const QString& deviceId) const;
    void expireAccessTokens(const QString& userId);
    void revokeSessions(const QString& userId);
    // The user and everything the service holds of it.
    void removeUser(const QString& userId);

    // Sync, in the user's current data generation. changeEvent() makes the event where it is new
    // (active, scheduled now) and sets the record's "title", "note", "status" and "scheduled_at" from
    // `members`; "original_at", "created_at" and "updated_at" there are forced (null removes one).
    void changeEvent(const QString& userId, const QString& eventId, const AccountJSON& members);
    // Removes the event and appends its tombstone.
    void deleteEvent(const QString& userId, const QString& eventId);
    // Appends an entry as given; an "event" entry with a record also becomes the event's record.
    void appendChange(const QString& userId, const QString& entityType, const QString& entityId,
        const AccountJSON& payload);
    // The event's record; null when there is none.
    AccountJSON event(const QString& userId, const QString& eventId) const;

    // The pair's friendship, made where there is none, with each one's schedule shared or not.
    QString befriend(const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares);

    // Drops the stored first outcomes of the endpoints handed over (refresh pairs included).
    void forgetDedupeEntries();

private:
    class ForecastSource;

    std::int64_t now() const;
    std::string generation(const std::string& userId) const;
    server::AccountApi& api(Features features);

    QTemporaryDir m_folder;
    std::unique_ptr<server::Database> m_database;
    std::unique_ptr<server::SqlConnection> m_connection;
    std::unique_ptr<ForecastSource> m_forecastSource;
    // The service with each set of switches, made on first use; all on one database and clock.
    std::map<int, std::unique_ptr<server::AccountApi>> m_apis;
    server::ServiceSettings m_settings;
    std::function<Date()> m_clock;
    // Of each event whose record appendChange() replaced, by (user, event id): the record it
    // replaced, which changeEvent() goes on from, as another device would.
    std::map<std::pair<std::string, std::string>, std::string> m_recordsUnderRaw;
};

}
