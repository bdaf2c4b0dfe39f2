/*
 * Checks and converts the texts that requests carry: times and numbers must match a strict pattern
 * before Qt converts them, and a bad text gives an empty or invalid value, not an exception.
 */
#include "ApiValues.h"

#include "Secrets.h"

#include <QRegularExpression>

#include <algorithm>

namespace prane::server {

bool Values::isLowerUuid(const std::string& text)
{
    return Secrets::isUuid(text)
        && std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

std::optional<Date> Values::parseTimestamp(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?(Z|[+-]\\d{2}:\\d{2})\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QString trimmed = text;
    // Qt reads at most milliseconds.
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // Further digits are cut, not rounded: ".123987Z" becomes ".123Z".
    trimmed.replace(longFraction, QStringLiteral("\\1"));
    const QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // The pattern only counts digits, so a month 13 gets this far and is refused here.
    if (!moment.isValid())
        return std::nullopt;
    return Date::fromDateTime(moment);
}

QString Values::timestampText(Date date)
{
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<std::int64_t> Values::decimal(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral("\\A[+-]?\\d{1,18}\\z"));
    // Every number of 18 digits fits in 64 bits, so the conversion below cannot overflow.
    if (!form.match(*text).hasMatch())
        return std::nullopt;
    return text->toLongLong();
}

QTimeZone Values::timeZone(const std::optional<std::string>& name)
{
    return name && name->size() < 64 ? QTimeZone(QByteArray::fromStdString(*name)) : QTimeZone();
}

}
