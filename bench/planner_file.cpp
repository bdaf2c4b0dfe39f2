// Saving and loading the planner data file, each beside writing and reading the same bytes with
// plain POSIX calls (also flushed to the disk, as a save is), so the cost of encoding and decoding
// shows as a ratio.
#include "bench/LargePlanner.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlannerFile.h"
#include "wire/JSONReader.h"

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

// One size's test data, in memory and on disk. The member order matters: folder is set up before
// the paths taken from it, and planner before the bytes encoded from it, since members initialise
// in declaration order.
struct Fixture {
    explicit Fixture(int entries)
        : planner(LargePlanner::make(entries))
        , bytes(PlannerFile::encode(planner))
        , path(folder.filePath("planner.json"))
        , plainPath(folder.filePath("plain.json"))
    {
        // Both files must exist before timing starts, because Load and PlainRead only read them.
        PlannerFile(path).save(planner);
        FileIO::writeAtomically(plainPath, bytes);
    }
    QTemporaryDir folder;
    Planner planner;
    QByteArray bytes;
    QString path;
    QString plainPath;
};

// Builds the data for a size on the first call and returns the same object afterwards. Benchmarks
// call it before their timing loop, so generating and encoding the planner isn't measured.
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
    // Throughput counts the encoded size once per iteration, so 10 iterations over 2 MB report 20
    // MB processed. The other benchmarks use the same measure and stay comparable.
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

// Save as it was before saves reached the disk: the flushes skipped, so that their cost shows.
void SaveUnflushed(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const PlannerFile file(data.path);
    // A copy of the real calls, taken before the stubs go in. Without putting it back after the
    // loop, benchmarks and fixtures that run later would save without flushing too.
    const FileIO::SystemCalls saved = FileIO::systemCalls();
    FileIO::systemCalls().flush = [](int) { return 0; };
    FileIO::systemCalls().flushFolder = [](const char*) { return 0; };
    for (auto _ : state)
        file.save(data.planner);
    FileIO::systemCalls() = saved;
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

// Overwrites one file in place with no flush or rename, so Save's ratio to this includes the cost
// of reaching the disk as well as encoding.
void PlainWrite(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const QByteArray name = QFile::encodeName(data.plainPath);
    for (auto _ : state) {
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure too, since the result must equal the full size.
        if (::write(descriptor, data.bytes.constData(), size_t(data.bytes.size())) != data.bytes.size())
            state.SkipWithError("write failed");
        ::close(descriptor);
    }
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

// The floor under Save as it now reaches the disk: the same bytes written to a new file, flushed,
// renamed over the old one and the folder flushed.
void PlainDurableWrite(benchmark::State& state)
{
    Fixture& data = fixture(int(state.range(0)));
    const QByteArray name = QFile::encodeName(data.plainPath);
    // The temporary file sits in the same folder as its target, so the rename stays within one
    // filesystem and replaces the old file in one step.
    const QByteArray temporary = name + ".tmp";
    const QByteArray folder = QFile::encodeName(data.folder.path());
    for (auto _ : state) {
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The data is flushed before the rename; otherwise a crash could leave the final name
        // pointing at contents that never reached the disk.
        if (::write(descriptor, data.bytes.constData(), size_t(data.bytes.size())) != data.bytes.size()
            || ::fdatasync(descriptor) != 0)
            state.SkipWithError("write failed");
        ::close(descriptor);
        if (::rename(temporary.constData(), name.constData()) != 0)
            state.SkipWithError("rename failed");
        // The rename changes the folder's entry, not the file's data, so the folder needs its own
        // flush.
        const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(directory);
        ::close(directory);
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
        // Left uninitialised because the read fills it all; zeroing it first would add to the
        // measured time.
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
        // Parses bytes already in memory, so unlike Load this includes no file access.
        const JSONDocument document(data.bytes);
        benchmark::DoNotOptimize(document.root());
    }
    state.SetBytesProcessed(state.iterations() * data.bytes.size());
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    // The table in main looks up these same three sizes, so a size added here appears there only
    // if its loop is extended too.
    benchmark->Arg(1000)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// The function names form the keys main looks up, such as "Save/1000". Renaming one, or adding an
// option that extends the name, makes its ratio print as 0.00.
BENCHMARK(Save)->Apply(sizes);
BENCHMARK(SaveUnflushed)->Apply(sizes);
BENCHMARK(PlainWrite)->Apply(sizes);
BENCHMARK(PlainDurableWrite)->Apply(sizes);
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
            // A failed run leaves no time behind, so it can't distort a ratio.
            if (run.error_occurred)
                continue;
            // Single runs overwrite each other until a median arrives. Repetitions of 4, 5 and 9
            // ms leave 9, then the median replaces it with 5. Both share a key because run_name
            // lacks the aggregate's suffix.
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
    // Takes the benchmark flags out of the arguments, so it must come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nentries   save/plain write   save/durable write   save/unflushed save   load/plain read\n");
    for (int entries : { 1000, 25000, 100000 }) {
        const std::string suffix = "/" + std::to_string(entries);
        // Divides two times of the same size and unit: 6 ms over 1.5 ms gives 4.00. When either is
        // missing, for instance filtered out on the command line, the result is 0.00.
        auto ratio = [&](const char* ours, const char* plain) {
            const auto a = reporter.times.find(ours + suffix);
            const auto b = reporter.times.find(plain + suffix);
            return a == reporter.times.end() || b == reporter.times.end() ? 0.0 : a->second / b->second;
        };
        // The column widths match the lengths of the headings above, so change them together.
        std::printf("%7d   %16.2f   %18.2f   %19.2f   %15.2f\n", entries, ratio("Save", "PlainWrite"),
            ratio("Save", "PlainDurableWrite"), ratio("Save", "SaveUnflushed"), ratio("Load", "PlainRead"));
    }
    benchmark::Shutdown();
}
