#include "StoredReplies.h"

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
    const std::optional<SqlRow> stored = database.queryOne(std::string("SELECT status, reply FROM ")
            + where.table + " WHERE user_id = ?1 AND " + where.key + " = ?2",
        { userId, requestId });
    if (!stored)
        return std::nullopt;
    return HttpResponse::json(int(stored->integer(0)), stored->text(1));
}

void StoredReplies::store(SqlConnection& database, Kind kind, const std::string& userId,
    const std::string& requestId, int status, const std::string& body, std::int64_t now)
{
    const ReplyTable where = replyTable(kind);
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
