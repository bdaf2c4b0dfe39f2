#pragma once

#include "SeededAccount.h"
#include "server/AccountApi.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"

#include "testing/HostedService.h"
#include "wire/AccountJSON.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <string>

namespace prane::server::tests {

// Where a test's service keeps its data on `engine`: a file in `folder`, or a new database of the
// tests' PostgreSQL (empty when it could not be made); nothing, with `reason`, where there is no
// PostgreSQL.
inline std::optional<std::string> serviceLocation(
    prane::testing::HostedService::Engine engine, const QTemporaryDir& folder, QString& reason)
{
    if (engine != prane::testing::HostedService::Engine::postgresql)
        return folder.filePath(QStringLiteral("service.sqlite3")).toStdString();
    prane::testing::PostgresServer* server = prane::testing::PostgresServer::shared(&reason);
    if (!server)
        return std::nullopt;
    return server->createDatabase().toStdString();
}

// The service's endpoints in this process on one connection of a database at `location`, with one
// account signed in on one device. The clock is the test's: `clock` seconds since the epoch.
struct InProcessService {
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlConnection> connection;
    std::unique_ptr<AccountApi> api;
    std::int64_t clock = QDateTime::currentSecsSinceEpoch();
    std::string user;
    std::string device;
    std::string token;
    std::string generation;

    explicit InProcessService(const std::string& location, ServiceSettings settings = {})
    {
        Secrets::initialize();
        database = Database::open(location);
        connection = database->connect();
        Schema::migrate(*connection);
        user = Secrets::newUuid();
        generation = Secrets::newUuid();
        token = Secrets::randomToken();
        connection->transaction([&] {
            seedUser(*connection, user, user, generation);
            device = seedSession(*connection, user, "i", token);
        });
        api = std::make_unique<AccountApi>(settings);
        api->clock = [this] { return Date::fromUnixSeconds(double(clock)); };
    }

    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    HttpResponse send(const std::string& method, const std::string& target, const std::string& body = {})
    {
        return sendAs(token, method, target, body);
    }

    // The same from the device whose access token is `bearer` (on connection `on`: another thread's).
    HttpResponse sendAs(const std::string& bearer, const std::string& method, const std::string& target,
        const std::string& body = {}, SqlConnection* on = nullptr)
    {
        SqlConnection* database = on ? on : connection.get();
        return finished(handle(bearer, method, target, body, database), database);
    }

    // The response as the server gets it: one the service holds (`later`) is left to the caller.
    HttpResponse handle(const std::string& bearer, const std::string& method, const std::string& target,
        const std::string& body, SqlConnection* database)
    {
        HttpRequest request;
        request.method = method;
        request.target = target;
        request.path = target.substr(0, target.find('?'));
        if (target.find('?') != std::string::npos)
            request.query = target.substr(target.find('?') + 1);
        request.headers = { { "authorization", "Bearer " + bearer } };
        if (!body.empty())
            request.headers.emplace_back("content-type", "application/json");
        request.body = body;
        return api->handle(request, database);
    }

    // A batch of one operation on `eventId` ("operation_id", "origin" and "occurred_at" filled in),
    // from the device whose access token is `bearer`.
    HttpResponse submit(const QString& eventId, const QString& kind, const AccountJSON::Object& payload,
        const std::optional<QString>& baseVersion = std::nullopt, const std::string& bearer = {},
        const QString& batchId = newId(), SqlConnection* on = nullptr)
    {
        AccountJSON::Object operation { { QStringLiteral("operation_id"), newId() },
            { QStringLiteral("event_id"), eventId }, { QStringLiteral("kind"), kind },
            { QStringLiteral("origin"), QStringLiteral("mac_app") },
            { QStringLiteral("occurred_at"), timestampAt(clock) }, { QStringLiteral("payload"), payload } };
        if (baseVersion)
            operation.insert(QStringLiteral("base_version"), *baseVersion);
        const AccountJSON body = AccountJSON::Object { { QStringLiteral("batch_id"), batchId },
            { QStringLiteral("data_generation"), QString::fromStdString(generation) },
            { QStringLiteral("timezone"), QStringLiteral("UTC") },
            { QStringLiteral("operations"), AccountJSON::Array { AccountJSON(operation) } } };
        return sendAs(
            bearer.empty() ? token : bearer, "POST", "/v1/operations/batch", body.toJson().toStdString(), on);
    }

    // A batch of one operation creating an event an hour from the test's clock.
    HttpResponse create(const QString& eventId = newId(), const QString& title = QStringLiteral("t"),
        const QString& batchId = newId())
    {
        return submit(eventId, QStringLiteral("create"),
            { { QStringLiteral("title"), title }, { QStringLiteral("scheduled_at"), timestampAt(clock + 3600) } },
            std::nullopt, {}, batchId);
    }

    static QString timestampAt(std::int64_t seconds)
    {
        return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    }

    std::string cursorAt(std::int64_t seq) const
    {
        return std::string(QUrl::toPercentEncoding(
            QString::fromStdString("c1+" + generation + "/" + std::to_string(seq) + "=")));
    }
};

}
