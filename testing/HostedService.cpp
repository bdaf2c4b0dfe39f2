/*
 * Runs the built server program as a child process for tests and plays the browser that signs in
 * to it. A HostedService settles its storage when constructed: its own folder, a PostgreSQL
 * database, or the storage of another instance. start() then launches the service and waits for
 * its first output line, kept in m_base; HTTP helpers need that to have succeeded, while command()
 * runs the program separately on the same storage. PostgresServer hands out the databases from one
 * server per test process, which is attached to or started on first use.
 */
#include "testing/HostedService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>
#include <QUuid>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace prane::testing {

namespace {

    // Serves as both user and group number when the tests run as root, because PostgreSQL's initdb
    // and pg_ctl refuse to run as root.
    constexpr uid_t unprivileged = 65534;

    // Runs a program to its end, as `user` when root, without Qt (the shared server stops at exit).
    int runProgram(const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment = {}, std::string* output = nullptr)
    {
        // Both ends close on exec. The copies that dup2 makes at 1 and 2 do not inherit that flag,
        // so the program keeps only its ordinary output and error streams.
        int pipe[2] = { -1, -1 };
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return -1;
        const bool root = ::geteuid() == 0;
        // The argument and environment arrays are built before the fork: in the child of a
        // threaded process only async-signal-safe calls are allowed, and an allocation there could
        // hang on a lock held by another thread.
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The program gets these entries and the given ones, nothing from the test's own
        // environment. Pointers are taken after the last insert, since growing the vector could
        // move the strings.
        std::vector<std::string> environ_ = { "PATH=/usr/bin:/bin", "LC_ALL=C" };
        environ_.insert(environ_.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (const std::string& entry : environ_)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[1], 1);
            ::dup2(pipe[1], 2);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            // Groups go first and the user last, because a process that has given up root may no
            // longer change its groups. Exit code 126 tells a failure here from 127, a program
            // that could not be executed.
            if (root
                && (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged) != 0
                    || ::setuid(unprivileged) != 0))
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipe[1]);
        // Read to the end before waiting: a child that fills the pipe blocks until someone reads,
        // so waiting first could hang both sides. The parent's write end must be closed by now, or
        // the read would not see the end.
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(got));
        ::close(pipe[0]);
        int status = 0;
        // After a failed fork the loop above ends at once, as no one holds the write end, and the
        // result is -1. A child ended by a signal gives -1 as well.
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return -1;
        if (output)
            *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QString findPostgresBinaries()
    {
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Newest version first, compared as numbers: as text, "9" would come before "15".
        std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& version : versions) {
            const QString bin = root.filePath(version + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb"))
                && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return {};
    }

    // The port is free only at the moment of asking, as the probe closes on return and another
    // process may take it. Gives 0 if listening fails.
    quint16 freeLoopbackPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    QString htmlUnescaped(QString text)
    {
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        // The ampersand comes last: "&amp;lt;" has to become "&lt;", and replacing it first would
        // turn that into "<".
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return text;
    }

}

PostgresServer* PostgresServer::shared(QString* unavailable)
{
    // The outcome of the first call lasts for the whole process, so after a failure later calls
    // get null and the same message without another attempt.
    static std::unique_ptr<PostgresServer> server;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Under ctest, the server the run started for all its test programs (testing/postgres-fixture.sh).
        QFile fixture(QStringLiteral(PRANE_BINARY_DIR "/postgres-fixture/server"));
        if (fixture.open(QIODevice::ReadOnly)) {
            // The lines are the folder of the binaries, the port and the password. A missing line
            // reads as empty or as port 0, which rules the fixture out.
            const QList<QByteArray> lines = fixture.readAll().split('\n');
            // An attached server does not go through start() and has no folder of its own, so its
            // destructor leaves the run's server and files alone.
            auto attached = std::make_unique<PostgresServer>();
            attached->m_binaries = QString::fromUtf8(lines.value(0));
            attached->m_port = quint16(lines.value(1).toUInt());
            attached->m_password = QString::fromUtf8(lines.value(2));
            // The probe's database is the first one handed out.
            if (attached->m_port != 0 && !(attached->m_spare = attached->createDatabase()).isEmpty())
                server = std::move(attached);
        }
        // Also reached when the fixture file exists but its server does not answer the probe.
        if (!server) {
            auto started = std::make_unique<PostgresServer>();
            if (started->start(&failure))
                server = std::move(started);
        }
    }
    if (!server && unavailable)
        *unavailable = failure;
    return server.get();
}

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer() { stop(); }

bool PostgresServer::start(QString* failure)
{
    m_binaries = findPostgresBinaries();
    if (m_binaries.isEmpty()) {
        *failure = QStringLiteral("no PostgreSQL server is installed (Debian's postgresql package)");
        return false;
    }
    char pattern[] = "/tmp/divavozaz-postgres-XXXXXX";
    if (!::mkdtemp(pattern)) {
        *failure = QStringLiteral("no temporary folder");
        return false;
    }
    // Set before the steps that can fail, so that stop() removes the folder after a start that
    // broke off halfway.
    m_folder = QString::fromUtf8(pattern);
    ::chmod(pattern, 0755);
    const std::string folder = m_folder.toStdString();
    const std::string data = folder + "/data";
    const std::string passwordFile = folder + "/password";
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner scope closes the file, which puts the password on disk before initdb reads it.
        QFile file(m_folder + QStringLiteral("/password"));
        file.open(QIODevice::WriteOnly);
        file.write(m_password.toUtf8() + '\n');
    }
    ::mkdir(data.c_str(), 0700);
    // As root, runProgram drops to the unprivileged user, and initdb needs to own the data folder
    // and be able to read the password file.
    if (::geteuid() == 0) {
        if (::chown(data.c_str(), unprivileged, unprivileged) != 0
            || ::chown(passwordFile.c_str(), unprivileged, unprivileged) != 0
            || ::chown(folder.c_str(), unprivileged, unprivileged) != 0) {
            *failure = QStringLiteral("cannot hand the folder to the unprivileged user");
            return false;
        }
    }
    ::chmod(passwordFile.c_str(), 0600);
    const std::string bin = m_binaries.toStdString();
    std::string output;
    // Password login is set up for connections, and the fixed encoding and locale keep sorting and
    // text handling the same on different machines.
    if (runProgram({ bin + "/initdb", "-D", data, "-U", "divavozaz", "--pwfile=" + passwordFile, "-A",
                       "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync" },
            {}, &output)
        != 0) {
        *failure = QStringLiteral("initdb failed: ") + QString::fromStdString(output);
        return false;
    }
    // A port can be lost between the probe and the launch, so each attempt asks for a new one. The
    // message reported at the end is that of the last attempt.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freeLoopbackPort();
        m_running = launch(&output);
    }
    if (!m_running) {
        *failure = QStringLiteral("pg_ctl start failed: ") + QString::fromStdString(output);
        return false;
    }
    return true;
}

bool PostgresServer::launch(std::string* output)
{
    const std::string folder = m_folder.toStdString();
    // Turning fsync off risks data only when the operating system goes down; what was written
    // before interrupt() is still there for resume().
    const std::string options = "-p " + std::to_string(m_port)
        + " -c listen_addresses=127.0.0.1 -c unix_socket_directories=" + folder
        + " -c fsync=off -c max_connections=200";
    // With -w the call returns once the server accepts connections or the 120 seconds are over.
    // The -l file matters too: a server that kept runProgram's pipe as its output would hold up
    // the read there for as long as it runs.
    return runProgram({ m_binaries.toStdString() + "/pg_ctl", "-D", folder + "/data", "-l", folder + "/server.log",
                          "-w", "-t", "120", "-o", options, "start" },
               {}, output)
        == 0;
}

// Immediate mode skips the orderly shutdown, so the next launch goes through crash recovery, as
// after a real failure. Does nothing when this object has no server running.
void PostgresServer::interrupt()
{
    if (m_running) {
        runProgram({ m_binaries.toStdString() + "/pg_ctl", "-D", m_folder.toStdString() + "/data", "-m",
            "immediate", "-w", "stop" });
        m_running = false;
    }
}

// Uses the same port, password and data folder as before, so the connection strings already handed
// out work again.
bool PostgresServer::resume(QString* failure)
{
    std::string output;
    m_running = launch(&output);
    if (!m_running && failure)
        *failure = QString::fromStdString(output);
    return m_running;
}

// The server ends before its files go. Clearing the folder's name makes a second call, such as the
// destructor's, do nothing.
void PostgresServer::stop()
{
    interrupt();
    if (!m_folder.isEmpty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder.toStdString(), ignored);
        m_folder.clear();
    }
}

QString PostgresServer::createDatabase()
{
    // The database made to probe the fixture is given out once, then the spare is empty and new
    // ones are created.
    if (!m_spare.isEmpty())
        return std::exchange(m_spare, QString());
    // Test programs can share one server, so the process number keeps their names apart: process
    // 812 makes test_812_1, then test_812_2.
    const QString name = QStringLiteral("test_%1_%2").arg(::getpid()).arg(++m_databases);
    std::string output;
    const int status = runProgram({ m_binaries.toStdString() + "/createdb", "-h", "127.0.0.1", "-p",
                                      std::to_string(m_port), "-U", "divavozaz", name.toStdString() },
        { "PGPASSWORD=" + m_password.toStdString() }, &output);
    if (status != 0)
        return {};
    // The password is a UUID of hexadecimal digits and hyphens, so it needs no escaping inside the
    // URL.
    return QStringLiteral("postgresql://divavozaz:%1@127.0.0.1:%2/%3").arg(m_password).arg(m_port).arg(name);
}

HostedService::HostedService(Options options)
    : m_options(std::move(options))
{
    m_passwordFile = m_folder.filePath(QStringLiteral("password"));
    if (m_options.engine == Engine::postgresql) {
        // A constructor cannot return the failure, so it goes to the log; m_database stays empty
        // and start() then returns false.
        QString failure;
        if (PostgresServer* server = PostgresServer::shared(&failure))
            m_database = server->createDatabase();
        else
            m_log += "PostgreSQL did not start: " + failure.toUtf8() + '\n';
    }
}

HostedService::HostedService(Options options, const QString& database)
    : m_options(std::move(options))
    , m_database(database)
{
    // A given database implies the engine, whatever the options say; otherwise storageArguments()
    // would leave the database out.
    m_options.engine = Engine::postgresql;
    m_passwordFile = m_folder.filePath(QStringLiteral("password"));
}

HostedService::HostedService(Options options, const HostedService& other)
    : m_options(std::move(options))
    , m_sharedStorage(other.storageArguments())
{
    // Both instances work on the same state folder and database. The engine is copied to match,
    // while the password file stays in this instance's own folder.
    m_options.engine = other.m_options.engine;
    m_passwordFile = m_folder.filePath(QStringLiteral("password"));
}

HostedService::~HostedService()
{
    if (isRunning())
        kill();
    // Kept for the run's check that no log holds a secret (service-logs.py), where the build has the
    // folder.
    const QDir logs(QStringLiteral(PRANE_BINARY_DIR "/service-logs"));
    if (logs.exists()) {
        // The process number and a random part keep the logs of parallel test programs, and of
        // several services in one program, from overwriting each other.
        QFile kept(logs.filePath(QStringLiteral("%1-%2.log")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QUuid::createUuid().toString(QUuid::Id128))));
        if (kept.open(QIODevice::WriteOnly))
            kept.write(log());
    }
}

QString HostedService::program() { return QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-server"); }

// The reason is written only when the answer is false, and the pointer must then be valid.
bool HostedService::available(Engine engine, QString* reason)
{
    // Only a missing installation skips: a PostgreSQL that is there and does not start fails the test.
    if (engine == Engine::sqlite || !findPostgresBinaries().isEmpty())
        return true;
    *reason = QStringLiteral("no PostgreSQL server is installed (Debian's postgresql package)");
    return false;
}

QStringList HostedService::storageArguments() const
{
    // Storage taken from another instance goes before the own folder. As the list is passed on
    // whole, a third instance built from this one shares the same storage too.
    if (!m_sharedStorage.isEmpty())
        return m_sharedStorage;
    QStringList arguments { QStringLiteral("--state-dir"), m_folder.filePath(QStringLiteral("state")) };
    if (m_options.engine == Engine::postgresql)
        arguments << QStringLiteral("--database") << m_database;
    return arguments;
}

bool HostedService::start(const QStringList& extraArguments)
{
    // An instance with shared storage has an empty m_database as well, but its database is already
    // among the shared arguments.
    if (m_options.engine == Engine::postgresql && m_database.isEmpty() && m_sharedStorage.isEmpty()) {
        m_log += "no PostgreSQL database\n";
        return false;
    }
    // Each start gets a new process object, while the storage and the log file stay, so a start
    // after stop() or kill() goes on with the same data.
    m_process = std::make_unique<QProcess>();
    // Port 0 lets the system choose a free port, so services can run side by side; the address is
    // known only from the line read below.
    QStringList arguments { QStringLiteral("serve"), QStringLiteral("--listen"),
        QStringLiteral("127.0.0.1:0") };
    arguments << storageArguments();
    if (!m_options.publicUrl.isEmpty())
        arguments << QStringLiteral("--public-url") << m_options.publicUrl;
    arguments << m_options.arguments << extraArguments;
    m_process->setReadChannel(QProcess::StandardOutput);
    // The log goes to a file, read whole when asked: nothing of it waits in a pipe.
    m_process->setStandardErrorFile(m_folder.filePath(QStringLiteral("service.log")), QIODevice::Append);
    m_process->start(program(), arguments);
    if (!m_process->waitForStarted(60000))
        return false;
    const QDeadlineTimer deadline(120000);
    // Waits in steps of at most a second, so a service that exits early is noticed soon and not
    // after the full two minutes.
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired())
            return false;
        m_process->waitForReadyRead(1000);
    }
    m_base = QString::fromUtf8(m_process->readLine().trimmed());
    return true;
}

// Asks the service to end and gives its exit code, so a test can check an orderly shutdown. The
// result is -1 if it was not started, crashed, or did not end within a minute.
int HostedService::stop()
{
    if (!m_process)
        return -1;
    m_process->terminate();
    const bool ended = m_process->waitForFinished(60000);
    return ended && m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

// Ends the service without giving it a chance to finish its work, as a crash would. The wait makes
// sure that the process is gone before a test restarts it or reads the log.
void HostedService::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(60000);
}

bool HostedService::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

qint64 HostedService::processId() const { return m_process ? m_process->processId() : 0; }

int HostedService::command(const QStringList& arguments, QByteArray* output, const QByteArray& input) const
{
    QProcess process;
    process.start(program(), arguments + storageArguments());
    if (!input.isEmpty())
        process.write(input);
    // Marks the end of the input, so a command that reads its standard input does not wait for
    // more.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return -1;
    // Standard output comes first and errors after it, not in the order they were written. On a
    // timeout the caller's buffer is left as it was.
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Hands the password over in a file, which keeps it off the command line. Truncating drops the
// former user's password, and closing writes the new one out before the command reads it. Gives an
// empty string when a step fails.
QString HostedService::addUser(const QString& name, const QString& password) const
{
    QFile file(m_passwordFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(password.toUtf8() + '\n');
    file.close();
    if (command({ QStringLiteral("user"), QStringLiteral("add"), name, QStringLiteral("--password-file"),
            m_passwordFile })
        != 0)
        return {};
    return userId(name);
}

QString HostedService::userId(const QString& name) const
{
    QByteArray output;
    if (command({ QStringLiteral("user"), QStringLiteral("list") }, &output) != 0)
        return {};
    // Each line holds the name, a tab and the id; further columns are ignored. The name must match
    // in full, so "ann" does not find "anna".
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() >= 2 && QString::fromUtf8(columns[0]) == name)
            return QString::fromUtf8(columns[1]);
    }
    return {};
}

// Messages of this class come before the service's own output. If the service has not run, there
// is no file and only those messages are returned.
QByteArray HostedService::log()
{
    QFile file(m_folder.filePath(QStringLiteral("service.log")));
    file.open(QIODevice::ReadOnly);
    return m_log + file.readAll();
}

QStringList HostedService::requests()
{
    // A line "GET /status 200 3.5 ms" gives "GET /status"; lines of another form are no requests
    // and are skipped.
    static const QRegularExpression line(QStringLiteral("^(\\S+) (\\S+) \\d{3} [0-9.]+ ms$"));
    QStringList found;
    const QList<QByteArray> lines = log().mid(m_requestsFrom).split('\n');
    for (const QByteArray& text : lines) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch())
            found << match.captured(1) + u' ' + match.captured(2);
    }
    return found;
}

// Remembers the present length and removes nothing, so requests() starts from here while log()
// still returns the whole text.
void HostedService::clearRequests() { m_requestsFrom = log().size(); }

QUrl HostedService::reachable(const QUrl& url) const
{
    const QUrl visible(publicBase());
    // Only addresses under the service's public base are redirected to the local port, with path
    // and query kept. This lets a test use a public name that does not lead to this machine.
    if (url.scheme() != visible.scheme() || url.host() != visible.host() || url.port() != visible.port())
        return url;
    QUrl local = url;
    local.setScheme(QStringLiteral("http"));
    local.setHost(QStringLiteral("127.0.0.1"));
    local.setPort(port());
    return local;
}

HttpTestResponse HostedService::postSignInForm(const QUrl& authorizeUrl, const QString& name,
    const QString& password, const QByteArray& forwardedFor, QString* pages) const
{
    // Sent with both requests, as a proxy in front of the service would do, so that both appear to
    // come from the same client.
    QList<QPair<QByteArray, QByteArray>> proxied;
    if (!forwardedFor.isEmpty())
        proxied.append({ "X-Forwarded-For", forwardedFor });
    const HttpTestResponse form = HttpTestClient::request(reachable(authorizeUrl), "GET", {}, proxied);
    if (pages)
        *pages += QString::fromUtf8(form.body);
    // An error page is returned as it is, so the caller can check its status; nothing is posted
    // then.
    if (form.status != 200)
        return form;
    const QString html = QString::fromUtf8(form.body);
    static const QRegularExpression hidden(
        QStringLiteral("<input type=\"hidden\" name=\"([a-z_]+)\" value=\"([^\"]*)\">"));
    QUrlQuery fields;
    // The hidden fields go back with the values the page gave, as a browser would send them. They
    // are unescaped first, because the page holds them in HTML form. The pattern depends on the
    // order of the attributes.
    for (auto match = hidden.globalMatch(html); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        fields.addQueryItem(found.captured(1), htmlUnescaped(found.captured(2)));
    }
    fields.addQueryItem(QStringLiteral("username"), name);
    fields.addQueryItem(QStringLiteral("password"), password);
    // Only the name and value before the first semicolon go back; attributes such as Path are
    // meant for the browser.
    QByteArray cookie = form.header("Set-Cookie");
    cookie = cookie.left(cookie.indexOf(';'));
    // Form encoding: every reserved character escaped, spaces as "+".
    QByteArray body;
    // Encoding key and value separately keeps a password like "a&b=c" in one piece: it is sent as
    // a%26b%3Dc.
    for (const auto& [key, value] : fields.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl action = authorizeUrl;
    action.setQuery(QString());
    // Taken from the public address and not from the local one the request really goes to, since a
    // browser names the site it sees in its address bar.
    const QUrl origin = QUrl(authorizeUrl).adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    const HttpTestResponse posted = HttpTestClient::request(reachable(action), "POST", body,
        QList<QPair<QByteArray, QByteArray>> { { "Content-Type", "application/x-www-form-urlencoded" },
            { "Cookie", cookie }, { "Origin", origin.toString(QUrl::FullyEncoded).toUtf8() } }
            + proxied);
    if (pages)
        *pages += QString::fromUtf8(posted.body);
    return posted;
}

QString HostedService::signInAsBrowser(const QUrl& authorizeUrl, const QString& name, const QString& password,
    QString* trail, const QByteArray& forwardedFor) const
{
    QString pages;
    // Each way out passes through here, so the trail holds the pages seen so far even when the
    // sign-in fails.
    const auto finish = [&](const QString& result) {
        if (trail)
            *trail = pages;
        return result;
    };
    const HttpTestResponse posted = postSignInForm(authorizeUrl, name, password, forwardedFor, &pages);
    if (posted.status != 303)
        return finish({});
    // A successful sign-in redirects to the callback, which is fetched through the local port and
    // has to redirect once more.
    const HttpTestResponse callback
        = HttpTestClient::request(reachable(QUrl(QString::fromUtf8(posted.header("Location")))), "GET");
    if (callback.status != 303)
        return finish({});
    // This last address is returned and not fetched, since it belongs to the client that began the
    // sign-in.
    return finish(QString::fromUtf8(callback.header("Location")));
}

}

namespace prane::testing {

AccountJSON HostedService::webSignIn(
    const Post& post, const QString& name, const QString& password, const QString& installation) const
{
    // The start request carries only the SHA-256 digest of this value and the redeem request the
    // value itself, which ties the two to the same client.
    const QString verifier = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral("-verifier");
    const AccountJSON started = post(QStringLiteral("auth/apple/web/start"),
        AccountJSON::Object { { QStringLiteral("device_id"), installation },
            { QStringLiteral("app_version"), QStringLiteral("0.7.0") },
            { QStringLiteral("redirect_uri"), loopbackReturn },
            { QStringLiteral("verifier_digest"),
                QString::fromLatin1(
                    QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256).toHex()) } });
    const QString challenge = started[QStringLiteral("challenge_id")].stringValue().value_or(QString());
    const QUrl authorize(started[QStringLiteral("authorize_url")].stringValue().value_or(QString()));
    // A refused start has no challenge_id, and the sign-in ends with an empty result before a page
    // is requested.
    if (challenge.isEmpty())
        return {};
    const QString code = returnCode(signInAsBrowser(authorize, name, password), loopbackReturn, challenge);
    if (code.isEmpty())
        return {};
    return post(QStringLiteral("auth/apple/web/redeem"),
        AccountJSON::Object { { QStringLiteral("challenge_id"), challenge },
            { QStringLiteral("verifier"), verifier }, { QStringLiteral("code"), code } });
}

QString HostedService::returnCode(
    const QString& callback, const QString& returnAddress, const QString& challenge)
{
    // The whole beginning is compared, so another return address, another challenge or a different
    // order of the parameters gives no code.
    const QString prefix
        = returnAddress + QStringLiteral("?challenge_id=") + challenge + QStringLiteral("&code=");
    if (!callback.startsWith(prefix))
        return {};
    const QString code = callback.mid(prefix.size());
    // Both anchors take in the entire rest of the address, so a further parameter or a trailing
    // line break after the code gives an empty string.
    static const QRegularExpression token(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"));
    return token.match(code).hasMatch() ? code : QString();
}
}
