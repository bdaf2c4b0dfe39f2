// One sync cycle against the service double bringing N remote events (pages of 500) into a linked
// planner with 25,000 history entries, as a first sync from a snapshot and as incremental changes,
// beside the plain load + save of the same planner in the same run. Prints sync / (load + save) per
// N, and where the time of the cycle goes.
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

using namespace prane;

namespace {

constexpr int historyEntries = 25000;
testing::CloudServiceDouble* service = nullptr;

// What one measured cycle spent, beside its total.
struct Breakdown {
    double cycle = 0;
    double http = 0;
    int requests = 0;
    int stateWrites = 0;
    qint64 stateBytes = 0;
    double applyAndSave = 0;
    double save = 0;
    double loadAndSave = 0;
};
std::map<std::pair<int, bool>, Breakdown> results;

// Counts the replica's state-file replacements in its folder and the bytes each left.
class StateWrites {
public:
    explicit StateWrites(const QString& folder)
        : m_folder(folder)
        , m_descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~StateWrites() { ::close(m_descriptor); }
    void drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(m_descriptor, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                const QString name = QString::fromUtf8(event->name);
                if ((event->mask & IN_MOVED_TO) && name.endsWith(QLatin1String(".json"))) {
                    ++count;
                    bytes += QFileInfo(m_folder + QLatin1Char('/') + name).size();
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
    int count = 0;
    qint64 bytes = 0;

private:
    QString m_folder;
    int m_descriptor;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

void addEvents(const QString& subject, int count)
{
    const QString at = QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODateWithMs);
    for (int index = 0; index < count; ++index)
        service->changeEvent(subject, UuidText::lower(QUuid::createUuid()),
            AccountJSON::Object { { QStringLiteral("title"), LargePlanner::titles[index % 8] },
                { QStringLiteral("note"), LargePlanner::notes[index % 5] }, { QStringLiteral("scheduled_at"), at } });
}

Breakdown runCycle(int events, bool snapshot)
{
    QTemporaryDir folder;
    const QString subject = UuidText::lower(QUuid::createUuid());
    const auto session = service->createSession(subject, QStringLiteral("BENCH"));
    Planner planner = LargePlanner::make(historyEntries);
    planner.makeInitialBatches(session.userId, session.deviceId, session.dataGeneration, Date::now(),
        Calendar(QTimeZone::systemTimeZone()));
    const QString dataFile = folder.filePath(QStringLiteral("planner.json"));
    PlannerFile(dataFile).save(planner);
    const QString before = folder.filePath(QStringLiteral("before.json"));
    QFile::copy(dataFile, before);

    auto vault = std::make_shared<testing::MemoryVaultState>();
    vault->record = testing::sessionRecord(session);
    Breakdown result;
    auto environment = std::make_shared<DesktopConnectionEnvironment>();
    environment->vault
        = [vault](const QString&) { return std::make_unique<testing::MemorySessionVault>(vault); };
    const AccountWire network = AccountWires::makeDefault();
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
    if (snapshot) {
        addEvents(subject, events);
        QDir(folder.path()).mkpath(QStringLiteral("cloud-cache"));
        StateWrites writes(folder.filePath(QStringLiteral("cloud-cache")));
        timer.start();
        QCoro::waitFor(connection->configure());
        result.cycle = timer.nsecsElapsed() / 1e9;
        writes.drain();
        result.stateWrites = writes.count;
        result.stateBytes = writes.bytes;
    } else {
        QCoro::waitFor(connection->configure());
        addEvents(subject, events);
        result = Breakdown {};
        StateWrites writes(folder.filePath(QStringLiteral("cloud-cache")));
        timer.start();
        QCoro::waitFor(connection->synchronize());
        result.cycle = timer.nsecsElapsed() / 1e9;
        writes.drain();
        result.stateWrites = writes.count;
        result.stateBytes = writes.bytes;
    }
    if (store.cloudStatus() != QStringLiteral("已同步至帳號"))
        std::fprintf(stderr, "cycle ended with: %s\n", qPrintable(store.cloudStatus()));

    // The apply and the save alone, on the planner as it was before the cycle.
    const ReplicaState state = connection->replica()->currentState();
    {
        QTemporaryDir other;
        const QString copy = other.filePath(QStringLiteral("planner.json"));
        QFile::copy(before, copy);
        DeskStoreEnvironment plain;
        plain.defaults = &defaults;
        DeskStore again(copy, false, {}, plain);
        timer.restart();
        again.applyRemoteChanges(state, {});
        result.applyAndSave = timer.nsecsElapsed() / 1e9;
    }
    const PlannerFile file(dataFile);
    timer.restart();
    const Planner loaded = file.read();
    const double load = timer.nsecsElapsed() / 1e9;
    timer.restart();
    file.save(loaded);
    result.save = timer.nsecsElapsed() / 1e9;
    result.loadAndSave = load + result.save;
    return result;
}

void Sync(benchmark::State& state)
{
    const int events = int(state.range(0));
    const bool snapshot = state.range(1) != 0;
    Breakdown last;
    for (auto _ : state) {
        last = runCycle(events, snapshot);
        state.SetIterationTime(last.cycle);
    }
    results[{ events, snapshot }] = last;
    state.counters["load+save_s"] = last.loadAndSave;
    state.counters["ratio"] = last.cycle / last.loadAndSave;
}

}

BENCHMARK(Sync)
    ->ArgsProduct({ { 1000, 10000 }, { 1, 0 } })
    ->ArgNames({ "events", "snapshot" })
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.divavozaz.bench") },
        { QStringLiteral("DivavOzazCloudEnabled"), true } };
    testing::CloudServiceDouble::Options options;
    options.changesPageSize = 500;
    options.snapshotPageSize = 500;
    testing::CloudServiceDouble double_(options);
    if (!double_.start())
        return 1;
    service = &double_;
    manifest.insert(QStringLiteral("DivavOzazDevelopmentBaseURL"), double_.baseAddress());
    QFile info(home.filePath(QStringLiteral("Info.json")));
    if (!info.open(QIODevice::WriteOnly) || info.write(QJsonDocument(manifest).toJson()) < 0)
        return 1;
    info.close();
    Bundle::setMain(Bundle(home.path()));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nsync / (load + save) of the same planner, %d history entries:\n", historyEntries);
    for (const auto& [key, run] : results)
        std::printf("  N = %5d %-12s cycle %.3f s, load+save %.3f s, ratio %.2f\n", key.first,
            key.second ? "snapshot" : "incremental", run.cycle, run.loadAndSave, run.cycle / run.loadAndSave);
    for (const bool snapshot : { true, false }) {
        const auto found = results.find({ 10000, snapshot });
        if (found == results.end())
            continue;
        const Breakdown& run = found->second;
        std::printf("\nN = 10000, %s: cycle %.3f s\n", snapshot ? "snapshot" : "incremental", run.cycle);
        std::printf("  HTTP (request to reply bytes, service included): %.3f s in %d requests\n", run.http,
            run.requests);
        std::printf(
            "  state-file writes: %d, %.1f MiB in all\n", run.stateWrites, run.stateBytes / 1048576.0);
        std::printf(
            "  apply + save (alone, same state): %.3f s, of which save %.3f s\n", run.applyAndSave, run.save);
        std::printf("  rest (decoding, checks, state-file encoding and writes): %.3f s\n",
            run.cycle - run.http - run.applyAndSave);
    }
    return 0;
}
