#pragma once

// Query strings and forms: percent-encoding and "a=1&b=2" fields.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prane::server::FormEncoding {

// Percent-decoding of one query or form value ("+" as a space only where `plusIsSpace`); none when
// it is malformed.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace);
// Percent-encoding that leaves only unreserved characters.
std::string percentEncoded(std::string_view text);
// "a=1&b=2" into its decoded pairs; none when any part is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> fields(
    std::string_view text, bool plusIsSpace);
// The one value of `name`; none when it is missing or given twice.
std::optional<std::string> field(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name);

}
