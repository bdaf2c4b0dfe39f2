#pragma once

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prane::server {

// An account's change log within one transaction. Opening it locks the account's counter row until
// the transaction ends, so the account's writers queue there and "seq" has no gaps; a new data
// generation starts an empty log.
class ChangeLog {
public:
    struct Event {
        std::int64_t version = 0;
        std::string status;
        // The record as stored.
        std::string record;
    };

    ChangeLog(SqlConnection& database, std::string userId, const std::string& generation, std::int64_t now,
        std::int64_t snapshotLifetime);

    const std::string& generation() const { return m_generation; }
    std::int64_t head() const { return m_head; }
    // The events of this generation, with those made in this transaction.
    std::int64_t events() const { return m_events; }

    // The event as it stands, of this generation.
    std::optional<Event> event(const std::string& id) const;
    // Stores the event's new record, with its time as a number by which a friend's schedule finds it,
    // and appends it as an "event" entry. The snapshots still read keep
    // the record it replaces (`before`) as it stood when they were made; a new event is created with
    // the seq of its entry.
    void putEvent(
        const std::string& id, const std::optional<Event>& before, const Event& after, bool isPrivate);
    void append(std::string_view type, const std::string& id, const std::optional<std::string>& payload);
    // Folds the entries older than `retention` seconds and stores the head.
    void finish(std::int64_t retention);

private:
    SqlConnection& m_database;
    std::string m_userId;
    std::string m_generation;
    std::int64_t m_head = 0;
    std::int64_t m_floor = 0;
    std::int64_t m_events = 0;
    std::int64_t m_now;
    std::int64_t m_snapshotLifetime;
    // The snapshots still read, looked up at the first change of an existing event.
    std::optional<std::vector<std::string>> m_readableSnapshots;
};

}
