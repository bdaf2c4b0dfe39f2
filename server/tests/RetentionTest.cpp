// The change log's retention and the snapshots' lifetime, in process on a clock of the test's: entries
// older than the retention fold away as the next batch commits, and a cursor below them must rebuild.
#include "InProcessService.h"
#include "SeededAccount.h"
#include "ServiceTestSupport.h"

#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace prane::server::tests {

TEST(ChangeRetention, OldEntriesFoldAwayAndTheirCursorsMustRebuild)
{
    QTemporaryDir folder;
    ServiceSettings settings;
    settings.changeRetention = 3600;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString(), settings);
    service.clock = 1'800'000'000;
    ASSERT_EQ(service.create().status, 200);
    ASSERT_EQ(service.create().status, 200);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(0)).status, 200);

    // Within the retention nothing folds.
    service.clock += 1800;
    ASSERT_EQ(service.create().status, 200);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(0)).status, 200);

    // Past it, the next batch folds the first four entries; the third batch's stay.
    service.clock += 2400;
    ASSERT_EQ(service.create().status, 200);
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

// A fold that lands between the pull's read of the head and its read of the page (its entries gone,
// the head not yet read again) expires the cursor rather than hand over a page with a gap.
TEST(ChangeRetention, AFoldBetweenThePullsTwoReadsExpiresTheCursor)
{
    QTemporaryDir folder;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString());
    for (int batch = 0; batch < 3; ++batch)
        ASSERT_EQ(service.create().status, 200);
    // The head still says nothing is folded; the entries up to 4 are gone.
    service.connection->execute("DELETE FROM changes WHERE seq <= 4");
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(2)).status, 410);
    service.connection->execute("DELETE FROM changes");
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(5)).status, 410);
    EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + service.cursorAt(6)).status, 200);
}

// A device's cycle that finds nothing new (a pull at the head, the same cursor acknowledged again, a
// wait for the next change that ends with none) changes no row.
TEST(QuietCycle, WritesNothing)
{
    QTemporaryDir folder;
    ServiceSettings settings;
    settings.changeWait = std::chrono::milliseconds(1);
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString(), settings);
    ASSERT_EQ(service.create().status, 200);
    const std::string head = service.cursorAt(2);
    const std::string acknowledgement
        = "{\"cursor\":\"" + QUrl::fromPercentEncoding(QByteArray::fromStdString(head)).toStdString() + "\"}";
    ASSERT_EQ(service.send("POST", "/v1/devices/current/sync-ack", acknowledgement).status, 200);
    const auto changes = [&] { return service.connection->queryOne("SELECT total_changes()")->integer(0); };
    const std::int64_t before = changes();
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(service.send("GET", "/v1/sync/changes?cursor=" + head).status, 200);
        EXPECT_EQ(service.send("POST", "/v1/devices/current/sync-ack", acknowledgement).status, 200);
        const HttpResponse waited = service.send("GET", "/v1/sync/wait?cursor=" + head);
        EXPECT_EQ(waited.body, "{\"changed\":false}");
    }
    EXPECT_EQ(changes(), before);
}

// An account posts at most so many new batches in 10 minutes, and is told when it may go on; a batch
// already answered is answered again, another account is not held up, and a new window lets it go on.
class BatchRate : public ::testing::TestWithParam<prane::testing::HostedService::Engine> { };

INSTANTIATE_TEST_SUITE_P(Engines, BatchRate,
    ::testing::Values(
        prane::testing::HostedService::Engine::sqlite, prane::testing::HostedService::Engine::postgresql),
    engineName);

TEST_P(BatchRate, AnAccountPastItIsToldWhenToComeBack)
{
    QTemporaryDir folder;
    QString reason;
    const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
    if (!location)
        GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
    ASSERT_FALSE(location->empty());
    ServiceSettings settings;
    settings.accountBatches = 3;
    InProcessService service(*location, settings);
    const QString first = InProcessService::newId();
    const QString firstEvent = InProcessService::newId();
    ASSERT_EQ(service.create(firstEvent, QStringLiteral("t"), first).status, 200);
    for (int index = 0; index < 2; ++index)
        ASSERT_EQ(service.create().status, 200);
    const HttpResponse refused = service.create();
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("RATE_LIMITED"), std::string::npos);
    const auto retry = std::find_if(refused.headers.begin(), refused.headers.end(),
        [](const auto& header) { return header.first == "Retry-After"; });
    ASSERT_NE(retry, refused.headers.end());
    EXPECT_EQ(retry->second, "600");
    EXPECT_EQ(service.connection->queryOne("SELECT COUNT(*) FROM events")->integer(0), 3);
    // A batch already answered, sent again after its answer was lost, is answered again.
    EXPECT_EQ(service.create(firstEvent, QStringLiteral("t"), first).status, 200);

    const std::string other = Secrets::randomToken();
    const std::string otherUser = Secrets::newUuid();
    const std::string own = service.generation;
    service.generation = Secrets::newUuid();
    seedUser(*service.connection, otherUser, "other", service.generation);
    seedSession(*service.connection, otherUser, "other-device", other);
    EXPECT_EQ(
        service
            .submit(InProcessService::newId(), QStringLiteral("create"),
                { { QStringLiteral("title"), QStringLiteral("t") },
                    { QStringLiteral("scheduled_at"), InProcessService::timestampAt(service.clock + 3600) } },
                std::nullopt, other)
            .status,
        200);
    service.generation = own;

    service.clock += 600;
    EXPECT_EQ(service.create().status, 200);
}

class WriteRate : public ::testing::TestWithParam<prane::testing::HostedService::Engine> { };

INSTANTIATE_TEST_SUITE_P(Engines, WriteRate,
    ::testing::Values(
        prane::testing::HostedService::Engine::sqlite, prane::testing::HostedService::Engine::postgresql),
    engineName);

// Each kind of write that keeps its answer counts against one budget per account, apart from the
// batches: past it 429 with the window's end, nothing kept of the refused write, replays answered,
// another account and the batches untouched, and the window's end lets the same write through.
TEST_P(WriteRate, AnAccountPastItIsToldWhenToComeBack)
{
    QTemporaryDir folder;
    QString reason;
    const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
    if (!location)
        GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
    ASSERT_FALSE(location->empty());
    struct Kind {
        const char* name;
        const char* method;
        const char* path;
        const char* table;
        // The body of a write with `id` as its own id.
        std::function<AccountJSON(const QString& id)> body;
    };
    const std::vector<Kind> kinds {
        { "command", "POST", "/v1/collaboration/commands", "commands",
            [](const QString& id) {
                return AccountJSON(AccountJSON::Object { { QStringLiteral("operation_id"), id },
                    { QStringLiteral("kind"), QStringLiteral("update_profile") },
                    { QStringLiteral("display_name"), QStringLiteral("小明") },
                    { QStringLiteral("bio"), QString() } });
            } },
        { "preferences", "PUT", "/v1/preferences", "preference_operations",
            [](const QString& id) {
                // A stale base: answered 409 and kept like any answer.
                return AccountJSON(AccountJSON::Object { { QStringLiteral("operation_id"), id },
                    { QStringLiteral("base_version"), QStringLiteral("7") },
                    { QStringLiteral("payload"),
                        AccountJSON::Object { { QStringLiteral("categories"), AccountJSON::Array {} },
                            { QStringLiteral("accent"), QStringLiteral("blue") },
                            { QStringLiteral("background"), QStringLiteral("plain") } } } });
            } },
        { "upload", "PUT", "/v1/profile/avatar", "upload_operations",
            [](const QString& id) {
                return AccountJSON(AccountJSON::Object { { QStringLiteral("upload_id"), id },
                    { QStringLiteral("image"), QStringLiteral("/9j/AAD/2Q==") },
                    { QStringLiteral("base_version"), QStringLiteral("99") } });
            } },
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ServiceSettings settings;
        settings.accountWrites = 2;
        settings.accountBatches = 100;
        InProcessService service(GetParam() == prane::testing::HostedService::Engine::sqlite
                ? folder.filePath(QStringLiteral("%1.sqlite3").arg(QString::fromLatin1(kind.name)))
                      .toStdString()
                : *serviceLocation(GetParam(), folder, reason),
            settings);
        const auto write = [&](const QString& id, const std::string& bearer) {
            return service.sendAs(bearer, kind.method, kind.path, kind.body(id).toJson().toStdString());
        };
        const auto kept = [&] {
            return service.connection->queryOne(std::string("SELECT COUNT(*) FROM ") + kind.table)
                ->integer(0);
        };
        const QString first = InProcessService::newId();
        const HttpResponse firstAnswer = write(first, service.token);
        ASSERT_NE(firstAnswer.status, 429) << firstAnswer.body;
        ASSERT_NE(write(InProcessService::newId(), service.token).status, 429);
        const QString late = InProcessService::newId();
        const HttpResponse refused = write(late, service.token);
        EXPECT_EQ(refused.status, 429);
        EXPECT_NE(refused.body.find("RATE_LIMITED"), std::string::npos);
        const auto retry = std::find_if(refused.headers.begin(), refused.headers.end(),
            [](const auto& header) { return header.first == "Retry-After"; });
        ASSERT_NE(retry, refused.headers.end());
        EXPECT_EQ(retry->second, "600");
        EXPECT_EQ(kept(), 2);
        // A write already answered is answered again; batches have their own budget.
        EXPECT_EQ(write(first, service.token).body, firstAnswer.body);
        EXPECT_EQ(service.create().status, 200);

        const std::string other = Secrets::randomToken();
        const std::string otherUser = Secrets::newUuid();
        seedUser(*service.connection, otherUser, "other", Secrets::newUuid());
        seedSession(*service.connection, otherUser, "other-device", other);
        EXPECT_NE(write(InProcessService::newId(), other).status, 429);

        service.clock += 600;
        EXPECT_NE(write(late, service.token).status, 429);
        EXPECT_EQ(kept(), 4);
    }
}

class ReplyQuota : public ::testing::TestWithParam<prane::testing::HostedService::Engine> { };

INSTANTIATE_TEST_SUITE_P(Engines, ReplyQuota,
    ::testing::Values(prane::testing::HostedService::Engine::sqlite, prane::testing::HostedService::Engine::postgresql),
    engineName);

// An account keeps at most its quota of answers for replay, of all kinds together: past it a new write
// is refused in so many words and nothing of it is kept, what is kept still replays, another account
// goes on, and a refused batch's answer aging out makes room.
TEST_P(ReplyQuota, ANewWritePastItIsRefusedAndKeepsNothing)
{
    QTemporaryDir folder;
    QString reason;
    const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
    if (!location)
        GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
    ASSERT_FALSE(location->empty());
    ServiceSettings settings;
    settings.replyQuota = 3;
    settings.eventQuota = 1;
    InProcessService service(*location, settings);
    const auto kept = [&] {
        std::int64_t rows = 0;
        for (const char* table : { "batches", "commands", "upload_operations", "preference_operations" })
            rows += service.connection
                        ->queryOne(std::string("SELECT COUNT(*) FROM ") + table + " WHERE user_id = ?1", { service.user })
                        ->integer(0);
        const std::int64_t counted
            = service.connection->queryOne("SELECT stored_replies FROM users WHERE id = ?1", { service.user })
                  ->integer(0);
        EXPECT_EQ(counted, rows);
        return rows;
    };
    const auto command = [&](const QString& id) {
        return service.send("POST", "/v1/collaboration/commands",
            AccountJSON(AccountJSON::Object { { QStringLiteral("operation_id"), id },
                            { QStringLiteral("kind"), QStringLiteral("update_profile") },
                            { QStringLiteral("display_name"), QStringLiteral("小明") },
                            { QStringLiteral("bio"), QString() } })
                .toJson()
                .toStdString());
    };
    const QString accepted = InProcessService::newId();
    ASSERT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), accepted).status, 200);
    // Past the events' quota: refused, and its answer kept for a week.
    const QString refused = InProcessService::newId();
    ASSERT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), refused).status, 422);
    const QString first = InProcessService::newId();
    const HttpResponse firstAnswer = command(first);
    ASSERT_EQ(firstAnswer.status, 200) << firstAnswer.body;
    EXPECT_EQ(kept(), 3);

    for (const HttpResponse& past : { command(InProcessService::newId()), service.create() }) {
        EXPECT_EQ(past.status, 422);
        EXPECT_NE(past.body.find("STORAGE_QUOTA_EXCEEDED"), std::string::npos) << past.body;
    }
    EXPECT_EQ(kept(), 3);
    EXPECT_EQ(command(first).body, firstAnswer.body);
    EXPECT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), accepted).status, 200);

    const std::string other = Secrets::randomToken();
    const std::string otherUser = Secrets::newUuid();
    seedUser(*service.connection, otherUser, "other", Secrets::newUuid());
    seedSession(*service.connection, otherUser, "other-device", other);
    EXPECT_EQ(service.sendAs(other, "POST", "/v1/collaboration/commands",
                  AccountJSON(AccountJSON::Object { { QStringLiteral("operation_id"), InProcessService::newId() },
                                  { QStringLiteral("kind"), QStringLiteral("update_profile") },
                                  { QStringLiteral("display_name"), QStringLiteral("小華") },
                                  { QStringLiteral("bio"), QString() } })
                      .toJson()
                      .toStdString())
                  .status,
        200);

    // A week on, the refused batch's answer has aged out: it makes room for one new write.
    service.clock += 8 * 24 * 3600;
    EXPECT_EQ(command(InProcessService::newId()).status, 200);
    EXPECT_FALSE(service.connection->queryOne("SELECT 1 FROM batches WHERE batch_id = ?1", { refused.toStdString() }));
    EXPECT_EQ(kept(), 3);
    EXPECT_EQ(command(InProcessService::newId()).status, 422);
}

class ReplyCount : public ::testing::TestWithParam<prane::testing::HostedService::Engine> { };

INSTANTIATE_TEST_SUITE_P(Engines, ReplyCount,
    ::testing::Values(prane::testing::HostedService::Engine::sqlite, prane::testing::HostedService::Engine::postgresql),
    engineName);

// A database from before the count: the upgrade counts what each account keeps.
TEST_P(ReplyCount, AnUpgradeCountsTheAnswersAlreadyKept)
{
    QTemporaryDir folder;
    QString reason;
    const std::optional<std::string> location = serviceLocation(GetParam(), folder, reason);
    if (!location)
        GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
    ASSERT_FALSE(location->empty());
    const std::unique_ptr<SqlConnection> connection = Database::open(*location)->connect();
    ASSERT_EQ(Schema::migrate(*connection, 9), 9);
    const std::string user = Secrets::newUuid();
    const std::string other = Secrets::newUuid();
    seedUser(*connection, user, "user", Secrets::newUuid());
    seedUser(*connection, other, "other", Secrets::newUuid());
    connection->execute("INSERT INTO batches (user_id, batch_id, status, reply, created_at) VALUES (?1, 'b1', 200, "
                        "'{}', 0), (?1, 'b2', 422, '{}', 0)",
        { user });
    connection->execute(
        "INSERT INTO commands (user_id, operation_id, status, reply) VALUES (?1, 'c1', 200, '{}')", { user });
    connection->execute(
        "INSERT INTO preference_operations (user_id, operation_id, status, reply) VALUES (?1, 'p1', 200, '{}')",
        { other });
    Schema::migrate(*connection);
    EXPECT_EQ(connection->queryOne("SELECT stored_replies FROM users WHERE id = ?1", { user })->integer(0), 3);
    EXPECT_EQ(connection->queryOne("SELECT stored_replies FROM users WHERE id = ?1", { other })->integer(0), 1);
}

// An account keeps at most its quota of events: a batch that would pass it applies nothing and is
// refused in so many words, again on its replay; changes to what it has go on.
TEST(EventQuota, ABatchPastItAppliesNothing)
{
    QTemporaryDir folder;
    ServiceSettings settings;
    settings.eventQuota = 3;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString(), settings);
    const QString first = InProcessService::newId();
    ASSERT_EQ(service.create(first).status, 200);
    ASSERT_EQ(service.create().status, 200);
    ASSERT_EQ(service.create().status, 200);
    const QString batch = InProcessService::newId();
    const HttpResponse refused = service.create(InProcessService::newId(), QStringLiteral("t"), batch);
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.body.find("EVENT_QUOTA_EXCEEDED"), std::string::npos);
    EXPECT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), batch).body, refused.body);
    EXPECT_EQ(service.connection->queryOne("SELECT COUNT(*) FROM events")->integer(0), 3);
    EXPECT_EQ(
        service
            .submit(first, QStringLiteral("edit"), { { QStringLiteral("title"), QStringLiteral("still") } })
            .status,
        200);
}

// A refused batch's answer replays for a week, then goes; an accepted one's stays.
TEST(BatchReplies, ARefusedOneIsKeptForAWeek)
{
    QTemporaryDir folder;
    ServiceSettings settings;
    settings.eventQuota = 1;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString(), settings);
    const QString accepted = InProcessService::newId();
    const QString refused = InProcessService::newId();
    ASSERT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), accepted).status, 200);
    ASSERT_EQ(service.create(InProcessService::newId(), QStringLiteral("t"), refused).status, 422);
    const auto kept = [&](const QString& batch) {
        return service.connection
            ->queryOne("SELECT 1 FROM batches WHERE batch_id = ?1", { batch.toStdString() })
            .has_value();
    };
    service.clock += 6 * 24 * 3600;
    ASSERT_EQ(service.create(InProcessService::newId()).status, 422);
    EXPECT_TRUE(kept(refused));
    service.clock += 2 * 24 * 3600;
    ASSERT_EQ(service.create(InProcessService::newId()).status, 422);
    EXPECT_FALSE(kept(refused));
    EXPECT_TRUE(kept(accepted));
}

TEST(SnapshotLifetime, ASnapshotRemovedOnceExpiredReadsAsExpired)
{
    QTemporaryDir folder;
    ServiceSettings settings;
    settings.snapshotLifetime = 600;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString(), settings);
    service.clock = 1'800'000'000;
    ASSERT_EQ(service.create().status, 200);
    const auto make = [&] {
        const HttpResponse made = service.send("POST", "/v1/sync/snapshots", "{}");
        return AccountJSON::parse(QByteArray::fromStdString(made.body))[QStringLiteral("snapshot_id")]
            .stringValue()
            .value_or(QString())
            .toStdString();
    };
    const std::string first = make();
    EXPECT_EQ(service.send("GET", "/v1/sync/snapshots/" + first).status, 200);

    // Expired, then removed as the account makes a new one: both read as expired, never as unknown,
    // which a device resuming the first would stop at.
    service.clock += 601;
    EXPECT_EQ(service.send("GET", "/v1/sync/snapshots/" + first).status, 410);
    const std::string second = make();
    const HttpResponse removed = service.send("GET", "/v1/sync/snapshots/" + first);
    EXPECT_EQ(removed.status, 410);
    EXPECT_NE(removed.body.find("SNAPSHOT_EXPIRED"), std::string::npos);
    EXPECT_EQ(service.send("GET", "/v1/sync/snapshots/" + second).status, 200);
}

TEST(SnapshotLifetime, AnAccountKeepsTheNewestThirtyTwo)
{
    QTemporaryDir folder;
    InProcessService service(folder.filePath(QStringLiteral("service.sqlite3")).toStdString());
    ASSERT_EQ(service.create().status, 200);
    std::vector<std::string> made;
    for (int index = 0; index < 33; ++index) {
        ++service.clock;
        const HttpResponse snapshot = service.send("POST", "/v1/sync/snapshots", "{}");
        made.push_back(
            AccountJSON::parse(QByteArray::fromStdString(snapshot.body))[QStringLiteral("snapshot_id")]
                .stringValue()
                .value_or(QString())
                .toStdString());
    }
    EXPECT_EQ(service.send("GET", "/v1/sync/snapshots/" + made[0]).status, 410);
    for (std::size_t index = 1; index < made.size(); ++index)
        EXPECT_EQ(service.send("GET", "/v1/sync/snapshots/" + made[index]).status, 200) << index;
}

// Snapshots once stored their pages; since version 5 they read the events in place. A database from
// before keeps its events, which a new snapshot holds; a snapshot made before reads as expired.
TEST(SnapshotLifetime, AnUpgradeKeepsTheEventsAndExpiresTheOldSnapshots)
{
    QTemporaryDir folder;
    const std::string location = folder.filePath(QStringLiteral("service.sqlite3")).toStdString();
    const std::string user = Secrets::newUuid();
    const std::string generation = Secrets::newUuid();
    const std::string token = Secrets::randomToken();
    const std::string snapshot = Secrets::newUuid();
    const std::string record = R"({"id":"e1","title":"舊的事","status":"active","version":"1"})";
    {
        Secrets::initialize();
        const std::unique_ptr<Database> database = Database::open(location);
        const std::unique_ptr<SqlConnection> connection = database->connect();
        ASSERT_EQ(Schema::migrate(*connection, 4), 4);
        connection->transaction([&] {
            seedUser(*connection, user, user, generation);
            seedSession(*connection, user, "old", token);
            connection->execute(
                "INSERT INTO account_heads (user_id, generation, head, floor) VALUES (?1, ?2, 2, 0)",
                { user, generation });
            connection->execute(
                "INSERT INTO events (user_id, generation, id, version, status, is_private, record) "
                "VALUES (?1, ?2, 'e1', 1, 'active', 0, ?3)",
                { user, generation, record });
            connection->execute(
                "INSERT INTO snapshots (id, user_id, generation, head, item_count, created_at, "
                "page_size) VALUES (?1, ?2, ?3, 2, 1, ?4, 500)",
                { snapshot, user, generation, QDateTime::currentSecsSinceEpoch() });
            connection->execute("INSERT INTO snapshot_pages (snapshot_id, page, items) VALUES (?1, 0, ?2)",
                { snapshot, record });
        });
    }
    InProcessService service(location);
    EXPECT_EQ(service.sendAs(token, "GET", "/v1/sync/snapshots/" + snapshot).status, 410);
    const HttpResponse made = service.sendAs(token, "POST", "/v1/sync/snapshots", "{}");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id
        = AccountJSON::parse(QByteArray::fromStdString(made.body))[QStringLiteral("snapshot_id")]
              .stringValue()
              .value_or(QString())
              .toStdString();
    const HttpResponse page = service.sendAs(token, "GET", "/v1/sync/snapshots/" + id);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("\"items\":[" + record + "]"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("\"through_seq\":\"2\""), std::string::npos) << page.body;
}

}
