#pragma once

#include <cstddef>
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

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // What the log names: the route, never the target (which may carry values).
    std::string route;

    static HttpResponse json(int status, std::string body);
    // The error envelope: {"error":{"code":"<code>"}}.
    static HttpResponse error(int status, std::string_view code);
    void setHeader(std::string name, std::string value);
};

// What the server needs of the code that answers requests.
class SqlConnection;
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // The largest body the route of this request takes; a larger one is refused with 413 before it
    // is read.
    virtual std::size_t bodyLimit(std::string_view method, std::string_view path) const = 0;
    // Answers one request on the worker's connection (null when the database cannot be reached).
    virtual HttpResponse handle(const HttpRequest& request, SqlConnection* connection) = 0;
};

}
