#pragma once

#include "Calendar.h"

#include <QString>

#include <optional>

// The time text of the conversation bridge: ISO 8601 internet date-time to the second, with "Z" or
// a "+hh:mm" offset.
namespace prane::ConversationTime {

// Strict: the whole text must have the form, with valid field values; no fraction, no other spelling.
std::optional<Date> parse(const QString& text);
// The date in the calendar's zone with that zone's offset ("Z" when it is zero), whole seconds.
QString format(Date date, const Calendar& calendar);

}
