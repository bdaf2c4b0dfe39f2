#include "wire/Calendar.h"

#include <QSet>

#include <climits>
#include <mutex>
#include <vector>

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    constexpr std::int64_t secondsPerDay = 86400;

    // Seconds since 1970 of a wall-clock time read as if it were UTC.
    std::int64_t wallSeconds(QDate day, int hour, int minute, int second)
    {
        return QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + hour * 3600 + minute * 60
            + second;
    }

}

// The offsets asked for so far, each with the span between the zone's transitions around it, where
// it holds: the days of a history of thousands of moments ask the zone a few times, not once each.
struct Calendar::OffsetSpans {
    struct Span {
        std::int64_t from; // the transition that began it, or the earliest moment
        std::int64_t until; // the next transition, or the latest moment
        int offset;
    };
    static constexpr size_t maximumSpans = 256;

    std::mutex mutex;
    std::vector<Span> spans;
};

Calendar::Calendar(QTimeZone zone)
    : m_zone(std::move(zone))
    , m_offsets(m_zone.hasTransitions() ? std::make_shared<OffsetSpans>() : nullptr)
{
}

Calendar Calendar::system() { return Calendar(QTimeZone::systemTimeZone()); }

int Calendar::offsetAt(std::int64_t unixSeconds) const
{
    if (m_offsets) {
        const std::lock_guard lock(m_offsets->mutex);
        for (const OffsetSpans::Span& span : m_offsets->spans) {
            if (span.from <= unixSeconds && unixSeconds < span.until)
                return span.offset;
        }
    }
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc());
    const int offset = m_zone.offsetFromUtc(moment);
    if (!m_offsets)
        return offset;
    // Transitions fall on whole seconds: the last one at or before the moment, the first after it.
    const QTimeZone::OffsetData before = m_zone.previousTransition(moment.addSecs(1));
    const QTimeZone::OffsetData after = m_zone.nextTransition(moment);
    const OffsetSpans::Span span { before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : LLONG_MIN,
        after.atUtc.isValid() ? after.atUtc.toSecsSinceEpoch() : LLONG_MAX, offset };
    // Kept only when the zone's own account of the span agrees with the offset found.
    if (span.from <= unixSeconds && unixSeconds < span.until
        && (!before.atUtc.isValid() || before.offsetFromUtc == offset)) {
        const std::lock_guard lock(m_offsets->mutex);
        if (m_offsets->spans.size() < OffsetSpans::maximumSpans)
            m_offsets->spans.push_back(span);
    }
    return offset;
}

QDate Calendar::day(Date date) const
{
    const std::int64_t milliseconds = date.unixMilliseconds();
    const std::int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    const std::int64_t local = seconds + offsetAt(seconds);
    const std::int64_t days
        = local >= 0 ? local / secondsPerDay : -((-local + secondsPerDay - 1) / secondsPerDay);
    return QDate(1970, 1, 1).addDays(days);
}

QList<Date> Calendar::occurrences(QDate day, int hour, int minute, int second) const
{
    const std::int64_t wall = wallSeconds(day, hour, minute, second);
    // Every offset in force within a day of the wall time; a candidate is real when the zone's
    // offset at the candidate moment is the one that produced it.
    QSet<int> offsets { offsetAt(wall - secondsPerDay), offsetAt(wall + secondsPerDay) };
    const auto transitions
        = m_zone.transitions(QDateTime::fromSecsSinceEpoch(wall - 2 * secondsPerDay, QTimeZone::utc()),
            QDateTime::fromSecsSinceEpoch(wall + 2 * secondsPerDay, QTimeZone::utc()));
    for (const auto& transition : transitions)
        offsets.insert(transition.offsetFromUtc);
    QList<std::int64_t> moments;
    for (int offset : offsets) {
        const std::int64_t candidate = wall - offset;
        if (offsetAt(candidate) == offset && !moments.contains(candidate))
            moments.append(candidate);
    }
    std::sort(moments.begin(), moments.end());
    QList<Date> result;
    for (std::int64_t moment : moments)
        result.append(Date::fromUnixSeconds(double(moment)));
    return result;
}

Date Calendar::startOfDay(QDate day) const
{
    const QList<Date> midnight = occurrences(day, 0, 0, 0);
    if (!midnight.isEmpty())
        return midnight.first();
    // Midnight falls into a gap: the day begins at the transition that ends it.
    const std::int64_t wall = wallSeconds(day, 0, 0, 0);
    const auto transition = m_zone.nextTransition(
        QDateTime::fromSecsSinceEpoch(wall - offsetAt(wall - secondsPerDay) - 1, QTimeZone::utc()));
    return Date::fromDateTime(transition.atUtc);
}

Date Calendar::startOfDay(Date date) const { return startOfDay(day(date)); }

bool Calendar::isSameDay(Date a, Date b) const { return day(a) == day(b); }

Date Calendar::addingDays(Date date, int days) const
{
    const double whole = std::floor(date.secondsSinceReferenceDate());
    const double fraction = date.secondsSinceReferenceDate() - whole;
    const auto seconds = std::int64_t(whole + Date::referenceOffset);
    const std::int64_t local = seconds + offsetAt(seconds);
    const std::int64_t secondOfDay = ((local % secondsPerDay) + secondsPerDay) % secondsPerDay;
    const QDate target = day(date).addDays(days);
    const int hour = int(secondOfDay / 3600);
    const int minute = int(secondOfDay / 60 % 60);
    const int second = int(secondOfDay % 60);
    const QList<Date> candidates = occurrences(target, hour, minute, second);
    if (!candidates.isEmpty())
        return candidates.first().addingSeconds(fraction);
    // In a gap: read the wall time with the offset before the change, which lands past the gap
    // by as much as the wall time lies inside it.
    const std::int64_t wall = wallSeconds(target, hour, minute, second);
    return Date::fromUnixSeconds(double(wall - offsetAt(wall - secondsPerDay))).addingSeconds(fraction);
}

std::optional<Date> Calendar::nextWallClockTime(Date after, int hour, int minute, int second) const
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || !after.isFinite())
        return std::nullopt;
    QDate day = this->day(after);
    for (int step = 0; step <= 366; ++step, day = day.addDays(1)) {
        for (Date candidate : occurrences(day, hour, minute, second)) {
            if (candidate > after)
                return candidate;
        }
    }
    return std::nullopt;
}

}
