/*
 * Turns query strings and forms into decoded name and value pairs, and encodes text for use in
 * them. Splitting into fields happens on the raw text and decoding on each piece, so an encoded
 * separator stays part of its value. One malformed escape makes the whole input fail.
 */
#include "FormEncoding.h"

#include <cctype>

namespace prane::server {

std::optional<std::string> FormEncoding::percentDecoded(std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve(text.size());
    auto hex = [](char digit) -> int {
        if (digit >= '0' && digit <= '9')
            return digit - '0';
        if (digit >= 'a' && digit <= 'f')
            return digit - 'a' + 10;
        if (digit >= 'A' && digit <= 'F')
            return digit - 'A' + 10;
        return -1;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '%') {
            // An escape needs two characters after the percent sign: "%4" has size 2 and fails
            // here, while "%41" has size 3 and goes on.
            if (index + 2 >= text.size())
                return std::nullopt;
            const int high = hex(text[index + 1]);
            const int low = hex(text[index + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign, appended directly so that it is not taken
            // for a space.
            decoded += char(high * 16 + low);
            index += 2;
        } else if (character == '+' && plusIsSpace) {
            decoded += ' ';
        } else {
            decoded += character;
        }
    }
    return decoded;
}

std::string FormEncoding::percentEncoded(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        // std::isalnum is undefined for negative values, which a plain char may hold for bytes
        // above 127.
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || character == '-' || character == '_' || character == '.'
            || character == '~') {
            encoded += character;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

std::optional<std::vector<std::pair<std::string, std::string>>> FormEncoding::fields(
    std::string_view text, bool plusIsSpace)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view part = text.substr(0, end);
        // The rest is cut before the empty check, so "a=1&&b=2" skips the gap and the loop still
        // advances.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (part.empty())
            continue;
        // Only the first equals sign separates: "a=b=c" is "a" with "b=c", and a bare "a" gets an
        // empty value.
        const std::size_t equals = part.find('=');
        const std::optional<std::string> name = percentDecoded(part.substr(0, equals), plusIsSpace);
        const std::optional<std::string> value = percentDecoded(
            equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1), plusIsSpace);
        // The limit is 64 fields: a 65th makes the whole text fail instead of being dropped.
        if (!name || !value || fields.size() >= 64)
            return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

std::optional<std::string> FormEncoding::field(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name)
{
    std::optional<std::string> found;
    for (const auto& [key, value] : fields) {
        if (key == name) {
            // A field given twice is ambiguous: read as absent.
            if (found)
                return std::nullopt;
            found = value;
        }
    }
    return found;
}

}
