/*
 * Records an account's changes as numbered entries and keeps its stored events in step with them.
 * The constructor locks and loads the account's counters, putEvent and append then work on the
 * copies in memory, and finish trims old entries and writes the counters back. The calls therefore
 * belong in one transaction, with finish last: without it the next transaction would start from
 * the old head and give the same numbers out again. Events and entries are keyed by user and
 * generation, so those of another generation are not seen.
 */
#include "ChangeLog.h"

#include "ApiValues.h"

#include "wire/AccountJSON.h"

#include <cmath>

namespace prane::server {

ChangeLog::ChangeLog(SqlConnection& database, std::string userId, const std::string& generation,
    std::int64_t now, std::int64_t snapshotLifetime)
    : m_database(database)
    , m_userId(std::move(userId))
    , m_generation(generation)
    , m_now(now)
    , m_snapshotLifetime(snapshotLifetime)
{
    // Makes the row on the account's first use, so that the locking select below finds one. An
    // existing row is left as it is, whatever its generation.
    m_database.execute("INSERT INTO account_heads (user_id, generation, head, floor) VALUES (?1, ?2, 0, 0) "
                       "ON CONFLICT (user_id) DO NOTHING",
        { m_userId, generation });
    const std::optional<SqlRow> row = m_database.queryOne(
        std::string("SELECT generation, head, floor, event_count FROM account_heads WHERE user_id = ?1")
            + m_database.forUpdate(),
        { m_userId });
    if (row->text(0) == generation) {
        m_head = row->integer(1);
        m_floor = row->integer(2);
        m_events = row->integer(3);
    } else {
        // The members keep their initial zeros here, matching the row. Only the counters are
        // reset: rows of the earlier generation stay, and the queries pass them by.
        m_database.execute("UPDATE account_heads SET generation = ?1, head = 0, floor = 0, event_count = 0 "
                           "WHERE user_id = ?2",
            { generation, m_userId });
    }
}

std::optional<ChangeLog::Event> ChangeLog::event(const std::string& id) const
{
    const std::optional<SqlRow> row = m_database.queryOne(
        "SELECT version, status, record FROM events WHERE user_id = ?1 AND generation = ?2 AND id = ?3",
        { m_userId, m_generation, id });
    if (!row)
        return std::nullopt;
    return Event { row->integer(0), row->text(1), row->text(2) };
}

void ChangeLog::putEvent(
    const std::string& id, const std::optional<Event>& before, const Event& after, bool isPrivate)
{
    const std::optional<Date> when = Values::parseTimestamp(
        AccountJSON::parse(QByteArray::fromStdString(after.record))[QStringLiteral("scheduled_at")]
            .stringValue()
            .value_or(QString()));
    // Rounded down, also before the epoch: -0.5 gives -1. Without a readable time the column is
    // stored as null, not as this 0.
    const std::int64_t seconds = when ? std::int64_t(std::floor(when->unixSeconds())) : 0;
    if (before) {
        // An empty list also counts as looked up, so an account without snapshots is not searched
        // again for each event.
        if (!m_readableSnapshots) {
            m_readableSnapshots.emplace();
            // A snapshot past its lifetime keeps nothing aside from here on, so it goes for good: a
            // clock set back later must not make it readable again without what it missed.
            m_database.execute("DELETE FROM snapshots WHERE user_id = ?1 AND generation = ?2 AND created_at < ?3",
                { m_userId, m_generation, m_now - m_snapshotLifetime });
            for (const SqlRow& snapshot : m_database.query(
                     "SELECT id FROM snapshots WHERE user_id = ?1 AND generation = ?2 AND created_at >= ?3",
                     { m_userId, m_generation, m_now - m_snapshotLifetime }))
                m_readableSnapshots->push_back(snapshot.text(0));
        }
        // The first original wins: when an event goes from A to B to C, the snapshot keeps A and
        // the second insert does nothing.
        for (const std::string& snapshot : *m_readableSnapshots)
            m_database.execute(
                "INSERT INTO snapshot_originals (snapshot_id, event_id, record) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (snapshot_id, event_id) DO NOTHING",
                { snapshot, id, before->record });
        m_database.execute("UPDATE events SET version = ?1, status = ?2, record = ?3, scheduled_unix = ?7 "
                           "WHERE user_id = ?4 AND generation = ?5 AND id = ?6",
            { after.version, after.status, after.record, m_userId, m_generation, id,
                when ? SqlValue(seconds) : SqlValue() });
    } else {
        // `m_head + 1` is the number the append below gives this event's entry, so nothing may be
        // appended in between.
        m_database.execute(
            "INSERT INTO events (user_id, generation, id, version, status, is_private, record, "
            "created_seq, scheduled_unix) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            { m_userId, m_generation, id, after.version, after.status, std::int64_t(isPrivate), after.record,
                m_head + 1, when ? SqlValue(seconds) : SqlValue() });
        ++m_events;
    }
    append("event", id, after.record);
}

void ChangeLog::append(
    std::string_view type, const std::string& id, const std::optional<std::string>& payload)
{
    ++m_head;
    m_database.execute(
        "INSERT INTO changes (user_id, generation, seq, entity_type, entity_id, payload, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { m_userId, m_generation, m_head, std::string(type), id,
            payload ? SqlValue(*payload) : SqlValue(std::monostate()), m_now });
}

void ChangeLog::finish(std::int64_t retention)
{
    // Entries older than the retention are folded away; a cursor below them rebuilds from a snapshot.
    // The oldest entry is found by key, so a batch costs the same however long the log is; the
    // search for the fold's end runs only when there is something to fold.
    const std::int64_t cutoff = m_now - retention;
    const std::optional<SqlRow> oldest = m_database.queryOne(
        "SELECT created_at FROM changes WHERE user_id = ?1 AND generation = ?2 ORDER BY seq LIMIT 1",
        { m_userId, m_generation });
    // With a moment of 1000 and a retention of 100, an entry from 899 is folded and one from 900
    // stays.
    if (oldest && oldest->integer(0) < cutoff) {
        const std::optional<SqlRow> folded = m_database.queryOne(
            "SELECT MAX(seq) FROM changes WHERE user_id = ?1 AND generation = ?2 AND created_at < ?3",
            { m_userId, m_generation, cutoff });
        if (folded && !folded->isNull(0)) {
            // Deleting by number and not by time leaves an unbroken run: if the last old entry is
            // 7, all up to 7 go, even one stamped later because the clock was set back.
            m_floor = folded->integer(0);
            m_database.execute("DELETE FROM changes WHERE user_id = ?1 AND generation = ?2 AND seq <= ?3",
                { m_userId, m_generation, m_floor });
        }
    }
    m_database.execute(
        "UPDATE account_heads SET head = ?1, floor = ?2, event_count = ?3 WHERE user_id = ?4",
        { m_head, m_floor, m_events, m_userId });
}

}
