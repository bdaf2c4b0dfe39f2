#include "planner-core/InternetDateTime.h"

#include <QDate>

namespace prane::InternetDateTime {

namespace {

    // The value of `count` ASCII digits from `at` on, or -1 for anything else (digits of other
    // scripts included).
    int digits(QStringView text, qsizetype at, qsizetype count)
    {
        int value = 0;
        for (qsizetype index = at; index < at + count; ++index) {
            const char16_t c = text[index].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    }

    bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

    // ".digits" as a double. Up to 15 digits both the digits and the power of ten are exact
    // doubles, so one division rounds correctly, as a full decimal conversion would.
    double fractionValue(QStringView fraction)
    {
        constexpr qsizetype exactDigits = 15;
        const qsizetype count = fraction.size() - 1;
        if (count > exactDigits)
            return fraction.toDouble();
        std::int64_t digitsValue = 0;
        std::int64_t scale = 1;
        for (const QChar c : fraction.sliced(1)) {
            digitsValue = digitsValue * 10 + (c.unicode() - u'0');
            scale *= 10;
        }
        return double(digitsValue) / double(scale);
    }

}

std::optional<Date> read(QStringView text, Fraction fraction)
{
    // YYYY-MM-DDTHH:MM:SS, then ".digits" and "Z" or "+hh:mm"/"-hh:mm" to the very end, read by
    // hand: a sync reads several of these for every event of the account.
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int dayOfMonth = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || dayOfMonth < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;

    constexpr qsizetype fractionStart = 19;
    qsizetype at = fractionStart;
    if (text[at] == u'.') {
        ++at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        if (at == fractionStart + 1)
            return std::nullopt;
    }
    const bool hasFraction = at > fractionStart;
    if (hasFraction != (fraction == Fraction::required) || at == text.size())
        return std::nullopt;

    int offset = 0;
    if (text[at] == u'Z') {
        if (at + 1 != text.size())
            return std::nullopt;
    } else if (text[at] == u'+' || text[at] == u'-') {
        if (at + 6 != text.size() || text[at + 3] != u':')
            return std::nullopt;
        const int hours = digits(text, at + 1, 2);
        const int minutes = digits(text, at + 4, 2);
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (text[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const QDate day(year, month, dayOfMonth);
    if (!day.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    constexpr qint64 unixEpochDay = 2440588;
    const std::int64_t wall = (day.toJulianDay() - unixEpochDay) * 86400 + hour * 3600 + minute * 60 + second;
    const double seconds = double(wall - offset - std::int64_t(Date::referenceOffset));
    if (!hasFraction)
        return Date(seconds);
    return Date(seconds + fractionValue(text.sliced(fractionStart, at - fractionStart)));
}

}
