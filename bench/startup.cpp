// A cold start of the QA executable on a data file of 1,000 or 25,000 history entries, from the
// process's spawn until its agent socket accepts a connection, beside a bare Qt process (this
// benchmark run again with --bare-serve) that reads the same file and serves a Unix socket. Prints
// the ratio, the time from spawn to the app's first "status" answer, and the app's resident memory
// after start and after 20 agent creates. "--write-data ENTRIES FILE" writes such a data file and
// "--first-answer PROGRAM FILE" times one start of a program on it, for measures from outside.
// Idle: the app on an empty planner and at 25,000 entries (5,000 items), window shown, and the floor:
// a bare Qt process that shows a window and has a timer of one second that does nothing
// (--bare-tick), run side by side; the processor time of all their threads over the same minute,
// once both serve and have settled. "--baseline-app PATH" before the benchmark's options runs another
// build of the app beside them, to compare two builds in the same minutes.
// Run inside a session bus (dbus-run-session), as the app needs one.
#include "bench/LargePlanner.h"
#include "bench/LocalSocket.h"
#include "bench/Measures.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlannerFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace prane;
using LocalSocket::roundTrip;
using Clock = std::chrono::steady_clock;

namespace {

bool accepts(const QByteArray& path)
{
    const int descriptor = LocalSocket::connectTo(path);
    if (descriptor >= 0)
        ::close(descriptor);
    return descriptor >= 0;
}

// The bare process: Qt's core application, the whole file read, a socket served from the event loop;
// with `ticks`, a widget application instead that shows a window, with a timer that fires every
// second and does nothing.
int bareServe(int argc, char** argv, bool ticks)
{
    std::unique_ptr<QCoreApplication> application = ticks ? std::make_unique<QApplication>(argc, argv)
                                                          : std::make_unique<QCoreApplication>(argc, argv);
    QTimer tick;
    std::unique_ptr<QLabel> window;
    if (ticks) {
        window = std::make_unique<QLabel>(QStringLiteral("普蘭"));
        window->resize(380, 560);
        window->show();
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(1000);
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    const QByteArray path = QFile::encodeName(file.fileName() + QStringLiteral(".bare.sock"));
    ::unlink(path.constData());
    const int descriptor = LocalSocket::listenAt(path);
    if (descriptor < 0)
        return 1;
    QSocketNotifier notifier(descriptor, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const int connection = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            ::close(connection);
    });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    const int status = application->exec() + int(bytes.isEmpty() && !ticks);
    ::unlink(path.constData());
    return status;
}

const QByteArray& dataFileBytes(int entries)
{
    static std::map<int, QByteArray> files;
    QByteArray& bytes = files[entries];
    if (bytes.isEmpty())
        bytes = PlannerFile::encode(LargePlanner::make(entries));
    return bytes;
}

// A process started on a fresh copy of the data file in a folder of its own, with its own home.
struct Started {
    Started(const QString& program, const QStringList& arguments, int entries, const QString& socketSuffix)
        : dataFile(folder.filePath(QStringLiteral("planner.json")))
        , socket(QFile::encodeName(dataFile + socketSuffix))
    {
        FileIO::writeAtomically(dataFile, dataFileBytes(entries));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList all = arguments;
        all.replaceInStrings(QStringLiteral("{file}"), dataFile);
        spawned = Clock::now();
        process.start(program, all);
        while (!accepts(socket)) {
            if (process.state() == QProcess::NotRunning || Clock::now() - spawned > std::chrono::seconds(60))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seconds = std::chrono::duration<double>(Clock::now() - spawned).count();
    }
    ~Started()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(30000))
                process.kill();
            process.waitForFinished(30000);
        }
    }

    double residentMegabytes() const { return Measures::residentMegabytes(std::to_string(process.processId())); }

    QTemporaryDir folder;
    QString dataFile;
    QByteArray socket;
    QProcess process;
    Clock::time_point spawned;
    double seconds = -1;
};

QString self;
const QString app = QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa");
QString baselineApp;

// The bare process or the app, started on the data file.
std::unique_ptr<Started> start(bool bare, int entries, const QString& program = app)
{
    if (bare)
        return std::make_unique<Started>(self, QStringList { QStringLiteral("--bare-serve"), QStringLiteral("{file}") },
            entries, QStringLiteral(".bare.sock"));
    return std::make_unique<Started>(program,
        QStringList { QStringLiteral("--data-file"), QStringLiteral("{file}") }, entries,
        QStringLiteral(".mcp.sock"));
}

QByteArray statusRequest()
{
    return R"({"operation":"status","expiresAt":)" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 30)
        + "}\n";
}

void startUntilServing(benchmark::State& state, bool bare)
{
    const int entries = int(state.range(0));
    dataFileBytes(entries);
    double replySeconds = 0;
    for (auto _ : state) {
        const auto started = start(bare, entries);
        if (started->seconds < 0)
            state.SkipWithError("the process did not serve");
        state.SetIterationTime(started->seconds);
        // The app answers on its main thread: the first answer also waits for what start-up does
        // there after the socket listens.
        if (!bare && started->seconds >= 0) {
            if (!roundTrip(started->socket, statusRequest()).contains(R"("ok":true)"))
                state.SkipWithError("the first status failed");
            replySeconds += std::chrono::duration<double>(Clock::now() - started->spawned).count();
        }
    }
    if (!bare)
        state.counters["firstReplyMs"] = replySeconds * 1000 / double(state.iterations());
}

void startBare(benchmark::State& state) { startUntilServing(state, true); }

void startApp(benchmark::State& state) { startUntilServing(state, false); }

// The app's resident memory once serving, and after 20 agent creates.
void appMemory(benchmark::State& state)
{
    const int entries = int(state.range(0));
    for (auto _ : state) {
        const auto process = start(false, entries);
        Started& started = *process;
        if (started.seconds < 0) {
            state.SkipWithError("the app did not serve");
            break;
        }
        state.counters["startMB"] = started.residentMegabytes();
        const QString at = QDateTime::currentDateTime()
                               .addSecs(7200)
                               .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                               .toString(Qt::ISODate);
        for (int index = 0; index < 20; ++index) {
            const QByteArray request = R"({"operation":"create","requestID":")"
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
                + R"(","items":[{"title":"基準測試","at":")" + at.toUtf8() + R"("}],"expiresAt":)"
                + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 30) + "}\n";
            if (!roundTrip(started.socket, request).contains(R"("ok":true)"))
                state.SkipWithError("a create failed");
        }
        state.counters["after20CreatesMB"] = started.residentMegabytes();
    }
}

// Seconds the process's threads have run, as the scheduler counts them.
double cpuSeconds(qint64 process)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    double nanoseconds = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat");
        std::ifstream schedstat(path.toStdString());
        double running = 0;
        schedstat >> running;
        nanoseconds += running;
    }
    return nanoseconds / 1e9;
}

void idle(benchmark::State& state)
{
    const int entries = int(state.range(0));
    dataFileBytes(entries);
    constexpr auto settle = std::chrono::seconds(10);
    constexpr auto window = std::chrono::seconds(60);
    // Per process: the app, the bare ticking process, the baseline build.
    std::vector<double> spent[3];
    for (auto _ : state) {
        std::unique_ptr<Started> started[3] = { start(false, entries),
            std::make_unique<Started>(self,
                QStringList { QStringLiteral("--bare-tick"), QStringLiteral("{file}") }, entries,
                QStringLiteral(".bare.sock")),
            baselineApp.isEmpty() ? nullptr : start(false, entries, baselineApp) };
        if (std::any_of(std::begin(started), std::end(started),
                [](const auto& one) { return one && one->seconds < 0; })) {
            state.SkipWithError("a process did not serve");
            break;
        }
        std::this_thread::sleep_for(settle);
        double before[3] = {};
        for (int index = 0; index < 3; ++index)
            before[index] = started[index] ? cpuSeconds(started[index]->process.processId()) : 0;
        std::this_thread::sleep_for(window);
        for (int index = 0; index < 3; ++index) {
            if (started[index])
                spent[index].push_back(cpuSeconds(started[index]->process.processId()) - before[index]);
        }
        state.SetIterationTime(std::chrono::duration<double>(window).count());
    }
    // Medians of the minutes, in milliseconds, and of the ratios minute by minute.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const auto ratios = [&](int index) {
        std::vector<double> each;
        for (size_t minute = 0; minute < spent[index].size(); ++minute)
            each.push_back(spent[index][minute] / spent[1][minute]);
        return median(each);
    };
    state.counters["appMs"] = median(spent[0]) * 1000;
    state.counters["floorMs"] = median(spent[1]) * 1000;
    state.counters["appToFloor"] = ratios(0);
    if (!spent[2].empty()) {
        state.counters["baselineMs"] = median(spent[2]) * 1000;
        state.counters["baselineToFloor"] = ratios(2);
    }
}

BENCHMARK(startBare)->Arg(1000)->Arg(25000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(startApp)->Arg(1000)->Arg(25000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(appMemory)->Arg(25000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idle)->Arg(0)->Arg(25000)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
}

// One start timed from outside, for a whole-process measure (hyperfine, /usr/bin/time) of this
// launcher: starts `program --data-file file` with the environment as given, asks for "status"
// until it answers, prints the time to that answer and the page faults the program took until then,
// and ends it. The program's own start is the whole of the difference between two programs.
int firstAnswer(const char* program, const char* file)
{
    const QByteArray socket = QByteArray(file) + ".mcp.sock";
    const auto spawned = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program, program, "--data-file", file, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0)
        return 1;
    while (!roundTrip(socket, statusRequest()).contains(R"("ok":true)")) {
        if (::waitpid(child, nullptr, WNOHANG) != 0)
            return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
    // Minor and major faults, fields 10 and 12 of the process's stat line.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    QList<QByteArray> fields;
    if (stat.open(QIODevice::ReadOnly))
        fields = stat.readAll().split(')').value(1).split(' ');
    std::printf("first answer %.1f ms, page faults %s minor %s major\n", milliseconds,
        fields.value(8, "?").constData(), fields.value(10, "?").constData());
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--bare-serve") == 0)
        return bareServe(argc, argv, false);
    if (argc == 3 && std::strcmp(argv[1], "--bare-tick") == 0)
        return bareServe(argc, argv, true);
    if (argc == 4 && std::strcmp(argv[1], "--first-answer") == 0)
        return firstAnswer(argv[2], argv[3]);
    // The data file of the measures above, for measuring from outside.
    if (argc == 4 && std::strcmp(argv[1], "--write-data") == 0) {
        FileIO::writeAtomically(QString::fromLocal8Bit(argv[3]), dataFileBytes(std::atoi(argv[2])));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--baseline-app") == 0) {
        baselineApp = QString::fromLocal8Bit(argv[2]);
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    QCoreApplication application(argc, argv);
    self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    Measures::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : { "1000", "25000" }) {
        const auto bare = reporter.times.find(std::string("startBare/") + size + "/iterations:5/manual_time");
        const auto started = reporter.times.find(std::string("startApp/") + size + "/iterations:5/manual_time");
        if (bare != reporter.times.end() && started != reporter.times.end())
            // The goal is set for a long history; at 1,000 entries loading Qt's GUI libraries dominates.
            std::printf("start to a serving socket at %s entries, app / bare process: %.2fx%s\n", size,
                started->second / bare->second, std::strcmp(size, "25000") == 0 ? " (goal 2x)" : "");
    }
    benchmark::Shutdown();
    return 0;
}
