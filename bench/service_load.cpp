// The account service under the load of many planners, as whole processes: divavozaz-server on two
// cores (0 and 1) over SQLite, or PostgreSQL when PRANE_BENCH_POSTGRES names a database, and this
// generator on a third (2). Each simulated device holds one keep-alive connection and a session,
// and every 20 s pulls the change feed and acknowledges it; one cycle in 20 also posts a batch of one
// operation. Reported: requests a second, p50/p99/max latency and errors at 10,000 devices; the
// highest rate whose p99 stays within 50 ms (the cycle shortened step by step); the service's
// resident memory per idle keep-alive connection, at 5,000 more.
// PRANE_LOAD_DEVICES and PRANE_LOAD_SECONDS change the first run's size and length.
#include "bench/Measures.h"

#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"
#include "server/tests/SeededAccount.h"

#include <QTemporaryDir>
#include <QUrl>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace prane::server;
using namespace prane::server::tests;
using Clock = std::chrono::steady_clock;

struct Session {
    std::string token;
    std::string generation;
};

int environmentNumber(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

void pin(std::initializer_list<int> cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Accounts of 100 devices each, with a session per device, written straight into the database.
std::vector<Session> seed(const std::string& location, int devices)
{
    Secrets::initialize();
    std::unique_ptr<Database> database = Database::open(location);
    std::unique_ptr<SqlConnection> connection = database->connect();
    Schema::migrate(*connection);
    std::vector<Session> sessions;
    connection->transaction([&] {
        std::string user;
        std::string generation;
        for (int device = 0; device < devices; ++device) {
            if (device % 100 == 0) {
                user = Secrets::newUuid();
                generation = Secrets::newUuid();
                seedUser(*connection, user, "load-" + user.substr(0, 13), generation);
            }
            const std::string token = Secrets::randomToken();
            seedSession(*connection, user, "load-" + std::to_string(device), token);
            sessions.push_back({ token, generation });
        }
    });
    return sessions;
}

// divavozaz-server on cores 0 and 1; its address from the first line it prints.
struct Service {
    pid_t process = -1;
    unsigned short port = 0;

    Service(const std::string& location, const std::string& stateFolder)
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            std::abort();
        process = ::fork();
        if (process == 0) {
            pin({ 0, 1 });
            ::dup2(pipe[1], 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            const std::string program = PRANE_BINARY_DIR "/bin/divavozaz-server";
            ::execl(program.c_str(), program.c_str(), "serve", "--listen", "127.0.0.1:0", "--database",
                location.c_str(), "--state-dir", stateFolder.c_str(), "--max-connections", "20000",
                "--connections-per-address", "20000",
                "--io-threads", "2", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        std::string line;
        char character;
        while (::read(pipe[0], &character, 1) == 1 && character != '\n')
            line += character;
        ::close(pipe[0]);
        const std::size_t colon = line.rfind(':');
        port = colon == std::string::npos ? 0 : static_cast<unsigned short>(std::atoi(line.c_str() + colon + 1));
    }
    ~Service()
    {
        ::kill(process, SIGTERM);
        ::waitpid(process, nullptr, 0);
    }
    double residentMegabytes() const { return prane::Measures::residentMegabytes(std::to_string(process)); }
};

struct Results {
    std::vector<double> latencies;
    long errors = 0;
    long requests = 0;
    double seconds = 0;

    double percentile(double fraction)
    {
        if (latencies.empty())
            return 0;
        std::sort(latencies.begin(), latencies.end());
        return latencies[std::min(latencies.size() - 1, std::size_t(fraction * double(latencies.size())))];
    }
};

// One simulated planner on its own keep-alive connection.
class Device : public std::enable_shared_from_this<Device> {
public:
    Device(net::io_context& context, const Session& session, Results& results, std::chrono::milliseconds cycle,
        const bool& running)
        : m_socket(context)
        , m_timer(context)
        , m_session(session)
        , m_results(results)
        , m_cycle(cycle)
        , m_running(running)
        , m_random(std::random_device {}())
        , m_cursor("c1%2B" + session.generation + "%2F0%3D")
    {
    }

    void start(const net::ip::tcp::endpoint& endpoint)
    {
        m_socket.async_connect(endpoint, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                ++self->m_results.errors;
                return;
            }
            // A random phase within the first cycle, so that the devices spread evenly.
            self->wait(std::chrono::milliseconds(self->m_random() % std::max<long>(1, self->m_cycle.count())));
        });
    }

private:
    void wait(std::chrono::milliseconds delay)
    {
        m_timer.expires_after(delay);
        m_timer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && self->m_running)
                self->cycle();
        });
    }

    void cycle()
    {
        m_cycleStarted = Clock::now();
        send(http::verb::get, "/v1/sync/changes?cursor=" + m_cursor, {}, [this](const std::string& body) {
            const std::size_t at = body.find("\"next_cursor\":\"");
            if (at != std::string::npos) {
                const std::size_t start = at + 15;
                std::string cursor = body.substr(start, body.find('"', start) - start);
                // JSON may escape the slash.
                cursor.erase(std::remove(cursor.begin(), cursor.end(), '\\'), cursor.end());
                m_cursor = QUrl::toPercentEncoding(QString::fromStdString(cursor)).toStdString();
                m_ack = "{\"cursor\":\"" + cursor + "\"}";
            }
            send(http::verb::post, "/v1/devices/current/sync-ack", m_ack.empty() ? "{\"cursor\":\"x\"}" : m_ack,
                [this](const std::string&) {
                    if (m_random() % 20 == 0)
                        return send(http::verb::post, "/v1/operations/batch", batch(),
                            [this](const std::string&) { next(); });
                    next();
                });
        });
    }

    void next()
    {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_cycleStarted);
        wait(std::max(std::chrono::milliseconds(0), m_cycle - spent));
    }

    std::string batch()
    {
        char when[32];
        const std::time_t later = std::time(nullptr) + 3600;
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&later));
        return "{\"batch_id\":\"" + Secrets::newUuid() + "\",\"data_generation\":\"" + m_session.generation
            + "\",\"timezone\":\"UTC\",\"operations\":[{\"operation_id\":\"" + Secrets::newUuid()
            + "\",\"event_id\":\"" + Secrets::newUuid() + "\",\"kind\":\"create\",\"origin\":\"mac_app\","
            + "\"occurred_at\":\"" + when + "\",\"payload\":{\"title\":\"負載\",\"scheduled_at\":\"" + when + "\"}}]}";
    }

    template <class Then> void send(http::verb verb, const std::string& target, const std::string& body, Then then)
    {
        m_request = {};
        m_request.method(verb);
        m_request.target(target);
        m_request.version(11);
        m_request.set(http::field::host, "127.0.0.1");
        m_request.set(http::field::authorization, "Bearer " + m_session.token);
        if (!body.empty()) {
            m_request.set(http::field::content_type, "application/json");
            m_request.body() = body;
        }
        m_request.prepare_payload();
        m_sent = Clock::now();
        http::async_write(m_socket, m_request, [self = shared_from_this(), then](beast::error_code error, std::size_t) {
            if (error) {
                ++self->m_results.errors;
                return;
            }
            self->m_response = {};
            http::async_read(self->m_socket, self->m_buffer, self->m_response,
                [self, then](beast::error_code error, std::size_t) {
                    if (error) {
                        ++self->m_results.errors;
                        return;
                    }
                    ++self->m_results.requests;
                    self->m_results.latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - self->m_sent).count());
                    if (self->m_response.result_int() != 200)
                        ++self->m_results.errors;
                    then(self->m_response.body());
                });
        });
    }

    net::ip::tcp::socket m_socket;
    net::steady_timer m_timer;
    Session m_session;
    Results& m_results;
    std::chrono::milliseconds m_cycle;
    const bool& m_running;
    std::mt19937 m_random;
    std::string m_cursor;
    std::string m_ack;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
    Clock::time_point m_sent;
    Clock::time_point m_cycleStarted;
};

// `devices` planners on a `cycle`, for `seconds` after one cycle of warming up.
Results run(unsigned short port, const std::vector<Session>& sessions, std::chrono::milliseconds cycle, int seconds)
{
    net::io_context context;
    Results results;
    bool running = true;
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    std::vector<std::shared_ptr<Device>> devices;
    for (const Session& session : sessions) {
        devices.push_back(std::make_shared<Device>(context, session, results, cycle, running));
        devices.back()->start(endpoint);
    }
    context.run_for(cycle);
    results = {};
    const auto started = Clock::now();
    context.run_for(std::chrono::seconds(seconds));
    results.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    running = false;
    Results measured = std::move(results);
    devices.clear();
    context.stop();
    return measured;
}

struct Setup {
    QTemporaryDir folder;
    std::string location;
    std::vector<Session> sessions;
    std::unique_ptr<Service> service;

    explicit Setup(int devices)
    {
        const char* postgres = std::getenv("PRANE_BENCH_POSTGRES");
        location = postgres ? postgres : folder.filePath(QStringLiteral("service.sqlite3")).toStdString();
        sessions = seed(location, devices);
        service = std::make_unique<Service>(location, folder.filePath(QStringLiteral("state")).toStdString());
        pin({ 2 });
    }
};

void report(benchmark::State& state, Results& results)
{
    state.counters["requests_per_s"] = double(results.requests) / std::max(results.seconds, 1e-9);
    state.counters["p50_ms"] = results.percentile(0.50);
    state.counters["p99_ms"] = results.percentile(0.99);
    state.counters["max_ms"] = results.percentile(1.0);
    state.counters["errors"] = double(results.errors);
}

void tenThousandDevices(benchmark::State& state)
{
    const int devices = environmentNumber("PRANE_LOAD_DEVICES", 10000);
    Setup setup(devices);
    for (auto _ : state) {
        Results results = run(setup.service->port, setup.sessions, std::chrono::seconds(20),
            environmentNumber("PRANE_LOAD_SECONDS", 60));
        report(state, results);
        state.counters["devices"] = devices;
    }
}

// The cycle shortened by a third at each step until p99 passes 50 ms; the last rate within it.
void highestSteadyRate(benchmark::State& state)
{
    Setup setup(10000);
    for (auto _ : state) {
        double best = 0;
        Results last;
        for (std::chrono::milliseconds cycle(20000); cycle >= std::chrono::milliseconds(200);
             cycle = cycle * 2 / 3) {
            Results results = run(setup.service->port, setup.sessions, cycle, 15);
            const double p99 = results.percentile(0.99);
            std::fprintf(stderr, "cycle %5ld ms: %7.0f requests/s, p99 %6.1f ms, %ld errors\n", long(cycle.count()),
                double(results.requests) / results.seconds, p99, results.errors);
            if (p99 > 50 || results.errors > 0)
                break;
            best = double(results.requests) / results.seconds;
            last = std::move(results);
        }
        state.counters["steady_requests_per_s"] = best;
        state.counters["p99_ms_there"] = last.percentile(0.99);
    }
}

// Idle keep-alive connections, each after one request: the service's resident memory per connection.
void idleConnectionMemory(benchmark::State& state)
{
    Setup setup(1);
    for (auto _ : state) {
        net::io_context context;
        const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), setup.service->port);
        const double before = setup.service->residentMegabytes();
        std::vector<std::unique_ptr<net::ip::tcp::socket>> sockets;
        beast::flat_buffer buffer;
        for (int index = 0; index < 5000; ++index) {
            auto socket = std::make_unique<net::ip::tcp::socket>(context);
            socket->connect(endpoint);
            http::request<http::empty_body> request(http::verb::get, "/healthz", 11);
            request.set(http::field::host, "127.0.0.1");
            http::write(*socket, request);
            http::response<http::string_body> response;
            http::read(*socket, buffer, response);
            sockets.push_back(std::move(socket));
        }
        const double after = setup.service->residentMegabytes();
        state.counters["KiB_per_idle_connection"] = (after - before) * 1024.0 / 5000.0;
        state.counters["service_MiB_at_5000"] = after;
    }
}

}

BENCHMARK(tenThousandDevices)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(highestSteadyRate)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(idleConnectionMemory)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
