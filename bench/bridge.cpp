// Round trips over the conversation bridge's real socket ("list", and a one-item "create") against a
// planner on its data file whose history holds 1,000 or 25,000 entries, beside a bare Unix-socket echo
// round trip of one line per connection. Prints the ratio of each bridge round trip to the echo.
#include "conversation/ConversationBridge.h"
#include "conversation/ConversationProtocol.h"
#include "conversation/tests/PlannerOnFile.h"
#include "planner-core/PlannerFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <thread>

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
        Planner& planner = m_store.planner;
        for (int index = 0; index < 40; ++index)
            planner.add(QStringLiteral("整理第 %1 份會議紀錄").arg(index),
                QStringLiteral("帶上投影片與上週的決議"), now.addingSeconds(3600 + index * 60), now,
                m_store.calendar);
        while (planner.activities.size() < entries) {
            const PlanItem& item = planner.items.at(planner.activities.size() % planner.items.size());
            planner.activities.append(
                Activity::make(item, QStringLiteral("修改內容"), now, ActivitySource::user, item));
        }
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

BENCHMARK(echo)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
            if (name != echoTime->first)
                std::printf("%s / echo: %.1fx\n", name.c_str(), time / echoTime->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
