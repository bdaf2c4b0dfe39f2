/*
 * Converts between Date's seconds since 2001 and the Unix-based times of QDateTime and the system
 * clock.
 */
#include "wire/Date.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace prane {

Date Date::fromDateTime(const QDateTime& dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::now()
{
    using namespace std::chrono;
    return fromUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

std::int64_t Date::unixMilliseconds() const
{
    // Far outside any calendar the planner uses; keeps the conversion defined for any double.
    constexpr double limit = 1e16;
    // floor, unlike a cast, takes -0.5 to -1. The clamp below turns infinities into the limits but
    // would let NaN through, so NaN is caught first and gives 0.
    const double milliseconds = std::floor(unixSeconds() * 1000.0);
    if (std::isnan(milliseconds))
        return 0;
    return std::int64_t(std::clamp(milliseconds, -limit, limit));
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds(), QTimeZone::utc());
}

bool Date::isFinite() const { return std::isfinite(m_seconds); }

}
