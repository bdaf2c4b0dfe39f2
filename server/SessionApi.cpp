// Sessions: sign-in's last step, renewal, "me", sign-out and account deletion.
#include "SessionApi.h"

#include "JsonBody.h"
#include "Secrets.h"
#include "Sessions.h"

namespace prane::server {

namespace {

    // A refresh token unused this long (seconds) no longer renews.
    constexpr std::int64_t refreshTokenLifetime = 90 * 24 * 3600;
    // Rotations of a session remembered, to know a rotated refresh token when it comes again.
    constexpr std::int64_t keptRotations = 32;

    AccountJSON scopeObject(const std::pair<std::string, std::string>& scope)
    {
        return Json::object(
            { { "product_id", Json::qt(scope.first) }, { "environment", Json::qt(scope.second) } });
    }

    AccountJSON sessionReply(const ServiceSettings& settings, const std::string& accessToken,
        const std::string& refreshToken, const std::string& userId, const std::string& deviceId,
        const std::string& dataGeneration)
    {
        AccountJSON::Object members {
            { QStringLiteral("access_token"), Json::qt(accessToken) },
            { QStringLiteral("refresh_token"), Json::qt(refreshToken) },
            { QStringLiteral("token_type"), QStringLiteral("Bearer") },
            { QStringLiteral("expires_in"), double(settings.accessTokenLifetime) },
            { QStringLiteral("user"), Json::object({ { "id", Json::qt(userId) } }) },
            { QStringLiteral("device"), Json::object({ { "id", Json::qt(deviceId) } }) },
            { QStringLiteral("data_generation"), Json::qt(dataGeneration) },
        };
        if (settings.scope)
            members.insert(QStringLiteral("scope"), scopeObject(*settings.scope));
        return AccountJSON(members);
    }

    // The scope a deletion answers with: the configured one, else the release planner's.
    AccountJSON deletionScope(const ServiceSettings& settings)
    {
        return scopeObject(
            settings.scope.value_or(std::pair<std::string, std::string>("app.divavozaz.desk", "production")));
    }

}

HttpResponse SessionApi::createSession(RequestContext& context)
{
    const AccountJSON body = Json::body(context.request);
    const std::optional<std::string> code = Json::stringMember(body, "web_session_code");
    if (!code)
        throw Refusal { 422,
            body[QStringLiteral("identity_token")].isNull() ? "INVALID_INPUT"
                                                            : "IN_APP_SIGN_IN_UNAVAILABLE" };
    const std::string challengeId = Json::requiredString(body, "challenge_id", 64);
    SqlConnection& database = context.database;
    return database.transaction([&] {
        const std::optional<SqlRow> challenge
            = database.queryOne("SELECT code_hash, user_id, installation, created_at FROM web_challenges "
                                "WHERE id = ?1 AND state = 'redeemed'",
                { challengeId });
        if (!challenge || challenge->isNull(0) || challenge->isNull(1)
            || !Secrets::equalInConstantTime(challenge->text(0), Secrets::tokenHash(*code))
            || challenge->integer(3) + m_settings.challengeLifetime < context.now)
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        if (database.execute("UPDATE web_challenges SET state = 'used', code_hash = NULL WHERE id = ?1 AND "
                             "state = 'redeemed'",
                { challengeId })
            != 1)
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        const std::string userId = challenge->text(1);
        const std::string installation = challenge->text(2);
        const std::optional<SqlRow> user
            = database.queryOne("SELECT data_generation FROM users WHERE id = ?1", { userId });
        if (!user)
            throw Refusal { 409, "CHALLENGE_EXPIRED_OR_USED" };
        const Sessions::Opened session
            = Sessions::open(database, userId, installation, context.now, m_settings.accessTokenLifetime);
        return Json::reply(200,
            sessionReply(m_settings, session.accessToken, session.refreshToken, userId, session.deviceId,
                user->text(0)));
    });
}

// Renewal rotates both tokens. The new pair is derived from the old refresh token and the request id,
// so that the same (token, id) pair is answered with the same record again while the service keeps
// only hashes; any other use of a rotated token is refused.
HttpResponse SessionApi::refresh(RequestContext& context)
{
    const AccountJSON body = Json::body(context.request);
    const std::string refreshToken = Json::requiredString(body, "refresh_token", 64);
    const std::string requestId = Json::requiredString(body, "refresh_request_id", 64);
    const std::optional<std::string> keyBytes = Secrets::tokenBytes(refreshToken);
    if (!keyBytes)
        throw Refusal { 401, "UNAUTHENTICATED" };
    const std::string accessToken = Secrets::derivedToken(*keyBytes, "access\n" + requestId);
    const std::string nextRefreshToken = Secrets::derivedToken(*keyBytes, "refresh\n" + requestId);
    const std::string oldHash = Secrets::tokenHash(refreshToken);
    SqlConnection& database = context.database;
    return database.transaction([&] {
        const char* sessionColumns
            = "SELECT s.id, s.user_id, s.device_id, u.data_generation, s.refresh_hash, s.renewed_at "
              "FROM sessions s JOIN users u ON u.id = s.user_id ";
        std::optional<SqlRow> session = database.queryOne(
            std::string(sessionColumns) + "WHERE s.refresh_hash = ?1", { SqlBlob { oldHash } });
        if (session) {
            if (session->integer(5) + refreshTokenLifetime < context.now)
                throw Refusal { 401, "UNAUTHENTICATED" };
            if (database.execute(
                    "UPDATE sessions SET access_hash = ?1, access_expires_at = ?2, refresh_hash = ?3, "
                    "renewed_at = ?4 WHERE id = ?5 AND refresh_hash = ?6",
                    { SqlBlob { Secrets::tokenHash(accessToken) },
                        context.now + m_settings.accessTokenLifetime,
                        SqlBlob { Secrets::tokenHash(nextRefreshToken) }, context.now, session->text(0),
                        SqlBlob { oldHash } })
                != 1)
                throw TransactionConflict("the session was renewed meanwhile");
            // The session's last rotations are kept, numbered, so that a rotated token used again is
            // known; older ones go.
            const std::optional<SqlRow> last = database.queryOne(
                "SELECT COALESCE(MAX(rotation), 0) FROM refresh_rotations WHERE session_id = ?1",
                { session->text(0) });
            const std::int64_t rotation = (last ? last->integer(0) : 0) + 1;
            database.execute("DELETE FROM refresh_rotations WHERE session_id = ?1 AND rotation <= ?2",
                { session->text(0), rotation - keptRotations });
            database.execute("INSERT INTO refresh_rotations (old_refresh_hash, request_id, session_id, "
                             "created_at, rotation) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)",
                { SqlBlob { oldHash }, requestId, session->text(0), context.now, rotation });
        } else {
            // A replay: the last rotation, asked again with its own request id while its result is
            // still the session's. Any other use of a rotated token means that someone else holds
            // it: the session ends, for every token it has (refresh-token rotation's reuse rule).
            const std::optional<SqlRow> rotation = database.queryOne(
                "SELECT request_id, session_id, rotation FROM refresh_rotations WHERE old_refresh_hash = ?1",
                { SqlBlob { oldHash } });
            if (!rotation)
                throw Refusal { 401, "UNAUTHENTICATED" };
            const std::optional<SqlRow> latest = database.queryOne(
                "SELECT MAX(rotation) FROM refresh_rotations WHERE session_id = ?1", { rotation->text(1) });
            session
                = database.queryOne(std::string(sessionColumns) + "WHERE s.id = ?1", { rotation->text(1) });
            const bool replay = session && latest && latest->integer(0) == rotation->integer(2)
                && Secrets::equalInConstantTime(rotation->text(0), requestId)
                && Secrets::equalInConstantTime(session->text(4), Secrets::tokenHash(nextRefreshToken));
            if (!replay) {
                // Answered, not thrown: the session's end must be kept.
                database.execute("DELETE FROM sessions WHERE id = ?1", { rotation->text(1) });
                return HttpResponse::error(401, "UNAUTHENTICATED");
            }
            database.execute("UPDATE sessions SET access_hash = ?1, access_expires_at = ?2 WHERE id = ?3",
                { SqlBlob { Secrets::tokenHash(accessToken) }, context.now + m_settings.accessTokenLifetime,
                    session->text(0) });
        }
        return Json::reply(200,
            sessionReply(m_settings, accessToken, nextRefreshToken, session->text(1), session->text(2),
                session->text(3)));
    });
}

HttpResponse SessionApi::me(RequestContext& context)
{
    const AuthorizedSession session = Sessions::authorize(context);
    // With the scope where one is configured: the client checks it here as in a session reply.
    AccountJSON::Object members { { QStringLiteral("user"),
                                      Json::object({ { "id", Json::qt(session.userId) } }) },
        { QStringLiteral("device"), Json::object({ { "id", Json::qt(session.deviceId) } }) },
        { QStringLiteral("data_generation"), Json::qt(session.dataGeneration) } };
    if (m_settings.scope)
        members.insert(QStringLiteral("scope"), scopeObject(*m_settings.scope));
    return Json::reply(200, AccountJSON(members));
}

HttpResponse SessionApi::signOut(RequestContext& context)
{
    SqlConnection& database = context.database;
    return database.transaction([&] {
        const AuthorizedSession session = Sessions::authorize(context);
        database.execute("DELETE FROM sessions WHERE id = ?1", { session.sessionId });
        return Json::reply(200, Json::object({}));
    });
}

// Deletion is carried out at once: the account and everything it owns go in the request's
// transaction, and the receipt answers "completed" from then on.
HttpResponse SessionApi::requestDeletion(RequestContext& context)
{
    const AccountJSON body = Json::body(context.request);
    const std::string requestId = Json::requiredString(body, "deletion_request_id", 64);
    if (body[QStringLiteral("confirm")].boolValue() != std::optional<bool>(true))
        throw Refusal { 422, "INVALID_INPUT" };
    SqlConnection& database = context.database;
    // The receipt is derived from the access token that asked and the request's id, so that a retry
    // whose answer was lost gets the same one, though the account and its sessions are gone; the
    // service keeps only hashes of the token and the receipt.
    const std::string bearer = Sessions::bearerToken(context.request);
    const std::optional<std::string> tokenBytes = Secrets::tokenBytes(bearer);
    const auto answer = [&](const std::string& deletionId, const std::string& status) {
        return Json::reply(200,
            Json::object({ { "deletion_id", Json::qt(deletionId) },
                { "deletion_receipt", Json::qt(Secrets::derivedToken(*tokenBytes, "deletion:" + requestId)) },
                { "status", Json::qt(status) }, { "scope", deletionScope(m_settings) } }));
    };
    return database.transaction([&] {
        AuthorizedSession session;
        try {
            session = Sessions::authorize(context);
        } catch (const Refusal&) {
            const std::optional<SqlRow> done = tokenBytes
                ? database.queryOne(
                    "SELECT id, status FROM deletions WHERE token_hash = ?1 AND request_id = ?2",
                    { SqlBlob { Secrets::tokenHash(bearer) }, requestId })
                : std::nullopt;
            if (!done)
                throw;
            return answer(done->text(0), done->text(1));
        }
        const std::string deletionId = Secrets::newUuid();
        const std::string receipt = Secrets::derivedToken(*tokenBytes, "deletion:" + requestId);
        database.execute("INSERT INTO deletions (id, user_id, request_id, receipt_hash, status, created_at, "
                         "token_hash) VALUES (?1, ?2, ?3, ?4, 'completed', ?5, ?6)",
            { deletionId, session.userId, requestId, SqlBlob { Secrets::tokenHash(receipt) }, context.now,
                SqlBlob { Secrets::tokenHash(bearer) } });
        database.execute("DELETE FROM users WHERE id = ?1", { session.userId });
        return answer(deletionId, "completed");
    });
}

HttpResponse SessionApi::deletionStatus(RequestContext& context)
{
    const std::string receipt = Sessions::bearerToken(context.request);
    const std::optional<SqlRow> deletion
        = context.database.queryOne("SELECT id, status FROM deletions WHERE receipt_hash = ?1",
            { SqlBlob { Secrets::tokenHash(receipt) } });
    if (!deletion)
        throw Refusal { 401, "UNAUTHENTICATED" };
    return Json::reply(200,
        Json::object({ { "deletion_id", Json::qt(deletion->text(0)) },
            { "status", Json::qt(deletion->text(1)) }, { "scope", deletionScope(m_settings) } }));
}

}
