#pragma once

// Request bodies read as JSON, and JSON replies.

#include "HttpMessage.h"

#include "wire/AccountJSON.h"

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace prane::server::Json {

// 422 "INVALID_INPUT": a body or query that is not what the endpoint takes.
[[noreturn]] void invalidInput();

// The body as a JSON object; 415 without the JSON content type, 422 "INVALID_INPUT" for anything
// but one JSON object.
AccountJSON body(const HttpRequest& request);
// A member that is a string, else none: no conversion from other types.
std::optional<std::string> stringMember(const AccountJSON& object, const char* key);
// A string member of 1 to `longest` bytes, else 422 "INVALID_INPUT".
std::string requiredString(const AccountJSON& object, const char* key, std::size_t longest = 256);

HttpResponse reply(int status, const AccountJSON& body);
AccountJSON object(std::initializer_list<std::pair<const char*, AccountJSON>> members);
QString qt(std::string_view text);

}
