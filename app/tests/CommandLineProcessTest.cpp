/*
 * Starts the built executables as separate processes and judges them from outside: exit status,
 * both output streams, and the files they leave. PlannerSandbox gives a run its own home, working
 * folder and bus address, and plannerExecutable turns a build name into a program path. A command
 * line that should end by itself goes through runPlanner. One that should serve is started with
 * PlannerSandbox::start, awaited until its socket file or first error line appears, and then ended
 * by terminatePlanner; both ways end in finishPlanner, which fills a PlannerOutcome. Rows and
 * arguments write DATA and CLOCK, which expand turns into paths inside the sandbox of that run.
 */
#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace prane::testing;

namespace {

// Every wait on a started planner: generous, for a machine under full load.
constexpr int plannerLimit = 120000;

// The command-line table compares this with the whole of standard error, newline included, so a
// refused start may print nothing beside it.
const QString refusalLine = QStringLiteral("隔離測試需要 QA App 與明確的 --data-file；已停止啟動。\n");

// The executables under test: the release and QA builds as built, and the same programs copied
// beside manifests of their own for the staging and public-beta variants.
QString plannerExecutable(const QString& build)
{
    // The macro is joined to the text by the compiler, so it has to be defined as a string
    // literal.
    const QString bin = QStringLiteral(PRANE_BINARY_DIR "/bin/");
    if (build == QLatin1String("release"))
        return bin + QStringLiteral("divavozaz");
    if (build == QLatin1String("qa"))
        return bin + QStringLiteral("divavozaz-qa");
    // Kept for the life of the test process, so a variant is copied once: the three beta rows
    // share one copy.
    static QMap<QString, QString> variants;
    if (variants.contains(build))
        return variants.value(build);
    // `name` is what a test passes as the build, `source` the program in bin to copy, and
    // `manifest` the JSON text written beside the copy.
    const struct {
        const char* name;
        const char* source;
        const char* manifest;
    } manifests[] = {
        { "staging", "divavozaz",
            R"({"CFBundleIdentifier":"app.divavozaz.desk","CFBundleShortVersionString":"1.2.3","DivavOzazEnvironment":"staging"})" },
        { "qa-staging", "divavozaz-qa",
            R"({"CFBundleIdentifier":"app.divavozaz.desk.qa","DivavOzazEnvironment":"staging"})" },
        { "beta", "divavozaz",
            R"({"CFBundleIdentifier":"app.divavozaz.desk","CFBundleShortVersionString":"1.2.3","DivavOzazPublicBeta":true})" },
    };
    for (const auto& manifest : manifests) {
        if (build != QLatin1String(manifest.name))
            continue;
        // A folder per variant, since staging and beta are both copies of "divavozaz" and would
        // otherwise need the same file name and the same manifest path. The programs in bin stay
        // as built.
        const QString folder = makeTemporaryFolder(QStringLiteral("variant"));
        const QString copy = folder + QLatin1Char('/') + QLatin1String(manifest.source);
        // A failed copy gives an empty path and is not remembered, so a later call tries again.
        // The table test asserts that the path is not empty before it starts anything.
        if (!QFile::copy(bin + QLatin1String(manifest.source), copy))
            return {};
        // The manifest's folder is named after the program: for the beta copy it is
        // divavozaz.resources/Info.json in the variant's folder.
        writeFile(copy + QStringLiteral(".resources/Info.json"), manifest.manifest);
        variants.insert(build, copy);
        return copy;
    }
    // A build name that matches no entry also gives the empty path.
    return {};
}

// A run's own home, working folder and session bus (none unless given): nothing it writes can land
// anywhere the test does not look. XDG_RUNTIME_DIR is unset, as in a bare login shell.
class PlannerSandbox {
public:
    explicit PlannerSandbox(const QString& busAddress = {})
        : root(makeTemporaryFolder(QStringLiteral("sandbox")))
    {
        QDir(root).mkpath(QStringLiteral("home"));
        QDir(root).mkpath(QStringLiteral("work"));
        // Begins with the caller's environment, so that things like PATH and library paths still
        // hold, and then takes out or replaces what would lead to the real desktop.
        environment = QProcessEnvironment::systemEnvironment();
        // Without the XDG variables the standard defaults below HOME apply, and HOME is inside the
        // sandbox. That is why the staging row looks for its socket under home/.local/share.
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                 "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER" })
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        // Lets Qt start on a machine without a screen. AnswersWithoutADisplay takes this setting
        // out again, because there it would hide what is being tested.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With no address given, the variable names a socket that is not there, so connecting
        // fails. Merely unsetting it could let a D-Bus library look for the user's real session
        // bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            busAddress.isEmpty() ? QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus")
                                 : busAddress);
    }

    // Every file and folder the runs made, relative to the sandbox.
    QStringList created() const
    {
        QStringList paths;
        // Hidden brings in dot folders such as home/.config, and System brings in sockets and
        // FIFOs, which a plain listing passes over.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            // Leaves out the two folders the constructor made, but not what is in them:
            // home/.config would still be reported.
            if (path != QLatin1String("home") && path != QLatin1String("work"))
                paths << path;
        }
        return paths;
    }

    // `arguments` with DATA and CLOCK standing for a data file and a clock file in folders that do
    // not exist yet.
    QStringList expand(const QStringList& arguments) const
    {
        QStringList expanded;
        // Taken by value because replace edits the string in place. "--data-file=DATA" becomes
        // "--data-file=" plus the path from dataFile(); the match is case-sensitive, so the
        // option's own "data" is left alone.
        for (QString argument : arguments)
            expanded << argument.replace(QStringLiteral("DATA"), dataFile())
                            .replace(QStringLiteral("CLOCK"), root + QStringLiteral("/clock/now.txt"));
        return expanded;
    }
    // The data folder is not made here. A test that needs something at this path before the launch
    // has to create it.
    QString dataFile() const { return root + QStringLiteral("/data/planner.json"); }

    // Returns without waiting for the launch to succeed. The caller owns the process and has to
    // keep it alive until finishPlanner has collected it, since destroying a QProcess kills its
    // program.
    void start(QProcess& process, const QString& build, const QStringList& arguments) const
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(root + QStringLiteral("/work"));
        process.start(plannerExecutable(build), expand(arguments));
    }

    QString root;
    // Open to the tests, which may change it until start hands it to the process; changes after
    // that do not reach the running program.
    QProcessEnvironment environment;
};

// When `finished` is false the run crashed or had to be killed, and `status` says nothing about
// the planner's answer.
struct PlannerOutcome {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};

PlannerOutcome finishPlanner(QProcess& process)
{
    PlannerOutcome outcome;
    // A crash ends the process too, so the exit status has to be looked at as well: death by a
    // signal counts as not finished.
    outcome.finished = process.waitForFinished(plannerLimit) && process.exitStatus() == QProcess::NormalExit;
    if (!outcome.finished) {
        // The second wait collects the killed process, so that it does not outlive the test and
        // its remaining output can be read.
        process.kill();
        process.waitForFinished(plannerLimit);
    }
    outcome.status = process.exitCode();
    // These reads return what has not been read before. A test that has already drained standard
    // error finds in `err` just what came later.
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// For command lines that end by themselves. One that went on serving would be held for
// plannerLimit, killed, and reported with `finished` false.
PlannerOutcome runPlanner(const PlannerSandbox& sandbox, const QString& build, const QStringList& arguments)
{
    QProcess process;
    sandbox.start(process, build, arguments);
    return finishPlanner(process);
}

// Ends a running planner the way the desktop does.
PlannerOutcome terminatePlanner(QProcess& process)
{
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return finishPlanner(process);
}

// One "status" request on the agent socket; the reply line, or nothing.
QByteArray askPlannerStatus(const QString& socketPath)
{
    // Uses blocking waits, so no event loop has to turn, and plannerLimit applies to each wait
    // rather than to the whole exchange.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(plannerLimit))
        return {};
    // The request is one line of JSON ended by a newline, and it expires 30 seconds from now,
    // counted in whole seconds since the epoch.
    socket.write(QStringLiteral("{\"operation\":\"status\",\"expiresAt\":%1}\n")
                     .arg(QDateTime::currentSecsSinceEpoch() + 30)
                     .toUtf8());
    QByteArray reply;
    // A reply can arrive in pieces, so reading goes on until the newline. If the other side closes
    // or stays silent, the wait fails and whatever has arrived is returned.
    while (!reply.endsWith('\n') && socket.waitForReadyRead(plannerLimit))
        reply += socket.readAll();
    return reply.trimmed();
}

// Picks the value out by pattern instead of parsing the JSON. A reply without the field, or an
// empty reply, gives an empty string.
QString notificationStatusOf(const QByteArray& reply)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("\"notificationStatus\":\"([^\"]*)\""))
              .match(QString::fromUtf8(reply));
    return match.captured(1);
}

// Chooses the checks a row gets. The exit status is a column of its own because a refusal ends
// with 1 for the beta build and with 2 for the others.
enum class CliExpect {
    help, // the usage on standard output, status 0
    version, // one line with the name, version and identifier, status 0
    usage, // one line naming `named`, then the usage, on standard error, status 2
    refused, // the refusalLine sentence alone on standard error
    runs, // starts and serves its socket; SIGTERM ends it with 0 and nothing on standard error
};

}

// Each build's answer to each kind of command line: status, what reaches the terminal, and that a
// refused start creates nothing at all.
TEST(CommandLineProcess, EachBuildAnswersItsCommandLines)
{
    // For version rows `detail` is a regular expression, hence the escaped dots and brackets; in
    // the other rows it is plain text, with DATA still to be expanded.
    const struct {
        const char* build;
        QStringList arguments;
        CliExpect expect;
        int status;
        // usage: what the first line names; help: an option listed; runs: the socket's path
        QString detail;
        // help: an option the build does not take, left out
        QString absent;
    } rows[] = {
        { "release", { "--help" }, CliExpect::help, 0, "--data-file", "--smoke-test" },
        { "release", { "-h" }, CliExpect::help, 0, "--data-file", "--qa-clock-file" },
        { "release", { "--version" }, CliExpect::version, 0, "divavozaz \\S+ \\(app\\.divavozaz\\.desk\\)",
            {} },
        { "release", { "--data-file", "DATA" }, CliExpect::runs, 0, "DATA.mcp.sock", {} },
        { "release", { "--data-file=DATA" }, CliExpect::runs, 0, "DATA.mcp.sock", {} },
        { "release", { "--data-file" }, CliExpect::usage, 2, "--data-file", {} },
        { "release", { "--data-file=" }, CliExpect::usage, 2, "--data-file", {} },
        { "release", { "--datafile", "DATA" }, CliExpect::usage, 2, "--datafile", {} },
        { "release", { "DATA" }, CliExpect::usage, 2, "DATA", {} },
        { "release", { "--data-file", "DATA", "--smoke-test" }, CliExpect::refused, 2, {}, {} },
        { "release", { "--qa-clock-file", "CLOCK" }, CliExpect::refused, 2, {}, {} },
        { "qa", { "--help" }, CliExpect::help, 0, "--smoke-test", "--service-url" },
        { "release", { "--help" }, CliExpect::help, 0, "--service-url", "--qa-clock-file" },
        { "release", { "--service-url", "https://planner.example.org/v1/", "--data-file", "DATA" }, CliExpect::runs,
            0, "DATA.mcp.sock", {} },
        { "release", { "--service-url=http://127.0.0.1:9/v1/", "--data-file", "DATA" }, CliExpect::runs, 0,
            "DATA.mcp.sock", {} },
        { "release", { "--service-url" }, CliExpect::usage, 2, "--service-url", {} },
        { "release", { "--service-url", "http://planner.example.org/v1/" }, CliExpect::usage, 2, "--service-url",
            {} },
        { "release", { "--service-url", "https://planner.example.org/" }, CliExpect::usage, 2, "/v1/", {} },
        { "release", { "--service-url", "https://me@planner.example.org/v1/" }, CliExpect::usage, 2,
            "--service-url", {} },
        { "qa", { "--service-url", "https://planner.example.org/v1/", "--data-file", "DATA" }, CliExpect::usage,
            2, "--service-url", {} },
        { "qa", { "--version" }, CliExpect::version, 0, "divavozaz-qa \\S+ \\(app\\.divavozaz\\.desk\\.qa\\)",
            {} },
        { "qa", {}, CliExpect::refused, 2, {}, {} },
        { "qa", { "--smoke-test" }, CliExpect::refused, 2, {}, {} },
        { "qa", { "--data-file", "DATA", "--qa-clock-file", "CLOCK" }, CliExpect::runs, 0, "DATA.mcp.sock",
            {} },
        { "qa", { "--data-file", "DATA", "--qa-clock-file" }, CliExpect::usage, 2, "--qa-clock-file", {} },
        { "qa", { "--smoke-test=yes", "--data-file", "DATA" }, CliExpect::usage, 2, "--smoke-test", {} },
        { "qa", { "-platform", "offscreen", "--data-file", "DATA" }, CliExpect::runs, 0, "DATA.mcp.sock",
            {} },
        { "release", { "-session", "10d2e3f", "--data-file", "DATA" }, CliExpect::runs, 0, "DATA.mcp.sock",
            {} },
        { "release", { "--reverse", "--version" }, CliExpect::usage, 2, "--reverse", {} },
        { "release", { "-style", "--version" }, CliExpect::usage, 2, "-style", {} },
        { "release", { "-platform", "--version" }, CliExpect::usage, 2, "-platform", {} },
        { "release", { "--platform", "bogus", "--data-file", "DATA" }, CliExpect::usage, 2, "bogus", {} },
        { "staging", { "--help" }, CliExpect::help, 0, "--version", "--data-file" },
        { "staging", {}, CliExpect::runs, 0, "home/.local/share/DivavOzazStaging/planner.json.mcp.sock", {} },
        { "staging", { "--data-file", "DATA" }, CliExpect::refused, 2, {}, {} },
        { "staging", { "--bogus" }, CliExpect::usage, 2, "--bogus", {} },
        { "qa-staging", { "--smoke-test" }, CliExpect::refused, 2, {}, {} },
        { "beta", {}, CliExpect::refused, 1, {}, {} },
        { "beta", { "--data-file", "DATA" }, CliExpect::refused, 1, {}, {} },
        { "beta", { "--version" }, CliExpect::version, 0, "divavozaz 1\\.2\\.3 \\(app\\.divavozaz\\.desk\\)",
            {} },
    };
    for (const auto& row : rows) {
        const QString build = QString::fromLatin1(row.build);
        // Labels a failure with the command line as written in the table, such as "release
        // --data-file DATA".
        const std::string name = QString(build + QLatin1Char(' ') + row.arguments.join(u' ')).toStdString();
        ASSERT_FALSE(plannerExecutable(build).isEmpty()) << name;
        // A new sandbox for each row, so that created() shows the traces of one run and no planner
        // finds another row's data.
        const PlannerSandbox sandbox;
        PlannerOutcome outcome;
        if (row.expect == CliExpect::runs) {
            QProcess process;
            sandbox.start(process, build, row.arguments);
            // Expanding "DATA.mcp.sock" gives an absolute path. The staging row's path begins with
            // "home/", has nothing to expand, and is joined to the sandbox root in the next step.
            const QString socket = sandbox.expand({ row.detail }).constFirst();
            const QString socketPath
                = socket.startsWith(u'/') ? socket : sandbox.root + QLatin1Char('/') + socket;
            // A planner that exits early ends the wait at once instead of using up the two
            // minutes. The check after it tells which of the two happened.
            EXPECT_TRUE(waitUntil(
                [&] { return QFile::exists(socketPath) || process.state() == QProcess::NotRunning; },
                plannerLimit))
                << name;
            EXPECT_TRUE(QFile::exists(socketPath))
                << name << ": " << process.readAllStandardError().toStdString();
            outcome = terminatePlanner(process);
            EXPECT_TRUE(outcome.finished) << name;
            EXPECT_EQ(outcome.status, row.status) << name;
            // QString treats null and empty as equal, so this passes when nothing was written.
            EXPECT_EQ(outcome.err, QString()) << name;
            // A serving planner makes at least its socket, so the check for an untouched sandbox
            // further down does not apply to it.
            continue;
        }

        outcome = runPlanner(sandbox, build, row.arguments);
        ASSERT_TRUE(outcome.finished) << name;
        EXPECT_EQ(outcome.status, row.status) << name << ": " << outcome.err.toStdString();
        EXPECT_EQ(sandbox.created(), QStringList()) << name;
        switch (row.expect) {
        case CliExpect::help:
            EXPECT_EQ(outcome.err, QString()) << name;
            EXPECT_TRUE(outcome.out.contains(row.detail)) << name << ": " << outcome.out.toStdString();
            if (!row.absent.isEmpty()) {
                EXPECT_FALSE(outcome.out.contains(row.absent)) << name;
            }
            break;
        case CliExpect::version:
            EXPECT_EQ(outcome.err, QString()) << name;
            // Anchored at both ends, so text before the name or another line of text after it
            // fails. The release and QA rows accept any version without spaces; the beta row asks
            // for 1.2.3, the version in its manifest.
            EXPECT_TRUE(QRegularExpression(QLatin1Char('^') + row.detail + QStringLiteral("\n$"))
                            .match(outcome.out)
                            .hasMatch())
                << name << ": " << outcome.out.toStdString();
            break;
        case CliExpect::usage: {
            EXPECT_EQ(outcome.out, QString()) << name;
            const QStringList lines = outcome.err.split(u'\n');
            // Two parts mean that the first line was ended by a newline; without one, split would
            // return a single item.
            ASSERT_GE(lines.size(), 2) << name;
            // Expanded because the planner sees the real path: for the row with the bare argument
            // DATA, the first line has to name the full data file path.
            EXPECT_TRUE(lines.at(0).contains(sandbox.expand({ row.detail }).constFirst()))
                << name << ": " << lines.at(0).toStdString();
            // Then the build's own usage, as "--help" gives it.
            const PlannerOutcome help = runPlanner(PlannerSandbox(), build, { QStringLiteral("--help") });
            // Section 1 onwards is everything after the first newline. Comparing it with the help
            // of the same build keeps the two texts alike without a copy of the usage in this
            // test.
            EXPECT_EQ(outcome.err.section(u'\n', 1), help.out) << name;
            break;
        }
        case CliExpect::refused:
            EXPECT_EQ(outcome.out, QString()) << name;
            EXPECT_EQ(outcome.err, refusalLine) << name;
            break;
        // Handled before the switch, where the loop continues with the next row.
        case CliExpect::runs:
            break;
        }
    }
}

// What answers without starting a planner needs no display: with DISPLAY naming one that is not
// there, each still answers with its own status, and nothing aborts.
TEST(CommandLineProcess, AnswersWithoutADisplay)
{
    const struct {
        QStringList arguments;
        int status;
        // An empty `out` or `err` means that the stream has to stay empty, not that its content
        // does not matter.
        const char* out; // what standard output holds
        const char* err; // what the first line on standard error holds
    } rows[] = {
        { { "--help" }, 0, "--platform <", "" },
        { { "--version" }, 0, "divavozaz ", "" },
        { { "--reverse", "--version" }, 2, "", "--reverse" },
        { { "-style", "--version" }, 2, "", "-style" },
        { { "-platform", "--version" }, 2, "", "「-platform」" },
        { { "--platform", "bogus" }, 2, "", "沒有名為「bogus」的 Qt 平台外掛" },
        { { "--data-file", "DATA", "--smoke-test" }, 2, "", "隔離測試需要" },
    };
    for (const auto& row : rows) {
        const std::string name = row.arguments.join(u' ').toStdString();
        PlannerSandbox sandbox;
        sandbox.environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":77"));
        // The offscreen platform needs no display, so leaving it set would let a run pass that had
        // tried to open one.
        sandbox.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const PlannerOutcome outcome = runPlanner(sandbox, QStringLiteral("release"), row.arguments);
        ASSERT_TRUE(outcome.finished) << name << ": " << outcome.err.toStdString();
        EXPECT_EQ(outcome.status, row.status) << name << ": " << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(QString::fromUtf8(row.out)))
            << name << ": " << outcome.out.toStdString();
        // Text always contains the empty string, so the check before this one cannot fail for an
        // empty column. This line requires the stream to be empty exactly when the column is.
        EXPECT_EQ(outcome.out.isEmpty(), !*row.out) << name;
        // Looks at the first line alone, since the usage may follow it and names options of its
        // own.
        EXPECT_TRUE(outcome.err.section(u'\n', 0, 0).contains(QString::fromUtf8(row.err)))
            << name << ": " << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.isEmpty(), !*row.err) << name;
        EXPECT_EQ(sandbox.created(), QStringList()) << name;
    }
}

// A data file that cannot be used: the launch goes on with a store that writes nothing, and one line
// on standard error names the file and the reason.
TEST(CommandLineProcess, AnUnusableDataFileIsNamedOnStandardError)
{
    // Permission bits do not stop the superuser, so the last row prepares a different obstacle
    // when the tests run as root.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        // Called with a path whose folder does not exist yet, before the planner starts. It has to
        // be a void function for the ASSERT macros, which return from the lambda and not from the
        // test.
        std::function<void(const QString& dataFile)> prepare;
        // Left empty where the wording is not checked; the line must then still begin with the
        // file's name.
        QString reason;
    } rows[] = {
        { "not JSON", [](const QString& dataFile) { writeFile(dataFile, "not json\n"); },
            QStringLiteral("資料格式不正確或缺少必要內容，無法讀取。") },
        { "a folder", [](const QString& dataFile) { QDir().mkpath(dataFile); },
            QStringLiteral("這個路徑是資料夾，不是檔案，無法讀取檔案。") },
        // Read without blocking and refused before a byte is read: nothing holds the start up or
        // fills the memory.
        { "a FIFO",
            [](const QString& dataFile) {
                // mkfifo does not create missing parent folders.
                QDir().mkpath(QFileInfo(dataFile).absolutePath());
                ASSERT_EQ(::mkfifo(QFile::encodeName(dataFile).constData(), 0600), 0);
            },
            QStringLiteral("這個路徑不是一般檔案（而是 FIFO、裝置或通訊端），無法讀取檔案。") },
        { "a link to a device",
            [](const QString& dataFile) {
                QDir().mkpath(QFileInfo(dataFile).absolutePath());
                // The first argument is the target and the second the link to make. /dev/zero
                // never comes to an end, so reading it whole would not stop.
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dataFile));
            },
            QStringLiteral("這個路徑不是一般檔案（而是 FIFO、裝置或通訊端），無法讀取檔案。") },
        { "a sparse file over the limit",
            [](const QString& dataFile) {
                QDir().mkpath(QFileInfo(dataFile).absolutePath());
                QFile file(dataFile);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // 2 shifted by 30 is 2,147,483,648 bytes, or 2 GiB, eight times the 256 MiB limit.
                // The cast comes first because that number does not fit a 32-bit int. Growing the
                // file writes no data.
                ASSERT_TRUE(file.resize(qint64(2) << 30));
            },
            QStringLiteral("檔案超過 256 MiB，遠大於任何行程資料，無法讀取檔案。") },
        // The superuser writes into any folder: a file standing where the folder should be stops it as well.
        { "folder that cannot be written",
            [root](const QString& dataFile) {
                const QString folder = QFileInfo(dataFile).absolutePath();
                if (root) {
                    // With a plain file in the folder's place, no path below it can be opened or
                    // created, whoever asks.
                    writeFile(folder, "a file, not a folder");
                } else {
                    QDir().mkpath(folder);
                    // Read and execute let the owner list and enter the folder; without write no
                    // file can be created in it.
                    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                }
            },
            {} },
    };
    for (const auto& row : rows) {
        const PlannerSandbox sandbox;
        row.prepare(sandbox.dataFile());
        const QFileInfo prepared(sandbox.dataFile());
        // Remembers the content of small plain files, which here means the "not JSON" row. Opening
        // the FIFO could block and the device would never end, so those must not be read; isFile
        // follows links, hence the separate test for one.
        const QByteArray before = prepared.isFile() && !prepared.isSymLink() && prepared.size() < 1024
            ? readFile(sandbox.dataFile())
            : QByteArray();
        QProcess process;
        sandbox.start(
            process, QStringLiteral("release"), { QStringLiteral("--data-file"), QStringLiteral("DATA") });
        QByteArray err;
        EXPECT_TRUE(waitUntil(
            [&] {
                // Collected over several turns, because a line can arrive in parts. This also
                // drains the stream, which the check on the outcome below relies on.
                err += process.readAllStandardError();
                return err.contains('\n') || process.state() == QProcess::NotRunning;
            },
            plannerLimit))
            << row.name;
        const QString line = QString::fromUtf8(err);
        EXPECT_TRUE(
            line.startsWith(QStringLiteral("無法使用資料檔 ") + sandbox.dataFile() + QStringLiteral("：")))
            << row.name << ": " << line.toStdString();
        if (!row.reason.isEmpty()) {
            // Together with the count of one newline, this shows that the reason closes the only
            // line.
            EXPECT_TRUE(line.endsWith(row.reason + QLatin1Char('\n')))
                << row.name << ": " << line.toStdString();
        }
        EXPECT_EQ(line.count(u'\n'), 1) << row.name;
        // A planner that printed its line and then exited would pass the checks on the text, so
        // that it still runs is checked separately.
        EXPECT_EQ(process.state(), QProcess::Running) << row.name << ": the launch goes on";
        const PlannerOutcome outcome = terminatePlanner(process);
        EXPECT_EQ(outcome.status, 0) << row.name;
        // The first line was read above, so this says that nothing more followed it up to the end
        // of the run.
        EXPECT_EQ(outcome.err, QString()) << row.name;
        if (!before.isEmpty()) {
            EXPECT_EQ(readFile(sandbox.dataFile()), before) << row.name;
        }
        // Gives the owner write access again after the last row took it away; without it an
        // ordinary user could not delete anything in that folder.
        QFile::setPermissions(QFileInfo(sandbox.dataFile()).absolutePath(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Without a session bus a second planner on the same data file cannot hand over to the first: it says
// so and fails, and the first runs on untouched.
TEST(CommandLineProcess, SecondInstanceWithoutABusSaysSoAndFails)
{
    // Made without a bus address, and shared by both launches so that DATA expands to the same
    // file for them.
    const PlannerSandbox sandbox;
    QProcess first;
    sandbox.start(
        first, QStringLiteral("release"), { QStringLiteral("--data-file"), QStringLiteral("DATA") });
    const QString socket = sandbox.dataFile() + QStringLiteral(".mcp.sock");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, plannerLimit));
    // Read once the first planner is serving, so that the comparison after the second launch
    // starts from a file already in use.
    const QByteArray before = readFile(sandbox.dataFile());

    const PlannerOutcome second
        = runPlanner(sandbox, QStringLiteral("release"), { QStringLiteral("--data-file=DATA") });
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.status, 1);
    // One line has to carry both the data file's path and the word D-Bus, which the next two
    // checks look for.
    EXPECT_EQ(second.err.count(u'\n'), 1) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(sandbox.dataFile())) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QStringLiteral("D-Bus"))) << second.err.toStdString();

    EXPECT_EQ(first.state(), QProcess::Running);
    // QProcess can learn of an exit late, when its events are handled, so the state alone is weak
    // evidence. A reply over the socket comes from a process that is still working.
    EXPECT_FALSE(askPlannerStatus(socket).isEmpty()) << "the first still answers";
    EXPECT_EQ(readFile(sandbox.dataFile()), before);
    const PlannerOutcome outcome = terminatePlanner(first);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, QString());
}

// With no notification service, on a bus or without one, "status" says notifications are not
// delivered rather than inviting the user to turn them on.
TEST(CommandLineProcess, StatusReportsNotificationsAsTheyAre)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The empty address makes the sandbox fall back to its missing bus, so the same checks run
    // with a bus and without one.
    for (const QString& address : { bus.address(), QString() }) {
        const PlannerSandbox sandbox(address);
        QProcess process;
        sandbox.start(
            process, QStringLiteral("release"), { QStringLiteral("--data-file"), QStringLiteral("DATA") });
        const QString socket = sandbox.dataFile() + QStringLiteral(".mcp.sock");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, plannerLimit));
        QString status;
        // The first reading of the desktop runs on after the socket listens.
        EXPECT_TRUE(waitUntil(
            [&] {
                // Asks over a new connection on each turn. Any other text ends the wait, an empty
                // one included, and the exact wording is compared afterwards.
                status = notificationStatusOf(askPlannerStatus(socket));
                return status != QStringLiteral("系統通知尚未啟用");
            },
            plannerLimit));
        EXPECT_EQ(status, QStringLiteral("系統通知未允許・App 內仍會提醒")) << address.toStdString();
        EXPECT_EQ(terminatePlanner(process).status, 0);
    }
}

// The smoke test's status is its verdict: a run with the chime switched off fails the sound checks,
// says which on one line and exits 1; a second run on the same path stops at its preconditions.
TEST(CommandLineProcess, SmokeTestExitsWithItsVerdict)
{
    const PlannerSandbox sandbox;
    // Has to be in place before the launch. The path follows from HOME with XDG_CONFIG_HOME unset,
    // and the file is named after the QA build's identifier.
    writeFile(sandbox.root + QStringLiteral("/home/.config/DivavOzaz/app.divavozaz.desk.qa.json"),
        R"({"soundEnabled": false})");
    const QStringList arguments { QStringLiteral("--data-file"), QStringLiteral("DATA"),
        QStringLiteral("--smoke-test") };
    const PlannerOutcome failed = runPlanner(sandbox, QStringLiteral("qa"), arguments);
    ASSERT_TRUE(failed.finished);
    EXPECT_EQ(failed.status, 1);
    // A failed verdict goes to standard output and leaves standard error empty. The second run
    // below is the reverse, and as both exit with 1, the streams are what tells them apart.
    EXPECT_EQ(failed.err, QString());
    EXPECT_EQ(failed.out.count(u'\n'), 1) << failed.out.toStdString();
    EXPECT_TRUE(failed.out.startsWith(QStringLiteral("Smoke test failed: "))) << failed.out.toStdString();
    // Looks for these names anywhere in the line, so their order is free and further failed checks
    // may stand beside them.
    for (const char* check :
        { "sound_playback_api_accepted", "repeating_sound_active", "user_sound_stop_recorded" })
        EXPECT_TRUE(failed.out.contains(QLatin1String(check))) << check << ": " << failed.out.toStdString();
    const QByteArray report = readFile(sandbox.root + QStringLiteral("/data/smoke-result.json"));
    // Compared as text, so the spaces around the colon have to match the way the report is
    // written.
    EXPECT_TRUE(report.contains("\"passed\" : false")) << report.constData();

    // Same sandbox and same arguments: the report read above already lies in the data folder, so
    // this run does not start from a fresh one.
    const PlannerOutcome again = runPlanner(sandbox, QStringLiteral("qa"), arguments);
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, QString());
    EXPECT_EQ(again.err, QStringLiteral("Smoke test requires the QA bundle and an empty data-file path.\n"));
}
