/*
 * Fetches forecasts over HTTP or HTTPS on one I/O thread and caches them by place, cut down to the
 * hours that can be used. A fetch either joins the flight already under way for its place or
 * starts an Exchange, which resolves, connects, asks and reads, then hands its reply to the shared
 * State. State updates the cache and calls everyone who waited on that flight. Callers' threads
 * and the I/O thread meet in State under its mutex, and callbacks run with the mutex released.
 * Stopping answers the waiters first and then ends the thread.
 */
#include "WeatherRelay.h"

#include "ApiValues.h"
#include "HttpServer.h"
#include "WindowBudget.h"

#include "wire/AccountJSON.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace prane::server {

namespace {

    namespace net = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using tcp = net::ip::tcp;

    // The parser's body limit: a longer answer makes the read fail, which ends the exchange like
    // any other read error.
    constexpr std::size_t longestForecast = 4 * 1024 * 1024;
    // Without an Expires header, an answer is kept this long.
    constexpr std::int64_t defaultFreshness = 1800;

    struct Address {
        bool secure = false;
        std::string host;
        std::string port;
        std::string target;
    };

    // Splits what follows the scheme: "host:8443/path?x=1" gives host "host", port "8443" and
    // target "/path?x=1". Without a port the scheme decides, 443 or 80, and without a slash the
    // target is "/". Throws std::invalid_argument for another scheme, an empty host or an "@" in
    // the authority.
    Address splitAddress(const std::string& url)
    {
        Address address;
        std::string rest;
        if (url.starts_with("https://")) {
            address.secure = true;
            rest = url.substr(8);
        } else if (url.starts_with("http://")) {
            rest = url.substr(7);
        } else {
            throw std::invalid_argument("the forecast source is not an http or https address");
        }
        const std::size_t slash = rest.find('/');
        const std::string authority = rest.substr(0, slash);
        address.target = slash == std::string::npos ? "/" : rest.substr(slash);
        const std::size_t colon = authority.rfind(':');
        address.host = colon == std::string::npos ? authority : authority.substr(0, colon);
        address.port
            = colon == std::string::npos ? (address.secure ? "443" : "80") : authority.substr(colon + 1);
        if (address.host.empty() || authority.find('@') != std::string::npos)
            throw std::invalid_argument("the forecast source has no host");
        return address;
    }

    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
    std::int64_t httpDate(const std::string& text, std::int64_t fallback)
    {
        // The C locale keeps the English day and month names readable whatever the system's
        // language is.
        QDateTime moment = QLocale::c().toDateTime(
            QString::fromStdString(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!moment.isValid())
            return fallback;
        // The quoted GMT in the format is matched as plain text and sets no zone, so the parsed
        // clock time would count as local. This keeps the clock time and declares it UTC.
        moment.setTimeZone(QTimeZone::utc());
        return moment.toSecsSinceEpoch();
    }

    // The parts of an answer that landed() needs; a header the source left out stays an empty
    // string.
    struct SourceReply {
        int status = 0;
        std::string body;
        std::string expires;
        std::string lastModified;
    };

}

// Owned jointly by the relay and its exchanges, so a handler that still holds an exchange finds
// the state alive.
struct WeatherRelay::State : std::enable_shared_from_this<WeatherRelay::State> {
    Options options;
    Address source;
    // Shared with resolver threads, which may outlive the relay.
    std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>();
    // Keeps io->run() from returning while no fetch is under way; stop() lets go of it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread thread;
    net::ssl::context tls { net::ssl::context::tls_client };

    // One place's answer. `use` points at the place's own node in `uses`, so the two containers
    // must gain and lose a place together.
    struct Entry {
        std::string hours;
        std::string lastModified;
        std::int64_t expiresAt = 0;
        std::list<std::string>::iterator use;
    };
    // Guards the members below it. touch() and keep() do not lock and expect the caller to hold
    // it.
    std::mutex mutex;
    bool stopped = false;
    std::unordered_map<std::string, Entry> cache;
    // Most recently asked first.
    std::list<std::string> uses;
    // The callbacks waiting on each place's running fetch. A place is listed here from fetch()
    // until land() or stop() takes its callbacks away.
    std::map<std::string, std::vector<Done>> flights;
    // Fetches per account, made with the options.
    std::optional<WindowBudget> budgets;
    // Exchanges begun and not yet landed, held against fetchesAtOnce.
    std::size_t active = 0;

    // Splicing relinks the node without copying it, so entry.use stays valid.
    void touch(Entry& entry)
    {
        uses.splice(uses.begin(), uses, entry.use);
    }

    // Stores an answer, dropping the places unused for longest to make room. With a limit of 2 and
    // uses B, A, a new C drops A and leaves C, B. A place already cached is overwritten and drops
    // nothing.
    void keep(const std::string& place, std::string hours, std::string lastModified, std::int64_t expiresAt)
    {
        auto found = cache.find(place);
        if (found == cache.end()) {
            // The floor of 1 matters for a limit of 0: the loop would otherwise go on once the
            // cache is empty and call back() on an empty list.
            while (cache.size() >= std::max<std::size_t>(1, options.cachedPlaces)) {
                // The map entry goes first because its key is read from the list node that the
                // next line destroys.
                cache.erase(uses.back());
                uses.pop_back();
            }
            uses.push_front(place);
            found = cache.emplace(place, Entry { {}, {}, 0, uses.begin() }).first;
        }
        found->second.hours = std::move(hours);
        found->second.lastModified = std::move(lastModified);
        found->second.expiresAt = expiresAt;
        touch(found->second);
    }

    // Ends the place's flight: its waiters get `result`.
    void land(const std::string& place, const Result& result)
    {
        std::vector<Done> waiters;
        {
            std::lock_guard lock(mutex);
            // Counted down before the lookup, because the exchange is over even when stop() has
            // already taken its waiters and no flight is found.
            --active;
            auto flight = flights.find(place);
            if (flight == flights.end())
                return;
            // Moved out so that the callbacks run after the lock is released; one that asked the
            // relay again would otherwise block on this mutex.
            waiters = std::move(flight->second);
            flights.erase(flight);
        }
        for (Done& done : waiters)
            done(result);
    }

    // Turns a complete reply into a result, updates the cache and lands the flight. A failure in
    // between is logged and still lands, so the waiters are answered; the cached entry then keeps
    // its old hours and expiry.
    void landed(const std::string& place, const SourceReply& reply, std::int64_t now)
    {
        Result result;
        try {
            // With now at 10000 and no Expires header, httpDate() falls back to 11800.
            std::int64_t expires = httpDate(reply.expires, now + defaultFreshness);
            // An Expires already past (or missing) counts as the default freshness.
            if (expires <= now)
                expires = now + defaultFreshness;
            // Parsed before the lock is taken, so a large body does not hold up cache lookups. It
            // throws when no usable hour is found.
            if (reply.status == 200)
                result.hours = hoursOf(reply.body);
            // Released at the end of the try block, or by the throw below, which must happen
            // before land() locks the same mutex.
            std::lock_guard lock(mutex);
            if (reply.status == 200) {
                keep(place, result.hours, reply.lastModified, expires);
            } else if (auto found = cache.find(place); reply.status == 304 && found != cache.end()) {
                // A 304 has no body: the cached hours are still current and only their expiry
                // moves. If the place was dropped from the cache during the fetch, there is
                // nothing to reuse and the 304 counts as a failure.
                result.hours = found->second.hours;
                found->second.expiresAt = expires;
                touch(found->second);
            } else {
                throw std::runtime_error("the source answered " + std::to_string(reply.status));
            }
            result.outcome = Outcome::forecast;
        } catch (const std::exception& error) {
            logLine(std::string("weather source failed: ") + error.what());
            result = Result {};
        }
        land(place, result);
    }
};

namespace {

    // One GET to the source within the relay's deadline, from resolve to the last byte of the answer.
    class Exchange : public std::enable_shared_from_this<Exchange> {
    public:
        // Runs on the I/O thread. The body reads m_relay because the `relay` parameter has been
        // moved from.
        Exchange(std::shared_ptr<WeatherRelay::State> relay, std::string place, std::string target,
            std::string ifModifiedSince, std::int64_t now)
            : m_relay(std::move(relay))
            , m_place(std::move(place))
            , m_now(now)
            , m_deadline(*m_relay->io)
        {
            const Address& source = m_relay->source;
            m_request = http::request<http::empty_body>(http::verb::get, target, 11);
            m_request.set(http::field::host, source.host);
            m_request.set(http::field::user_agent, m_relay->options.userAgent);
            m_request.set(http::field::accept, "application/json");
            m_request.set(http::field::connection, "close");
            // Makes the request conditional, so an unchanged forecast can come back as a 304.
            if (!ifModifiedSince.empty())
                m_request.set(http::field::if_modified_since, ifModifiedSince);
            m_parser.body_limit(longestForecast);
            // Exactly one of the two streams is created, and lowest() and connected() tell the
            // case by whether m_secure is set.
            if (source.secure)
                m_secure.emplace(*m_relay->io, m_relay->tls);
            else
                m_plain.emplace(*m_relay->io);
        }

        void start()
        {
            m_deadline.expires_after(m_relay->options.deadline);
            // This handler holds the exchange, which keeps it alive during the resolve, when the
            // resolver thread has only a weak pointer. Cancelling the timer runs the handler with
            // an error, so it does not fail a finished exchange.
            m_deadline.async_wait([self = shared_from_this()](beast::error_code error) {
                if (!error)
                    self->fail("the source took too long");
            });
            // getaddrinfo cannot be cancelled: it runs on a thread of its own, which may outlive this
            // exchange (the deadline ends it) and the relay (it holds the I/O context).
            std::thread([io = m_relay->io, exchange = weak_from_this(), host = m_relay->source.host,
                            port = m_relay->source.port] {
                net::io_context local;
                tcp::resolver resolver(local);
                beast::error_code error;
                tcp::resolver::results_type endpoints = resolver.resolve(host, port, error);
                // Back to the I/O thread, where the rest of the exchange runs. If the deadline has
                // ended the exchange and it is gone, lock() gives null and the late result is
                // dropped.
                net::post(*io, [exchange, error, endpoints] {
                    if (auto self = exchange.lock())
                        self->resolved(error, endpoints);
                });
            }).detach();
        }

    private:
        beast::tcp_stream& lowest() { return m_secure ? beast::get_lowest_layer(*m_secure) : *m_plain; }

        void resolved(beast::error_code error, const tcp::resolver::results_type& endpoints)
        {
            // The deadline may have fired while this step was queued; going on would use a closed
            // exchange.
            if (m_finished)
                return;
            if (error)
                return fail("cannot resolve the source: " + error.message());
            lowest().async_connect(
                endpoints, [self = shared_from_this()](beast::error_code error, const tcp::endpoint&) {
                    if (error)
                        return self->fail("cannot connect to the source: " + error.message());
                    self->connected();
                });
        }

        void connected()
        {
            if (m_finished)
                return;
            if (!m_secure)
                return send(*m_plain);
            const std::string& host = m_relay->source.host;
            // Sends the host name in the handshake (SNI), so a server with several names can
            // choose the matching certificate. It has to be set before the handshake starts.
            if (!SSL_set_tlsext_host_name(m_secure->native_handle(), host.c_str()))
                return fail("cannot name the host for TLS");
            // Requires a certificate chain that leads to the system's default roots, loaded in the
            // relay's constructor, and the next line requires that it names this host.
            m_secure->set_verify_mode(net::ssl::verify_peer);
            m_secure->set_verify_callback(net::ssl::host_name_verification(host));
            m_secure->async_handshake(
                net::ssl::stream_base::client, [self = shared_from_this()](beast::error_code error) {
                    if (error)
                        return self->fail("TLS with the source failed: " + error.message());
                    self->send(*self->m_secure);
                });
        }

        // Writes the request and then reads the whole answer, the same way for both stream types.
        // `stream` refers to a member of this exchange, so the captured `self` keeps the reference
        // valid, along with the buffer and parser the read fills.
        template <class Stream> void send(Stream& stream)
        {
            http::async_write(stream, m_request,
                [self = shared_from_this(), &stream](beast::error_code error, std::size_t) {
                    if (error)
                        return self->fail("cannot ask the source: " + error.message());
                    http::async_read(stream, self->m_buffer, self->m_parser,
                        [self](beast::error_code error, std::size_t) {
                            if (error)
                                return self->fail("cannot read the source: " + error.message());
                            self->read();
                        });
                });
        }

        void read()
        {
            if (m_finished)
                return;
            const auto& response = m_parser.get();
            SourceReply reply;
            reply.status = int(response.result_int());
            reply.body = response.body();
            if (auto field = response.find(http::field::expires); field != response.end())
                reply.expires = std::string(field->value());
            if (auto field = response.find(http::field::last_modified); field != response.end())
                reply.lastModified = std::string(field->value());
            // Ends the deadline first, so that it can no longer fail an exchange whose reply is
            // being landed.
            finish();
            m_relay->landed(m_place, reply, m_now);
        }

        // The first ending wins. Closing the socket makes pending operations report errors, and
        // those arrive here and return, so an exchange lands once and `active` is counted down
        // once.
        void fail(const std::string& reason)
        {
            if (m_finished)
                return;
            finish();
            logLine("weather source failed: " + reason);
            m_relay->land(m_place, WeatherRelay::Result {});
        }

        void finish()
        {
            m_finished = true;
            m_deadline.cancel();
            beast::error_code ignored;
            lowest().socket().close(ignored);
        }

        // Declared first because m_deadline is built from its I/O context; being destroyed last,
        // it also outlives the timer and streams.
        std::shared_ptr<WeatherRelay::State> m_relay;
        std::string m_place;
        std::int64_t m_now;
        net::steady_timer m_deadline;
        std::optional<beast::tcp_stream> m_plain;
        std::optional<beast::ssl_stream<beast::tcp_stream>> m_secure;
        http::request<http::empty_body> m_request;
        beast::flat_buffer m_buffer;
        http::response_parser<http::string_body> m_parser;
        // Needs no lock, since it is read and written on the I/O thread alone.
        bool m_finished = false;
    };

}

WeatherRelay::WeatherRelay(Options options)
    : m_state(std::make_shared<State>())
{
    // Split before the options are moved away, and before the thread starts: a bad address throws
    // while there is no thread to join.
    m_state->source = splitAddress(options.url);
    m_state->options = std::move(options);
    m_state->budgets.emplace(m_state->options.accountFetches, m_state->options.accountWindow);
    m_state->tls.set_default_verify_paths();
    // Taken before the thread starts, since run() returns at once when it finds no work.
    m_state->work.emplace(m_state->io->get_executor());
    m_state->thread = std::thread([io = m_state->io] { io->run(); });
}

WeatherRelay::~WeatherRelay() { stop(); }

// An entry that expires at 11800 is served at 11799 and missed at 11800. An expired one stays in
// the cache, where fetch() uses its lastModified.
std::optional<std::string> WeatherRelay::cached(const std::string& place, std::int64_t now)
{
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->cache.find(place);
    if (found == m_state->cache.end() || found->second.expiresAt <= now)
        return std::nullopt;
    m_state->touch(found->second);
    return found->second.hours;
}

// Answers through `done`, on the caller's thread when the fetch is refused and otherwise from
// land() or stop(). Joining a running fetch costs the account nothing.
void WeatherRelay::fetch(const std::string& place, const std::string& account, std::int64_t now, Done done)
{
    State& state = *m_state;
    std::string ifModifiedSince;
    {
        std::unique_lock lock(state.mutex);
        if (!state.stopped) {
            if (auto flight = state.flights.find(place); flight != state.flights.end()) {
                flight->second.push_back(std::move(done));
                return;
            }
        }
        // Checked before the budget, so a refusal for lack of room does not use up one of the
        // account's fetches.
        if (state.stopped || state.active >= state.options.fetchesAtOnce) {
            lock.unlock();
            return done(Result {});
        }
        // take() gives a value only when the account has to wait, and that value is passed on as
        // retryAfter.
        if (const std::optional<std::int64_t> wait = state.budgets->take(account, now)) {
            lock.unlock();
            return done(Result { Outcome::tooMany, {}, *wait });
        }
        ++state.active;
        // Registered under the same lock as the lookup above, so two callers asking for one place
        // cannot both start a fetch.
        state.flights[place].push_back(std::move(done));
        if (auto found = state.cache.find(place); found != state.cache.end())
            ifModifiedSince = found->second.lastModified;
    }
    // The place "1.5000,-2.2500" becomes "lat=1.5000&lon=-2.2500", joined with "&" if the
    // configured target already has a query and with "?" if not.
    const std::size_t comma = place.find(',');
    const std::string& target = state.source.target;
    const std::string address = target + (target.find('?') == std::string::npos ? "?" : "&")
        + "lat=" + place.substr(0, comma) + "&lon=" + place.substr(comma + 1);
    // The exchange is made and started on the I/O thread, so its timer and sockets are not shared
    // between threads.
    net::post(*state.io, [relay = m_state, place, address, ifModifiedSince, now] {
        std::make_shared<Exchange>(relay, place, address, ifModifiedSince, now)->start();
    });
}

// Repeated calls return early, which lets the destructor call it after an explicit stop. It joins
// the I/O thread and so must not be called from it.
void WeatherRelay::stop()
{
    State& state = *m_state;
    std::map<std::string, std::vector<Done>> waiting;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopped)
            return;
        // Set in the same lock that empties the flights: a later fetch() is refused, so no
        // callback can be added that nobody would answer.
        state.stopped = true;
        waiting.swap(state.flights);
    }
    for (auto& [place, waiters] : waiting) {
        for (Done& done : waiters)
            done(Result {});
    }
    state.work.reset();
    // Makes run() return even with handlers pending, so the join does not wait for a slow source.
    state.io->stop();
    if (state.thread.joinable())
        state.thread.join();
}

// Reduces the source's document to a JSON list of [time, temperature, symbol] arrays in the
// source's order, the form that is cached and later read back.
std::string WeatherRelay::hoursOf(const std::string& body)
{
    const AccountJSON document = AccountJSON::parse(QByteArray::fromStdString(body));
    const std::optional<AccountJSON::Array> series
        = document[QStringLiteral("properties")][QStringLiteral("timeseries")].arrayValue();
    AccountJSON::Array hours;
    for (const AccountJSON& entry : series.value_or(AccountJSON::Array())) {
        const std::optional<QString> time = entry[QStringLiteral("time")].stringValue();
        const AccountJSON data = entry[QStringLiteral("data")];
        const std::optional<double> temperature
            = data[QStringLiteral("instant")][QStringLiteral("details")][QStringLiteral("air_temperature")]
                  .numberValue();
        const std::optional<QString> symbol
            = data[QStringLiteral("next_1_hours")][QStringLiteral("summary")][QStringLiteral("symbol_code")]
                  .stringValue();
        // An hour lacking one of the three values is skipped, such as one without a next_1_hours
        // summary. The temperature must lie strictly between -100 and 100, and the symbol have 1
        // to 63 characters.
        if (time && Values::parseTimestamp(*time) && temperature && std::isfinite(*temperature)
            && std::abs(*temperature) < 100 && symbol && !symbol->isEmpty() && symbol->size() < 64)
            hours.append(AccountJSON(AccountJSON::Array { *time, *temperature, *symbol }));
    }
    // Throwing makes landed() treat the answer as a failure, so an empty list does not replace
    // hours already cached.
    if (hours.isEmpty())
        throw std::runtime_error("the forecast holds no hour");
    return AccountJSON(hours).toJson().toStdString();
}

}
