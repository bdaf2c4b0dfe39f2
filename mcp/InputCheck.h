#pragma once

#include "wire/AccountJSON.h"

#include <QString>

#include <optional>

namespace prane {

// Checks a tool's arguments against its input schema, in the part of JSON Schema the tools use:
// "type", "properties" with "additionalProperties": false, "required", "enum", "pattern",
// "minItems", "maxItems", "minimum" and "items". A schema member outside that part is not checked.
namespace InputCheck {

    // The first violation as a sentence naming the argument (such as items[2].at) and what it must
    // be; none when the arguments fit the schema.
    std::optional<QString> violation(const AccountJSON& schema, const AccountJSON& arguments);

}

}
