#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prane::server {

// A request as the handlers see it: read whole, within its limits, before a handler runs.
struct HttpRequest {
    std::string method;
    // The target as sent: path and query, percent-encoding kept.
    std::string target;
    std::string path;
    std::string query;
    // Names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The peer's address (or the one a trusted proxy forwarded).
    std::string remoteAddress;
    bool secure = false;

    std::optional<std::string_view> header(std::string_view lowerCaseName) const;
};

struct HttpResponse;
class SqlConnection;

// What an answer that must not hold a database worker (a source on the network, a slow hash) is
// given to finish with.
struct Later {
    // Queues work on a database worker (given no connection when the database cannot be reached);
    // false when the queue is full or the service stops.
    std::function<bool(std::function<void(SqlConnection*)>)> onDatabase;
    // Sends the answer, from any thread; a second call is ignored, and dropping every copy without a
    // call answers 503.
    std::function<void(HttpResponse)> answer;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // What the log names: the route, never the target (which may carry values).
    std::string route;
    // Set instead of an answer: called once the worker is free, it finishes the answer elsewhere.
    std::function<void(Later)> later;

    static HttpResponse json(int status, std::string body);
    // The error envelope: {"error":{"code":"<code>"}}.
    static HttpResponse error(int status, std::string_view code);
    void setHeader(std::string name, std::string value);
};

// The group an address counts in for the limits per client: an IPv4 address (also when written as
// mapped IPv6), or an IPv6 /64 ("2001:db8::/64"), whatever its spelling; the text itself when it is
// no address.
std::string addressGroup(const std::string& address);

// A `Later` whose answer reaches `send` once: 503 when every copy is dropped unanswered.
Later laterAnswer(std::function<bool(std::function<void(SqlConnection*)>)> onDatabase,
    std::function<void(HttpResponse)> send);
// Without a server (tests, tools): waits in this thread for the answer of a `later` response, its
// database work run on `connection` by whichever thread asks for it.
HttpResponse finished(HttpResponse response, SqlConnection* connection);

// What the server needs of the code that answers requests.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // The largest body the route of this request takes; a larger one is refused with 413 before it
    // is read.
    virtual std::size_t bodyLimit(std::string_view method, std::string_view path) const = 0;
    // Answers one request on the worker's connection (null when the database cannot be reached).
    virtual HttpResponse handle(const HttpRequest& request, SqlConnection* connection) = 0;
    // A body larger than this is read only once `authorizes` has accepted the request's header, so
    // that a stranger cannot make the service hold it.
    virtual std::size_t unauthorizedBodyLimit() const { return std::size_t(-1); }
    // Whether the header (no body yet) carries a valid credential.
    virtual bool authorizes(const HttpRequest&, SqlConnection*) { return true; }
    // The server stops: what waits off the workers (a source, a hash) is answered now or soon.
    virtual void stopping() { }
};

}
