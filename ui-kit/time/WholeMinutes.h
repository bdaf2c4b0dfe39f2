#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace prane::WholeMinutes {

// Minutes in a span of seconds, held within 64 bits for any finite span (and 0 for NaN).
inline std::int64_t clamped(double minutes)
{
    if (std::isnan(minutes))
        return 0;
    constexpr double limit = 9.2e18;
    if (minutes >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (minutes <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(minutes);
}

inline std::int64_t roundedUp(double seconds) { return clamped(std::ceil(seconds / 60)); }
inline std::int64_t truncated(double seconds) { return clamped(std::trunc(seconds / 60)); }

}
