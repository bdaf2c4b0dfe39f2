// Sync cycles against the service double bringing N remote events into a linked planner with 25,000
// history entries, in pages of 50 and of 500: a first sync from a snapshot, an incremental cycle of
// N changed events, and an idle cycle in which nothing changed, beside the plain load + save of the
// same planner in the same run. A sync that takes more than one cycle is measured over all of them.
// Prints the time, CPU and bytes written, and where the time went.
#include "app/DeskStore.h"
#include "app/account/DesktopConnection.h"
#include "planner-core/PlannerFile.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "sync/SyncReplica.h"
#include "testing/CloudServiceDouble.h"
#include "testing/DoubleSessionRecord.h"
#include "testing/MemorySessionVault.h"
#include "wire/UuidText.h"

#include "bench/LargePlanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>
#include <vector>

using namespace prane;

namespace {

// Passed to LargePlanner::make for each run, so the load + save that the ratios divide by stays
// about the same size while N varies.
constexpr int historyEntries = 25000;
// Borrowed from the doubles that main owns. useService points it at the double for a page size,
// and has to run before addEvents or a session is made.
testing::CloudServiceDouble* service = nullptr;

// The values travel through the benchmark's integer arguments and back, index kindNames, and as
// the last part of the results key set the order of the rows within one N and page size.
enum class Kind { snapshot, incremental, idle };
const char* const kindNames[] = { "first sync", "incremental", "idle" };

// What one measured sync spent, over all its cycles, beside its total.
struct Breakdown {
    double cycle = 0;
    int cycles = 0;
    double cpu = 0;
    double http = 0;
    int requests = 0;
    // Files renamed into the cache folder, taken from FolderWrites::replacements; appends to a
    // file there add to cacheBytes alone.
    int stateWrites = 0;
    qint64 cacheBytes = 0;
    qint64 dataBytes = 0;
    qint64 finalFiles = 0;
    double applyAndSave = 0;
    double save = 0;
    double loadAndSave = 0;
    // The process's CPU time for the same load + save: on a busy machine the ratio of CPU times
    // moves less than that of wall times.
    double loadAndSaveCPU = 0;
};
// Filled by Sync after its loop and read by main once all runs are over. The key's order (events,
// page size, kind) is the order of the printed table.
std::map<std::tuple<int, int, Kind>, Breakdown> results;
// Page size to double, not owning. main fills it before the benchmarks run; useService looks up
// with at(), which throws for a page size that has no double.
std::map<int, testing::CloudServiceDouble*> services;

// CPU seconds of all threads of the process together, so work the double does on its own thread is
// included. Only differences between two calls mean anything here.
double processCPU()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Bytes written into a folder: a file renamed into place counts whole, one closed after writing
// counts what it grew by (the logs only ever grow). Temporaries count when renamed.
class FolderWrites {
public:
    explicit FolderWrites(const QString& folder)
        : m_folder(folder)
        , m_descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The sizes at the start are the baseline for growth: a log of 100 bytes that is closed at
        // 140 counts 40, not 140.
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
            m_sizes[file.fileName()] = file.size();
        // An inotify watch covers the files directly in the folder and not those in subfolders, so
        // the cache folder inside the data folder needs a watcher of its own and is not counted
        // twice.
        inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
        // Empties the kernel's queue whenever the event loop runs, as it does while a sync is
        // awaited, so a long sync does not pile up events. What arrives after that needs a direct
        // call of drain().
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~FolderWrites() { ::close(m_descriptor); }
    void drain()
    {
        alignas(inotify_event) char buffer[65536];
        // The descriptor is non-blocking, so once the queue is empty read() returns -1 and the
        // loop ends instead of waiting.
        for (ssize_t length; (length = ::read(m_descriptor, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                // Records vary in length: a fixed header, then len bytes of padded name. The step
                // comes before the skip below, which would otherwise meet the same record forever.
                at += sizeof(inotify_event) + event->len;
                const QString name = QString::fromUtf8(event->name);
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                // This is the size now, not at the time of the event. If a file grows from 100 to
                // 140 to 150 before a drain, the first event counts 50 and the second 0, so the
                // sum is still right.
                const qint64 size = QFileInfo(m_folder + QLatin1Char('/') + name).size();
                if (event->mask & IN_MOVED_TO) {
                    ++replacements;
                    bytes += size;
                } else {
                    // A name not seen before has size 0 and counts whole. A file that shrank or is
                    // gone adds nothing rather than lowering the total.
                    bytes += std::max<qint64>(0, size - m_sizes.value(name));
                }
                m_sizes[name] = size;
            }
        }
    }
    int replacements = 0;
    qint64 bytes = 0;

private:
    QString m_folder;
    int m_descriptor;
    QHash<QString, qint64> m_sizes;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

qint64 folderSize(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        total += file.size();
    return total;
}

// Selects the double and makes a main bundle whose base address is that double's. Call it before
// creating the store, so that the connection is set up against the right service.
void useService(int pageSize)
{
    service = services.at(pageSize);
    QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.divavozaz.bench") },
        { QStringLiteral("DivavOzazCloudEnabled"), true },
        { QStringLiteral("DivavOzazDevelopmentBaseURL"), service->baseAddress() } };
    // Set by main before the benchmarks start. Each call overwrites the Info.json of the run
    // before.
    const QString home = qEnvironmentVariable("PRANE_BENCH_HOME");
    QFile info(home + QStringLiteral("/Info.json"));
    if (!info.open(QIODevice::WriteOnly) || info.write(QJsonDocument(manifest).toJson()) < 0)
        std::abort();
    info.close();
    Bundle::setMain(Bundle(home));
}

// Changes the events in the double directly, without HTTP. Each gets a new id, so the count is of
// distinct events; titles repeat every 8 and notes every 5, and all are due two hours from now.
void addEvents(const QString& subject, int count)
{
    const QString at = QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODateWithMs);
    for (int index = 0; index < count; ++index)
        service->changeEvent(subject, UuidText::lower(QUuid::createUuid()),
            AccountJSON::Object { { QStringLiteral("title"), LargePlanner::titles[index % 8] },
                { QStringLiteral("note"), LargePlanner::notes[index % 5] },
                { QStringLiteral("scheduled_at"), at } });
}

// Cycles until the replica holds a cursor and a cycle changes nothing more: a pull stops after
// SyncReplica::pagesPerPull pages and the next cycle goes on from there, so a large account takes
// more than one. The last cycle is an idle one.
int catchUp(DesktopConnection* connection)
{
    int cycles = 0;
    std::uint64_t revision = 0;
    do {
        // Read before the cycle so that the condition can tell whether it changed anything. If
        // three cycles bring changes and the fourth none, the result is 4.
        revision = connection->replica()->revision();
        QCoro::waitFor(connection->synchronize());
        ++cycles;
    } while (connection->replica()->revision() != revision || !connection->replica()->currentState().cursor);
    return cycles;
}

// Builds a planner, session and store of its own, brings them to the starting point of the kind,
// and times only the sync. Afterwards it times the apply and the load + save separately, for
// comparison with that sync.
Breakdown runCycle(int events, int pageSize, Kind kind)
{
    useService(pageSize);
    QTemporaryDir folder;
    // A new subject per run keeps the runs apart, since they share one double per page size; it
    // also names the run's defaults.
    const QString subject = UuidText::lower(QUuid::createUuid());
    const auto session = service->createSession(subject, QStringLiteral("BENCH"));
    Planner planner = LargePlanner::make(historyEntries);
    planner.makeInitialBatches(session.userId, session.deviceId, session.dataGeneration, Date::now(),
        Calendar(QTimeZone::systemTimeZone()));
    const QString dataFile = folder.filePath(QStringLiteral("planner.json"));
    PlannerFile(dataFile).save(planner);
    const QString before = folder.filePath(QStringLiteral("before.json"));
    // The sync rewrites the data file, so the later apply measurement needs this copy of the
    // planner from before it.
    QFile::copy(dataFile, before);

    // Shared by every vault the factory below makes, so each finds the session that is already
    // stored.
    auto vault = std::make_shared<testing::MemoryVaultState>();
    vault->record = testing::sessionRecord(session);
    Breakdown result;
    auto environment = std::make_shared<DesktopConnectionEnvironment>();
    environment->vault
        = [vault](const QString&) { return std::make_unique<testing::MemorySessionVault>(vault); };
    const AccountWire network = AccountWires::makeDefault();
    // Wraps the default wire to time each request, including the time the coroutine is suspended.
    // It holds result by reference, so result is declared before the environment and the store
    // that use it.
    environment->wire = [network, &result](AccountWireRequest request) -> QCoro::Task<AccountWireResponse> {
        QElapsedTimer timer;
        timer.start();
        AccountWireResponse response = co_await network(std::move(request));
        result.http += timer.nsecsElapsed() / 1e9;
        ++result.requests;
        co_return response;
    };
    UserDefaults defaults(QStringLiteral("bench-") + subject);
    environment->defaults = &defaults;
    DeskStoreEnvironment storeEnvironment;
    storeEnvironment.connection = environment;
    storeEnvironment.defaults = &defaults;
    DeskStore store(dataFile, false, {}, storeEnvironment);
    DesktopConnection* connection = store.account();

    QElapsedTimer timer;
    const QString cache = folder.filePath(QStringLiteral("cloud-cache"));
    // The folder has to exist before FolderWrites can watch it.
    QDir(folder.path()).mkpath(QStringLiteral("cloud-cache"));
    // A snapshot run finds the events at its first connection. An idle run has them all read
    // before the clock starts, and an incremental run links to an account without events, catches
    // up, and only then gets them.
    if (kind == Kind::snapshot) {
        addEvents(subject, events);
    } else {
        if (kind == Kind::idle)
            addEvents(subject, events);
        QCoro::waitFor(connection->configure());
        // The cycles after it read the rest and acknowledge what they read.
        catchUp(connection);
        if (kind == Kind::incremental)
            addEvents(subject, events);
    }
    // The wire has already added the setup's requests. Assigning in place clears them and keeps
    // the wire's reference valid.
    result = Breakdown {};
    FolderWrites cacheWrites(cache);
    FolderWrites dataWrites(folder.path());
    const double cpu = processCPU();
    timer.start();
    if (kind == Kind::snapshot)
        QCoro::waitFor(connection->configure());
    if (kind != Kind::idle) {
        // configure() counts as one cycle of a first sync: if catchUp then needs 3, the result is
        // 4.
        result.cycles = catchUp(connection) + (kind == Kind::snapshot ? 1 : 0);
    } else {
        QCoro::waitFor(connection->synchronize());
        result.cycles = 1;
    }
    result.cycle = timer.nsecsElapsed() / 1e9;
    result.cpu = processCPU() - cpu;
    // The clocks are read before this, so handling the events still queued is not charged to the
    // sync; the totals below need those events.
    cacheWrites.drain();
    dataWrites.drain();
    result.stateWrites = cacheWrites.replacements;
    result.cacheBytes = cacheWrites.bytes;
    result.dataBytes = dataWrites.bytes;
    // Adds the data file by itself, because the data folder also holds the before.json copy.
    result.finalFiles = folderSize(cache) + QFileInfo(dataFile).size();
    if (store.cloudStatus() != QStringLiteral("已同步至帳號"))
        std::fprintf(stderr, "cycle ended with: %s\n", qPrintable(store.cloudStatus()));

    // The apply and the save alone, on the planner as it was before the cycle.
    const ReplicaState state = connection->replica()->currentState();
    {
        QTemporaryDir other;
        const QString copy = other.filePath(QStringLiteral("planner.json"));
        QFile::copy(before, copy);
        // No connection is set here, so the timing below has no sync in it.
        DeskStoreEnvironment plain;
        plain.defaults = &defaults;
        DeskStore again(copy, false, {}, plain);
        timer.restart();
        again.applyRemoteChanges(state, {});
        result.applyAndSave = timer.nsecsElapsed() / 1e9;
    }
    // The median of three, so that one slow moment of a shared machine does not set the ratio.
    const PlannerFile file(dataFile);
    std::vector<std::tuple<double, double, double>> runs;
    for (int run = 0; run < 3; ++run) {
        const double startCPU = processCPU();
        timer.restart();
        const Planner loaded = file.read();
        const double load = timer.nsecsElapsed() / 1e9;
        timer.restart();
        file.save(loaded);
        const double save = timer.nsecsElapsed() / 1e9;
        runs.emplace_back(load + save, save, processCPU() - startCPU);
    }
    std::sort(runs.begin(), runs.end());
    // The tuples sort by total first, so runs[1] is the median run and its save time belongs to
    // that same run. The CPU median is found separately, as it may come from another run.
    std::tie(result.loadAndSave, result.save, std::ignore) = runs[1];
    std::vector<double> cpus;
    for (const auto& run : runs)
        cpus.push_back(std::get<2>(run));
    std::sort(cpus.begin(), cpus.end());
    result.loadAndSaveCPU = cpus[1];
    return result;
}

void Sync(benchmark::State& state)
{
    const int events = int(state.range(0));
    const int pageSize = int(state.range(1));
    const Kind kind = Kind(state.range(2));
    Breakdown last;
    for (auto _ : state) {
        last = runCycle(events, pageSize, kind);
        // With manual time the benchmark reports this value, which leaves out the setup and the
        // comparison measurements in runCycle.
        state.SetIterationTime(last.cycle);
    }
    results[{ events, pageSize, kind }] = last;
    state.counters["cpu_ms"] = last.cpu * 1000;
    state.counters["written_KiB"] = (last.cacheBytes + last.dataBytes) / 1024.0;
    state.counters["load+save_s"] = last.loadAndSave;
    state.counters["ratio"] = last.cycle / last.loadAndSave;
    state.counters["cpu_ratio"] = last.cpu / last.loadAndSaveCPU;
}

}

BENCHMARK(Sync)
    ->ArgsProduct({ { 1000, 10000, 30000 }, { 50, 500 },
        { int(Kind::idle), int(Kind::snapshot), int(Kind::incremental) } })
    ->ArgNames({ "events", "page", "kind" })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PRANE_BENCH_HOME", home.path().toUtf8());
    // Owns the doubles until main returns; services and service only point into it.
    std::vector<std::unique_ptr<testing::CloudServiceDouble>> doubles;
    for (const int pageSize : { 50, 500 }) {
        testing::CloudServiceDouble::Options options;
        options.changesPageSize = pageSize;
        options.snapshotPageSize = pageSize;
        doubles.push_back(std::make_unique<testing::CloudServiceDouble>(options));
        if (!doubles.back()->start())
            return 1;
        services[pageSize] = doubles.back().get();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nPer sync, %d history entries; written = cache (state file and logs) + data folder;\n"
                "final = state, logs and data file after the sync; CPU is the process's, the double's\n"
                "thread included; HTTP is request to reply bytes, the double's work included; apply is the\n"
                "planner's apply + save of the final state alone; c/(l+s) is the ratio of the process's CPU\n"
                "times of the sync and of the load + save.\n",
        historyEntries);
    std::printf("  %6s %4s %-12s %6s %9s %9s %8s %12s %12s %12s %7s %7s %7s %8s %8s\n", "N", "page", "sync",
        "cycles", "time s", "CPU ms", "replaced", "cache KiB", "data KiB", "final KiB", "w/final", "t/(l+s)",
        "c/(l+s)", "HTTP s", "apply s");
    for (const auto& [key, run] : results) {
        const auto& [events, pageSize, kind] = key;
        std::printf(
            "  %6d %4d %-12s %6d %9.3f %9.1f %8d %12.1f %12.1f %12.1f %7.2f %7.2f %7.2f %8.3f %8.3f\n",
            events, pageSize, kindNames[int(kind)], run.cycles, run.cycle, run.cpu * 1000, run.stateWrites,
            run.cacheBytes / 1024.0, run.dataBytes / 1024.0, run.finalFiles / 1024.0,
            double(run.cacheBytes + run.dataBytes) / double(run.finalFiles), run.cycle / run.loadAndSave,
            run.cpu / run.loadAndSaveCPU, run.http, run.applyAndSave);
    }
    for (const Kind kind : { Kind::snapshot, Kind::incremental }) {
        // A benchmark filter on the command line can leave this run out.
        const auto found = results.find({ 30000, 500, kind });
        if (found == results.end())
            continue;
        const Breakdown& run = found->second;
        std::printf("\nN = 30000, pages of 500, %s: cycle %.3f s\n", kindNames[int(kind)], run.cycle);
        std::printf("  HTTP (request to reply bytes, service included): %.3f s in %d requests\n", run.http,
            run.requests);
        std::printf(
            "  apply + save (alone, same state): %.3f s, of which save %.3f s\n", run.applyAndSave, run.save);
        // Found by subtraction, with an apply that was timed on another store, so it is an
        // estimate: 5 s of cycle, 2 s of HTTP and 1 s of apply leave 2 s.
        std::printf(
            "  rest (decoding, checks, replica writes): %.3f s\n", run.cycle - run.http - run.applyAndSave);
    }
    return 0;
}
