// Round trips over the conversation bridge's real socket ("list", and a one-item "create") against a
// planner on its data file whose history holds 1,000 or 25,000 entries, beside a bare Unix-socket echo
// round trip of one line per connection and a plain write and rename of the data file's bytes. Prints
// the ratio of each bridge round trip to the echo, and of a "create" to the echo plus the write.
#include "bench/LargePlanner.h"
#include "conversation/ConversationBridge.h"
#include "conversation/ConversationProtocol.h"
#include "conversation/tests/PlannerOnFile.h"
#include "planner-core/PlannerFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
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

namespace {

int connectTo(const QByteArray& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// One connection: send the line, read until the server closes.
QByteArray roundTrip(const QByteArray& path, const QByteArray& line)
{
    const int descriptor = connectTo(path);
    if (descriptor < 0)
        return {};
    ::send(descriptor, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[65536];
    for (ssize_t received; (received = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, received);
    ::close(descriptor);
    return reply;
}

// The baseline: a server that answers each connection's first line with that line.
class EchoServer {
public:
    explicit EchoServer(const QString& path)
        : m_path(path.toUtf8())
    {
        m_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_descriptor, 8);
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

// The conversation and its bridge on their own thread with an event loop, which plays the main
// thread's part, over a planner with `entries` history entries.
class BridgeFixture {
public:
    explicit BridgeFixture(int entries)
        : m_store(m_folder.path() + QStringLiteral("/planner.json"))
    {
        m_store.calendar = Calendar::system();
        m_store.clock = &Date::now;
        const Date now = Date::now();
        // Finished items with their history, and 40 items still ahead.
        Planner& planner = m_store.planner;
        planner = LargePlanner::make(entries);
        for (int index = 0; index < 40; ++index)
            planner.add(QStringLiteral("整理第 %1 份會議紀錄").arg(index),
                QStringLiteral("帶上投影片與上週的決議"), now.addingSeconds(3600 + index * 60), now,
                m_store.calendar);
        m_store.file.save(planner);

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
        m_path = ConversationBridge::socketPath(m_store.file.path()).toUtf8();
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

void list(benchmark::State& state)
{
    BridgeFixture fixture(int(state.range(0)));
    for (auto _ : state) {
        const QByteArray reply
            = roundTrip(fixture.path(), R"({"operation":"list","expiresAt":)" + expiry() + "}\n");
        if (!reply.startsWith(R"({"dataVersion")"))
            state.SkipWithError(reply.constData());
    }
}

void create(benchmark::State& state)
{
    BridgeFixture fixture(int(state.range(0)));
    const QString at = QDateTime::currentDateTime()
                           .addSecs(7200)
                           .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                           .toString(Qt::ISODate);
    for (auto _ : state) {
        const QByteArray request = R"({"operation":"create","requestID":")"
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
            + R"(","items":[{"title":"基準測試","at":")" + at.toUtf8() + R"("}],"expiresAt":)" + expiry()
            + "}\n";
        if (roundTrip(fixture.path(), request).isEmpty())
            state.SkipWithError("no reply");
    }
}

// The floor under a create's save: the data file's bytes written to a new file beside it and
// renamed over it, without encoding them.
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
    for (auto _ : state) {
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::write(descriptor, bytes.constData(), size_t(bytes.size())) != bytes.size())
            state.SkipWithError("write failed");
        ::close(descriptor);
        if (::rename(temporary.constData(), target.constData()) != 0)
            state.SkipWithError("rename failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(echo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(writeAndRename)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(list)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(create)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto echoTime = reporter.times.find("echo/real_time");
    if (echoTime != reporter.times.end()) {
        for (const auto& [name, time] : reporter.times) {
            if (name != echoTime->first && name.rfind("writeAndRename", 0) != 0)
                std::printf("%s / echo: %.1fx\n", name.c_str(), time / echoTime->second);
        }
        // Side by side: a create against what the same bytes cost to carry and to store plainly.
        for (const char* size : { "1000", "25000" }) {
            const auto create = reporter.times.find(std::string("create/") + size + "/real_time");
            const auto write = reporter.times.find(std::string("writeAndRename/") + size + "/real_time");
            if (create == reporter.times.end() || write == reporter.times.end())
                continue;
            const double floor = echoTime->second + write->second;
            std::printf("create/%s / (echo + write and rename): %.1fx (%.2f ms against %.2f ms; goal 3x)\n",
                size, create->second / floor, create->second / 1000, floor / 1000);
        }
    }
    benchmark::Shutdown();
    return 0;
}
