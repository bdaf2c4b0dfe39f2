#include "ConversationTime.h"

#include <QRegularExpression>

#include <cmath>

namespace prane::ConversationTime {

std::optional<Date> parse(const QString& text)
{
    // [0-9] rather than \d, which also matches digits of other scripts.
    static const QRegularExpression form(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:(Z)|([+-])([0-"
                       "9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto field = [&](int index) { return match.capturedView(index).toInt(); };
    const QDate day(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (!match.hasCaptured(7)) {
        const int hours = field(9);
        const int minutes = field(10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    const qint64 unixSeconds = QDateTime(day, time, Qt::UTC).toSecsSinceEpoch() - offset;
    return Date::fromUnixSeconds(double(unixSeconds));
}

QString format(Date date, const Calendar& calendar)
{
    const auto unixSeconds = std::int64_t(std::floor(date.unixSeconds()));
    const int offset = calendar.timeZone().offsetFromUtc(QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC));
    const QDateTime local = QDateTime::fromSecsSinceEpoch(unixSeconds + offset, Qt::UTC);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (offset == 0)
        return text + QLatin1Char('Z');
    const int minutes = std::abs(offset) / 60;
    return text + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}
