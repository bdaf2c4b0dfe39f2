/*
 * Converts record kinds to text and back and builds route ids; parsing compares against
 * rawValue(), so each spelling is written once, and unknown text gives no kind.
 */
#include "ui-kit/chrome/RecordsRoute.h"

namespace prane {

QString RecordsRoute::rawValue(Kind kind)
{
    return kind == Kind::History ? QStringLiteral("history") : QStringLiteral("operations");
}

std::optional<RecordsRoute::Kind> RecordsRoute::kindFromRawValue(const QString& text)
{
    for (const Kind kind : { Kind::History, Kind::Operations }) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QString RecordsRoute::id() const
{
    return rawValue(kind) + QLatin1Char('/') + eventID.value_or(QStringLiteral("all"));
}

}
