#include "HttpMessage.h"

namespace prane::server {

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

}
