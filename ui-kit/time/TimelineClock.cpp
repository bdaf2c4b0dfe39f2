/*
 * Turns moments into the timeline's Chinese texts. The date and time texts all go through
 * formatDate, the one place that converts to the zone; dayLabel falls back on them when the
 * calendar finds neither today nor tomorrow, and countdownText works from the difference of two
 * moments alone, without a zone.
 */
#include "ui-kit/time/TimelineClock.h"

#include "ui-kit/time/WholeMinutes.h"

#include <QLocale>

namespace prane::TimelineClock {

QString formatDate(Date date, const QString& format, const QTimeZone& zone)
{
    return QLocale::c().toString(date.toDateTime().toTimeZone(zone), format);
}

QString timeText(Date date, const QTimeZone& zone) { return formatDate(date, QStringLiteral("HH:mm"), zone); }

QString dateText(Date date, const QTimeZone& zone)
{
    return formatDate(date, QStringLiteral("yyyy年M月d日"), zone);
}

QString dateTimeText(Date date, const QTimeZone& zone)
{
    return dateText(date, zone) + QLatin1Char(' ') + timeText(date, zone);
}

QString dateTimeSecondsText(Date date, const QTimeZone& zone)
{
    return formatDate(date, QStringLiteral("yyyy年M月d日 HH:mm:ss"), zone);
}

QString dayLabel(Date date, Date now, const Calendar& calendar)
{
    if (calendar.isSameDay(date, now))
        return QStringLiteral("今天");
    if (calendar.isSameDay(date, calendar.addingDays(now, 1)))
        return QStringLiteral("明天");
    return dateText(date, calendar.timeZone());
}

QString countdownText(Date target, Date now)
{
    std::int64_t minutes = WholeMinutes::roundedUp(target.secondsSince(now));
    if (minutes <= 0)
        minutes = 1;
    if (minutes <= 59)
        return QStringLiteral("還有 %1 分鐘").arg(minutes);
    // 60 minutes give exactly 1 hour and 61 give 1 + 1 = 2; 3541 seconds, rounded up to 60
    // minutes, already read as one hour.
    const std::int64_t hours = minutes / 60 + (minutes % 60 != 0 ? 1 : 0);
    return QStringLiteral("約 %1 小時後").arg(hours);
}

}
