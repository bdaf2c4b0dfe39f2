// The account service's own cost, in process: a pull that finds nothing new against the database's
// own indexed read of the same rows, and a batch of one operation against a transaction that writes
// the same rows, each at 100 to 100,000 events in the account; a whole snapshot of 30,000 events
// against the database's read of those events. SQLite with synchronous=FULL on a file;
// PostgreSQL too when PRANE_BENCH_POSTGRES names a database (postgresql://…), fsync as it is set.
#include "bench/Measures.h"

#include "server/AccountApi.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"
#include "server/tests/SeededAccount.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace prane::server;

// Qt's WithoutBraces form is 36 characters, lowercase hex with hyphens.
QString lowerUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// An account with `events` events (each with its event and activity change) and one session.
struct Account {
    std::unique_ptr<Database> database;
    // The members are destroyed in reverse order, so the connection goes before the database that
    // made it; keep `database` declared first.
    std::unique_ptr<SqlConnection> connection;
    std::unique_ptr<AccountApi> api;
    std::string userId;
    std::string generation;
    std::string token;
    std::string tokenHash;
    // Already percent-encoded, so it goes into a query string as it stands.
    std::string cursor;
    // The sequence number of the last change that seeding wrote. Batches and transactions run
    // later move the head in the database but not this copy.
    std::int64_t head = 0;

    // Builds in memory what the HTTP layer would hand to the API, so no socket or parsing is part
    // of the cost.
    HttpRequest request(std::string method, std::string target, std::string body = {}) const
    {
        HttpRequest request;
        request.method = std::move(method);
        request.target = target;
        // A target without '?' gives npos, and substr then takes the whole string.
        // "/v1/sync/changes?cursor=c1%2B…" splits into the path "/v1/sync/changes" and the query
        // "cursor=c1%2B…", without the '?' and still percent-encoded.
        request.path = target.substr(0, target.find('?'));
        if (target.find('?') != std::string::npos)
            request.query = target.substr(target.find('?') + 1);
        request.headers = { { "authorization", "Bearer " + token } };
        if (!body.empty())
            request.headers.emplace_back("content-type", "application/json");
        request.body = std::move(body);
        return request;
    }
};

QTemporaryDir& scratch()
{
    // One folder for the whole process, made on first use and removed with the databases in it
    // when the program exits.
    static QTemporaryDir folder;
    return folder;
}

// Opens the database at `location`, creates the schema and seeds a new user under fresh ids. The
// benchmarks call it before their timed loop, so seeding is not measured. Google Benchmark may
// call a benchmark function several times while it settles on an iteration count, and each call
// seeds anew.
std::unique_ptr<Account> makeAccount(const std::string& location, int events)
{
    Secrets::initialize();
    auto account = std::make_unique<Account>();
    account->database = Database::open(location);
    account->connection = account->database->connect();
    SqlConnection& db = *account->connection;
    // The tables have to exist before the inserts below, and on PostgreSQL this meets a database
    // that earlier runs have already migrated.
    Schema::migrate(db);
    account->userId = Secrets::newUuid();
    account->generation = Secrets::newUuid();
    account->token = Secrets::randomToken();
    account->tokenHash = Secrets::tokenHash(account->token);
    // One transaction for all rows: with a commit per insert, 100,000 events would mean 300,000
    // synchronous commits before the measurement could start.
    db.transaction([&] {
        // Part of the fresh user id goes into the name, because accounts of several runs share one
        // PostgreSQL database.
        tests::seedUser(db, account->userId, "bench-" + account->userId.substr(0, 8), account->generation);
        tests::seedSession(db, account->userId, "bench", account->token);
        for (int index = 0; index < events; ++index) {
            const std::string id = Secrets::newUuid();
            const std::string record = "{\"created_at\":\"2026-01-01T00:00:00.000Z\",\"id\":\"" + id
                + "\",\"original_at\":\"2026-01-01T01:00:00.000Z\",\"scheduled_at\":\"2026-01-01T01:00:00.000Z\","
                  "\"status\":\"active\",\"title\":\"第 " + std::to_string(index) + " 件\",\"version\":\"1\"}";
            db.execute("INSERT INTO events (user_id, generation, id, version, status, is_private, record) VALUES "
                       "(?1, ?2, ?3, 1, 'active', 0, ?4)",
                { account->userId, account->generation, id, record });
            // The sequence rises by one per change, starting at 1, and each event takes two
            // numbers: the first event gets 1 here and 2 for its activity below, the second 3 and
            // 4. The record is the same text as in the events row.
            db.execute("INSERT INTO changes (user_id, generation, seq, entity_type, entity_id, payload, created_at) VALUES "
                       "(?1, ?2, ?3, 'event', ?4, ?5, ?6)",
                { account->userId, account->generation, ++account->head, id, record, std::int64_t(4102444800) });
            const std::string operation = Secrets::newUuid();
            db.execute("INSERT INTO changes (user_id, generation, seq, entity_type, entity_id, payload, created_at) VALUES "
                       "(?1, ?2, ?3, 'activity', ?4, ?5, ?6)",
                { account->userId, account->generation, ++account->head, operation,
                    "{\"action\":\"create\",\"event_id\":\"" + id + "\",\"id\":\"" + operation + "\"}", std::int64_t(4102444800) });
        }
        // Written after the loop, when the last number is known: 100 events leave the head at 200.
        // It has to equal the highest seq in changes, since rawTransaction numbers its own rows
        // from it.
        db.execute("INSERT INTO account_heads (user_id, generation, head, floor) VALUES (?1, ?2, ?3, 0)",
            { account->userId, account->generation, account->head });
    });
    // The encoded form of "c1+<generation>/<head>=", for example ending in "/200=" for 100 events.
    // Pointing at the head is what makes the pull find nothing new. The encoding matters because a
    // bare '+' in a query is commonly read as a space.
    account->cursor = "c1%2B" + account->generation + "%2F" + std::to_string(account->head) + "%3D";
    account->api = std::make_unique<AccountApi>(ServiceSettings {});
    return account;
}

// The number is just a label in the file name; the registrations below pass 0 to 5, one per
// benchmark, not a count of events. The random part gives each call a file of its own.
std::string sqliteLocation(int events)
{
    return scratch().filePath(QStringLiteral("service-%1-%2.sqlite3").arg(events).arg(QUuid::createUuid().toString(QUuid::Id128))).toStdString();
}

std::string postgresLocation()
{
    // getenv returns null for an unset variable, and a std::string must not be built from null, so
    // that case is caught here. The benchmarks skip when the location is empty.
    const char* url = std::getenv("PRANE_BENCH_POSTGRES");
    return url ? url : "";
}

void pullWithoutChanges(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    // Built once, outside the timing. It can be sent again and again because the loop adds no
    // changes, so the cursor stays at the head.
    const HttpRequest request = account->request("GET", "/v1/sync/changes?cursor=" + account->cursor);
    for (auto _ : state) {
        HttpResponse response = account->api->handle(request, account->connection.get());
        // An error answer could be much quicker than a real pull, so it ends the benchmark instead
        // of being timed. After SkipWithError the loop has to be left explicitly, hence the
        // return.
        if (response.status != 200)
            return state.SkipWithError(response.body.c_str());
        benchmark::DoNotOptimize(response.body.data());
    }
}

// What the pull reads, straight from the database: the session, the account's head, the changes.
void indexedRead(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    SqlConnection& db = *account->connection;
    for (auto _ : state) {
        // Finds the session by the hash of its token, bound as a blob rather than as text.
        auto session = db.queryOne("SELECT s.id, s.user_id, s.device_id, u.data_generation, s.access_expires_at, s.access_hash "
                                   "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.access_hash = ?1",
            { SqlBlob { account->tokenHash } });
        auto head = db.queryOne("SELECT generation, head, floor FROM account_heads WHERE user_id = ?1", { account->userId });
        // Starts after the account's head, so it returns no rows: the cost is that of the index
        // lookup, whatever the account's size.
        auto rows = db.query("SELECT seq, entity_type, entity_id, payload FROM changes WHERE user_id = ?1 AND generation = ?2 "
                             "AND seq > ?3 ORDER BY seq LIMIT ?4",
            { account->userId, account->generation, account->head, std::int64_t(101) });
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(head);
        benchmark::DoNotOptimize(rows);
    }
}

// Each call draws new batch, event and operation ids, so that the service sees new work each time
// and not a batch it has already answered.
std::string batchBody(const Account& account)
{
    // One hour ahead of the present, in UTC with milliseconds. The multi-argument arg() below puts
    // it in both places marked %4.
    const QString scheduled = QDateTime::currentDateTimeUtc().addSecs(3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    return QStringLiteral("{\"batch_id\":\"%1\",\"data_generation\":\"%2\",\"operations\":[{\"event_id\":\"%3\",\"kind\":\"create\","
                          "\"occurred_at\":\"%4\",\"operation_id\":\"%5\",\"origin\":\"mac_app\",\"payload\":{\"allow_past\":true,"
                          "\"note\":\"\",\"scheduled_at\":\"%4\",\"title\":\"買牛奶\"}}],\"timezone\":\"UTC\"}")
        .arg(lowerUuid(), QString::fromStdString(account.generation), lowerUuid(), scheduled, lowerUuid())
        .toStdString();
}

void batchOfOneOperation(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    for (auto _ : state) {
        // Building the JSON and its ids is the client's work, so the clock stands still meanwhile.
        // Each iteration adds an event, which makes the registered size the account's starting
        // size.
        state.PauseTiming();
        const HttpRequest request = account->request("POST", "/v1/operations/batch", batchBody(*account));
        state.ResumeTiming();
        HttpResponse response = account->api->handle(request, account->connection.get());
        if (response.status != 200)
            return state.SkipWithError(response.body.c_str());
    }
}

// The rows a one-operation batch writes, in one transaction of the database's own.
void rawTransaction(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    SqlConnection& db = *account->connection;
    // On PostgreSQL the row lock holds until commit, so two writers cannot read the same head and
    // hand out the same numbers. SQLite has no FOR UPDATE clause and lets one writer in at a time.
    const std::string forUpdate = db.dialect() == SqlDialect::postgresql ? " FOR UPDATE" : "";
    for (auto _ : state) {
        // Ids and record are made with the clock stopped, so that the transaction is charged for
        // database work alone.
        state.PauseTiming();
        const std::string id = Secrets::newUuid();
        const std::string operation = Secrets::newUuid();
        const std::string batch = Secrets::newUuid();
        const std::string record = "{\"created_at\":\"2026-01-01T00:00:00.000Z\",\"id\":\"" + id
            + "\",\"original_at\":\"2026-01-01T01:00:00.000Z\",\"scheduled_at\":\"2026-01-01T01:00:00.000Z\","
              "\"status\":\"active\",\"title\":\"買牛奶\",\"updated_at\":\"2026-01-01T00:00:00.000Z\",\"version\":\"1\"}";
        state.ResumeTiming();
        db.transaction([&] {
            // Read from the table, not from account->head, which does not follow these writes. The
            // row must exist, as the result is dereferenced unchecked; makeAccount inserts it.
            const std::int64_t head
                = db.queryOne("SELECT head FROM account_heads WHERE user_id = ?1" + forUpdate, { account->userId })->integer(0);
            db.execute("INSERT INTO events (user_id, generation, id, version, status, is_private, record) VALUES "
                       "(?1, ?2, ?3, 1, 'active', 0, ?4)",
                { account->userId, account->generation, id, record });
            db.execute("INSERT INTO changes (user_id, generation, seq, entity_type, entity_id, payload, created_at) VALUES "
                       "(?1, ?2, ?3, 'event', ?4, ?5, 0)",
                { account->userId, account->generation, head + 1, id, record });
            db.execute("INSERT INTO changes (user_id, generation, seq, entity_type, entity_id, payload, created_at) VALUES "
                       "(?1, ?2, ?3, 'activity', ?4, '{}', 0)",
                { account->userId, account->generation, head + 2, operation });
            // In the same transaction as the two changes, so the head and the rows it counts
            // commit together. From a head of 200 the changes take 201 and 202, the head becomes
            // 202, and the next iteration starts at 203.
            db.execute("UPDATE account_heads SET head = ?1 WHERE user_id = ?2", { head + 2, account->userId });
            db.execute("INSERT INTO batches (user_id, batch_id, status, reply, created_at) VALUES (?1, ?2, 200, '{}', 0)",
                { account->userId, batch });
        });
    }
}

// A whole snapshot of the account: frozen, then every page read, as a device rebuilding does.
void wholeSnapshot(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    for (auto _ : state) {
        // Each iteration freezes a new snapshot, and the timing covers this as well as the paging
        // and the building of requests.
        HttpResponse frozen = account->api->handle(account->request("POST", "/v1/sync/snapshots", "{}"), account->connection.get());
        const std::size_t at = frozen.body.find("\"snapshot_id\":\"");
        // Checked before the id is cut out: npos + 15 would wrap round to a small offset and yield
        // a meaningless id.
        if (frozen.status != 200 || at == std::string::npos)
            return state.SkipWithError(frozen.body.c_str());
        // 15 is the length of the text searched for, from its first quote to the one that opens
        // the value; 36 is the length of a hyphenated UUID.
        const std::string id = frozen.body.substr(at + 15, 36);
        // The first page is asked for without a cursor; later rounds append the one that the
        // previous page named.
        std::string page = "";
        for (;;) {
            HttpResponse read = account->api->handle(
                account->request("GET", "/v1/sync/snapshots/" + id + page), account->connection.get());
            if (read.status != 200)
                return state.SkipWithError(read.body.c_str());
            const std::size_t next = read.body.find("\"next_page_cursor\":\"");
            // The text searched for includes the value's opening quote, so both a missing field
            // and a null end the paging.
            if (next == std::string::npos)
                break;
            // The value starts 20 characters after the match and runs to the next quote. With the
            // match at 50 and the closing quote at 94, that is 94 - 50 - 20 = 24 characters from
            // position 70.
            std::string cursor = read.body.substr(next + 20, read.body.find('"', next + 20) - next - 20);
            // JSON may write '/' as "\/". Dropping the backslashes undoes that, which is enough
            // for a cursor without other escapes.
            cursor.erase(std::remove(cursor.begin(), cursor.end(), '\\'), cursor.end());
            // '+', '/' and '=' in a cursor become %2B, %2F and %3D, so that they reach the service
            // as data and not as query syntax.
            page = "?page_cursor=" + QUrl::toPercentEncoding(QString::fromStdString(cursor)).toStdString();
        }
    }
}

// The database's own read of the rows a snapshot holds: every event of the account, in key order.
void eventRead(benchmark::State& state, const std::string& location)
{
    if (location.empty())
        return state.SkipWithError("PRANE_BENCH_POSTGRES is not set");
    auto account = makeAccount(location, int(state.range(0)));
    for (auto _ : state) {
        // Fetches all events in one result, without pages, as the lower bound against which the
        // paged snapshot is compared.
        auto rows = account->connection->query(
            "SELECT id, record FROM events WHERE user_id = ?1 AND generation = ?2 ORDER BY id",
            { account->userId, account->generation });
        benchmark::DoNotOptimize(rows);
    }
}

void snapshotSize(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(30000)->Unit(benchmark::kMillisecond);
}

// The argument reaches a benchmark as state.range(0) and ends its name, as in
// "pullWithoutChanges/SQLite/100". main looks results up by these names, so a size changed here
// must be changed there too.
void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

// The macro evaluates the location anew at each call of the benchmark, so every SQLite run starts
// on a fresh file, while the PostgreSQL runs share one database and are kept apart by their user
// ids.
BENCHMARK_CAPTURE(pullWithoutChanges, SQLite, sqliteLocation(0))->Apply(sizes);
BENCHMARK_CAPTURE(indexedRead, SQLite, sqliteLocation(1))->Apply(sizes);
BENCHMARK_CAPTURE(batchOfOneOperation, SQLite, sqliteLocation(2))->Apply(sizes);
BENCHMARK_CAPTURE(rawTransaction, SQLite, sqliteLocation(3))->Apply(sizes);
BENCHMARK_CAPTURE(wholeSnapshot, SQLite, sqliteLocation(4))->Apply(snapshotSize);
BENCHMARK_CAPTURE(eventRead, SQLite, sqliteLocation(5))->Apply(snapshotSize);
BENCHMARK_CAPTURE(pullWithoutChanges, PostgreSQL, postgresLocation())->Apply(sizes);
BENCHMARK_CAPTURE(indexedRead, PostgreSQL, postgresLocation())->Apply(sizes);
BENCHMARK_CAPTURE(batchOfOneOperation, PostgreSQL, postgresLocation())->Apply(sizes);
BENCHMARK_CAPTURE(rawTransaction, PostgreSQL, postgresLocation())->Apply(sizes);
BENCHMARK_CAPTURE(wholeSnapshot, PostgreSQL, postgresLocation())->Apply(snapshotSize);
BENCHMARK_CAPTURE(eventRead, PostgreSQL, postgresLocation())->Apply(snapshotSize);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Keeps the measured times by benchmark name, for the ratios worked out after the run.
    prane::Measures::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The goals: a pull at most 2x the read, a batch at most 2x the transaction.
    for (const char* engine : { "SQLite", "PostgreSQL" }) {
        for (const char* size : { "100", "10000", "100000" }) {
            // Divides two times taken in the same unit, so 30 µs against 20 µs gives 1.50. A
            // benchmark that was skipped or filtered out has no entry and yields 0, so "0.00x"
            // means not measured.
            const auto ratio = [&](const char* ours, const char* theirs) {
                const auto a = reporter.times.find(std::string(ours) + "/" + engine + "/" + size);
                const auto b = reporter.times.find(std::string(theirs) + "/" + engine + "/" + size);
                return a != reporter.times.end() && b != reporter.times.end() && b->second > 0 ? a->second / b->second : 0.0;
            };
            // The ratios are printed for a reader to judge; the exit status does not depend on
            // them.
            std::printf("%s %s events: pull %.2fx the indexed read, batch %.2fx the transaction\n", engine, size,
                ratio("pullWithoutChanges", "indexedRead"), ratio("batchOfOneOperation", "rawTransaction"));
        }
    }
    benchmark::Shutdown();
    return 0;
}
