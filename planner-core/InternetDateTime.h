#pragma once

#include "wire/Date.h"

#include <QStringView>

#include <optional>

// ISO 8601 internet date-time: date, "T", time to the second, an optional fraction, and "Z" or a
// "+hh:mm"/"-hh:mm" zone. The whole text must match, with valid field values.
namespace prane::InternetDateTime {

enum class Fraction { forbidden, required };

std::optional<Date> read(QStringView text, Fraction fraction);

}
