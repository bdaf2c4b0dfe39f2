// The service's schema as numbered migrations. A migration is never edited once released: a change
// is a new migration at the end.
#include "Schema.h"

#include "Database.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace prane::server {
namespace {

    // Column type words that differ between the engines.
    std::string dialectText(std::string text, SqlDialect dialect)
    {
        const std::string bytes = dialect == SqlDialect::postgresql ? "BYTEA" : "BLOB";
        for (std::size_t at = text.find("{bytes}"); at != std::string::npos; at = text.find("{bytes}", at))
            text.replace(at, 7, bytes);
        // A stored record's "scheduled_at" in whole seconds since the epoch.
        const std::string recordTime = dialect == SqlDialect::postgresql
            ? "CAST(FLOOR(EXTRACT(EPOCH FROM CAST(CAST(record AS json)->>'scheduled_at' AS timestamptz))) AS "
              "BIGINT)"
            : "CAST(strftime('%s', json_extract(record, '$.scheduled_at')) AS INTEGER)";
        for (std::size_t at = text.find("{record_time}"); at != std::string::npos;
             at = text.find("{record_time}", at))
            text.replace(at, 13, recordTime);
        return text;
    }

    const std::vector<const char*>& migrations()
    {
        static const std::vector<const char*> list = {
            // 1: accounts, devices, sessions, the browser sign-in, attempts, deletions.
            R"(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    data_generation TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE TABLE devices (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    installation TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    UNIQUE (user_id, installation)
);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    access_hash {bytes} NOT NULL UNIQUE,
    access_expires_at BIGINT NOT NULL,
    refresh_hash {bytes} NOT NULL UNIQUE,
    created_at BIGINT NOT NULL,
    renewed_at BIGINT NOT NULL
);
CREATE INDEX sessions_by_user ON sessions (user_id);
CREATE TABLE refresh_rotations (
    old_refresh_hash {bytes} PRIMARY KEY,
    request_id TEXT NOT NULL,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    created_at BIGINT NOT NULL
);
CREATE INDEX refresh_rotations_by_session ON refresh_rotations (session_id);
CREATE TABLE web_challenges (
    id TEXT PRIMARY KEY,
    verifier_digest TEXT NOT NULL,
    installation TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    state TEXT NOT NULL,
    user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    code_hash {bytes}
);
CREATE INDEX web_challenges_by_age ON web_challenges (created_at);
CREATE TABLE sign_in_attempts (
    attempt_key TEXT PRIMARY KEY,
    failures BIGINT NOT NULL,
    last_failure_at BIGINT NOT NULL,
    blocked_until BIGINT NOT NULL
);
CREATE TABLE deletions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    request_id TEXT NOT NULL,
    receipt_hash {bytes} NOT NULL UNIQUE,
    status TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
)",
            // 2: sync (events, the change log, batches, snapshots, acknowledgements) and preferences.
            R"(
CREATE TABLE account_heads (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    generation TEXT NOT NULL,
    head BIGINT NOT NULL,
    floor BIGINT NOT NULL
);
CREATE TABLE events (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    generation TEXT NOT NULL,
    id TEXT NOT NULL,
    version BIGINT NOT NULL,
    status TEXT NOT NULL,
    is_private BIGINT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (user_id, generation, id)
);
CREATE TABLE changes (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    generation TEXT NOT NULL,
    seq BIGINT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    payload TEXT,
    created_at BIGINT NOT NULL,
    PRIMARY KEY (user_id, generation, seq)
);
CREATE TABLE batches (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    batch_id TEXT NOT NULL,
    status BIGINT NOT NULL,
    reply TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    PRIMARY KEY (user_id, batch_id)
);
CREATE TABLE snapshots (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    generation TEXT NOT NULL,
    head BIGINT NOT NULL,
    item_count BIGINT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE INDEX snapshots_by_user ON snapshots (user_id, created_at);
CREATE TABLE snapshot_items (
    snapshot_id TEXT NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE,
    position BIGINT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (snapshot_id, position)
);
ALTER TABLE devices ADD COLUMN acknowledged_cursor TEXT;
CREATE TABLE preferences (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    version BIGINT NOT NULL,
    payload TEXT
);
CREATE TABLE preference_operations (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    operation_id TEXT NOT NULL,
    status BIGINT NOT NULL,
    reply TEXT NOT NULL,
    PRIMARY KEY (user_id, operation_id)
);
)",
            // 3: profiles and avatars, visibility, friends, invitations, shared events, commands, weather.
            R"(
ALTER TABLE events ADD COLUMN privacy_version BIGINT NOT NULL DEFAULT 1;
CREATE TABLE profiles (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    display_name TEXT NOT NULL,
    bio TEXT NOT NULL,
    avatar_version BIGINT NOT NULL,
    avatar {bytes}
);
CREATE TABLE upload_operations (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    upload_id TEXT NOT NULL,
    status BIGINT NOT NULL,
    reply TEXT NOT NULL,
    PRIMARY KEY (user_id, upload_id)
);
CREATE TABLE invitations (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    code_hash {bytes} NOT NULL UNIQUE,
    share_schedule BIGINT NOT NULL,
    state TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE INDEX invitations_by_user ON invitations (user_id);
CREATE TABLE friendships (
    id TEXT PRIMARY KEY,
    user_low TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    user_high TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    version BIGINT NOT NULL,
    created_at BIGINT NOT NULL,
    UNIQUE (user_low, user_high)
);
CREATE INDEX friendships_by_high ON friendships (user_high);
CREATE TABLE shares (
    friendship_id TEXT NOT NULL REFERENCES friendships(id) ON DELETE CASCADE,
    owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    enabled BIGINT NOT NULL,
    version BIGINT NOT NULL,
    PRIMARY KEY (friendship_id, owner_id)
);
CREATE TABLE shared_events (
    id TEXT PRIMARY KEY,
    friendship_id TEXT NOT NULL REFERENCES friendships(id) ON DELETE CASCADE,
    creator_id TEXT NOT NULL,
    title TEXT NOT NULL,
    note TEXT NOT NULL,
    scheduled_at TEXT NOT NULL,
    status TEXT NOT NULL,
    version BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX shared_events_by_friendship ON shared_events (friendship_id);
CREATE TABLE shared_responses (
    event_id TEXT NOT NULL REFERENCES shared_events(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    personal_status TEXT NOT NULL,
    PRIMARY KEY (event_id, user_id)
);
CREATE TABLE commands (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    operation_id TEXT NOT NULL,
    status BIGINT NOT NULL,
    reply TEXT NOT NULL,
    PRIMARY KEY (user_id, operation_id)
);
CREATE TABLE weather_cache (
    cache_key TEXT PRIMARY KEY,
    reply TEXT NOT NULL,
    last_modified TEXT NOT NULL,
    expires_at BIGINT NOT NULL
);
)",
            // 2: a snapshot keeps its pages whole, one row per page holding its records as the page
            // carries them; snapshots made before are expired (their devices start a new one).
            R"(
CREATE TABLE snapshot_pages (
    snapshot_id TEXT NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE,
    page BIGINT NOT NULL,
    items TEXT NOT NULL,
    PRIMARY KEY (snapshot_id, page)
);
ALTER TABLE snapshots ADD COLUMN page_size BIGINT NOT NULL DEFAULT 0;
UPDATE snapshots SET created_at = 0;
DROP TABLE snapshot_items;
)",
            // 5: a snapshot reads the events in place: each event keeps the seq of its creation, and a
            // snapshot keeps, of each event changed after its head, the record as it stood at the head.
            // Snapshots made before are removed (their devices start a new one).
            R"(
ALTER TABLE events ADD COLUMN created_seq BIGINT NOT NULL DEFAULT 0;
DELETE FROM snapshots;
DROP TABLE snapshot_pages;
ALTER TABLE snapshots DROP COLUMN item_count;
CREATE TABLE snapshot_originals (
    snapshot_id TEXT NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE,
    event_id TEXT NOT NULL,
    record TEXT NOT NULL,
    PRIMARY KEY (snapshot_id, event_id)
);
)",
            // 6: a browser sign-in returns to the app's loopback listener with a one-time code that
            // redeeming must show; the page names what started it.
            R"(
ALTER TABLE web_challenges ADD COLUMN redirect_uri TEXT;
ALTER TABLE web_challenges ADD COLUMN device_name TEXT;
ALTER TABLE web_challenges ADD COLUMN app_version TEXT;
ALTER TABLE web_challenges ADD COLUMN return_code_hash {bytes};
)",
            // 7: a session keeps its last rotations, numbered, so that a rotated refresh token used
            // again is known as such and ends the session.
            R"(
ALTER TABLE refresh_rotations ADD COLUMN rotation BIGINT NOT NULL DEFAULT 0;
)",
            // 8: the addresses that signed in to an account keep their way in while others guess; the
            // forecast cache lives in memory.
            R"(
CREATE TABLE known_sign_in_addresses (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    address_hash {bytes} NOT NULL,
    last_used BIGINT NOT NULL,
    PRIMARY KEY (user_id, address_hash)
);
DROP TABLE weather_cache;
)",
            // 9: an event's time as a number, indexed, so that a friend's schedule reads two days of it;
            // a deletion keeps the hash of the token that asked, so that its retry is answered again; an
            // account's head counts its events, against the quota; refused batches' answers age out.
            R"(
ALTER TABLE events ADD COLUMN scheduled_unix BIGINT;
UPDATE events SET scheduled_unix = {record_time};
CREATE INDEX events_by_time ON events (user_id, generation, scheduled_unix);
ALTER TABLE deletions ADD COLUMN token_hash {bytes};
CREATE INDEX deletions_by_token ON deletions (token_hash);
CREATE INDEX batches_by_age ON batches (user_id, created_at);
ALTER TABLE account_heads ADD COLUMN event_count BIGINT NOT NULL DEFAULT 0;
UPDATE account_heads SET event_count = (SELECT COUNT(*) FROM events e WHERE e.user_id = account_heads.user_id
    AND e.generation = account_heads.generation);
)",
            // 10: an account counts the answers it keeps for replay, against its quota.
            R"(
ALTER TABLE users ADD COLUMN stored_replies BIGINT NOT NULL DEFAULT 0;
UPDATE users SET stored_replies = (SELECT COUNT(*) FROM batches r WHERE r.user_id = users.id)
    + (SELECT COUNT(*) FROM commands r WHERE r.user_id = users.id)
    + (SELECT COUNT(*) FROM upload_operations r WHERE r.user_id = users.id)
    + (SELECT COUNT(*) FROM preference_operations r WHERE r.user_id = users.id);
)",
        };
        return list;
    }

    int currentVersion(SqlConnection& connection)
    {
        const std::optional<SqlRow> row = connection.queryOne("SELECT MAX(version) FROM schema_migrations");
        return row && !row->isNull(0) ? int(row->integer(0)) : 0;
    }

}

int Schema::latestVersion() { return int(migrations().size()); }

int Schema::migrate(SqlConnection& connection, int upTo)
{
    const SqlDialect dialect = connection.dialect();
    const int wanted = std::min(upTo, latestVersion());
    const auto refuseNewer = [](int current) {
        if (current > latestVersion())
            throw SchemaTooNew("資料庫的結構是第 " + std::to_string(current) + " 版，比這個程式認得的第 "
                + std::to_string(latestVersion()) + " 版新；請改用較新版的 divavozaz-server。");
    };
    // A database already there is told so by a read, which takes no write lock: opening it beside a
    // busy writer (a backup, a user command) never waits for one. A new one has no table to read.
    std::optional<int> known;
    try {
        known = currentVersion(connection);
    } catch (const std::exception&) {
    }
    if (known && *known >= wanted) {
        refuseNewer(*known);
        return 0;
    }
    return connection.transaction([&] {
        if (dialect == SqlDialect::postgresql) {
            // Held until the transaction ends; the key is the service's own.
            // A migration may rewrite every row: no statement limit while it runs.
            connection.execute("SET LOCAL statement_timeout = 0");
            connection.query("SELECT pg_advisory_xact_lock(?1)", { std::int64_t(0x6469766176) });
        }
        connection.execute("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, "
                           "applied_at BIGINT NOT NULL)");
        const int current = currentVersion(connection);
        refuseNewer(current);
        for (int version = current + 1; version <= wanted; ++version) {
            connection.executeScript(dialectText(migrations()[version - 1], dialect));
            connection.execute("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, "
                    + std::string(dialect == SqlDialect::postgresql
                            ? "CAST(EXTRACT(EPOCH FROM now()) AS BIGINT))"
                            : "CAST(strftime('%s','now') AS INTEGER))"),
                { std::int64_t(version) });
        }
        return std::max(0, wanted - current);
    });
}

}
