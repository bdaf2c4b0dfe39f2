#pragma once

#include "wire/Calendar.h"

#include <QString>

#include <optional>

// The time text of the conversation bridge: ISO 8601 internet date-time to the second, with "Z" or
// a "+hh:mm"/"-hh:mm" offset.
namespace prane::ConversationTime {

// Strict: the whole text must have that form with valid field values; no fraction, no other
// spelling, nothing after it. Throws ConversationError.
Date parse(QStringView text);
// The same reading without the error, for callers that treat a bad text as absent.
std::optional<Date> read(QStringView text);
// Whole seconds in the calendar's zone with that zone's offset at the moment ("Z" when it is zero).
QString format(Date date, const Calendar& calendar);

}
