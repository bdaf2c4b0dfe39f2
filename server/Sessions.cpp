/*
 * Issues and checks the tokens that stand for a session. `open` makes a random access and refresh
 * token for a device and stores their hashes; `authorize` takes the token from the header, hashes
 * it the same way and finds the session by that hash. A missing, unknown or expired token ends in
 * the same 401, so the answer does not tell which it was.
 */
#include "Sessions.h"

#include "RequestContext.h"
#include "Secrets.h"

namespace prane::server {

std::string Sessions::bearerToken(const HttpRequest& request)
{
    const std::optional<std::string_view> header = request.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The scheme is matched by case; a bare "Bearer " or a header past 256 characters counts as no
    // token.
    if (!header || !header->starts_with(scheme) || header->size() == scheme.size() || header->size() > 256)
        throw Refusal { 401, "UNAUTHENTICATED" };
    return std::string(header->substr(scheme.size()));
}

Sessions::Opened Sessions::open(SqlConnection& database, const std::string& userId,
    const std::string& installation, std::int64_t now, std::int64_t accessTokenLifetime)
{
    Opened session;
    if (const std::optional<SqlRow> device = database.queryOne(
            "SELECT id FROM devices WHERE user_id = ?1 AND installation = ?2", { userId, installation })) {
        session.deviceId = device->text(0);
    } else {
        session.deviceId = Secrets::newUuid();
        database.execute(
            "INSERT INTO devices (id, user_id, installation, created_at) VALUES (?1, ?2, ?3, ?4)",
            { session.deviceId, userId, installation, now });
    }
    session.accessToken = Secrets::randomToken();
    session.refreshToken = Secrets::randomToken();
    // The plain tokens leave in the result alone; ?7 makes created_at and renewed_at start equal.
    database.execute(
        "INSERT INTO sessions (id, user_id, device_id, access_hash, access_expires_at, refresh_hash, "
        "created_at, renewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        { Secrets::newUuid(), userId, session.deviceId, SqlBlob { Secrets::tokenHash(session.accessToken) },
            now + accessTokenLifetime, SqlBlob { Secrets::tokenHash(session.refreshToken) }, now });
    return session;
}

AuthorizedSession Sessions::authorize(const RequestContext& context)
{
    const std::string token = bearerToken(context.request);
    const std::string hash = Secrets::tokenHash(token);
    const std::optional<SqlRow> row = context.database.queryOne(
        "SELECT s.id, s.user_id, s.device_id, u.data_generation, s.access_expires_at, s.access_hash "
        "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.access_hash = ?1",
        { SqlBlob { hash } });
    // Expiry is exclusive: a token that expires at 1000 is refused when now is 1000.
    if (!row || row->integer(4) <= context.now || !Secrets::equalInConstantTime(row->text(5), hash))
        throw Refusal { 401, "UNAUTHENTICATED" };
    return { row->text(0), row->text(1), row->text(2), row->text(3) };
}

}
