/*
 * Converts between the bridge's time text and Date. Both directions treat the local clock reading
 * as if it were UTC and apply the zone offset as plain seconds, so the machine's own time zone
 * never enters the result. parse is read with a thrown ConversationError in place of an absent
 * value.
 */
#include "ConversationTime.h"

#include "ConversationError.h"

#include <QRegularExpression>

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
    // [0-9], not \d, which also matches digits of other scripts; \A and \z, because $ would accept
    // a final line break.
    static const QRegularExpression form(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):"
                       "([0-9]{2})(?:Z|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = form.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const auto field = [&](int index) { return match.capturedView(index).toInt(); };
    const QDate day(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6));
    // The pattern only counts digits, so 2026-02-30, hour 24 and second 60 get this far and are
    // turned away here.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 7 is the sign and is captured only for a numeric offset; with "Z" the offset stays 0.
    if (match.hasCaptured(7)) {
        const int hours = field(8);
        const int minutes = field(9);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (match.capturedView(7) == u"-" ? -1 : 1);
    }
    const std::int64_t wall = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch();
    // Local time is ahead of UTC by the offset, so it is subtracted: 19:30:00+08:00 has offset
    // 28800 and becomes 11:30:00 UTC.
    return Date::fromUnixSeconds(double(wall - offset));
}

QString format(Date date, const Calendar& calendar)
{
    // Floor moves to the earlier second before 1970 too: -0.5 becomes -1, where a bare cast would
    // give 0.
    const auto seconds = std::int64_t(std::floor(date.unixSeconds()));
    // The offset is looked up for this very instant, because a zone's offset can change during the
    // year.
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
    // The sign is written separately, so the division works on the absolute value: -12600 seconds
    // gives 210 minutes, written as -03:30.
    const int minutes = std::abs(offset) / 60;
    return text + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}
