#include "planner-core/InternetDateTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace prane::InternetDateTime {

std::optional<Date> read(QStringView text, Fraction fraction)
{
    // [0-9], not \d, which also matches digits of other scripts; \A and \z, because $ would accept
    // a final line break.
    static const QRegularExpression form(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):"
                       "([0-9]{2})(\\.[0-9]+)?(?:Z|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = form.match(text.toString());
    if (!match.hasMatch() || match.hasCaptured(7) != (fraction == Fraction::required))
        return std::nullopt;
    const auto field = [&](int index) { return match.capturedView(index).toInt(); };
    const QDate day(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (match.hasCaptured(8)) {
        const int hours = field(9);
        const int minutes = field(10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    const std::int64_t wall = QDateTime(day, time, QTimeZone::utc()).toSecsSinceEpoch();
    const double seconds = double(wall - offset - std::int64_t(Date::referenceOffset));
    if (!match.hasCaptured(7))
        return Date(seconds);
    return Date(seconds + match.capturedView(7).toDouble());
}

}
