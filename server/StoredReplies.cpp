/*
 * Keeps and replays the answers to requests that must take effect once. A request first asks
 * `find`; if nothing is stored it calls `reserve`, does its work and calls `store`, all on one
 * connection. The user's `stored_replies` counter goes up in `reserve` and down in
 * `forgetRefusedBatches`, so it has to move together with the rows.
 */
#include "StoredReplies.h"

#include "RequestContext.h"

namespace prane::server {

namespace {

    struct ReplyTable {
        const char* table;
        const char* key;
    };

    ReplyTable replyTable(StoredReplies::Kind kind)
    {
        switch (kind) {
        case StoredReplies::Kind::batches:
            return { "batches", "batch_id" };
        case StoredReplies::Kind::commands:
            return { "commands", "operation_id" };
        case StoredReplies::Kind::uploads:
            return { "upload_operations", "upload_id" };
        case StoredReplies::Kind::preferences:
            break;
        }
        return { "preference_operations", "operation_id" };
    }

}

std::optional<HttpResponse> StoredReplies::find(
    SqlConnection& database, Kind kind, const std::string& userId, const std::string& requestId)
{
    const ReplyTable where = replyTable(kind);
    // The table and column names come from the constants above; the request's own values are
    // bound.
    const std::optional<SqlRow> stored = database.queryOne(std::string("SELECT status, reply FROM ")
            + where.table + " WHERE user_id = ?1 AND " + where.key + " = ?2",
        { userId, requestId });
    if (!stored)
        return std::nullopt;
    return HttpResponse::json(int(stored->integer(0)), stored->text(1));
}

void StoredReplies::reserve(SqlConnection& database, const std::string& userId, std::int64_t quota, std::int64_t now)
{
    // Test and increment are one UPDATE, so no other request comes between them. With a quota of
    // 100, a count of 99 changes one row and becomes 100; at 100 no row matches.
    const auto counted = [&] {
        return database.execute(
                   "UPDATE users SET stored_replies = stored_replies + 1 WHERE id = ?1 AND stored_replies < ?2",
                   { userId, quota })
            == 1;
    };
    if (counted())
        return;
    forgetRefusedBatches(database, userId, now);
    if (!counted())
        throw Refusal { 422, "STORAGE_QUOTA_EXCEEDED" };
}

void StoredReplies::forgetRefusedBatches(SqlConnection& database, const std::string& userId, std::int64_t now)
{
    // Successful batches are kept whatever their age. The comparison is strict: an answer exactly
    // as old as the lifetime stays.
    const std::int64_t gone
        = database.execute("DELETE FROM batches WHERE user_id = ?1 AND created_at < ?2 AND status <> 200",
            { userId, now - refusedBatchLifetime });
    if (gone > 0)
        database.execute(
            "UPDATE users SET stored_replies = stored_replies - ?1 WHERE id = ?2", { gone, userId });
}

void StoredReplies::store(SqlConnection& database, Kind kind, const std::string& userId,
    const std::string& requestId, int status, const std::string& body, std::int64_t now)
{
    const ReplyTable where = replyTable(kind);
    // Batches alone record a time, which `forgetRefusedBatches` needs for their age.
    if (kind == Kind::batches) {
        database.execute(
            "INSERT INTO batches (user_id, batch_id, status, reply, created_at) VALUES (?1, ?2, ?3, "
            "?4, ?5)",
            { userId, requestId, std::int64_t(status), body, now });
        return;
    }
    database.execute(std::string("INSERT INTO ") + where.table + " (user_id, " + where.key
            + ", status, reply) VALUES (?1, ?2, ?3, ?4)",
        { userId, requestId, std::int64_t(status), body });
}

}
