// Arbitrary bytes as one HTTP request to the account service: read by the service's parser with its
// limits (16 KiB of header, each route's body limit), then handled by its endpoints over a SQLite
// database with one signed-in account, whose access token the seed requests carry.
#include "server/AccountApi.h"
#include "server/BeastRequest.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"
#include "server/tests/SeededAccount.h"

#include <QTemporaryDir>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <limits>
#include <memory>

namespace {

namespace http = boost::beast::http;
using namespace prane::server;

// The token the corpus's requests carry in "Authorization: Bearer …".
constexpr const char* fuzzToken = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

struct Harness {
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlConnection> connection;
    std::unique_ptr<AccountApi> api;

    Harness()
    {
        if (!folder.isValid())
            std::abort();
        Secrets::initialize();
        database = Database::open(folder.filePath(QStringLiteral("service.sqlite3")).toStdString());
        connection = database->connect();
        // Durability is not what is fuzzed; the inputs run many times faster without flushes.
        connection->executeScript("PRAGMA synchronous=OFF");
        Schema::migrate(*connection);
        const std::string user = Secrets::newUuid();
        prane::server::tests::seedUser(
            *connection, user, "fuzz", "00000000-0000-4000-8000-000000000000", Secrets::hashPassword("fuzz"));
        prane::server::tests::seedSession(*connection, user, "fuzz", fuzzToken);
        api = std::make_unique<AccountApi>(ServiceSettings {});
    }
};

Harness* harness = nullptr;

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code error;
    const auto* bytes = reinterpret_cast<const char*>(data);
    std::size_t used = 0;
    // The header first, as the service reads it (the parser stops after it); then the route's limit,
    // then the body.
    while (!parser.is_header_done() && used < size) {
        const std::size_t read = parser.put(boost::asio::buffer(bytes + used, size - used), error);
        used += read;
        if (error && error != http::error::need_more)
            return 0;
        if (read == 0)
            break;
    }
    if (!parser.is_header_done())
        return 0;
    const auto& header = parser.get();
    const std::string_view target(header.target().data(), header.target().size());
    if (target.empty() || target.front() != '/')
        return 0;
    const std::string_view method(header.method_string().data(), header.method_string().size());
    const std::size_t limit = harness->api->bodyLimit(method, target.substr(0, target.find('?')));
    if (const auto length = parser.content_length(); length && *length > limit)
        return 0;
    parser.body_limit(limit);
    parser.eager(true);
    while (!parser.is_done() && used < size) {
        const std::size_t read = parser.put(boost::asio::buffer(bytes + used, size - used), error);
        used += read;
        if (error && error != http::error::need_more)
            return 0;
        if (read == 0)
            break;
    }
    if (!parser.is_done()) {
        parser.put_eof(error);
        if (error || !parser.is_done())
            return 0;
    }
    HttpRequest request = requestFrom(parser.release());
    request.remoteAddress = "127.0.0.1";
    const HttpResponse response = harness->api->handle(request, harness->connection.get());
    // Every answer is a status the service means to give, and an error of the API (not a page for
    // the browser) carries the envelope.
    if (response.status < 200 || response.status > 599 || response.status == 500)
        std::abort();
    bool page = false;
    for (const auto& [name, value] : response.headers)
        page = page || (name == "Content-Type" && value.starts_with("text/html"));
    if (response.status >= 400 && request.path.starts_with("/v1/") && !page
        && !response.body.starts_with("{\"error\":{\"code\":\""))
        std::abort();
    return 0;
}
