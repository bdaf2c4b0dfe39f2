#pragma once

#include "wire/AccountJSON.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace prane {

// A snapshot download under way, kept in the replica's state file so that a stopped download
// goes on at the same page of the same snapshot. Never handed out of the replica.
struct SnapshotStage {
    // The service's snapshot id, UUID text as received.
    QString id;
    // Cursor of the next page; absent before the first page.
    std::optional<QString> page;
    // Event records of the pages fetched so far, by lower-case event id.
    QMap<QString, AccountJSON> events;
    // Keys of the items so far that the planner cannot take.
    QSet<QString> refused {};

    bool operator==(const SnapshotStage&) const = default;
};

}
