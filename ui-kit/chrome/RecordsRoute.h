#pragma once

#include <QString>

#include <optional>

namespace prane {

// Which page of the records sheet to open, and optionally for which item. Routes are compared by id.
struct RecordsRoute {
    enum class Kind { History, Operations };

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& text);

    Kind kind = Kind::History;
    std::optional<QString> eventID;

    // "<kind>/<eventID>", or "<kind>/all" without an item.
    QString id() const;
};

}
