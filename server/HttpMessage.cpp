/*
 * Builds responses, reduces client addresses to groups, and carries answers that are finished
 * later. A later answer goes through a guard that sends exactly one response, and finished uses
 * that guard to wait for the answer in place.
 */
#include "HttpMessage.h"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <future>
#include <memory>

namespace prane::server {

// The comparison is exact, so it relies on header names being stored in lower case; the first
// match wins.
std::optional<std::string_view> HttpRequest::header(std::string_view lowerCaseName) const
{
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName)
            return std::string_view(value);
    }
    return std::nullopt;
}

HttpResponse HttpResponse::json(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse HttpResponse::error(int status, std::string_view code)
{
    // Codes are the program's own ASCII words: nothing to escape.
    return json(status, std::string("{\"error\":{\"code\":\"") + std::string(code) + "\"}}");
}

void HttpResponse::setHeader(std::string name, std::string value)
{
    for (auto& [existing, text] : headers) {
        if (existing == name) {
            text = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string addressGroup(const std::string& address)
{
    boost::system::error_code error;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, error);
    if (error)
        return address;
    if (parsed.is_v4())
        return parsed.to_string();
    const boost::asio::ip::address_v6 v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Later laterAnswer(std::function<bool(std::function<void(SqlConnection*)>)> onDatabase,
    std::function<void(HttpResponse)> send)
{
    struct Once {
        std::function<void(HttpResponse)> send;
        std::atomic<bool> sent { false };
        void operator()(HttpResponse response)
        {
            // The exchange lets one caller through even when two threads answer at once; later
            // responses are dropped.
            if (!sent.exchange(true))
                send(std::move(response));
        }
        // Runs when the last copy of the answering function is gone. If nothing was sent, the
        // client gets this 503; otherwise the flag makes it a no-op.
        ~Once()
        {
            HttpResponse unavailable = HttpResponse::error(503, "SERVICE_UNAVAILABLE");
            unavailable.setHeader("Retry-After", "5");
            (*this)(std::move(unavailable));
        }
    };
    // Shared because std::function needs a copyable callable, and the atomic flag cannot be
    // copied.
    auto once = std::make_shared<Once>();
    once->send = std::move(send);
    return Later { std::move(onDatabase), [once](HttpResponse response) { (*once)(std::move(response)); } };
}

HttpResponse finished(HttpResponse response, SqlConnection* connection)
{
    if (!response.later)
        return response;
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    std::future<HttpResponse> answer = promise->get_future();
    auto continuation = std::move(response.later);
    continuation(laterAnswer(
        [connection](std::function<void(SqlConnection*)> job) {
            // The job runs at once on the calling thread. An exception is swallowed here, and an
            // answer dropped with the job still becomes the guard's 503.
            try {
                job(connection);
            } catch (...) {
            }
            return true;
        },
        [promise, route = response.route](HttpResponse last) {
            // A last response without a route takes that of the first one.
            if (last.route.empty())
                last.route = route;
            promise->set_value(std::move(last));
        }));
    // Blocks until the promise is set, by an answer or by the guard's destructor.
    return answer.get();
}

}
