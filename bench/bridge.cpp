// Round trips over the conversation bridge's real socket ("status", "list", and a one-item "create",
// also as the first after start) against a planner loaded from its data file whose history holds
// 1,000 or 25,000 entries, beside a bare Unix-socket echo round trip of one line per connection and a
// plain write and rename of the data file's bytes. Prints the ratio of each bridge round trip to the
// echo, of a "create" to the echo plus the write, and of each request at 25,000 entries to 1,000;
// and the resident memory after 20 creates at 25,000.
#include "bench/LargePlanner.h"
#include "bench/LocalSocket.h"
#include "bench/Measures.h"
#include "conversation/ConversationBridge.h"
#include "conversation/ConversationProtocol.h"
#include "conversation/tests/PlannerOnFile.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlannerFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace prane;
using LocalSocket::roundTrip;

namespace {

// The baseline: a server that answers each connection's first line with that line.
class EchoServer {
public:
    explicit EchoServer(const QString& path)
        : m_path(path.toUtf8())
    {
        m_descriptor = LocalSocket::listenAt(m_path);
        m_thread = std::thread([this] {
            for (int connection;
                 (connection = ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                QByteArray line;
                char buffer[4096];
                for (ssize_t received; (received = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
                    line.append(buffer, received);
                    if (line.contains('\n'))
                        break;
                }
                ::send(connection, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_descriptor, SHUT_RDWR);
        m_thread.join();
        ::close(m_descriptor);
        ::unlink(m_path.constData());
    }
    const QByteArray& path() const { return m_path; }

private:
    QByteArray m_path;
    int m_descriptor = -1;
    std::thread m_thread;
};

// The data file of a planner with `entries` history entries: finished items with their history, and
// 40 items still ahead. Made once per size; each fixture starts from a copy.
const QByteArray& dataFileBytes(int entries)
{
    static std::map<int, QByteArray> files;
    QByteArray& bytes = files[entries];
    if (bytes.isEmpty()) {
        const Calendar calendar = Calendar::system();
        const Date now = Date::now();
        Planner planner = LargePlanner::make(entries);
        for (int index = 0; index < 40; ++index)
            planner.add(QStringLiteral("整理第 %1 份會議紀錄").arg(index),
                QStringLiteral("帶上投影片與上週的決議"), now.addingSeconds(3600 + index * 60), now, calendar);
        bytes = PlannerFile::encode(planner);
    }
    return bytes;
}

// The conversation and its bridge on their own thread with an event loop, which plays the main
// thread's part, over the planner loaded from its data file as the app does at start.
class BridgeFixture {
public:
    explicit BridgeFixture(int entries)
        : m_store(m_folder.path() + QStringLiteral("/planner.json"))
    {
        m_store.calendar = Calendar::system();
        m_store.clock = &Date::now;
        FileIO::writeAtomically(m_store.file.path(), dataFileBytes(entries));
        m_store.planner = m_store.file.load();

    // Calls made through the context run on the conversation's thread.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_bridge = std::make_unique<ConversationBridge>(
                    m_store.file.path(), [this](const QByteArray& line) { return m_protocol.handle(line); });
            },
            Qt::BlockingQueuedConnection);
        m_path = m_bridge->path().toUtf8();
    }
    ~BridgeFixture()
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_bridge.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    const QByteArray& path() const { return m_path; }
    QString folder() const { return m_folder.path(); }
    QString dataFile() const { return m_store.file.path(); }

private:
    QTemporaryDir m_folder;
    testing::PlannerOnFile m_store;
    ConversationProtocol m_protocol { m_store.store() };
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<ConversationBridge> m_bridge;
    QByteArray m_path;
};

QByteArray expiry() { return QByteArray::number(QDateTime::currentSecsSinceEpoch() + 30); }

void echo(benchmark::State& state)
{
    QTemporaryDir folder;
    EchoServer server(folder.path() + QStringLiteral("/echo.sock"));
    const QByteArray line = R"({"operation":"list","expiresAt":)" + expiry() + "}\n";
    for (auto _ : state) {
        if (roundTrip(server.path(), line).isEmpty())
            state.SkipWithError("no echo");
    }
}

// A request that changes nothing: "status" or "list".
void ask(benchmark::State& state, const char* operation)
{
    BridgeFixture fixture(int(state.range(0)));
    for (auto _ : state) {
        const QByteArray reply = roundTrip(
            fixture.path(), R"({"operation":")" + QByteArray(operation) + R"(","expiresAt":)" + expiry() + "}\n");
        if (!reply.startsWith(R"({"dataVersion")"))
            state.SkipWithError(reply.constData());
    }
}

void list(benchmark::State& state) { ask(state, "list"); }

void status(benchmark::State& state) { ask(state, "status"); }

QByteArray createRequest()
{
    static const QString at = QDateTime::currentDateTime()
                                  .addSecs(7200)
                                  .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                  .toString(Qt::ISODate);
    return R"({"operation":"create","requestID":")" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
        + R"(","items":[{"title":"基準測試","at":")" + at.toUtf8() + R"("}],"expiresAt":)" + expiry() + "}\n";
}

void create(benchmark::State& state)
{
    BridgeFixture fixture(int(state.range(0)));
    for (auto _ : state) {
        if (roundTrip(fixture.path(), createRequest()).isEmpty())
            state.SkipWithError("no reply");
    }
}

// A create as it was before saves reached the disk: the flushes skipped, so that their cost shows.
void createUnflushed(benchmark::State& state)
{
    BridgeFixture fixture(int(state.range(0)));
    const FileIO::SystemCalls saved = FileIO::systemCalls();
    FileIO::systemCalls().flush = [](int) { return 0; };
    FileIO::systemCalls().flushFolder = [](const char*) { return 0; };
    for (auto _ : state) {
        if (roundTrip(fixture.path(), createRequest()).isEmpty())
            state.SkipWithError("no reply");
    }
    FileIO::systemCalls() = saved;
}

// The first create after start: each time over a planner just loaded from its file.
void firstCreate(benchmark::State& state)
{
    const int entries = int(state.range(0));
    dataFileBytes(entries);
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<BridgeFixture>(entries);
        state.ResumeTiming();
        if (roundTrip(fixture->path(), createRequest()).isEmpty())
            state.SkipWithError("no reply");
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

// The process's resident memory after 20 creates over a planner loaded from its file; run alone
// (--benchmark_filter=memory) for a figure free of the other fixtures.
void memoryAfterCreates(benchmark::State& state)
{
    const int entries = int(state.range(0));
    for (auto _ : state) {
        BridgeFixture fixture(entries);
        for (int index = 0; index < 20; ++index) {
            if (roundTrip(fixture.path(), createRequest()).isEmpty())
                state.SkipWithError("no reply");
        }
        state.counters["MB"] = Measures::residentMegabytes();
    }
}

// The floor under a create's save: the data file's bytes written to a new file beside it, flushed,
// renamed over it and the folder flushed, without encoding them.
void writeAndRename(benchmark::State& state)
{
    BridgeFixture fixture(int(state.range(0)));
    QFile source(fixture.dataFile());
    if (!source.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no data file");
        return;
    }
    const QByteArray bytes = source.readAll();
    const QByteArray target = QFile::encodeName(fixture.dataFile() + QStringLiteral(".plain"));
    const QByteArray temporary = target + ".tmp";
    const QByteArray folderName = QFile::encodeName(QFileInfo(fixture.dataFile()).absolutePath());
    for (auto _ : state) {
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::write(descriptor, bytes.constData(), size_t(bytes.size())) != bytes.size()
            || ::fdatasync(descriptor) != 0)
            state.SkipWithError("write failed");
        ::close(descriptor);
        if (::rename(temporary.constData(), target.constData()) != 0)
            state.SkipWithError("rename failed");
        const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(folder);
        ::close(folder);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(echo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(writeAndRename)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(list)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(status)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(create)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(createUnflushed)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(firstCreate)->Arg(1000)->Arg(25000)->Iterations(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(memoryAfterCreates)->Arg(25000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Measures::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto echoTime = reporter.times.find("echo/real_time");
    if (echoTime != reporter.times.end()) {
        for (const auto& [name, time] : reporter.times) {
            if (name != echoTime->first && name.rfind("writeAndRename", 0) != 0 && name.rfind("memory", 0) != 0)
                std::printf("%s / echo: %.1fx\n", name.c_str(), time / echoTime->second);
        }
        // Side by side: a create against what the same bytes cost to carry and to store plainly.
        for (const char* name : { "create", "firstCreate" }) {
            for (const char* size : { "1000", "25000" }) {
                auto create = reporter.times.find(std::string(name) + "/" + size + "/real_time");
                if (create == reporter.times.end())
                    create = reporter.times.find(std::string(name) + "/" + size + "/iterations:8/real_time");
                const auto write = reporter.times.find(std::string("writeAndRename/") + size + "/real_time");
                if (create == reporter.times.end() || write == reporter.times.end())
                    continue;
                const double floor = echoTime->second + write->second;
                std::printf("%s/%s / (echo + write and rename): %.1fx (%.2f ms against %.2f ms; goal 3x)\n",
                    name, size, create->second / floor, create->second / 1000, floor / 1000);
            }
        }
    }
    // The same requests at 25,000 entries against 1,000.
    for (const char* name : { "status", "list" }) {
        const auto small = reporter.times.find(std::string(name) + "/1000/real_time");
        const auto large = reporter.times.find(std::string(name) + "/25000/real_time");
        if (small != reporter.times.end() && large != reporter.times.end())
            std::printf("%s/25000 / %s/1000: %.2fx\n", name, name, large->second / small->second);
    }
    benchmark::Shutdown();
    return 0;
}
