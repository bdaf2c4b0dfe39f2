#include "testing/CloudDoubleBackend.h"

#include "testing/CloudDoubleService.h"
#include "testing/HostedService.h"

#include "server/AccountApi.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"

#include <cmath>
#include <stdexcept>

namespace prane::testing {

CloudDoubleBackend::CloudDoubleBackend(Settings settings, std::function<Date()> clock)
{
    if (!m_folder.isValid())
        throw std::runtime_error("the double's service has no folder");
    server::Secrets::initialize();
    std::string location = m_folder.filePath(QStringLiteral("service.sqlite")).toStdString();
    if (qEnvironmentVariable("PRANE_CLOUD_DOUBLE_ENGINE") == u"postgresql") {
        QString unavailable;
        PostgresServer* server = PostgresServer::shared(&unavailable);
        if (!server)
            throw std::runtime_error("no PostgreSQL for the double: " + unavailable.toStdString());
        location = server->createDatabase().toStdString();
    }
    m_database = server::Database::open(location);
    m_connection = m_database->connect();
    // A test's database: what a crash of the machine would lose does not matter here.
    if (m_connection->dialect() == server::SqlDialect::sqlite)
        m_connection->executeScript("PRAGMA synchronous=OFF;");
    server::Schema::migrate(*m_connection);
    server::ServiceSettings service;
    service.changesPageSize = settings.changesPageSize;
    service.snapshotPageSize = settings.snapshotPageSize;
    service.snapshotLifetime = settings.snapshotLifetime;
    service.accessTokenLifetime = settings.accessTokenLifetime;
    service.scope = settings.scope;
    m_api = std::make_unique<server::AccountApi>(service);
    m_api->clock = std::move(clock);
}

CloudDoubleBackend::~CloudDoubleBackend() = default;

std::int64_t CloudDoubleBackend::now() const
{
    return std::int64_t(std::floor(m_api->clock().unixSeconds()));
}

DoubleReply CloudDoubleBackend::forward(const DoubleRequest& request)
{
    server::HttpRequest message;
    message.method = request.method.toStdString();
    message.path = m_api->settings().basePath + request.path.toStdString();
    message.query = request.query.toStdString();
    message.target = message.path + (request.hasQuery ? "?" + message.query : std::string());
    for (const auto& [name, value] : request.headers)
        message.headers.emplace_back(name.toLower().toStdString(), value.toStdString());
    message.body = request.body.toStdString();
    message.remoteAddress = "127.0.0.1";
    // The service's HTTP server refuses a body over the route's limit before it is read.
    const server::HttpResponse response
        = std::size_t(request.body.size()) > m_api->bodyLimit(message.method, message.path)
        ? server::HttpResponse::error(413, "PAYLOAD_TOO_LARGE")
        : m_api->handle(message, m_connection.get());
    DoubleReply reply;
    reply.status = response.status;
    reply.body = QByteArray::fromStdString(response.body);
    reply.contentType = {};
    for (const auto& [name, value] : response.headers) {
        if (QByteArray::fromStdString(name).toLower() == "content-type")
            reply.contentType = QByteArray::fromStdString(value);
    }
    return reply;
}

CloudDoubleBackend::Tokens CloudDoubleBackend::openSession(const QString& userId,
    const QString& dataGeneration, const QString& deviceId, const QString& installationId)
{
    const std::string user = userId.toStdString();
    const std::string access = server::Secrets::randomToken();
    const std::string refresh = server::Secrets::randomToken();
    const std::int64_t moment = now();
    m_connection->transaction([&] {
        m_connection->execute(
            "INSERT INTO users (id, name, password_hash, data_generation, created_at) VALUES "
            "(?1, ?1, '', ?2, ?3) ON CONFLICT (id) DO NOTHING",
            { user, dataGeneration.toStdString(), moment });
        m_connection->execute(
            "INSERT INTO devices (id, user_id, installation, created_at) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (id) DO NOTHING",
            { deviceId.toStdString(), user, installationId.toStdString(), moment });
        m_connection->execute(
            "INSERT INTO sessions (id, user_id, device_id, access_hash, access_expires_at, refresh_hash, "
            "created_at, renewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
            { server::Secrets::newUuid(), user, deviceId.toStdString(),
                server::SqlBlob { server::Secrets::tokenHash(access) },
                moment + m_api->settings().accessTokenLifetime,
                server::SqlBlob { server::Secrets::tokenHash(refresh) }, moment });
    });
    return { QString::fromStdString(access), QString::fromStdString(refresh) };
}

std::optional<std::pair<QString, QString>> CloudDoubleBackend::authorise(const QByteArray& accessToken)
{
    const std::optional<server::SqlRow> row = m_connection->queryOne(
        "SELECT user_id, device_id FROM sessions WHERE access_hash = ?1 AND access_expires_at > ?2",
        { server::SqlBlob { server::Secrets::tokenHash(accessToken.toStdString()) }, now() });
    if (!row)
        return std::nullopt;
    return std::pair(QString::fromStdString(row->text(0)), QString::fromStdString(row->text(1)));
}

void CloudDoubleBackend::setDataGeneration(const QString& userId, const QString& dataGeneration)
{
    m_connection->execute("UPDATE users SET data_generation = ?1 WHERE id = ?2",
        { dataGeneration.toStdString(), userId.toStdString() });
}

void CloudDoubleBackend::expireAccessTokens(const QString& userId)
{
    m_connection->execute(
        "UPDATE sessions SET access_expires_at = ?1 WHERE user_id = ?2", { now(), userId.toStdString() });
}

void CloudDoubleBackend::revokeSessions(const QString& userId)
{
    m_connection->execute("DELETE FROM sessions WHERE user_id = ?1", { userId.toStdString() });
}

void CloudDoubleBackend::removeUser(const QString& userId)
{
    m_connection->execute("DELETE FROM users WHERE id = ?1", { userId.toStdString() });
}

void CloudDoubleBackend::forgetDedupeEntries()
{
    m_connection->transaction([&] {
        m_connection->execute("DELETE FROM preference_operations");
        m_connection->execute("DELETE FROM refresh_rotations");
    });
}

}
