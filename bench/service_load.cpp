// The account service under a fleet of planners, open loop, as whole processes: divavozaz-server on
// cores 0 and 1 over SQLite (or PostgreSQL when PRANE_BENCH_POSTGRES names a database), this
// generator on core 2. Every request has a time it is due; its latency counts from that time, so a
// service that falls behind shows it as queueing, never as a slower generator.
//
// Accounts of two devices, each with a session and keep-alive connections. A device's cycle is due
// every 20 s (divided by the rate's multiple): it pulls the change feed and acknowledges it, and one
// cycle in 20 posts a batch of one operation. A device goes on after an error.
//
// fleet: the rate in steps (1x = 10,000 devices) until p99 passes 50 ms; at each step the same
//   schedule against /healthz, and the database's own read of what a pull reads, each as a ratio.
// channel: the fleet at 1x holding the change channel: each device waits at sync/wait, pulls when it
//   answers "changed", and its 20 s tick only posts; reported, the p99 of what is left and the time
//   from a batch's send to the other device's pull of it.
// waiting: devices that each hold a wait, as many as the open-file limit allows: the service's
//   memory per waiting device.
// underAttack: the fleet at 1x from addresses of 100 devices each, under the service's own limit per
//   address, alone and then beside each attack in turn (from other loopback addresses, on core 3):
//   connections held idle, headers trickled a byte at a time, and large bodies sent without a
//   token; each attack's p99 as a ratio to the run without it.
// The run is no verdict when the generator used more than 70 % of its core.
// PRANE_LOAD_DEVICES and PRANE_LOAD_SECONDS change the size and length of each step,
// PRANE_LOAD_STEPS the multiples ("1,2"); PRANE_LOAD_NEIGHBOUR=1 keeps core 1 busy with a process
// of its own; PRANE_LOAD_RATIOS=0 leaves out /healthz and the database's read; PRANE_LOAD_PROCESSES=N (PostgreSQL only) runs N service processes on one database, one
// core each (0 to N-1), the devices spread over them and the generator on core 7.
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
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
    std::string user;
    // The account's index, shared by its two devices.
    int account = 0;
};

int environmentNumber(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

void pin(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Accounts of two devices, each with a session, written straight into the database.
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
            if (device % 2 == 0) {
                user = Secrets::newUuid();
                generation = Secrets::newUuid();
                seedUser(*connection, user, "load-" + user.substr(0, 13), generation);
            }
            const std::string token = Secrets::randomToken();
            seedSession(*connection, user, "load-" + std::to_string(device), token);
            sessions.push_back({ token, generation, user, device / 2 });
        }
    });
    return sessions;
}

// divavozaz-server on cores 0 and 1; its address from the first line it prints.
struct Service {
    pid_t process = -1;
    unsigned short port = 0;

    // `perAddress`: the service's limit of connections per address; empty for its default.
    Service(const std::string& location, const std::string& stateFolder, const std::string& changeWait,
        const std::vector<int>& cores, const std::string& perAddress = "1000000")
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            std::abort();
        process = ::fork();
        if (process == 0) {
            pin(cores);
            ::dup2(pipe[1], 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            const std::string program = PRANE_BINARY_DIR "/bin/divavozaz-server";
            std::vector<const char*> arguments { program.c_str(), "serve", "--listen", "127.0.0.1:0", "--database",
                location.c_str(), "--state-dir", stateFolder.c_str(), "--change-wait", changeWait.c_str(),
                "--io-threads", "2" };
            if (!perAddress.empty()) {
                arguments.push_back("--connections-per-address");
                arguments.push_back(perAddress.c_str());
            }
            arguments.push_back(nullptr);
            ::execv(program.c_str(), const_cast<char* const*>(arguments.data()));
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

double percentile(std::vector<double>& values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

struct Results {
    std::vector<double> latencies;
    // From a batch's send to the other device's pull that brought it (channel).
    std::vector<double> propagation;
    long errors = 0;
    // Errors by status (0: the connection failed).
    std::map<int, long> failures;
    long requests = 0;
    double seconds = 0;
    // The generator's CPU over the measured time, in % of one core.
    double generatorCpu = 0;

    double requestsPerSecond() const { return double(requests) / std::max(seconds, 1e-9); }
};

enum class Mode { poll, channel, health };

// What the two devices of an account know of each other: when the last batch was sent that the
// other has not pulled yet.
struct AccountState {
    std::optional<Clock::time_point> unseen[2];
};

struct Fleet {
    Mode mode;
    std::chrono::milliseconds cycle;
    // The service processes' addresses; a device keeps to one.
    std::vector<net::ip::tcp::endpoint> endpoints;
    Results results;
    bool measuring = false;
    bool running = true;
    std::vector<AccountState> accounts;
    // Devices connect from addresses of 100 devices each (127.1.x.y) instead of all from 127.0.0.1.
    bool spread = false;
};

// One keep-alive connection that sends one request at a time and reconnects after an error.
class Connection {
public:
    using Then = std::function<void(int status, const std::string& body)>;

    Connection(net::io_context& context, Fleet& fleet, const Session& session, net::ip::tcp::endpoint endpoint,
        std::optional<net::ip::address> source = std::nullopt)
        : m_socket(context)
        , m_fleet(fleet)
        , m_session(session)
        , m_endpoint(endpoint)
        , m_source(source)
    {
    }

    bool busy() const { return m_busy; }

    // `due`: when the request was due; null for a wait, whose time is not a latency.
    void send(http::verb verb, const std::string& target, const std::string& body,
        std::optional<Clock::time_point> due, Then then)
    {
        m_busy = true;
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
        m_due = due;
        m_then = std::move(then);
        m_retried = false;
        if (m_connected)
            return write();
        connect();
    }

private:
    void connect()
    {
        m_socket = net::ip::tcp::socket(m_socket.get_executor());
        m_fresh = true;
        if (m_source) {
            beast::error_code error;
            m_socket.open(net::ip::tcp::v4(), error);
            if (!error)
                m_socket.bind(net::ip::tcp::endpoint(*m_source, 0), error);
            if (error)
                return fail();
        }
        m_socket.async_connect(m_endpoint, [this](beast::error_code error) {
            if (error)
                return fail();
            m_connected = true;
            write();
        });
    }

    void write()
    {
        http::async_write(m_socket, m_request, [this](beast::error_code error, std::size_t) {
            if (error)
                return fail();
            m_response = {};
            http::async_read(m_socket, m_buffer, m_response, [this](beast::error_code error, std::size_t) {
                if (error)
                    return fail();
                const int status = m_response.result_int();
                if (m_due && m_fleet.measuring) {
                    ++m_fleet.results.requests;
                    m_fleet.results.latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - *m_due).count());
                    if (status != 200) {
                        ++m_fleet.results.errors;
                        ++m_fleet.results.failures[status];
                    }
                }
                m_fresh = false;
                if (!m_response.keep_alive())
                    close();
                finish(status, m_response.body());
            });
        });
    }

    void fail()
    {
        // A kept connection the service closed while idle: once more on a new one, as HTTP clients do.
        if (!m_fresh && !m_retried) {
            m_retried = true;
            close();
            return connect();
        }
        if (m_fleet.measuring && m_due) {
            ++m_fleet.results.errors;
            ++m_fleet.results.failures[0];
        }
        close();
        finish(0, {});
    }

    void close()
    {
        beast::error_code ignored;
        m_socket.close(ignored);
        m_connected = false;
        m_buffer.clear();
    }

    void finish(int status, const std::string& body)
    {
        m_busy = false;
        Then then = std::move(m_then);
        then(status, body);
    }

    net::ip::tcp::socket m_socket;
    Fleet& m_fleet;
    const Session& m_session;
    net::ip::tcp::endpoint m_endpoint;
    std::optional<net::ip::address> m_source;
    bool m_connected = false;
    bool m_busy = false;
    bool m_fresh = true;
    bool m_retried = false;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
    std::optional<Clock::time_point> m_due;
    Then m_then;
};

// One simulated planner.
// A device's own address when the fleet is spread: 100 devices to an address.
std::optional<net::ip::address> sourceFor(const Fleet& fleet, int index)
{
    if (!fleet.spread)
        return std::nullopt;
    const int group = index / 100 + 1;
    return net::ip::address(net::ip::make_address_v4(net::ip::address_v4::bytes_type {
        127, 1, static_cast<unsigned char>(group >> 8), static_cast<unsigned char>(group & 255) }));
}

class Device {
public:
    Device(net::io_context& context, Fleet& fleet, const Session& session, int index)
        : m_fleet(fleet)
        , m_session(session)
        , m_index(index)
        , m_cycles(context, fleet, session, fleet.endpoints[std::size_t(index) % fleet.endpoints.size()],
              sourceFor(fleet, index))
        , m_waits(context, fleet, session, fleet.endpoints[std::size_t(index) % fleet.endpoints.size()],
              sourceFor(fleet, index))
        , m_timer(context)
        , m_retry(context)
        , m_random(std::uint32_t(index) * 2654435761u + 1)
        , m_cursor("c1+" + session.generation + "/0=")
    {
    }

    void start(Clock::time_point begin)
    {
        // A random phase within the first cycle, so that the devices spread evenly.
        m_next = begin + std::chrono::milliseconds(m_random() % std::max<long>(1, m_fleet.cycle.count()));
        tick();
        if (m_fleet.mode == Mode::channel)
            waitForChange();
    }

private:
    void tick()
    {
        m_timer.expires_at(m_next);
        m_timer.async_wait([this](beast::error_code error) {
            if (error || !m_fleet.running)
                return;
            const Clock::time_point due = m_next;
            m_next += m_fleet.cycle;
            const bool posts = m_random() % 20 == 0;
            if (m_fleet.mode == Mode::channel) {
                if (posts)
                    queue({ due, Step::post });
            } else {
                queue({ due, Step::pull });
                if (posts)
                    m_posts.push_back(true);
            }
            tick();
        });
    }

    enum class Step { pull, post };
    struct Due {
        Clock::time_point at;
        Step step;
    };

    // Cycles wait for the connection in the order they were due; each is timed from then.
    void queue(Due due)
    {
        m_queued.push_back(due);
        if (!m_cycles.busy())
            runNext();
    }

    void runNext()
    {
        if (m_queued.empty() || !m_fleet.running)
            return;
        const Due due = m_queued.front();
        m_queued.pop_front();
        if (due.step == Step::post)
            return post(due.at, [this] { runNext(); });
        pull(due.at, [this] {
            const Clock::time_point now = Clock::now();
            acknowledge(now, [this] {
                if (!m_posts.empty()) {
                    m_posts.pop_front();
                    return post(Clock::now(), [this] { runNext(); });
                }
                runNext();
            });
        });
    }

    std::string target(const std::string& path) const
    {
        return m_fleet.mode == Mode::health ? std::string("/healthz") : path;
    }

    void pull(Clock::time_point due, std::function<void()> then)
    {
        m_cycles.send(http::verb::get,
            target("/v1/sync/changes?cursor=" + QUrl::toPercentEncoding(QString::fromStdString(m_cursor)).toStdString()),
            {}, due, [this, then](int status, const std::string& body) {
                if (status == 200 && m_fleet.mode != Mode::health) {
                    const std::size_t at = body.find("\"next_cursor\":\"");
                    if (at != std::string::npos) {
                        const std::size_t start = at + 15;
                        std::string cursor = body.substr(start, body.find('"', start) - start);
                        cursor.erase(std::remove(cursor.begin(), cursor.end(), '\\'), cursor.end());
                        m_cursor = cursor;
                    }
                    std::optional<Clock::time_point>& unseen = m_fleet.accounts[m_session.account].unseen[m_index % 2];
                    if (unseen && body.find("\"seq\"") != std::string::npos) {
                        if (m_fleet.measuring)
                            m_fleet.results.propagation.push_back(
                                std::chrono::duration<double, std::milli>(Clock::now() - *unseen).count());
                        unseen.reset();
                    }
                }
                then();
            });
    }

    void acknowledge(Clock::time_point due, std::function<void()> then)
    {
        m_cycles.send(m_fleet.mode == Mode::health ? http::verb::get : http::verb::post,
            target("/v1/devices/current/sync-ack"),
            m_fleet.mode == Mode::health ? std::string() : "{\"cursor\":\"" + m_cursor + "\"}", due,
            [then](int, const std::string&) { then(); });
    }

    void post(Clock::time_point due, std::function<void()> then)
    {
        std::optional<Clock::time_point>& other = m_fleet.accounts[m_session.account].unseen[(m_index + 1) % 2];
        if (!other)
            other = Clock::now();
        m_cycles.send(m_fleet.mode == Mode::health ? http::verb::get : http::verb::post,
            target("/v1/operations/batch"), m_fleet.mode == Mode::health ? std::string() : batch(), due,
            [then](int, const std::string&) { then(); });
    }

    void waitForChange()
    {
        if (!m_fleet.running)
            return;
        m_waits.send(http::verb::get,
            "/v1/sync/wait?cursor=" + QUrl::toPercentEncoding(QString::fromStdString(m_cursor)).toStdString(), {},
            std::nullopt, [this](int status, const std::string& body) {
                if (status != 200) {
                    // Back after a second, as the planner's next cycle would.
                    m_retry.expires_after(std::chrono::seconds(1));
                    m_retry.async_wait([this](beast::error_code error) {
                        if (!error)
                            waitForChange();
                    });
                    return;
                }
                if (body.find("true") != std::string::npos) {
                    // The wait goes out again once the pull has moved the cursor.
                    queue({ Clock::now(), Step::pull });
                    m_waitAfterPull = true;
                    return waitAfterCycles();
                }
                waitForChange();
            });
    }

    void waitAfterCycles()
    {
        if (!m_cycles.busy() && m_queued.empty()) {
            m_waitAfterPull = false;
            return waitForChange();
        }
        m_retry.expires_after(std::chrono::milliseconds(5));
        m_retry.async_wait([this](beast::error_code error) {
            if (!error)
                waitAfterCycles();
        });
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

    Fleet& m_fleet;
    const Session& m_session;
    int m_index;
    Connection m_cycles;
    Connection m_waits;
    net::steady_timer m_timer;
    net::steady_timer m_retry;
    std::mt19937 m_random;
    std::string m_cursor;
    Clock::time_point m_next;
    std::deque<Due> m_queued;
    std::deque<bool> m_posts;
    bool m_waitAfterPull = false;
};

// The calling thread's CPU: the generator's, without an attack's threads beside it.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fleet for one cycle of warming up, then `seconds` measured.
Results run(const std::vector<unsigned short>& ports, const std::vector<Session>& sessions, Mode mode,
    double multiple, int seconds, bool spread = false)
{
    net::io_context context(1);
    Fleet fleet { mode, std::chrono::milliseconds(long(20000 / multiple)), {}, {}, false, true, {}, spread };
    for (const unsigned short port : ports)
        fleet.endpoints.emplace_back(net::ip::make_address("127.0.0.1"), port);
    fleet.accounts.resize(sessions.size() / 2 + 1);
    std::vector<std::unique_ptr<Device>> devices;
    const Clock::time_point begin = Clock::now();
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        devices.push_back(std::make_unique<Device>(context, fleet, sessions[index], int(index)));
        devices.back()->start(begin);
    }
    context.run_for(std::max(fleet.cycle, std::chrono::milliseconds(5000)));
    fleet.measuring = true;
    const double cpuBefore = cpuSeconds();
    const auto started = Clock::now();
    context.run_for(std::chrono::seconds(seconds));
    fleet.results.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    fleet.results.generatorCpu = (cpuSeconds() - cpuBefore) / fleet.results.seconds * 100;
    fleet.measuring = false;
    fleet.running = false;
    Results measured = std::move(fleet.results);
    context.stop();
    devices.clear();
    return measured;
}

// What a pull reads, straight from the database on the service's cores, at `rate` reads a second,
// each timed from when it was due: two threads, one connection each.
std::vector<double> databaseReads(
    const std::string& location, const std::vector<Session>& sessions, double rate, int seconds)
{
    std::vector<std::vector<double>> perThread(2);
    std::unique_ptr<Database> database = Database::open(location);
    std::vector<std::thread> threads;
    const Clock::time_point begin = Clock::now() + std::chrono::milliseconds(200);
    for (int thread = 0; thread < 2; ++thread) {
        threads.emplace_back([&, thread] {
            pin({ thread });
            std::unique_ptr<SqlConnection> connection = database->connect();
            const auto interval = std::chrono::duration<double>(2.0 / rate);
            std::mt19937 random(std::uint32_t(thread) + 7);
            for (long index = 0;; ++index) {
                const Clock::time_point due = begin
                    + std::chrono::duration_cast<Clock::duration>(interval * double(index))
                    + std::chrono::duration_cast<Clock::duration>(interval * (thread / 2.0));
                if (due > begin + std::chrono::seconds(seconds))
                    break;
                std::this_thread::sleep_until(due);
                const Session& session = sessions[random() % sessions.size()];
                connection->queryOne("SELECT s.id, s.user_id, s.device_id, u.data_generation, s.access_expires_at, "
                                     "s.access_hash FROM sessions s JOIN users u ON u.id = s.user_id WHERE "
                                     "s.access_hash = ?1",
                    { SqlBlob { Secrets::tokenHash(session.token) } });
                connection->queryOne("SELECT generation, head, floor FROM account_heads WHERE user_id = ?1",
                    { session.user });
                connection->query("SELECT seq, entity_type, entity_id, payload FROM changes WHERE user_id = ?1 "
                                  "AND generation = ?2 AND seq > ?3 ORDER BY seq LIMIT ?4",
                    { session.user, session.generation, std::int64_t(0), std::int64_t(101) });
                perThread[thread].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<double> all = perThread[0];
    all.insert(all.end(), perThread[1].begin(), perThread[1].end());
    return all;
}

struct Setup {
    QTemporaryDir folder;
    std::string location;
    std::vector<Session> sessions;
    std::vector<std::unique_ptr<Service>> services;
    Service* service = nullptr;
    std::vector<unsigned short> ports;

    // One process on cores 0 and 1, the generator on 2; with PRANE_LOAD_PROCESSES=N (on PostgreSQL)
    // N processes on cores 0 to N-1, one each, the generator on 7.
    explicit Setup(int devices, const std::string& changeWait = "15", const std::string& perAddress = "1000000")
    {
        const char* postgres = std::getenv("PRANE_BENCH_POSTGRES");
        location = postgres ? postgres : folder.filePath(QStringLiteral("service.sqlite3")).toStdString();
        sessions = seed(location, devices);
        const int processes = postgres ? std::max(1, environmentNumber("PRANE_LOAD_PROCESSES", 1)) : 1;
        for (int index = 0; index < processes; ++index) {
            services.push_back(std::make_unique<Service>(location,
                folder.filePath(QStringLiteral("state-%1").arg(index)).toStdString(), changeWait,
                processes == 1 ? std::vector<int> { 0, 1 } : std::vector<int> { index }, perAddress));
            ports.push_back(services.back()->port);
        }
        service = services.front().get();
        pin({ processes == 1 ? 2 : 7 });
    }
};

std::string failures(const Results& results)
{
    std::string text;
    for (const auto& [status, count] : results.failures)
        text += " " + std::to_string(count) + "x" + std::to_string(status);
    return text;
}

void fleet(benchmark::State& state)
{
    const int devices = environmentNumber("PRANE_LOAD_DEVICES", 10000);
    const int seconds = environmentNumber("PRANE_LOAD_SECONDS", 20);
    Setup setup(devices);
    // A neighbour that keeps one of the service's two cores busy.
    pid_t neighbour = -1;
    if (environmentNumber("PRANE_LOAD_NEIGHBOUR", 0)) {
        neighbour = ::fork();
        if (neighbour == 0) {
            pin({ 1 });
            std::atomic<unsigned long> spin { 0 };
            for (;;)
                spin.fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::vector<double> multiples;
    for (const QString& step : qEnvironmentVariable("PRANE_LOAD_STEPS", QStringLiteral("1,2,3,4,6,8")).split(u','))
        multiples.push_back(step.toDouble());
    for (auto _ : state) {
        double held = 0;
        for (const double multiple : multiples) {
            Results results = run(setup.ports, setup.sessions, Mode::poll, multiple, seconds);
            const bool ratios = environmentNumber("PRANE_LOAD_RATIOS", 1) != 0;
            Results health = ratios ? run(setup.ports, setup.sessions, Mode::health, multiple, seconds) : Results();
            std::vector<double> reads = ratios
                ? databaseReads(setup.location, setup.sessions, results.requestsPerSecond() / 2, seconds)
                : std::vector<double>();
            const double p99 = percentile(results.latencies, 0.99);
            const double healthP99 = percentile(health.latencies, 0.99);
            const double readP99 = percentile(reads, 0.99);
            std::fprintf(stderr,
                "%.0fx: %6.0f req/s  p50 %6.2f  p99 %7.2f  max %7.1f ms  errors %ld | /healthz p99 %6.2f (x%.1f) | "
                "database read p99 %6.2f (x%.1f) | generator %.0f%% of a core%s%s\n",
                multiple, results.requestsPerSecond(), percentile(results.latencies, 0.5), p99,
                percentile(results.latencies, 1.0), results.errors, healthP99, p99 / std::max(healthP99, 1e-3),
                readP99, p99 / std::max(readP99, 1e-3), results.generatorCpu,
                results.generatorCpu > 70 ? " (no verdict: the generator was busy)" : "", failures(results).c_str());
            if (p99 > 50 || results.errors > 0)
                break;
            held = results.requestsPerSecond();
        }
        state.counters["held_requests_per_s"] = held;
    }
    if (neighbour > 0) {
        ::kill(neighbour, SIGKILL);
        ::waitpid(neighbour, nullptr, 0);
    }
}

void channel(benchmark::State& state)
{
    const int devices = environmentNumber("PRANE_LOAD_DEVICES", 10000);
    Setup setup(devices);
    for (auto _ : state) {
        Results results = run(setup.ports, setup.sessions, Mode::channel, 1.0,
            environmentNumber("PRANE_LOAD_SECONDS", 20) * 2);
        state.counters["requests_per_s"] = results.requestsPerSecond();
        state.counters["p99_ms"] = percentile(results.latencies, 0.99);
        state.counters["errors"] = double(results.errors);
        state.counters["change_p50_ms"] = percentile(results.propagation, 0.5);
        state.counters["change_p99_ms"] = percentile(results.propagation, 0.99);
        state.counters["changes"] = double(results.propagation.size());
        state.counters["generator_cpu_pct"] = results.generatorCpu;
        if (results.errors > 0)
            std::fprintf(stderr, "errors:%s\n", failures(results).c_str());
    }
}

// Devices that each hold a wait, as many as the open-file limit allows the service; the service's
// resident memory per waiting device. Connections come from several loopback addresses, so that
// ports do not run out.
void waiting(benchmark::State& state)
{
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    const int count = int(std::min<rlim_t>(100000, files.rlim_cur - 600) / 2 * 2);
    Setup setup(count, "600");
    for (auto _ : state) {
        net::io_context context(1);
        const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), setup.service->port);
        const double before = setup.service->residentMegabytes();
        std::vector<std::unique_ptr<net::ip::tcp::socket>> sockets;
        for (int index = 0; index < count; ++index) {
            auto socket = std::make_unique<net::ip::tcp::socket>(context);
            socket->open(net::ip::tcp::v4());
            socket->bind(net::ip::tcp::endpoint(
                net::ip::make_address("127.0." + std::to_string(1 + index / 20000) + ".1"), 0));
            socket->connect(endpoint);
            const Session& session = setup.sessions[std::size_t(index)];
            http::request<http::empty_body> request(http::verb::get,
                "/v1/sync/wait?cursor=" + QUrl::toPercentEncoding(QStringLiteral("c1+") + QString::fromStdString(session.generation) + QStringLiteral("/0=")).toStdString(), 11);
            request.set(http::field::host, "127.0.0.1");
            request.set(http::field::authorization, "Bearer " + session.token);
            http::write(*socket, request);
            sockets.push_back(std::move(socket));
            // No faster than the workers take them, so that none is refused as busy.
            if (index % 200 == 199)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Until the service has taken them all: its memory stops growing.
        double after = setup.service->residentMegabytes();
        for (int round = 0; round < 100; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double now = setup.service->residentMegabytes();
            if (now == after && round > 10)
                break;
            after = now;
        }
        state.counters["waiting_devices"] = count;
        state.counters["KiB_per_waiting_device"] = (after - before) * 1024.0 / count;
        state.counters["service_MiB"] = after;
    }
}

}

// An attack on the service from a loopback address of its own, on core 3, until it is destroyed.
// Each connection the service closes or refuses is opened again.
class Attack {
public:
    enum class Kind { heldConnections, trickledHeaders, largeBodies };
    static const char* name(Kind kind)
    {
        return kind == Kind::heldConnections ? "400 idle connections from one address"
            : kind == Kind::trickledHeaders  ? "200 connections trickling headers, a byte per 500 ms"
                                             : "16 uploads of 1.4 MB bodies without a token";
    }

    Attack(Kind kind, unsigned short port)
        : m_kind(kind)
        , m_port(port)
        , m_sockets(kind == Kind::heldConnections ? 400 : kind == Kind::trickledHeaders ? 200 : 16, -1)
    {
        m_thread = std::thread([this] {
            pin({ 3 });
            attack();
        });
    }
    ~Attack()
    {
        m_stop = true;
        m_thread.join();
        for (const int socket : m_sockets)
            if (socket >= 0)
                ::close(socket);
    }
    long reopened() const { return m_reopened; }

private:
    int open()
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source {};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7f020000u | (unsigned(m_kind) + 1));
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(m_port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0
            || ::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            if (socket >= 0)
                ::close(socket);
            return -1;
        }
        ++m_reopened;
        const std::string start = m_kind == Kind::trickledHeaders
            ? "GET /v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: "
            : m_kind == Kind::largeBodies ? "POST /v1/operations/batch HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Type: application/json\r\nContent-Length: 1400000\r\n\r\n"
                                          : std::string();
        if (!start.empty())
            ::send(socket, start.data(), start.size(), MSG_NOSIGNAL);
        return socket;
    }

    // Whether the service has closed `socket`, or answered on it (a refusal).
    static bool ended(int socket)
    {
        char byte;
        const ssize_t read = ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return read >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    void attack()
    {
        const std::string chunk(64 * 1024, 'x');
        auto trickle = Clock::now();
        while (!m_stop) {
            const bool tick = Clock::now() >= trickle;
            if (tick)
                trickle = Clock::now() + std::chrono::milliseconds(500);
            for (int& socket : m_sockets) {
                if (m_stop)
                    break;
                if (socket >= 0 && ended(socket)) {
                    ::close(socket);
                    socket = -1;
                }
                if (socket < 0) {
                    socket = open();
                    continue;
                }
                if (m_kind == Kind::trickledHeaders && tick)
                    ::send(socket, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (m_kind == Kind::largeBodies)
                    ::send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Kind m_kind;
    unsigned short m_port;
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop { false };
    std::atomic<long> m_reopened { 0 };
    std::thread m_thread;
};

// The fleet at 1x alone, then beside each attack; the service keeps its own limit per address, and
// the devices come from addresses of 100 each.
void underAttack(benchmark::State& state)
{
    const int devices = environmentNumber("PRANE_LOAD_DEVICES", 10000);
    const int seconds = environmentNumber("PRANE_LOAD_SECONDS", 20);
    Setup setup(devices, "15", "");
    for (auto _ : state) {
        Results alone = run(setup.ports, setup.sessions, Mode::poll, 1.0, seconds, true);
        const double baseline = percentile(alone.latencies, 0.99);
        std::fprintf(stderr, "alone: %6.0f req/s  p99 %7.2f ms  errors %ld | generator %.0f%% of a core\n",
            alone.requestsPerSecond(), baseline, alone.errors, alone.generatorCpu);
        state.counters["p99_alone_ms"] = baseline;
        for (const Attack::Kind kind :
            { Attack::Kind::heldConnections, Attack::Kind::trickledHeaders, Attack::Kind::largeBodies }) {
            Results results;
            long reopened = 0;
            {
                Attack attack(kind, setup.ports.front());
                results = run(setup.ports, setup.sessions, Mode::poll, 1.0, seconds, true);
                reopened = attack.reopened();
            }
            const double p99 = percentile(results.latencies, 0.99);
            std::fprintf(stderr,
                "%s: %6.0f req/s  p99 %7.2f ms (x%.2f)  errors %ld%s | attacker connections %ld | generator %.0f%%%s\n",
                Attack::name(kind), results.requestsPerSecond(), p99, p99 / std::max(baseline, 1e-3), results.errors,
                failures(results).c_str(), reopened, results.generatorCpu,
                results.generatorCpu > 70 ? " (no verdict: the generator was busy)" : "");
            state.counters[std::string("x_p99_") + std::to_string(int(kind))] = p99 / std::max(baseline, 1e-3);
        }
    }
}

BENCHMARK(fleet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(underAttack)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(channel)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(waiting)->Iterations(1)->Unit(benchmark::kSecond);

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
