// The records sheet at 1,000 and 25,000 history entries, every entry in scope: opening the personal
// records and the operation log in the window, and one planner change shown while each is open (an
// item completed: a new card in the records, a new entry in the log), each until the window has
// laid it out and painted it. Beside the times, the memory the open sheet holds over the closed
// one. Goals at 25,000: open within 100 ms, a change shown within 16 ms, at most 30 MB more memory.
#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/RecordsSheet.h"
#include "bench/LargePlanner.h"
#include "bench/Measures.h"
#include "planner-core/PlannerFile.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"
#include "ui-kit/sheets/BottomModal.h"
#include "wire/ClientNames.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <malloc.h>
#include <unistd.h>

using namespace prane;
using Clock = std::chrono::steady_clock;

namespace {

class Silence final : public SoundLibrary {
public:
    std::shared_ptr<SystemSound> soundNamed(const QString&) override { return nullptr; }
    void beep() override { }
};

double residentMegabytes() { return Measures::residentMegabytes(); }

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The window over a store whose planner holds `entries` history entries of finished items, and
// items ahead to complete one at a time.
struct Fixture {
    explicit Fixture(int entries)
    {
        Planner planner = LargePlanner::make(entries);
        now = planner.items.last().scheduledAt.addingSeconds(86400);
        const Calendar calendar(QTimeZone("Asia/Taipei"));
        for (int index = 0; index < 45; ++index)
            ahead << planner.add(QStringLiteral("之後的事 %1").arg(index), QString(),
                now.addingSeconds(3600 + index * 60), now, calendar);
        const QString path = folder.filePath(QStringLiteral("planner.json"));
        PlannerFile(path).save(planner);
        defaults = std::make_unique<UserDefaults>(QStringLiteral("bench.records"));
        store = std::make_unique<DeskStore>(path, false, std::function<Date()>(),
            DeskStoreEnvironment { [this] { return now; }, [] { return Calendar(QTimeZone("Asia/Taipei")); },
                std::make_shared<Silence>(), defaults.get(), nullptr, nullptr, {} });
        // First of all the window's reactions to a change.
        QObject::connect(store.get(), &DeskStore::plannerChanged, [this] { changed = Clock::now(); });
        view = std::make_unique<ContentView>(store.get(), [] {});
        view->resize(440, 800);
        view->show();
        settle();
    }

    void open(RecordsRoute::Kind kind)
    {
        if (kind == RecordsRoute::Kind::History)
            view->setHistoryFilters(0, std::nullopt, now);
        else
            view->setOperationFilters(0, now);
        view->setRecordsRoute(RecordsRoute { kind, std::nullopt });
        // After the sheet's own reaction to a change.
        recordsShown
            = QObject::connect(store.get(), &DeskStore::plannerChanged, [this] { updated = Clock::now(); });
        settle();
    }
    void close()
    {
        QObject::disconnect(recordsShown);
        view->closeRecords();
        settle();
    }
    // Completes the next item ahead. Returns the time from the planner's change to the window
    // having laid out and painted it, and the part of it until the sheet's list was updated, in
    // seconds.
    std::pair<double, double> change()
    {
        const QUuid id = ahead.takeFirst();
        store->mutate(ClientNames::application, SyncRecording::on,
            [&](Planner& planner) { store->completeEdit(planner, id); });
        settle();
        const auto seconds
            = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
        return { seconds(changed, Clock::now()), seconds(changed, updated) };
    }

    QTemporaryDir folder;
    Date now;
    QList<QUuid> ahead;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DeskStore> store;
    std::unique_ptr<ContentView> view;
    Clock::time_point changed;
    Clock::time_point updated;
    QMetaObject::Connection recordsShown;
};

// One window at a time, gone before the application.
std::unique_ptr<Fixture> current;
int currentSize = -1;

Fixture& fixture(int entries)
{
    if (currentSize != entries) {
        current.reset();
        current = std::make_unique<Fixture>(entries);
        currentSize = entries;
    }
    return *current;
}

void openSheet(benchmark::State& state, RecordsRoute::Kind kind)
{
    Fixture& data = fixture(int(state.range(0)));
    // Once before measuring, so fonts and caches are in place.
    data.open(kind);
    data.close();
    const double closed = residentMegabytes();
    double open = closed;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        data.open(kind);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        open = residentMegabytes();
        data.close();
    }
    state.counters["extra_MB"] = open - closed;
}

void changeWhileOpen(benchmark::State& state, RecordsRoute::Kind kind)
{
    Fixture& data = fixture(int(state.range(0)));
    data.open(kind);
    double listUpdated = 0;
    for (auto _ : state) {
        if (data.ahead.isEmpty()) {
            state.SkipWithError("no items left to complete");
            break;
        }
        const auto [shown, updated] = data.change();
        state.SetIterationTime(shown);
        listUpdated += updated;
    }
    // Of the time shown, what passed until the window's slots, the sheet's last, had run.
    state.counters["slots_ms"] = benchmark::Counter(listUpdated * 1000, benchmark::Counter::kAvgIterations);
    data.close();
}

void OpenHistory(benchmark::State& state) { openSheet(state, RecordsRoute::Kind::History); }
void OpenOperations(benchmark::State& state) { openSheet(state, RecordsRoute::Kind::Operations); }
void ChangeInHistory(benchmark::State& state) { changeWhileOpen(state, RecordsRoute::Kind::History); }
void ChangeInOperations(benchmark::State& state) { changeWhileOpen(state, RecordsRoute::Kind::Operations); }

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1000)->Arg(25000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
}

BENCHMARK(OpenHistory)->Apply(sizes);
BENCHMARK(ChangeInHistory)->Apply(sizes);
BENCHMARK(OpenOperations)->Apply(sizes);
BENCHMARK(ChangeInOperations)->Apply(sizes);

}

int main(int argc, char** argv)
{
    // The settings and data of the run stay in a folder of their own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ReduceMotion::setEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    current.reset();
    benchmark::Shutdown();
    return 0;
}
