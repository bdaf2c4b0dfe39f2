#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace prane::server {

// The forecast source, asked off the database workers: one fetch at a time per place, each within one
// hard deadline from resolve to the last byte, a bounded number at once and per account, answers
// kept in memory by the source's Expires (the least recently asked place leaves first) and
// revalidated with If-Modified-Since.
class WeatherRelay {
public:
    struct Options {
        // "http://host[:port]/path" or "https://…".
        std::string url;
        std::string userAgent;
        std::chrono::milliseconds deadline { 8000 };
        std::size_t cachedPlaces = 4096;
        std::size_t fetchesAtOnce = 16;
        // Fetches (not answers from the cache) an account may cause within `accountWindow` seconds.
        int accountFetches = 10;
        std::int64_t accountWindow = 600;
    };

    enum class Outcome { forecast, unavailable, tooMany };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        // The forecast's hours as a JSON array of [time, temperature, symbol].
        std::string hours;
        // With tooMany: seconds until the account may cause a fetch again.
        std::int64_t retryAfter = 0;
    };
    using Done = std::function<void(Result)>;

    // Throws std::invalid_argument when `url` is not an http or https address.
    explicit WeatherRelay(Options options);
    ~WeatherRelay();
    WeatherRelay(const WeatherRelay&) = delete;
    WeatherRelay& operator=(const WeatherRelay&) = delete;

    // The place's hours while they are fresh at `now`.
    std::optional<std::string> cached(const std::string& place, std::int64_t now);
    // Asks the source for `place` ("latitude,longitude" as the source takes them), or joins the fetch
    // of it in flight, and calls `done` once, from the relay's thread or this one.
    void fetch(const std::string& place, const std::string& account, std::int64_t now, Done done);
    // Answers everything waiting as unavailable and ends the relay's thread; later fetches fail at once.
    void stop();

    // The forecast's hours from a source's JSON; throws on a document that has none.
    static std::string hoursOf(const std::string& body);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
