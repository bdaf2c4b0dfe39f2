/*
 * Converts between moments and the bridge's time text. Both readers share one strict path through
 * InternetDateTime, and parse merely turns an empty result into the user-facing error. Writing
 * shifts the moment by the zone's offset and prints the shifted value as if it were UTC.
 */
#include "conversation/ConversationTime.h"

#include "conversation/ConversationError.h"
#include "planner-core/InternetDateTime.h"

#include <cmath>
#include <cstdlib>

namespace prane::ConversationTime {

Date parse(QStringView text)
{
    if (const auto date = read(text))
        return *date;
    throw ConversationError::invalid(
        QStringLiteral("時間需為含時區的 ISO 8601，例如 2026-09-13T19:30:00+08:00。"));
}

std::optional<Date> read(QStringView text)
{
    return InternetDateTime::read(text, InternetDateTime::Fraction::forbidden);
}

QString format(Date date, const Calendar& calendar)
{
    // Rounds down rather than toward zero, so -0.5 becomes -1, the second that contains it.
    const auto seconds = std::int64_t(std::floor(date.unixSeconds()));
    const int offset
        = calendar.timeZone().offsetFromUtc(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(seconds + offset, QTimeZone::utc());
    const QDate day = wall.date();
    const QTime time = wall.time();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(day.year(), 4, 10, QLatin1Char('0'))
                       .arg(day.month(), 2, 10, QLatin1Char('0'))
                       .arg(day.day(), 2, 10, QLatin1Char('0'))
                       .arg(time.hour(), 2, 10, QLatin1Char('0'))
                       .arg(time.minute(), 2, 10, QLatin1Char('0'))
                       .arg(time.second(), 2, 10, QLatin1Char('0'));
    if (offset == 0)
        return text + QLatin1Char('Z');
    // The sign is printed separately, so the split works on the magnitude: -12600 gives 210
    // minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return text + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}
