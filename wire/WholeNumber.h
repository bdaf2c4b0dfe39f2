#pragma once

#include <cstdint>
#include <optional>

namespace prane {

// The 64-bit integer a double holds exactly; none for a fraction, NaN, an infinity or a value
// beyond the range. The range is checked before the cast, which is undefined outside it; being
// constexpr, a cast before the check fails to compile where a test evaluates it at compile time.
constexpr std::optional<std::int64_t> wholeNumber(double value)
{
    // 2^63; NaN fails both comparisons.
    constexpr double limit = 9223372036854775808.0;
    if (!(value >= -limit && value < limit))
        return std::nullopt;
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) != value)
        return std::nullopt;
    return whole;
}

}
