#include "testing/CloudDoubleBackend.h"

#include "testing/CloudDoubleService.h"
#include "testing/HostedService.h"

#include "server/AccountApi.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"
#include "server/tests/SeededAccount.h"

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
    m_api = std::make_unique<server::AccountApi>(service);
    m_api->clock = std::move(clock);
}

CloudDoubleBackend::~CloudDoubleBackend() = default;

std::string CloudDoubleBackend::mirror(const Caller& caller)
{
    const std::string user = caller.userId.toStdString();
    const std::string generation = caller.dataGeneration.toStdString();
    m_connection->transaction([&] {
        m_connection->execute(
            "INSERT INTO users (id, name, password_hash, data_generation, created_at) VALUES "
            "(?1, ?1, '', ?2, 0) ON CONFLICT (id) DO UPDATE SET data_generation = ?2",
            { user, generation });
        if (!m_tokens.contains(caller.deviceId)) {
            const std::string token = server::Secrets::randomToken();
            server::tests::seedSession(*m_connection, user, caller.installationId.toStdString(), token,
                caller.deviceId.toStdString());
            m_tokens.insert(caller.deviceId, token);
        }
    });
    return m_tokens.value(caller.deviceId);
}

DoubleReply CloudDoubleBackend::forward(const DoubleRequest& request, const Caller& caller)
{
    server::HttpRequest message;
    message.method = request.method.toStdString();
    message.path = m_api->settings().basePath + request.path.toStdString();
    message.query = request.query.toStdString();
    message.target = message.path + (request.hasQuery ? "?" + message.query : std::string());
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower != "authorization")
            message.headers.emplace_back(lower.toStdString(), value.toStdString());
    }
    message.headers.emplace_back("authorization", "Bearer " + mirror(caller));
    message.body = request.body.toStdString();
    message.remoteAddress = "127.0.0.1";
    const server::HttpResponse response = m_api->handle(message, m_connection.get());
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

void CloudDoubleBackend::forgetDedupeEntries()
{
    m_connection->transaction([&] { m_connection->execute("DELETE FROM preference_operations", {}); });
}

}
