// Running the service: its command line, storage, limits, logs, stops and crashes.
#include "ServiceTestSupport.h"

#include "server/Database.h"
#include "server/Schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include "testing/TestEnvironment.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace prane::server::tests {
namespace {

    // Result of one run of the program. A status of -1 covers a run that did not start, did not
    // finish in time or crashed, so it can't be mistaken for an expected exit code.
    struct CommandRun {
        int status = -1;
        QByteArray output;
    };

    // Runs the program to its end with `input` as its whole standard input, and blocks for up to
    // two minutes.
    CommandRun runServer(const QStringList& arguments, const QByteArray& input = {})
    {
        QProcess process;
        process.start(HostedService::program(), arguments);
        process.write(input);
        // Without the closed channel a command that reads a password would wait for more input.
        process.closeWriteChannel();
        CommandRun run;
        // On this early return the QProcess destructor ends a child that is still running.
        if (!process.waitForFinished(120000))
            return run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Standard output comes first, so the startsWith checks of the tests look at it before any
        // error text.
        run.output = process.readAllStandardOutput() + process.readAllStandardError();
        return run;
    }

    // The database of a service started on SQLite, or its PostgreSQL database, opened directly.
    std::unique_ptr<SqlConnection> openDirectly(const HostedService& service)
    {
        // The value after --database wins; otherwise the file lies in the state folder, so
        // `--state-dir /x` opens /x/service.sqlite3.
        const QStringList storage = service.storageArguments();
        const qsizetype database = storage.indexOf(QStringLiteral("--database"));
        const QString location = database >= 0 ? storage.value(database + 1)
                                               : storage.value(storage.indexOf(QStringLiteral("--state-dir")) + 1)
                + QStringLiteral("/service.sqlite3");
        // The Database is a temporary that goes at the end of this statement; the returned
        // connection lives on without it.
        return Database::open(location.toStdString())->connect();
    }

}

using Operation = ServiceTest;
INSTANTIATE_TEST_SUITE_P(Engines, Operation,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

// Tells the exit codes apart: 0 for an answered request, 2 for a command line that can't be used.
// Refusals at run time give 1 in the tests below.
TEST(ServerCommandLine, AnswersHelpVersionAndUsageErrors)
{
    const CommandRun help = runServer({ QStringLiteral("--help") });
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.contains("--listen") && help.output.contains("--public-url")) << help.output.toStdString();
    const CommandRun version = runServer({ QStringLiteral("--version") });
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.startsWith("divavozaz-server "));
    // Each list breaks one rule: no command, an unknown option, an option without its value, a
    // listen address without a port, a public URL with a path, and an unknown user action.
    for (const QStringList& wrong : { QStringList {}, QStringList { QStringLiteral("serve"), QStringLiteral("--bogus") },
             QStringList { QStringLiteral("serve"), QStringLiteral("--listen") },
             QStringList { QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("nowhere") },
             QStringList { QStringLiteral("serve"), QStringLiteral("--public-url"), QStringLiteral("https://x.test/api/") },
             QStringList { QStringLiteral("user"), QStringLiteral("rename"), QStringLiteral("a") } })
        EXPECT_EQ(runServer(wrong).status, 2) << wrong.join(u' ').toStdString();
}

// This command line is well formed, so the refusal gives status 1 and not the 2 of a usage error.
TEST(ServerCommandLine, RefusesPlainHttpOffLoopbackAndSaysWhy)
{
    QTemporaryDir folder;
    const CommandRun refused = runServer({ QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0"),
        QStringLiteral("--state-dir"), folder.filePath(QStringLiteral("state")) });
    EXPECT_EQ(refused.status, 1);
    // The message has to name the option that permits plain HTTP on a network, and the next check
    // wants the word for plaintext as the reason.
    EXPECT_TRUE(refused.output.contains("--plain-http-on-network")) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains("明文"));
}

// Walks one account through refusal, creation, duplicate, listing and removal, each step a process
// of its own, so nothing but the state folder carries over between them.
TEST(ServerCommandLine, ManagesAccountsInAPrivateStateFolder)
{
    QTemporaryDir folder;
    // Neither level of this path exists yet, so the first command has to create both.
    const QString state = folder.filePath(QStringLiteral("deep/state"));
    const QStringList storage { QStringLiteral("--state-dir"), state };
    // The password goes in on standard input, ended by a newline. Five characters are too few, and
    // the add of the same name that follows shows that the refusal left no account behind.
    EXPECT_EQ(runServer(QStringList { QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice") } + storage,
                  "short\n")
                  .status,
        1);
    EXPECT_EQ(runServer(QStringList { QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice") } + storage,
                  "long enough\n")
                  .status,
        0);
    const CommandRun duplicate = runServer(
        QStringList { QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice") } + storage, "long enough\n");
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_TRUE(duplicate.output.contains("已經存在"));
    // The password is the accepted one, so the slash in the name is what gets refused.
    EXPECT_EQ(runServer(QStringList { QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bad/name") } + storage,
                  "long enough\n")
                  .status,
        1);
    const CommandRun list = runServer(QStringList { QStringLiteral("user"), QStringLiteral("list") } + storage);
    EXPECT_TRUE(list.output.startsWith("alice\t")) << list.output.toStdString();
    // Name, id, then its use: devices, events, stored replies, avatar bytes.
    EXPECT_TRUE(list.output.trimmed().endsWith("\t0\t0\t0\t0")) << list.output.toStdString();
    // Six fields also mean a single account: a second line would add five more tabs and make it
    // 11.
    EXPECT_EQ(list.output.trimmed().split('\t').size(), 6);

    struct stat folderStatus {};
    struct stat fileStatus {};
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &folderStatus), 0);
    ASSERT_EQ(::stat(QFile::encodeName(state + QStringLiteral("/service.sqlite3")).constData(), &fileStatus), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions. The folder is
    // open to its owner alone, and the file likewise without the execute bit.
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    // Only a hash is stored.
    QFile database(state + QStringLiteral("/service.sqlite3"));
    // The raw bytes are searched instead of a column, so the password would be found in any table
    // or leftover page of this file.
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    EXPECT_FALSE(database.readAll().contains("long enough"));

    // The first removal succeeds; the second finds no such account and must say so with status 1.
    EXPECT_EQ(runServer(QStringList { QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("alice") } + storage).status, 0);
    EXPECT_EQ(runServer(QStringList { QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("alice") } + storage).status, 1);
    EXPECT_TRUE(runServer(QStringList { QStringLiteral("user"), QStringLiteral("list") } + storage).output.isEmpty());
}

// Two commands meet the same new database at once and both must succeed, with each migration
// recorded once. The same database is then marked as newer than the program to see it refused.
TEST_P(Operation, MigrationsRunOnceFromTwoProcessesStartingAtOnce)
{
    QString reason;
    if (!HostedService::available(GetParam(), &reason))
        GTEST_SKIP() << reason.toStdString();
    // Used for its storage and its commands; the service itself is not started, so the two
    // processes below are the ones that migrate.
    HostedService service({ GetParam(), {}, {} });
    std::vector<std::unique_ptr<QProcess>> starts;
    // Both are started before either is waited for. Waiting inside this loop would run them one
    // after the other and leave no race.
    for (int index = 0; index < 2; ++index) {
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->start(HostedService::program(),
            QStringList { QStringLiteral("user"), QStringLiteral("list") } + service.storageArguments());
    }
    for (auto& process : starts) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    // A further run on the migrated database has nothing left to apply and must still succeed.
    EXPECT_EQ(service.command({ QStringLiteral("user"), QStringLiteral("list") }), 0);
    {
        // The block closes this direct connection before the next command opens the database.
        auto connection = openDirectly(service);
        const std::vector<SqlRow> applied = connection->query("SELECT version FROM schema_migrations ORDER BY version");
        // Count and order together prove one row per version: if the latest were 3, the rows must
        // be 1, 2, 3, and a migration recorded twice would break the count or the sequence.
        ASSERT_EQ(int(applied.size()), Schema::latestVersion());
        for (std::size_t index = 0; index < applied.size(); ++index)
            EXPECT_EQ(applied[index].integer(0), std::int64_t(index + 1));
        // A database from a newer program is refused with a sentence.
        connection->execute("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, 0)",
            { std::int64_t(Schema::latestVersion() + 1) });
    }
    // The added row is one past the latest version this program knows, so even a plain listing
    // must stop, with advice to use a newer program.
    QByteArray output;
    EXPECT_EQ(service.command({ QStringLiteral("user"), QStringLiteral("list") }, &output), 1);
    EXPECT_TRUE(output.contains("請改用較新版的 divavozaz-server")) << output.toStdString();
}

// Sends requests that break one limit or rule each and checks the status given to each, from a
// body that is merely announced to JSON that breaks off.
TEST_P(Operation, ABodyOverItsLimitIsRefusedBeforeItIsRead)
{
    startService();
    // Written by hand on a raw connection, because the announced length must not match what is
    // sent.
    HttpTestClient client(QStringLiteral("127.0.0.1"), service->port());
    ASSERT_TRUE(client.connect());
    // A gigabyte announced, nothing sent: the answer comes from the header alone.
    ASSERT_TRUE(client.write("POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1000000000\r\n\r\n"));
    const HttpTestResponse refused = client.read();
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, QByteArray(R"({"error":{"code":"PAYLOAD_TOO_LARGE"}})"));
    // The connection can't be used again: the announced bytes were not read, and whatever came
    // next could not be told from them.
    EXPECT_TRUE(client.waitForClose(60000));

    // Chunked past the limit, a body on a GET, a header past 16 KiB, an unknown route.
    HttpTestClient chunked(QStringLiteral("127.0.0.1"), service->port());
    // Chunk sizes are hexadecimal, so this one is 0x20000, or 131,072 bytes. No Content-Length
    // announces it, so the limit has to be applied while the body comes in.
    ASSERT_TRUE(chunked.connect());
    ASSERT_TRUE(chunked.write("POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n20000\r\n"
        + QByteArray(0x20000, ' ') + "\r\n0\r\n\r\n"));
    EXPECT_EQ(chunked.read().status, 413);
    // Two bytes are enough here: a GET on this route may have no body at all.
    EXPECT_EQ(send("GET", QStringLiteral("me"), "{}").status, 413);
    // 20,000 bytes of padding exceed the 16,384 allowed for the header, which has a status of its
    // own, 431.
    EXPECT_EQ(send("GET", QStringLiteral("me"), {}, { { "X-Padding", QByteArray(20000, 'p') } }).status, 431);
    const HttpTestResponse unknown = get(QStringLiteral("nothing/here"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, QByteArray(R"({"error":{"code":"NOT_FOUND"}})"));
    // The route exists and the method does not fit it, so the answer is 405 where the unknown
    // route above got 404.
    EXPECT_EQ(send("PUT", QStringLiteral("me"), "{}").status, 405);
    // Small enough to be read, but the JSON breaks off, so it fails as content (422) and not as
    // size.
    EXPECT_EQ(send("POST", QStringLiteral("auth/refresh"), "{\"refresh_token\":").status, 422);
    // The leading slash replaces the /v1/ path of the base address, since the health check lies
    // outside it.
    EXPECT_EQ(HttpTestClient::request(QUrl(service->baseAddress()).resolved(QUrl(QStringLiteral("/healthz"))), "GET").status, 200);
}

// One client sends nothing and one sends a byte at a time. Both must be cut off by the request
// timeout, and requests made in between must still get answers.
TEST_P(Operation, IdleAndTricklingConnectionsAreClosedWhileOthersAreAnswered)
{
    startService({ QStringLiteral("--request-timeout"), QStringLiteral("1") });
    HttpTestClient idle(QStringLiteral("127.0.0.1"), service->port());
    HttpTestClient trickling(QStringLiteral("127.0.0.1"), service->port());
    ASSERT_TRUE(idle.connect());
    ASSERT_TRUE(trickling.connect());
    // 4,034 bytes in all. At one byte every 20 ms they would take about 80 seconds, far beyond the
    // one-second limit and beyond this loop's own deadline.
    const QByteArray request = "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + QByteArray(4000, 'h') + "\r\n\r\n";
    qsizetype sent = 0;
    const QDeadlineTimer deadline(60000);
    // Ends when the service closes the connection, which is the expected way; the other two
    // conditions keep a failing service from holding the test.
    while (trickling.isOpen() && sent < request.size() && !deadline.hasExpired()) {
        // Single bytes show that the limit runs over the whole request. If each arriving byte
        // started it anew, this connection would stay open.
        trickling.write(request.mid(sent++, 1));
        // Others are answered meanwhile.
        if (sent % 10 == 0) {
            // 401 is the normal answer to a request without a token, so it is proof enough that
            // the service still responds.
            EXPECT_EQ(get(QStringLiteral("me")).status, 401);
        }
        // The trickle's pace: a byte every 20 ms, or less once the service has closed the connection.
        trickling.waitForClose(20);
    }
    EXPECT_TRUE(trickling.waitForClose(60000));
    // Shows that the service ended the request, and not that the client got through all of it.
    EXPECT_LT(sent, request.size());
    EXPECT_TRUE(idle.waitForClose(60000));
    EXPECT_EQ(get(QStringLiteral("me")).status, 401);
}

// Everything acknowledged before the kill must be there after the restart: accounts, sessions and
// a sign-in that was halfway.
TEST_P(Operation, AKillLosesNoAccountOrSessionThatWasAnswered)
{
    startService();
    service->addUser(QStringLiteral("alice"), QStringLiteral("correct horse"));
    QList<QByteArray> tokens;
    // Three installations of one account, so several sessions have to survive side by side.
    for (int index = 0; index < 3; ++index) {
        const AccountJSON session = signIn(QStringLiteral("alice"), QStringLiteral("correct horse"),
            QStringLiteral("INSTALLATION-%1").arg(index));
        ASSERT_FALSE(session.isNull());
        tokens << text(session, "access_token").toUtf8();
    }
    // A sign-in in flight when the process dies.
    const Started started = startChallenge();
    // Added right before the kill, with no pause in which a delayed write could still reach the
    // disk.
    service->addUser(QStringLiteral("bob"), QStringLiteral("correct horse"));
    service->kill();
    ASSERT_TRUE(service->start()) << service->log().toStdString();
    // The access tokens from before the crash must work as they are, without a new sign-in.
    for (const QByteArray& token : tokens)
        EXPECT_EQ(get(QStringLiteral("me"), token).status, 200);
    EXPECT_FALSE(service->userId(QStringLiteral("bob")).isEmpty());
    // The authorize URL was handed out by the killed process. Finishing it here needs both the
    // challenge and Bob's account from storage.
    EXPECT_FALSE(service->signInAsBrowser(started.authorizeUrl, QStringLiteral("bob"), QStringLiteral("correct horse")).isEmpty());
}

// Stops the service right after it has started, then does the same again on the storage it left
// behind.
TEST_P(Operation, StopsCleanlyOnSigtermFromTheMomentItSaysItsAddress)
{
    startService();
    EXPECT_EQ(service->stop(), 0);
    ASSERT_TRUE(service->start());
    EXPECT_EQ(get(QStringLiteral("me")).status, 401);
    EXPECT_EQ(service->stop(), 0);
    // The log spans both runs, so two lines mean that each run reached its orderly end.
    EXPECT_EQ(service->log().count("divavozaz-server stopped"), 2);
}

// A PostgreSQL host that takes the connection and never answers ends the attempt, with the reason;
// the password may come from libpq's own environment rather than the address.
TEST(ServerStorage, APostgresqlHostThatNeverAnswersTimesOutAndThePasswordNeedNotBeInTheAddress)
{
    // Nothing accepts on this socket, but the system completes the TCP connection for a listening
    // port. The client therefore connects and then waits for a reply that does not come.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    const CommandRun run
        = runServer({ QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--database"),
            QStringLiteral("postgresql://nobody@127.0.0.1:%1/nothing").arg(silent.serverPort()) });
    // Half of what runServer allows, so a pass means that the program gave up by itself and was
    // not cut off by the helper.
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.output.contains("timeout")) << run.output.toStdString();

    QString reason;
    // Placed here because the first half needs no PostgreSQL and should run everywhere.
    if (!HostedService::available(HostedService::Engine::postgresql, &reason))
        GTEST_SKIP() << reason.toStdString();
    HostedService service({ HostedService::Engine::postgresql, {}, {} });
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    service.addUser(QStringLiteral("alice"), QStringLiteral("correct horse"));
    const QStringList storage = service.storageArguments();
    const QUrl address(storage.value(storage.indexOf(QStringLiteral("--database")) + 1));
    // If the tests' address had no password, the run below would prove nothing about the
    // environment.
    ASSERT_FALSE(address.password().isEmpty());
    QUrl withoutPassword = address;
    // A null string takes the password out of the URL and leaves the user name in.
    withoutPassword.setPassword(QString());
    QProcess process;
    // Starts from the test's own environment, because setProcessEnvironment replaces the whole of
    // it and the child needs the rest too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // PGPASSWORD is read by libpq itself. It is set for the child alone, so the test process and
    // later tests are not affected.
    environment.insert(QStringLiteral("PGPASSWORD"), address.password());
    process.setProcessEnvironment(environment);
    process.start(HostedService::program(),
        { QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--database"),
            withoutPassword.toString(QUrl::FullyEncoded) });
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("alice\t"));
}

// A file that is not a database is refused, and each refusal gives back what it opened.
TEST(ServerStorage, AFailedSqliteOpenKeepsNothingOpen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("not-a-database.sqlite3"));
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Must not be empty: SQLite takes an empty file for a new database and would open it without
    // complaint.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    const std::unique_ptr<Database> database = Database::open(path.toStdString());
    // The first failure comes before the measurement, so memory that SQLite sets up once and keeps
    // is not counted as a leak.
    EXPECT_ANY_THROW(database->connect());
    // What SQLite holds for open connections, in bytes.
    const sqlite3_int64 before = sqlite3_memory_used();
    // The opens happen in this process, so SQLite's own counter sees them. Anything kept by one
    // failure would add up over twenty and break the exact comparison.
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_ANY_THROW(database->connect());
    EXPECT_EQ(sqlite3_memory_used(), before);
}

// The copy is made by a second process while the service has the database open, and is then read
// by itself.
TEST(ServerBackup, CopiesARunningSqliteDatabase)
{
    HostedService service({ HostedService::Engine::sqlite, {}, {} });
    ASSERT_TRUE(service.start());
    service.addUser(QStringLiteral("alice"), QStringLiteral("correct horse"));
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.sqlite3"));
    EXPECT_EQ(service.command({ QStringLiteral("backup"), copy }), 0);
    // Passing the file with --database shows that the copy can be used without the state folder it
    // came from.
    const CommandRun list = runServer({ QStringLiteral("user"), QStringLiteral("list"), QStringLiteral("--database"), copy });
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.output.startsWith("alice\t")) << list.output.toStdString();
    // Name, id, then its use: devices, events, stored replies, avatar bytes.
    EXPECT_TRUE(list.output.trimmed().endsWith("\t0\t0\t0\t0")) << list.output.toStdString();
    // One line of six fields: Alice and nobody else.
    EXPECT_EQ(list.output.trimmed().split('\t').size(), 6);
    service.stop();
}

// A backup beside a write held open, and under a steady stream of writes, still finishes, whole; one
// cut short leaves nothing under the target's name.
TEST(ServerBackup, FinishesUnderWritesAndOneCutShortLeavesNoTarget)
{
    // Three backups of one source follow: beside an open transaction, under constant inserts, and
    // with a file size limit that stops it midway.
    QTemporaryDir folder;
    const std::string source = folder.filePath(QStringLiteral("busy.sqlite3")).toStdString();
    {
        const std::unique_ptr<SqlConnection> connection = Database::open(source)->connect();
        Schema::migrate(*connection);
        connection->execute("CREATE TABLE filler (id INTEGER PRIMARY KEY, data BLOB)");
        // 2,000 rows of 16,384 random bytes make about 31 MiB, enough for writes to fall within a
        // backup and far more than the 1 MiB limit used at the end.
        connection->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO filler (data) SELECT randomblob(16384) FROM n");
    }
    // Returns the process while it is still running, so the caller can write to the source
    // meanwhile and must wait for it.
    const auto backup = [&](const QString& target, bool limited) {
        auto process = std::make_unique<QProcess>();
        // Limited: no file may grow past 1 MiB, and the kernel ends the process that tries.
        if (limited)
            process->setChildProcessModifier([] {
                // 1 << 20 is 1,048,576 bytes, set as both soft and hard limit. The modifier runs
                // in the child before the program is executed, so the test process keeps its own
                // limits.
                const rlimit size { 1 << 20, 1 << 20 };
                ::setrlimit(RLIMIT_FSIZE, &size);
            });
        process->start(HostedService::program(),
            { QStringLiteral("backup"), target, QStringLiteral("--database"),
                QString::fromStdString(source) });
        return process;
    };

    // A write held open elsewhere does not stop a backup, which only reads.
    {
        const std::unique_ptr<SqlConnection> holder = Database::open(source)->connect();
        holder->begin();
        const QString held = folder.filePath(QStringLiteral("held.sqlite3"));
        const std::unique_ptr<QProcess> running = backup(held, false);
        ASSERT_TRUE(running->waitForFinished(300000));
        EXPECT_EQ(running->exitCode(), 0) << running->readAllStandardError().toStdString();
        // The transaction stays open until the backup has ended. Released any sooner, it would not
        // show that the two can overlap; left open, it could block the writer below.
        holder->rollback();
        EXPECT_TRUE(QFile::exists(held));
    }

    std::atomic<bool> stop = false;
    std::atomic<int> writes = 0;
    std::thread writer([&] {
        // The thread has a connection of its own and commits each insert separately, so the source
        // keeps changing while it is copied.
        const std::unique_ptr<SqlConnection> connection = Database::open(source)->connect();
        while (!stop) {
            connection->execute("INSERT INTO filler (data) VALUES (randomblob(512))");
            ++writes;
        }
    });
    const QString copy = folder.filePath(QStringLiteral("copy.sqlite3"));
    const std::unique_ptr<QProcess> running = backup(copy, false);
    // Kept in a variable and asserted after the join. An ASSERT here would leave the test with the
    // thread still joinable, and its destructor would end the whole program.
    const bool finished = running->waitForFinished(300000);
    stop = true;
    writer.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(running->exitCode(), 0) << running->readAllStandardError().toStdString();
    // Without a single insert the backup would have run on a quiet database and shown nothing.
    EXPECT_GT(writes, 0);
    {
        const std::unique_ptr<SqlConnection> check = Database::open(copy.toStdString())->connect();
        // SQLite answers with the one word ok when it finds no damage, which a copy mixed from
        // different moments could fail.
        EXPECT_EQ(check->queryOne("PRAGMA integrity_check")->text(0), "ok");
        // A lower bound, because how many of the writer's rows got in depends on timing; the 2,000
        // from before must all be there.
        EXPECT_GE(check->queryOne("SELECT COUNT(*) FROM filler")->integer(0), 2000);
    }
    // A finished backup must not leave its temporary file beside the copy.
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral(".partial")));

    const QString cut = folder.filePath(QStringLiteral("cut.sqlite3"));
    const std::unique_ptr<QProcess> stopped = backup(cut, true);
    ASSERT_TRUE(stopped->waitForFinished(300000));
    // Both ways of failing count: ended by the signal for exceeding the limit, or an exit with an
    // error code.
    EXPECT_FALSE(stopped->exitStatus() == QProcess::NormalExit && stopped->exitCode() == 0);
    // A file under this name would pass for a complete backup.
    EXPECT_FALSE(QFile::exists(cut));
}
}

namespace prane::server::tests {
namespace {

    // Makes a self-signed certificate and its key under fixed names in `folder`, so a second call
    // overwrites the first pair as a renewal would. The key is an elliptic curve one, which the
    // ECDHE-ECDSA ciphers tested below depend on, and -nodes leaves it without a passphrase. False
    // also when openssl can't be run.
    bool makeCertificate(const QString& folder, const QString& name)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), folder + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                folder + QStringLiteral("/certificate.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name });
        return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
    }

    // What openssl's client prints for one request over TLS 1.2 with `ciphers`; empty when the
    // handshake fails.
    QByteArray overTls12(quint16 port, const QString& ciphers)
    {
        QProcess client;
        client.start(QStringLiteral("openssl"),
            { QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), ciphers, QStringLiteral("-quiet"),
                QStringLiteral("-ign_eof") });
        // Connection: close has the service end the connection after its answer, and that lets the
        // client finish. With -ign_eof the client does not quit early when its input is closed on
        // the next line.
        client.write("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        client.closeWriteChannel();
        // A refused handshake makes openssl exit with an error, which the caller sees as an empty
        // answer.
        if (!client.waitForFinished(60000) || client.exitCode() != 0)
            return {};
        return client.readAllStandardOutput();
    }

    // The common name of the certificate the service shows to a new connection, and the status of a
    // request over it.
    std::pair<QString, int> certificateAndStatus(quint16 port)
    {
        QSslSocket socket;
        // The certificate is self-signed and would fail verification; the test wants to know which
        // one is shown, not whether it is trusted.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // The error text takes the place of the name, so a failed comparison prints why the
        // handshake failed.
        if (!socket.waitForEncrypted(30000))
            return { socket.errorString(), 0 };
        const QString name = socket.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
        socket.write("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // Reads until the service closes the connection, as the request asked; on a silent one it
        // gives up after 30 seconds.
        while (socket.waitForReadyRead(30000))
            answer += socket.readAll();
        answer += socket.readAll();
        // Any other answer, or none, becomes 0.
        return { name, answer.startsWith("HTTP/1.1 200") ? 200 : 0 };
    }

}

// Covers one service through a whole renewal: its ciphers and headers at first, then a reload with
// a damaged key, then one with a good pair, with no restart in between.
TEST(ServerTls, ServesHttpsAndTakesARenewedCertificateOnSighup)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "Qt has no TLS backend here";
    QTemporaryDir folder;
    ASSERT_TRUE(makeCertificate(folder.path(), QStringLiteral("first.test")));
    HostedService service({ HostedService::Engine::sqlite, {},
        { QStringLiteral("--tls-certificate"), folder.filePath(QStringLiteral("certificate.pem")),
            QStringLiteral("--tls-key"), folder.filePath(QStringLiteral("key.pem")) } });
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    EXPECT_TRUE(service.baseAddress().startsWith(QStringLiteral("https://127.0.0.1:")));
    // A fresh connection is made each time, because the certificate is shown during the handshake.
    EXPECT_EQ(certificateAndStatus(service.port()), std::pair(QStringLiteral("first.test"), 200));
    // TLS 1.2 only with forward secrecy and AEAD; every answer asks browsers to keep to HTTPS.
    const QByteArray strong = overTls12(service.port(), QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"));
    EXPECT_TRUE(strong.startsWith("HTTP/1.1 200")) << strong.toStdString();
    // 31,536,000 seconds are 365 days.
    EXPECT_TRUE(strong.contains("Strict-Transport-Security: max-age=31536000")) << strong.toStdString();
    // The first has forward secrecy but no AEAD, the second has neither, and the third is AEAD
    // without forward secrecy.
    for (const char* weak : { "ECDHE-ECDSA-AES128-SHA", "AES128-SHA", "AES256-GCM-SHA384" })
        EXPECT_TRUE(overTls12(service.port(), QString::fromLatin1(weak)).isEmpty()) << weak;
    // Plain HTTP on a TLS port gets no answer.
    EXPECT_EQ(HttpTestClient::request(QUrl(QStringLiteral("http://127.0.0.1:%1/healthz").arg(service.port())), "GET").status, 0);

    // A broken renewal keeps the old certificate; a good one is taken by new connections.
    QFile::resize(folder.filePath(QStringLiteral("key.pem")), 10);
    // The key file has just been cut to 10 bytes and can't be read as a key.
    ASSERT_EQ(::kill(pid_t(service.processId()), SIGHUP), 0);
    // The signal is handled in the other process at its own time, so the log line is awaited
    // before the certificate is looked at.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return service.log().contains("TLS certificate not reloaded"); }, 60000));
    EXPECT_EQ(certificateAndStatus(service.port()).first, QStringLiteral("first.test"));
    // Writes key and certificate anew under the same names, which also replaces the truncated key.
    ASSERT_TRUE(makeCertificate(folder.path(), QStringLiteral("renewed.test")));
    ASSERT_EQ(::kill(pid_t(service.processId()), SIGHUP), 0);
    // The line from the failed attempt can't satisfy this wait: it has "not" between the words, so
    // this text does not occur in it.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return service.log().contains("TLS certificate reloaded"); }, 60000));
    EXPECT_EQ(certificateAndStatus(service.port()), std::pair(QStringLiteral("renewed.test"), 200));
    // An orderly exit shows that the two hangup signals did not end or disturb the process.
    EXPECT_EQ(service.stop(), 0);
}

}
