// The change log's retention, in process on a clock of the test's: entries older than the
// retention fold away as the next batch commits, and a cursor below them must rebuild.
#include "server/AccountApi.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"

#include "wire/AccountJSON.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace prane::server::tests {
namespace {

    QString newLowerId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    struct InProcess {
        QTemporaryDir folder;
        std::unique_ptr<Database> database;
        std::unique_ptr<SqlConnection> connection;
        std::unique_ptr<AccountApi> api;
        std::int64_t clock = 1'800'000'000;
        std::string token;
        std::string generation;

        InProcess()
        {
            Secrets::initialize();
            database = Database::open(folder.filePath(QStringLiteral("service.sqlite3")).toStdString());
            connection = database->connect();
            Schema::migrate(*connection);
            const std::string user = Secrets::newUuid();
            const std::string device = Secrets::newUuid();
            generation = Secrets::newUuid();
            token = Secrets::randomToken();
            connection->execute("INSERT INTO users (id, name, password_hash, data_generation, created_at) "
                                "VALUES (?1, 'a', '', ?2, 0)",
                { user, generation });
            connection->execute(
                "INSERT INTO devices (id, user_id, installation, created_at) VALUES (?1, ?2, 'i', 0)",
                { device, user });
            connection->execute(
                "INSERT INTO sessions (id, user_id, device_id, access_hash, access_expires_at, refresh_hash, "
                "created_at, renewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0)",
                { Secrets::newUuid(), user, device, SqlBlob { Secrets::tokenHash(token) },
                    std::int64_t(4'000'000'000), SqlBlob { Secrets::tokenHash(Secrets::randomToken()) } });
            ServiceSettings settings;
            settings.changeRetention = 3600;
            api = std::make_unique<AccountApi>(settings);
            api->now = [this] { return clock; };
        }

        HttpResponse send(const std::string& method, const std::string& target, const std::string& body = {})
        {
            HttpRequest request;
            request.method = method;
            request.target = target;
            request.path = target.substr(0, target.find('?'));
            if (target.find('?') != std::string::npos)
                request.query = target.substr(target.find('?') + 1);
            request.headers = { { "authorization", "Bearer " + token } };
            if (!body.empty())
                request.headers.emplace_back("content-type", "application/json");
            request.body = body;
            return api->handle(request, connection.get());
        }

        int create()
        {
            const QString when = QDateTime::currentDateTimeUtc().addSecs(3600).toString(
                QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
            const AccountJSON operation
                = AccountJSON::Object { { QStringLiteral("operation_id"), newLowerId() },
                      { QStringLiteral("event_id"), newLowerId() },
                      { QStringLiteral("kind"), QStringLiteral("create") },
                      { QStringLiteral("origin"), QStringLiteral("mac_app") },
                      { QStringLiteral("occurred_at"), when },
                      { QStringLiteral("payload"),
                          AccountJSON::Object { { QStringLiteral("title"), QStringLiteral("t") },
                              { QStringLiteral("scheduled_at"), when } } } };
            const AccountJSON body = AccountJSON::Object { { QStringLiteral("batch_id"), newLowerId() },
                { QStringLiteral("data_generation"), QString::fromStdString(generation) },
                { QStringLiteral("timezone"), QStringLiteral("UTC") },
                { QStringLiteral("operations"), AccountJSON::Array { operation } } };
            return send("POST", "/v1/operations/batch", body.toJson().toStdString()).status;
        }

        std::string cursorAt(int seq) const
        {
            return std::string(QUrl::toPercentEncoding(
                QString::fromStdString("c1+" + generation + "/" + std::to_string(seq) + "=")));
        }
    };

}

TEST(ChangeRetention, OldEntriesFoldAwayAndTheirCursorsMustRebuild)
{
    InProcess service;
    ASSERT_EQ(service.create(), 200);
    ASSERT_EQ(service.create(), 200);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(0)).status, 200);

    // Within the retention nothing folds.
    service.clock += 1800;
    ASSERT_EQ(service.create(), 200);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(0)).status, 200);

    // Past it, the next batch folds the first four entries; the third batch's stay.
    service.clock += 2400;
    ASSERT_EQ(service.create(), 200);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(0)).status, 410);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(3)).status, 410);
    const HttpResponse kept = service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(4));
    ASSERT_EQ(kept.status, 200);
    const AccountJSON page = AccountJSON::parse(QByteArray::fromStdString(kept.body));
    const AccountJSON::Array changes
        = page[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array());
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes[0][QStringLiteral("seq")].stringValue(), std::optional<QString>(QStringLiteral("5")));
    EXPECT_EQ(page[QStringLiteral("through_seq")].stringValue(), std::optional<QString>(QStringLiteral("8")));
}

}
