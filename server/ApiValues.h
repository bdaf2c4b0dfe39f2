#pragma once

// The values the API's texts hold: ids, decimals, times and time zones.

#include "wire/Date.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>

namespace prane::server::Values {

bool isLowerUuid(const std::string& text);
// An internet date-time with a zone designator; none for anything else (Qt alone would read a
// text without a zone as local time).
std::optional<Date> parseTimestamp(const QString& text);
// UTC with milliseconds and "Z".
QString timestampText(Date date);
// The time zone an IANA name gives; an invalid one for none, an unknown name or one of 64 bytes or
// more.
QTimeZone timeZone(const std::optional<std::string>& name);
// Signed decimal text of at most 18 digits.
std::optional<std::int64_t> decimal(const std::optional<QString>& text);

}
