// Round trips over the conversation bridge's real socket ("list", and a one-item "create") against a
// store whose history holds 1,000 or 25,000 entries, beside a bare Unix-socket echo round trip of one
// line per connection and a plain write and rename of the data file's bytes. Prints the ratio of each
// bridge round trip to the echo, and of "create" to the echo plus the write and rename.
#include "DivavOzazMacBeta/ConversationBridge.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "planner-core/PlannerFile.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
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

class SilentSounds final : public SoundLibrary {
public:
    std::shared_ptr<SystemSound> soundNamed(const QString&) override { return nullptr; }
    void beep() override { }
};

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

// A planner of 40 items whose history holds `entries` entries.
Planner makePlanner(int entries)
{
    const Calendar calendar = Calendar::system();
    const Date now = Date::fromUnixSeconds(double(QDateTime::currentSecsSinceEpoch()));
    Planner planner;
    for (int index = 0; index < 40; ++index)
        planner.add(QStringLiteral("整理第 %1 份會議紀錄").arg(index),
            QStringLiteral("帶上投影片與上週的決議"), now.addingSeconds(3600 + index * 60), now, calendar);
    while (planner.activities.size() < entries) {
        const PlanItem& item = planner.items.at(planner.activities.size() % planner.items.size());
        planner.activities.append(
            Activity::make(item, QStringLiteral("修改內容"), now, ActivitySource::user, item));
    }
    return planner;
}

// A started store on its own thread with an event loop, which plays the main thread's part, over a
// planner with `entries` history entries.
class BridgeFixture {
public:
    explicit BridgeFixture(int entries)
    {
        const QString dataFile = m_folder.path() + QStringLiteral("/planner.json");
        PlannerFile(dataFile).save(makePlanner(entries));

        // Calls made through the context run on the store's thread.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        m_defaults = std::make_unique<UserDefaults>(QStringLiteral("bench.bridge"));
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                DeskStoreEnvironment environment;
                environment.sounds = std::make_shared<SilentSounds>();
                environment.defaults = m_defaults.get();
                m_store = std::make_unique<DeskStore>(dataFile, false, std::function<Date()>(), environment);
                m_store->start();
            },
            Qt::BlockingQueuedConnection);
        m_path = ConversationBridge::socketPath(dataFile).toUtf8();
    }
    ~BridgeFixture()
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_store.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    const QByteArray& path() const { return m_path; }
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<DeskStore> m_store;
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
    const auto request = [&]() -> QByteArray {
        return R"({"operation":"create","requestID":")"
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
            + R"(","items":[{"title":"基準測試","at":")" + at.toUtf8() + R"("}],"expiresAt":)" + expiry()
            + "}\n";
    };
    // The first save after the start encodes the whole history once; the creates that follow copy
    // the entries written before.
    roundTrip(fixture.path(), request());
    for (auto _ : state) {
        if (roundTrip(fixture.path(), request()).isEmpty())
            state.SkipWithError("no reply");
    }
}

// The least a save can cost: the same bytes written to a new file that then replaces the old one.
void writeAndRename(benchmark::State& state)
{
    QTemporaryDir folder;
    const QByteArray bytes = PlannerFile::encode(makePlanner(int(state.range(0))));
    const QByteArray path = QFile::encodeName(folder.path() + QStringLiteral("/planner.json"));
    const QByteArray temporary = path + ".new";
    for (auto _ : state) {
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (::write(descriptor, bytes.constData(), size_t(bytes.size())) != bytes.size())
            state.SkipWithError("write failed");
        ::close(descriptor);
        ::rename(temporary.constData(), path.constData());
    }
}

BENCHMARK(echo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(list)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(create)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(writeAndRename)->Arg(1000)->Arg(25000)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto echoTime = reporter.times.find("echo/real_time");
    if (echoTime != reporter.times.end()) {
        for (const auto& [name, time] : reporter.times) {
            if (name != echoTime->first && name.rfind("writeAndRename", 0) != 0)
                std::printf("%s / echo: %.1fx\n", name.c_str(), time / echoTime->second);
        }
        for (const char* entries : { "1000", "25000" }) {
            const auto create = reporter.times.find(std::string("create/") + entries + "/real_time");
            const auto write = reporter.times.find(std::string("writeAndRename/") + entries + "/real_time");
            if (create != reporter.times.end() && write != reporter.times.end())
                std::printf("create/%s / (echo + write and rename): %.2fx\n", entries,
                    create->second / (echoTime->second + write->second));
        }
    }
    benchmark::Shutdown();
    return 0;
}
