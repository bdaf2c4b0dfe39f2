// Start-up of the QA executable to a serving socket on a data file of 1,000, 6,000 or 60,000 open
// items: from the process's start to the first reply to "status" on the agent socket, then how long
// it takes to quit on SIGTERM. Prints each size's start against the start with 1,000 items (goal:
// 60,000 within 2x). Each start has a throwaway HOME; run it on a session bus of its own
// (dbus-run-session), as the tests do. PRANE_BENCH_EXECUTABLE names another build's executable to
// measure instead.
#include "bench/LocalSocket.h"
#include "planner-core/PlannerFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace prane;
using LocalSocket::roundTrip;

namespace {

constexpr qint64 patience = 120000;

// A planner of `count` pending items, one a minute from an hour ahead, titles and notes of a usual
// length.
void writePlanner(const QString& path, int count)
{
    Planner planner;
    const Date now = Date::now();
    planner.items.reserve(count);
    for (int index = 0; index < count; ++index) {
        planner.items.append(PlanItem::make(QStringLiteral("整理第 %1 份會議紀錄").arg(index),
            index % 3 ? QString() : QStringLiteral("帶上投影片與上週的決議"), now.addingSeconds(3600 + index * 60.0),
            now));
    }
    PlannerFile(path).save(planner);
}

QString executable()
{
    const QString chosen = qEnvironmentVariable("PRANE_BENCH_EXECUTABLE");
    return chosen.isEmpty() ? QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-qa") : chosen;
}

void start(benchmark::State& state)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data/planner.json"));
    QDir().mkpath(folder.filePath(QStringLiteral("data")));
    writePlanner(data, count);
    const QByteArray socket = QFile::encodeName(data + QStringLiteral(".mcp.sock"));
    double quitting = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        process.start(executable(), { QStringLiteral("--data-file"), data });
        QByteArray reply;
        while (reply.isEmpty() && clock.elapsed() < patience && process.state() != QProcess::NotRunning) {
            reply = roundTrip(socket,
                R"({"operation":"status","expiresAt":)" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 30)
                    + "}\n");
            if (reply.isEmpty())
                QThread::msleep(2);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!reply.startsWith(R"({"dataVersion")"))
            state.SkipWithError(reply.isEmpty() ? "no reply" : reply.constData());
        QElapsedTimer stopping;
        stopping.start();
        process.terminate();
        if (!process.waitForFinished(int(patience))) {
            process.kill();
            process.waitForFinished();
        }
        quitting += double(stopping.nsecsElapsed()) / 1e6;
        if (state.error_occurred())
            break;
    }
    state.counters["quit_ms"] = benchmark::Counter(quitting, benchmark::Counter::kAvgIterations);
}

BENCHMARK(start)->Arg(1000)->Arg(6000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Keeps each run's time so that the ratios can be printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<int, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred)
                times[std::stoi(run.run_name.args)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto base = reporter.times.find(1000);
    if (base != reporter.times.end()) {
        for (const auto& [count, time] : reporter.times) {
            if (count != 1000)
                std::printf("start/%d / start/1000: %.2fx%s\n", count, time / base->second,
                    count == 60000 ? " (goal 2x)" : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
