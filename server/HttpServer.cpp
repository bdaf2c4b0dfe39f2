/*
 * Runs an HTTP/1.1 server, plain or over TLS, on a few network threads, and passes each request to
 * a pool of threads that own the database connections. A connection is accepted, counted against a
 * total and a per-address limit, and then driven by one session object through header, body,
 * handler, and answer, until it is kept alive for another request or closed. Workers never touch a
 * socket: they post the answer back to the connection's own strand. Limits, counters and the TLS
 * context live in one shared state object. The calls go in order: listen() first, then run(),
 * which blocks until stop() or a termination signal and then winds everything down.
 */
#include "HttpServer.h"

#include "BeastRequest.h"
#include "Database.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace prane::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Splits the target at its first question mark: "/a?b=1" gives path "/a" and query "b=1", while
// "/a" leaves the query empty. The body stays empty, so the result also serves to check a caller
// before any body is read.
HttpRequest headOf(const http::request_header<>& header)
{
    HttpRequest request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
    for (const auto& field : header) {
        std::string name(field.name_string());
        // Lookups use lower-case names, so the folding happens once here. The cast to unsigned
        // char is needed because tolower is undefined for negative values, which a plain char can
        // hold.
        for (char& character : name)
            character = char(std::tolower(static_cast<unsigned char>(character)));
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    return request;
}

// Takes the message by rvalue so that a large body is moved rather than copied. The head is copied
// out first, while the message is still whole.
HttpRequest requestFrom(http::request<http::string_body>&& message)
{
    HttpRequest request = headOf(message);
    request.body = std::move(message.body());
    return request;
}
using tcp = net::ip::tcp;

// Folds the text before taking the lock, so that the lock covers only the write and lines from
// different threads do not mix. For example, "a", CR, LF, two blanks, "b", LF comes out as "a b"
// and one newline. Bytes from 0x80 up are kept, so UTF-8 text survives.
void logLine(const std::string& line)
{
    static std::mutex mutex;
    // One event, one line: what a library says over several lines (libpq's messages do) is folded,
    // each run of control characters and blanks read as one blank.
    std::string whole;
    // Folding never lengthens the text, so the input size plus the final newline is enough room.
    whole.reserve(line.size() + 1);
    for (const char character : line) {
        const bool blank
            = static_cast<unsigned char>(character) < 0x20 || character == 0x7f || character == ' ';
        if (!blank)
            whole += character;
        else if (!whole.empty() && whole.back() != ' ')
            whole += ' ';
    }
    while (!whole.empty() && whole.back() == ' ')
        whole.pop_back();
    whole += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

namespace {

    // The database workers: each owns one connection, opened on first use and again after it broke.
    class WorkerPool {
    public:
        using Job = std::function<void(SqlConnection*)>;

        WorkerPool(Database& database, int count, std::size_t maxQueued)
            : m_database(database)
            , m_maxQueued(maxQueued)
        {
            // A count of zero or less still gives one worker, since queued jobs would otherwise
            // never run.
            for (int index = 0; index < std::max(1, count); ++index)
                m_threads.emplace_back([this] { work(); });
        }
        ~WorkerPool() { stop(); }

        // False means the job was not taken and will not run, so the caller must answer by itself.
        // The limit counts only waiting jobs, not those that workers are already running.
        bool submit(Job job)
        {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopped || m_jobs.size() >= m_maxQueued)
                    return false;
                m_jobs.push_back(std::move(job));
            }
            // Notified after the lock is released, so that the woken worker does not at once block
            // on the mutex.
            m_ready.notify_one();
            return true;
        }

        // Runs what is queued, then ends the workers and closes their connections.
        void stop()
        {
            {
                // The flag is set under the mutex so that a worker between checking its condition
                // and going to sleep cannot miss it. From here on submit() refuses. A second call
                // finds no joinable thread and does nothing, which lets run() and the destructors
                // all call it.
                std::lock_guard lock(m_mutex);
                m_stopped = true;
            }
            m_ready.notify_all();
            for (std::thread& thread : m_threads) {
                if (thread.joinable())
                    thread.join();
            }
        }

    private:
        // The loop of one thread. The connection is a local variable, so no other worker uses it
        // and it closes when the thread ends.
        void work()
        {
            std::unique_ptr<SqlConnection> connection;
            bool reported = false;
            for (;;) {
                // Declared inside the loop so that whatever the job captured, such as a session,
                // is released before the worker waits for the next one.
                Job job;
                {
                    std::unique_lock lock(m_mutex);
                    m_ready.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
                    // An empty queue after the wait means the pool has stopped. While jobs remain
                    // they are still taken, so stopping drains the queue first.
                    if (m_jobs.empty())
                        return;
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                // Connecting happens outside the lock, so a slow database holds up this worker but
                // not the queue. After a failure the job still runs, with a null connection, and
                // the next job tries to connect again.
                if (!connection) {
                    try {
                        connection = m_database.connect();
                        if (reported)
                            logLine("database available again");
                        reported = false;
                    } catch (const std::exception& error) {
                        // Logs an outage once per worker rather than once per job; the flag is
                        // cleared by the next successful connection.
                        if (!reported)
                            logLine(std::string("database unavailable: ") + error.what());
                        reported = true;
                    }
                }
                try {
                    job(connection.get());
                } catch (const DatabaseUnavailable&) {
                    // The exception alone does not cost the connection: it is dropped only when it
                    // reports itself unhealthy, and then the next job opens a new one.
                    if (connection && !connection->healthy())
                        connection.reset();
                } catch (const std::exception& error) {
                    logLine(std::string("worker: ") + error.what());
                }
            }
        }

        Database& m_database;
        std::size_t m_maxQueued;
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::deque<Job> m_jobs;
        bool m_stopped = false;
        // Declared last, so that the mutex, the condition and the queue already exist when the
        // constructor starts the first thread.
        std::vector<std::thread> m_threads;
    };

    // An IPv4 peer on a dual-stack socket appears as an IPv4-mapped IPv6 address, which the IPv6
    // loopback test does not recognise, so it is unwrapped first.
    bool isLoopback(const net::ip::address& address)
    {
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
        return address.is_loopback();
    }

    // Strips blanks and tabs at both ends, the optional whitespace HTTP allows around list items.
    // Text of nothing else becomes empty.
    std::string trimmed(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return std::string(text);
    }

}

// What the sessions, the network threads and the workers share. tlsMutex guards the TLS context,
// addressMutex the counts per address, and stopMutex both stopRequested and inFlight; the counters
// outside those locks are atomic.
struct HttpServer::State {
    State(Options options, Database& database, HttpHandler& handler)
        : options(std::move(options))
        , database(database)
        , handler(handler)
        , acceptor(io)
        , signals(io)
    {
    }

    Options options;
    Database& database;
    HttpHandler& handler;
    net::io_context io;
    tcp::acceptor acceptor;
    net::signal_set signals;
    std::unique_ptr<WorkerPool> workers;

    std::mutex tlsMutex;
    std::shared_ptr<net::ssl::context> tls;

    std::atomic<std::size_t> connections { 0 };
    std::mutex addressMutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    // The sum of the bytes reserved for request bodies, taken by reserveBody() and given back by
    // the session's releaseBody().
    std::atomic<std::size_t> bodyBytes { 0 };
    // Connections closed since freed memory was last given back.
    std::atomic<std::size_t> closedSinceTrim { 0 };
    std::unique_ptr<net::steady_timer> trimTimer;
    std::atomic<bool> stopping { false };
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    bool stopRequested = false;
    // Requests started and not yet written out. run() waits for this to reach zero when stopping,
    // so each requestStarted() needs exactly one requestEnded().
    std::size_t inFlight = 0;

    // Returns a copy of the pointer, so the caller keeps the context it got even if a reload swaps
    // in another one right after. Null means plain HTTP.
    std::shared_ptr<net::ssl::context> currentTls()
    {
        std::lock_guard lock(tlsMutex);
        return tls;
    }

    void requestStarted()
    {
        std::lock_guard lock(stopMutex);
        ++inFlight;
    }
    void requestEnded()
    {
        {
            std::lock_guard lock(stopMutex);
            --inFlight;
        }
        stopChanged.notify_all();
    }

    void accept();
    void turnAway(tcp::socket socket);
    void trimLater();
    std::atomic<std::size_t> turnedAway { 0 };

    // True obliges the caller to give the slot back later: the group goes into a session, whose
    // destructor does so.
    bool takeAddressSlot(const std::string& group)
    {
        std::lock_guard lock(addressMutex);
        std::size_t& count = perAddress[group];
        if (count >= options.connectionsPerAddress)
            return false;
        ++count;
        return true;
    }
    void releaseAddressSlot(const std::string& group)
    {
        std::lock_guard lock(addressMutex);
        const auto found = perAddress.find(group);
        // The entry is erased when its last connection goes, so that the map does not keep growing
        // with addresses that have left.
        if (found != perAddress.end() && --found->second == 0)
            perAddress.erase(found);
    }
    // Reserves all of the bytes or none. With a limit of 100 and 60 in use, asking for 40 succeeds
    // and fills it exactly, while asking for 50 is refused.
    bool reserveBody(std::size_t bytes)
    {
        std::size_t current = bodyBytes.load();
        do {
            // When another thread changes the sum first, compare_exchange_weak loads the new value
            // into `current`, so the limit is checked again before the next try.
            if (current + bytes > options.bodyBytesInFlight)
                return false;
        } while (!bodyBytes.compare_exchange_weak(current, current + bytes));
        return true;
    }
};

namespace {

    // One client connection over a plain or a TLS stream. Each pending callback holds a shared
    // pointer to the session, so it lives as long as something is outstanding; once nothing is,
    // the destructor closes the socket and gives back what was counted. The handlers run on the
    // socket's strand, so the members need no lock, but code on a worker must post there before it
    // touches the stream.
    template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
    public:
        // The extra arguments go to the stream's constructor: none for plain TCP, the TLS context
        // for TLS. An empty group means that no address slot was taken.
        template <class... Arguments>
        Session(HttpServer::State& state, std::string group, tcp::socket&& socket,
            std::shared_ptr<net::ssl::context> tls, Arguments&&... arguments)
            : m_state(state)
            , m_tls(std::move(tls))
            , m_stream(std::move(socket), std::forward<Arguments>(arguments)...)
            , m_group(std::move(group))
        {
            ++m_state.connections;
            beast::error_code error;
            // A peer that is already gone gives an error here; the address then stays empty and
            // does not count as loopback.
            const tcp::endpoint peer = beast::get_lowest_layer(m_stream).socket().remote_endpoint(error);
            if (!error) {
                m_peerIsLoopback = isLoopback(peer.address());
                m_peer = peer.address().to_string();
            }
        }
        // Covers the paths on which no answer was written, such as a client that leaves in the
        // middle of its body: its reservation is still given back here.
        ~Session()
        {
            releaseBody();
            if (!m_group.empty())
                m_state.releaseAddressSlot(m_group);
            ++m_state.closedSinceTrim;
            --m_state.connections;
        }

        // Separate from the constructor because shared_from_this() works only once a shared
        // pointer owns the object.
        void start()
        {
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                net::dispatch(
                    m_stream.get_executor(), [self = this->shared_from_this()] { self->readRequest(); });
            } else {
                beast::get_lowest_layer(m_stream).expires_after(m_state.options.handshakeTimeout);
                m_stream.async_handshake(net::ssl::stream_base::server,
                    [self = this->shared_from_this()](beast::error_code error) {
                        // On a failed or timed-out handshake nothing more is started, so the last
                        // reference goes and the connection closes.
                        if (!error)
                            self->readRequest();
                    });
            }
        }

    private:
        void readRequest()
        {
            if (m_state.stopping)
                return close();
            // A parser reads one message only, so each request gets a new one. m_buffer is kept,
            // since it may already hold the start of the next request.
            m_parser.emplace();
            m_parser->header_limit(std::uint32_t(m_state.options.headerLimit));
            // The route's limit is set once the header names the route.
            m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            // A new connection sends its first header soon, so that a flood of silent ones ages out
            // fast; one kept alive may wait for its next request as long as a request may take.
            beast::get_lowest_layer(m_stream).expires_after(
                m_served == 0 ? m_state.options.handshakeTimeout : m_state.options.requestTimeout);
            http::async_read_header(m_stream, m_buffer, *m_parser,
                [self = this->shared_from_this()](
                    beast::error_code error, std::size_t) { self->onHeader(error); });
        }

        // Checks in order of cost: the header's size, the target's form, the declared length, the
        // bytes free for bodies, and last the caller's credential, which takes a worker.
        void onHeader(beast::error_code error)
        {
            if (error == http::error::header_limit)
                return refuse(431, "HEADERS_TOO_LARGE", "-");
            if (error)
                return close();
            m_started = std::chrono::steady_clock::now();
            const auto& header = m_parser->get();
            const std::string_view target(header.target().data(), header.target().size());
            if (target.empty() || target.front() != '/')
                return refuse(400, "INVALID_REQUEST", "-");
            const std::string_view path = target.substr(0, target.find('?'));
            const std::string_view method(header.method_string().data(), header.method_string().size());
            // Called on a network thread, unlike handle() and authorizes(), so it must not block
            // and may run for several connections at once.
            const std::size_t limit = m_state.handler.bodyLimit(method, path);
            // A declared length over the limit is refused before any of the body is read. A
            // chunked body declares none; there the parser's own limit ends the read, and
            // readBody() answers 413.
            if (const boost::optional<std::uint64_t> length = m_parser->content_length();
                length && *length > limit)
                return refuse(413, "PAYLOAD_TOO_LARGE", "-");
            m_parser->body_limit(limit);
            // A request without a body is complete once its header is, so it needs neither a
            // reservation nor a credential check here.
            if (m_parser->is_done())
                return dispatch();
            beast::get_lowest_layer(m_stream).expires_after(m_state.options.requestTimeout);
            // The body's bytes count against what all connections may be reading at once.
            const boost::optional<std::uint64_t> declared = m_parser->content_length();
            // Without a declared length the route's whole limit is reserved, since the body may
            // grow that far: with a limit of 65536, a declared 2000 reserves 2000 and a chunked
            // body reserves 65536.
            const std::size_t expected = declared ? std::size_t(*declared) : limit;
            if (!m_state.reserveBody(expected))
                return refuse(503, "SERVICE_BUSY", "-", "1");
            // Recorded only after the reservation succeeded, so a refused request gives back
            // nothing.
            m_reservedBody = expected;
            if (expected <= m_state.handler.unauthorizedBodyLimit())
                return continueBody();
            // A large body is read only for a caller the service knows.
            auto head = std::make_shared<HttpRequest>(headOf(header));
            head->remoteAddress = m_peer;
            auto self = this->shared_from_this();
            // The credential check may need the database, so it runs on a worker while the body
            // stays unread. An exception counts as an unknown caller. The verdict is posted back
            // to the strand, where the read goes on or 401 is sent.
            const bool queued = m_state.workers->submit([self, head](SqlConnection* connection) {
                bool known = false;
                try {
                    known = self->m_state.handler.authorizes(*head, connection);
                } catch (const std::exception& error) {
                    logLine(std::string("authorization failed: ") + error.what());
                }
                net::post(self->m_stream.get_executor(), [self, known] {
                    if (!known)
                        return self->refuse(401, "UNAUTHENTICATED", "-");
                    self->continueBody();
                });
            });
            if (!queued)
                refuse(503, "SERVICE_BUSY", "-", "1");
        }

        // A client that sent "Expect: 100-continue" holds its body back until told to go on. The
        // interim answer goes out only here, after the limits and the credential check, so a
        // refused client need not send the body at all.
        void continueBody()
        {
            const auto& header = m_parser->get();
            const auto expect = header.find(http::field::expect);
            if (expect != header.end() && beast::iequals(expect->value(), "100-continue")) {
                auto interim
                    = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
                http::async_write(m_stream, *interim,
                    [self = this->shared_from_this(), interim](beast::error_code error, std::size_t) {
                        if (error)
                            return self->close();
                        self->readBody();
                    });
                return;
            }
            readBody();
        }

        void readBody()
        {
            http::async_read(m_stream, m_buffer, *m_parser,
                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                    if (error == http::error::body_limit)
                        return self->refuse(413, "PAYLOAD_TOO_LARGE", "-");
                    if (error)
                        return self->close();
                    self->dispatch();
                });
        }

        // Turns the finished message into a request and queues it for a worker. No read is started
        // meanwhile, so one connection has at most one request being answered, and answers keep
        // the order of the requests.
        void dispatch()
        {
            // No deadline while the request is answered; the next read sets a new one.
            beast::get_lowest_layer(m_stream).expires_never();
            http::request<http::string_body> message = m_parser->release();
            // Read before the message is moved from in the next step.
            m_keepAlive = message.keep_alive();
            auto request = std::make_shared<HttpRequest>(requestFrom(std::move(message)));
            request->remoteAddress = m_peer;
            // The forwarded address counts only when the option is on and the peer is on this
            // machine; otherwise the header is ignored and the socket's address stands.
            if (m_state.options.trustForwardedFor && m_peerIsLoopback) {
                if (const auto forwarded = request->header("x-forwarded-for")) {
                    // A proxy appends the address it saw, so only the last entry comes from the
                    // nearest one; earlier entries are whatever the client sent. "a, b" gives "b",
                    // and a value without a comma is taken whole.
                    const std::size_t comma = forwarded->rfind(',');
                    const std::string last = trimmed(
                        comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1));
                    if (!last.empty())
                        request->remoteAddress = last;
                }
            }
            request->secure = !std::is_same_v<Stream, beast::tcp_stream>;

            // Counted before queueing, so that a stopping server also waits for requests that no
            // worker has taken yet.
            m_state.requestStarted();
            auto self = this->shared_from_this();
            const bool queued = m_state.workers->submit([self, request](SqlConnection* connection) {
                HttpResponse response;
                try {
                    response = self->m_state.handler.handle(*request, connection);
                } catch (const std::exception& error) {
                    logLine(std::string("request failed: ") + error.what());
                    response = HttpResponse::error(500, "INTERNAL_ERROR");
                }
                // The handler chose to finish elsewhere: nothing is written now, and the worker is
                // free as soon as the continuation returns.
                if (response.later)
                    return self->finishLater(request, std::move(response));
                // Worked out before the response is moved into the posted callback.
                const bool unavailable = response.status == 503 && connection && !connection->healthy();
                net::post(
                    self->m_stream.get_executor(), [self, request, response = std::move(response)]() mutable {
                        self->write(request->method, std::move(response), true);
                    });
                // Thrown for the worker loop, which then drops the broken connection. It comes
                // after the post, so the client still gets its 503.
                if (unavailable)
                    throw DatabaseUnavailable("the connection broke");
            });
            if (!queued) {
                HttpResponse busy = HttpResponse::error(503, "SERVICE_BUSY");
                busy.setHeader("Retry-After", "1");
                write(request->method, std::move(busy), true);
            }
        }

        // Hands the answer's rest to the handler's continuation, off this worker.
        void finishLater(std::shared_ptr<HttpRequest> request, HttpResponse pending)
        {
            // The answer callback holds the session, which keeps the connection open while no read
            // or write is pending. It may be called from any thread and therefore posts to the
            // strand. An answer that names no route takes the one from the pending response, so
            // the log line stays complete.
            Later later = laterAnswer(
                [&state = m_state](std::function<void(SqlConnection*)> job) {
                    return state.workers->submit(std::move(job));
                },
                [self = this->shared_from_this(), request, route = pending.route](HttpResponse response) {
                    if (response.route.empty())
                        response.route = route;
                    net::post(self->m_stream.get_executor(),
                        [self, request, response = std::move(response)]() mutable {
                            self->write(request->method, std::move(response), true);
                        });
                });
            auto continuation = std::move(pending.later);
            try {
                continuation(later);
            } catch (const std::exception& error) {
                logLine(std::string("request failed: ") + error.what());
                // If the continuation had already answered before it threw, this second answer is
                // ignored.
                later.answer(HttpResponse::error(500, "INTERNAL_ERROR"));
            }
        }

        // Answers with an error and closes; `retryAfter`, when given, says when to come back.
        void refuse(int status, std::string_view code, std::string_view method, std::string_view retryAfter = {})
        {
            m_started = std::chrono::steady_clock::now();
            // The rest of the request may still be unread, so the next bytes could not be told
            // apart from a new request; the connection cannot be used again.
            m_keepAlive = false;
            // write() is told the request was counted and will call requestEnded(), so the refusal
            // has to be counted first.
            m_state.requestStarted();
            HttpResponse response = HttpResponse::error(status, code);
            if (!retryAfter.empty())
                response.setHeader("Retry-After", std::string(retryAfter));
            write(std::string(method), std::move(response), true);
        }

        // Sends one answer, logs it, and then either reads the next request or closes. `counted`
        // says that requestStarted() was called for it.
        void write(const std::string& method, HttpResponse response, bool counted)
        {
            // Decided once and captured below, so that what the Connection header promises and
            // what is done after the write agree even if a stop begins in between.
            const bool keepAlive = m_keepAlive && !m_state.stopping;
            auto message = std::make_shared<http::response<http::string_body>>();
            message->version(11);
            // A status the library does not know, such as 299, goes out as 500, while the log line
            // shows the number the handler gave.
            message->result(http::int_to_status(unsigned(response.status)) == http::status::unknown
                    ? http::status::internal_server_error
                    : http::int_to_status(unsigned(response.status)));
            for (const auto& [name, value] : response.headers)
                message->set(name, value);
            if constexpr (!std::is_same_v<Stream, beast::tcp_stream>)
                message->set(http::field::strict_transport_security, "max-age=31536000");
            message->body() = std::move(response.body);
            message->keep_alive(keepAlive);
            // Sets Content-Length from the body, so it must follow the body's assignment.
            message->prepare_payload();
            // Counted in microseconds and divided, to keep a decimal: 1234 microseconds are logged
            // as "1.2 ms". The time runs from the complete header, so it includes reading the body
            // and waiting in the queue, but not sending the answer.
            const auto milliseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - m_started)
                                          .count()
                / 1000.0;
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.1f", milliseconds);
            logLine((method.empty() ? std::string("-") : method) + " "
                + (response.route.empty() ? std::string("-") : response.route) + " "
                + std::to_string(response.status) + " " + elapsed + " ms");
            beast::get_lowest_layer(m_stream).expires_after(m_state.options.requestTimeout);
            // The write only refers to the message, so the callback holds it until the last byte
            // is out.
            http::async_write(m_stream, *message,
                [self = this->shared_from_this(), message, keepAlive, counted](
                    beast::error_code error, std::size_t) {
                    // The body's bytes stay reserved until the answer is written, so requests
                    // waiting in the queue or for a slow source count too.
                    self->releaseBody();
                    ++self->m_served;
                    if (counted)
                        self->m_state.requestEnded();
                    if (error || !keepAlive)
                        return self->close();
                    self->readRequest();
                });
        }

        // Zeroed after the subtraction, so a second call, from the destructor after write(), takes
        // nothing off.
        void releaseBody()
        {
            m_state.bodyBytes -= m_reservedBody;
            m_reservedBody = 0;
        }

        void close()
        {
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                beast::error_code ignored;
                m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                m_stream.close();
            } else {
                // The TLS goodbye needs the peer's part, so it gets two seconds; whatever its
                // outcome, the socket is then closed.
                beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
                m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                    beast::get_lowest_layer(self->m_stream).close();
                });
            }
        }

        HttpServer::State& m_state;
        // Keeps the context this session began with while a reload replaces the shared one.
        // Declared before the stream, so it is destroyed after it.
        std::shared_ptr<net::ssl::context> m_tls;
        Stream m_stream;
        beast::flat_buffer m_buffer;
        std::optional<http::request_parser<http::string_body>> m_parser;
        std::string m_peer;
        bool m_peerIsLoopback = false;
        bool m_keepAlive = true;
        std::chrono::steady_clock::time_point m_started;
        std::string m_group;
        std::size_t m_reservedBody = 0;
        std::size_t m_served = 0;
    };

    // Throws when a file cannot be read or does not fit. listen() turns that into a failed start,
    // while reloadCertificate() keeps the context it has.
    std::shared_ptr<net::ssl::context> loadTls(const std::string& certificate, const std::string& key)
    {
        auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
        context->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2
            | net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1
            | net::ssl::context::single_dh_use);
        // TLS 1.2 only with forward secrecy and AEAD; 1.3 has nothing else.
        SSL_CTX_set_cipher_list(context->native_handle(),
            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
            "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
        // An idle connection holds no read or write buffer.
        SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
        context->use_certificate_chain_file(certificate);
        // Loaded after the certificate, because OpenSSL then checks that the key belongs to it and
        // a mismatched pair fails here rather than at the first handshake.
        context->use_private_key_file(key, net::ssl::context::pem);
        return context;
    }

}

// Accepts one connection and calls itself again, so a single accept is outstanding and the limits
// are checked for one socket at a time. Each socket gets its own strand, which keeps its handlers
// from running at the same time on several network threads.
void HttpServer::State::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors or memory: wait a moment rather than spin.
            auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
            timer->async_wait([this, timer](beast::error_code) { accept(); });
            return;
        }
        beast::error_code peerError;
        const tcp::endpoint peer = socket.remote_endpoint(peerError);
        // Behind a local proxy every client arrives from loopback, so a limit per address would
        // hit them all together; such peers are exempt. So is a peer whose address cannot be read.
        const bool exempt = peerError || (options.trustForwardedFor && isLoopback(peer.address()));
        const std::string group = exempt ? std::string() : addressGroup(peer.address().to_string());
        if (connections >= options.maxConnections && !stopping) {
            turnAway(std::move(socket));
        } else if (stopping || (!exempt && !takeAddressSlot(group))) {
            beast::error_code ignored;
            socket.close(ignored);
        } else if (auto context = currentTls()) {
            std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                *this, group, std::move(socket), context, *context)
                ->start();
        } else {
            std::make_shared<Session<beast::tcp_stream>>(*this, group, std::move(socket), nullptr)->start();
        }
        accept();
    });
}

// A client past the connection limit is told to come back rather than reset: a fixed 503 written
// without reading its request, a few at a time. Over TLS nothing can be said before a handshake,
// which a full service does not spend: the connection is closed.
void HttpServer::State::turnAway(tcp::socket socket)
{
    // Built once and kept for good, so the pending writes can point at it. The length is computed
    // from the body, here 33 bytes.
    static const std::string busy = [] {
        const std::string body = "{\"error\":{\"code\":\"SERVICE_BUSY\"}}";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 5\r\n"
               "Connection: close\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    if (currentTls() || turnedAway >= options.turnAwayAtOnce) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    ++turnedAway;
    // Owns the socket of a client being turned away, which gets no session and so counts neither
    // as a connection nor against its address.
    struct Leaving {
        explicit Leaving(tcp::socket&& socket)
            : stream(std::move(socket))
        {
        }
        beast::tcp_stream stream;
        std::array<char, 1024> discard {};
    };
    auto leaving = std::make_shared<Leaving>(std::move(socket));
    // Set once for the write and the reads after it, so a client that keeps sending is cut off
    // after two seconds and its place becomes free.
    leaving->stream.expires_after(std::chrono::seconds(2));
    leaving->stream.async_write_some(net::buffer(busy.data(), busy.size()),
        [this, leaving](beast::error_code error, std::size_t written) {
            // Unread bytes at close would reset the connection before the client reads the answer:
            // the write side ends, and what the client still sends is read away until it closes.
            const auto finish = [this, leaving] {
                beast::error_code ignored;
                leaving->stream.socket().close(ignored);
                --turnedAway;
            };
            // The answer is small enough to go out in one write; on a partial write the client is
            // dropped rather than followed up.
            if (error || written != busy.size())
                return finish();
            beast::error_code ignored;
            leaving->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            // The function holds a pointer to itself so that it can start the next read. That
            // cycle would keep the socket forever, so it is cleared when a read ends with an
            // error, be it the client's close or the deadline.
            auto drain = std::make_shared<std::function<void()>>();
            *drain = [leaving, finish, drain] {
                leaving->stream.async_read_some(net::buffer(leaving->discard),
                    [finish, drain](beast::error_code error, std::size_t) {
                        if (error) {
                            finish();
                            *drain = nullptr;
                            return;
                        }
                        (*drain)();
                    });
            };
            (*drain)();
        });
}

// Memory freed by closed connections goes back to the system now and then, so that a flood leaves
// the service as small as it found it.
void HttpServer::State::trimLater()
{
    trimTimer->expires_after(std::chrono::seconds(2));
    trimTimer->async_wait([this](beast::error_code error) {
        if (error)
            return;
        // Returning memory has a cost, so it waits for at least 256 closed connections, checked
        // every two seconds. malloc_trim is a glibc call.
        if (closedSinceTrim.load() >= 256) {
            closedSinceTrim = 0;
            malloc_trim(0);
        }
        trimLater();
    });
}

HttpServer::HttpServer(Options options, Database& database, HttpHandler& handler)
    : m_state(std::make_unique<State>(std::move(options), database, handler))
{
}

// The workers exist only once run() was called. After a normal run() they have already stopped,
// and this does nothing.
HttpServer::~HttpServer()
{
    if (m_state->workers)
        m_state->workers->stop();
}

// Prepares all that can fail before serving: signals, certificate, descriptor limit, and socket.
// Failures of the certificate or the socket are thrown, so the caller learns of them before run()
// blocks.
void HttpServer::listen(bool handleSignals)
{
    State& state = *m_state;
    if (handleSignals) {
        // Registered here although the wait begins in run(): asio keeps a signal that arrives in
        // between and delivers it to the first wait.
        state.signals.add(SIGTERM);
        state.signals.add(SIGINT);
        state.signals.add(SIGHUP);
    }
    // Either name asks for TLS, so an incomplete setting ends in an error and not in a server that
    // quietly speaks plain HTTP.
    if (!state.options.certificateFile.empty() || !state.options.keyFile.empty()) {
        try {
            state.tls = loadTls(state.options.certificateFile, state.options.keyFile);
        } catch (const std::exception& error) {
            throw std::runtime_error("無法讀取 TLS 憑證或金鑰（" + state.options.certificateFile + "、"
                + state.options.keyFile + "）：" + error.what());
        }
    }
    // Each connection holds a descriptor: take what the hard limit allows.
    rlimit files {};
    // Raising the soft limit may fail without harm, as the limit in force is read again below.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Descriptors beyond the connections: the database's, the clients being turned away, the logs.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const std::size_t spare = std::size_t(state.options.databaseWorkers) + state.options.turnAwayAtOnce + 64;
        // With 8 workers and 64 clients turned away at once, 136 descriptors are set aside: a
        // limit of 1024 leaves room for 888 connections. When the limit is not above twice the
        // spare, half of it is used, so the subtraction cannot wrap below zero: 200 gives 100.
        const std::size_t room = files.rlim_cur > spare * 2 ? std::size_t(files.rlim_cur) - spare : std::size_t(files.rlim_cur) / 2;
        if (state.options.maxConnections > room) {
            logLine("at most " + std::to_string(room) + " connections: the open-file limit is "
                + std::to_string(files.rlim_cur));
            state.options.maxConnections = room;
        }
    }
    beast::error_code error;
    // A socket handed over by the service manager is taken as it is, without bind or listen here,
    // so it must already be listening. Its address family is read from the socket, because
    // assign() has to be told the protocol.
    if (state.options.inheritedSocket >= 0) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        getsockname(state.options.inheritedSocket, reinterpret_cast<sockaddr*>(&address), &length);
        state.acceptor.assign(
            address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), state.options.inheritedSocket, error);
        if (error)
            throw std::runtime_error("無法使用 systemd 交來的監聽通訊端：" + error.message());
    } else {
        // Only a literal address is accepted; host names are not resolved.
        const net::ip::address address = net::ip::make_address(state.options.host, error);
        if (error)
            throw std::runtime_error("監聽位址「" + state.options.host + "」不是 IP 位址。");
        const tcp::endpoint endpoint(address, state.options.port);
        state.acceptor.open(endpoint.protocol(), error);
        // Lets a restarted service bind again while connections of the previous process still
        // linger in TIME_WAIT.
        if (!error)
            state.acceptor.set_option(net::socket_base::reuse_address(true), error);
        if (!error)
            state.acceptor.bind(endpoint, error);
        if (!error)
            state.acceptor.listen(net::socket_base::max_listen_connections, error);
        if (error)
            throw std::runtime_error("無法在 " + state.options.host + ":" + std::to_string(state.options.port)
                + " 監聽：" + error.message());
    }
}

// Asks the socket, so it gives the real port when the system chose one (port 0 in the options) or
// the socket was inherited. It returns 0 when there is no open socket.
std::uint16_t HttpServer::port() const
{
    beast::error_code error;
    return m_state->acceptor.local_endpoint(error).port();
}

bool HttpServer::secure() const { return m_state->tls != nullptr; }

std::size_t HttpServer::openConnections() const { return m_state->connections; }

// Loads the new files before taking the lock, so connections being accepted do not wait for the
// disk. Sessions already open keep their old context; only later ones get the new one. Without a
// certificate file it returns false, so a plain server does not switch to TLS.
bool HttpServer::reloadCertificate()
{
    State& state = *m_state;
    if (state.options.certificateFile.empty())
        return false;
    try {
        auto context = loadTls(state.options.certificateFile, state.options.keyFile);
        std::lock_guard lock(state.tlsMutex);
        state.tls = std::move(context);
        logLine("TLS certificate reloaded");
        return true;
    } catch (const std::exception& error) {
        logLine(std::string("TLS certificate not reloaded, the old one stays: ") + error.what());
        return false;
    }
}

// Only sets the flag and wakes run(), which does the work, so it returns at once. A call made
// before run() waits is not lost, because the flag stays set.
void HttpServer::stop()
{
    {
        std::lock_guard lock(m_state->stopMutex);
        m_state->stopRequested = true;
    }
    m_state->stopChanged.notify_all();
}

void HttpServer::run()
{
    State& state = *m_state;
    state.workers = std::make_unique<WorkerPool>(
        state.database, state.options.databaseWorkers, state.options.maxQueuedRequests);
    // Captures itself by reference so that it can wait again after SIGHUP. It lives on this stack
    // frame, which is sound because the network threads are joined before the function returns.
    std::function<void(beast::error_code, int)> onSignal
        = [this, &state, &onSignal](beast::error_code error, int signal) {
              if (error)
                  return;
              if (signal == SIGHUP) {
                  reloadCertificate();
                  state.signals.async_wait(onSignal);
                  return;
              }
              stop();
          };
    state.signals.async_wait(onSignal);
    state.trimTimer = std::make_unique<net::steady_timer>(state.io);
    state.trimLater();
    state.accept();
    // Keeps the network threads running once the acceptor and timers are closed, since workers may
    // still post answers; only io.stop() ends them.
    auto guard = net::make_work_guard(state.io);
    std::vector<std::thread> threads;
    for (int index = 0; index < std::max(1, state.options.ioThreads); ++index)
        threads.emplace_back([&state] { state.io.run(); });
    {
        std::unique_lock lock(state.stopMutex);
        state.stopChanged.wait(lock, [&state] { return state.stopRequested; });
    }
    // Stop accepting, let what is in flight finish within the grace time, then close everything.
    state.stopping = true;
    // Closing and cancelling make the pending waits fail, and their handlers return on an error
    // instead of starting again.
    net::post(state.io, [&state] {
        beast::error_code ignored;
        state.acceptor.close(ignored);
        state.signals.cancel(ignored);
        state.trimTimer->cancel();
    });
    // Called before the wait below, so that answers held up by a source or a hash can still arrive
    // within the grace time.
    state.handler.stopping();
    {
        std::unique_lock lock(state.stopMutex);
        // Returns as soon as the last request is written, or when the grace time is over, whatever
        // is still running.
        state.stopChanged.wait_for(lock, state.options.stopGrace, [&state] { return state.inFlight == 0; });
    }
    // Stopped while the network threads still run, so that answers posted by the last jobs have a
    // loop to go to. Jobs left in the queue are run and joined here, which may take longer than
    // the grace time.
    state.workers->stop();
    state.io.stop();
    for (std::thread& thread : threads)
        thread.join();
}

}
