// Saving and loading the planner data file, each beside writing and reading the same bytes with
// plain POSIX calls, so the cost of encoding and decoding shows as a ratio.
#include "planner-core/FileIO.h"
#include "wire/JSONReader.h"
#include "planner-core/PlannerFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

using namespace prane;

namespace {

const QString titles[] = { "繳交季度報告", "和設計組開會", "打電話給牙醫預約洗牙", "買牛奶和雞蛋",
    "回覆客戶的報價信", "整理桌面與文件", "準備明天簡報的投影片", "去郵局寄包裹" };
const QString notes[] = { "記得帶筆電和充電器，會議室在七樓東側。", "",
    "先確認上週的數字，再把圖表更新到最新版本；有問題找小林。", "全脂牛奶兩瓶、雞蛋一盒（十顆）",
    "報價單在共享資料夾 /報價/2026 裡，寄出前請主管過目。" };
const QString actions[] = { "新增事項", "到點提醒", "延後 5 分鐘", "調整時間", "標記完成" };

// A planner with `entries` history entries: five per item (add, ring, snooze, move, complete), each
// with full copies of the item before and after.
Planner makePlanner(int entries)
{
    Planner planner;
    const Date start(787000000.25);
    for (int index = 0; index * 5 < entries; ++index) {
        PlanItem item = PlanItem::make(titles[index % 8], notes[index % 5],
            start.addingSeconds(index * 1800.5), start.addingSeconds(index * 1800.0 - 3600.125));
        std::optional<PlanItem> before;
        for (int step = 0; step < 5 && planner.activities.size() < entries; ++step) {
            const Date at = item.createdAt.addingSeconds(step * 611.375);
            if (step == 1)
                item.state = TaskState::ringing;
            if (step == 2 || step == 3) {
                item.state = TaskState::pending;
                item.scheduledAt = item.scheduledAt.addingSeconds(300);
                item.scheduleRevision = *item.scheduleRevision + 1;
                item.lastScheduleAction = step == 2 ? QStringLiteral("已延後") : QStringLiteral("已改期");
            }
            if (step == 4)
                item.state = TaskState::completed;
            item.updatedAt = at;
            item.statusChangedAt = at;
            planner.activities.append(Activity::make(
                item, actions[step], at, step == 1 ? ActivitySource::system : ActivitySource::user, before));
            before = item;
        }
        planner.items.append(item);
    }
    return planner;
}

struct Fixture {
    explicit Fixture(int entries)
        : planner(makePlanner(entries))
        , bytes(PlannerFile::encode(planner))
        , path(folder.filePath("planner.json"))
        , plainPath(folder.filePath("plain.json"))
    {
        PlannerFile(path).save(planner);
        FileIO::writeAtomically(plainPath, bytes);
    }
    QTemporaryDir folder;
    Planner planner;
    QByteArray bytes;
    QString path;
    QString plainPath;
};

Fixture& fixture(int entries)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[entries];
    if (!slot)
        slot = std::make_unique<Fixture>(entries);
    return *slot;
}

void Save(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const PlannerFile file(data.path);
    for (auto _ : state)
        file.save(data.planner);
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

void PlainWrite(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const QByteArray name = QFile::encodeName(data.plainPath);
    for (auto _ : state) {
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (::write(descriptor, data.bytes.constData(), size_t(data.bytes.size())) != data.bytes.size())
            state.SkipWithError("write failed");
        ::close(descriptor);
    }
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

void Load(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const PlannerFile file(data.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(file.load());
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

void PlainRead(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const QByteArray name = QFile::encodeName(data.plainPath);
    for (auto _ : state) {
        const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        struct stat status { };
        ::fstat(descriptor, &status);
        QByteArray buffer(qsizetype(status.st_size), Qt::Uninitialized);
        if (::read(descriptor, buffer.data(), size_t(buffer.size())) != buffer.size())
            state.SkipWithError("read failed");
        ::close(descriptor);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

// The JSON parse alone, without building the planner: the floor under Load.
void ParseOnly(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    for (auto _ : state) {
        const JSONDocument document(data.bytes);
        benchmark::DoNotOptimize(document.root());
    }
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1000)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(Save)->Apply(sizes);
BENCHMARK(PlainWrite)->Apply(sizes);
BENCHMARK(Load)->Apply(sizes);
BENCHMARK(PlainRead)->Apply(sizes);
BENCHMARK(ParseOnly)->Apply(sizes);

// Prints the usual table and keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for each size.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration && !medians.contains(run.run_name.str()))
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians.insert(run.run_name.str());
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nentries   save/plain write   load/plain read\n");
    for (int entries : { 1000, 25000, 100000 }) {
        const std::string suffix = "/" + std::to_string(entries);
        auto ratio = [&](const char* ours, const char* plain) {
            const auto a = reporter.times.find(ours + suffix);
            const auto b = reporter.times.find(plain + suffix);
            return a == reporter.times.end() || b == reporter.times.end() ? 0.0 : a->second / b->second;
        };
        std::printf(
            "%7d   %16.2f   %15.2f\n", entries, ratio("Save", "PlainWrite"), ratio("Load", "PlainRead"));
    }
    benchmark::Shutdown();
}
