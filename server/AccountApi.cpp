// Routing, the error envelope and the session endpoints: sign-in's last step, renewal, "me",
// sign-out and account deletion.
#include "ApiSupport.h"

#include "HttpServer.h"
#include "Secrets.h"

#include "wire/Error.h"

#include <cmath>

namespace prane::server {

namespace {

    // A refresh token unused this long (seconds) no longer renews.
    constexpr std::int64_t refreshTokenLifetime = 90 * 24 * 3600;
    // Rotations of a session remembered, to know a rotated refresh token when it comes again.
    constexpr std::int64_t keptRotations = 32;
    constexpr std::size_t formBodyLimit = 8 * 1024;
    constexpr int conflictRetries = 3;

    AccountJSON scopeObject(const std::pair<std::string, std::string>& scope)
    {
        return Api::object(
            { { "product_id", Api::qt(scope.first) }, { "environment", Api::qt(scope.second) } });
    }

    AccountJSON sessionReply(const ServiceSettings& settings, const std::string& accessToken,
        const std::string& refreshToken, const std::string& userId, const std::string& deviceId,
        const std::string& dataGeneration)
    {
        AccountJSON::Object members {
            { QStringLiteral("access_token"), Api::qt(accessToken) },
            { QStringLiteral("refresh_token"), Api::qt(refreshToken) },
            { QStringLiteral("token_type"), QStringLiteral("Bearer") },
            { QStringLiteral("expires_in"), double(settings.accessTokenLifetime) },
            { QStringLiteral("user"), Api::object({ { "id", Api::qt(userId) } }) },
            { QStringLiteral("device"), Api::object({ { "id", Api::qt(deviceId) } }) },
            { QStringLiteral("data_generation"), Api::qt(dataGeneration) },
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

AccountApi::AccountApi(ServiceSettings settings)
    : clock([] { return Date::now(); })
    , m_settings(std::move(settings))
    , m_passwords(std::make_unique<SlowWork>(m_settings.passwordThreads, m_settings.passwordQueue))
    , m_changes(std::make_unique<ChangeWaiters>())
    , m_batches(std::make_unique<WindowBudget>(m_settings.accountBatches, 600))
{
    if (m_settings.serviceKey.empty())
        m_settings.serviceKey = *Secrets::tokenBytes(Secrets::randomToken());
    if (!m_settings.weatherContact.empty()) {
        WeatherRelay::Options weather;
        weather.url = m_settings.weatherUrl;
        weather.userAgent = "divavozaz-server/" PRANE_SERVER_VERSION " " + m_settings.weatherContact;
        weather.deadline = m_settings.weatherTimeout;
        weather.accountFetches = m_settings.weatherAccountFetches;
        try {
            m_weather = std::make_unique<WeatherRelay>(weather);
        } catch (const std::invalid_argument& error) {
            logLine(std::string("weather off: ") + error.what());
        }
    }
}

AccountApi::~AccountApi() = default;

void AccountApi::stopping()
{
    if (m_weather)
        m_weather->stop();
    m_passwords->stop();
    m_changes->stop();
}

std::size_t AccountApi::bodyLimit(std::string_view method, std::string_view path) const
{
    if (method == "GET" || method == "HEAD" || method == "DELETE")
        return 0;
    if (path == "/auth/authorize")
        return formBodyLimit;
    if (path == m_settings.basePath + "profile/avatar")
        return m_settings.avatarLimit / 3 * 4 + 8 * 1024;
    return m_settings.jsonBodyLimit;
}

HttpResponse AccountApi::handle(const HttpRequest& request, SqlConnection* connection)
{
    std::string_view route = request.path;
    const bool underBase = route.starts_with(m_settings.basePath);
    if (underBase)
        route.remove_prefix(m_settings.basePath.size());
    const std::string logged = underBase ? m_settings.basePath + std::string(route) : std::string(route);

    HttpResponse response = respond(request, connection, underBase ? route : std::string_view(request.path),
        [this](Context& context) { return this->route(context); });
    // Only known routes are named in the log; anything else stays "-".
    if (response.route.empty())
        response.route = response.status == 404 ? "-" : logged;
    return response;
}

bool AccountApi::authorizes(const HttpRequest& header, SqlConnection* connection)
{
    if (!connection)
        return false;
    const Date moment = clock();
    const Context context { header, *connection, moment, std::int64_t(std::floor(moment.unixSeconds())), {} };
    try {
        Api::authorize(context);
        return true;
    } catch (const Refusal&) {
        return false;
    }
}

HttpResponse AccountApi::respond(const HttpRequest& request, SqlConnection* connection,
    std::string_view route, const std::function<HttpResponse(Context&)>& step)
{
    HttpResponse response;
    if (!connection) {
        response = HttpResponse::error(503, "SERVICE_UNAVAILABLE");
        response.setHeader("Retry-After", "5");
        return response;
    }
    for (int attempt = 0;; ++attempt) {
        const Date moment = clock();
        Context context { request, *connection, moment, std::int64_t(std::floor(moment.unixSeconds())), route };
        try {
            response = step(context);
        } catch (const Refusal& refusal) {
            response = HttpResponse::error(refusal.status, refusal.code);
            for (const auto& [name, value] : refusal.headers)
                response.setHeader(name, value);
        } catch (const TransactionConflict&) {
            if (attempt < conflictRetries)
                continue;
            response = HttpResponse::error(503, "SERVICE_BUSY");
            response.setHeader("Retry-After", "1");
        } catch (const DatabaseUnavailable& error) {
            logLine(std::string("database unavailable: ") + error.what());
            response = HttpResponse::error(503, "SERVICE_UNAVAILABLE");
            response.setHeader("Retry-After", "5");
        } catch (const ConstraintViolation&) {
            // Two requests raced for one key; the client's retry finds the winner's outcome.
            response = HttpResponse::error(409, "CONFLICT");
        } catch (const InvalidValue&) {
            response = HttpResponse::error(422, "INVALID_INPUT");
        } catch (const Error& error) {
            // The request's own input is refused where it is read: what reaches here is the
            // service's fault (a stored record it cannot read), which a retry may outlive.
            logLine("request failed: " + (context.routeName.empty() ? std::string(route) : context.routeName)
                + ": " + error.what());
            response = HttpResponse::error(500, "INTERNAL_ERROR");
        }
        if (response.route.empty())
            response.route = context.routeName;
        return response;
    }
}

HttpResponse AccountApi::route(Context& context)
{
    const std::string_view method = context.request.method;
    const std::string_view route = context.route;
    const bool underBase = context.request.path.starts_with(m_settings.basePath);
    auto only = [&](std::string_view allowed) {
        if (method != allowed)
            throw Refusal { 405, "METHOD_NOT_ALLOWED", { { "Allow", std::string(allowed) } } };
    };

    if (!underBase) {
        if (route == "/healthz") {
            only("GET");
            context.database.queryOne("SELECT 1");
            HttpResponse response = HttpResponse::json(200, "{\"status\":\"ok\"}");
            response.route = "/healthz";
            return response;
        }
        if (route == "/auth/authorize") {
            if (method == "POST")
                return authorizePost(context);
            only("GET");
            return authorizePage(context);
        }
        throw Refusal { 404, "NOT_FOUND" };
    }

    // What a client asks before it keeps an address: whether this is the planner's service, at this path.
    if (route == "service") {
        only("GET");
        return HttpResponse::json(200, "{\"api\":\"v1\",\"service\":\"divavozaz-server\"}");
    }
    if (route == "auth/apple/challenges") {
        only("POST");
        throw Refusal { 422, "IN_APP_SIGN_IN_UNAVAILABLE" };
    }
    if (route == "auth/apple/sessions") {
        only("POST");
        return createSession(context);
    }
    if (route == "auth/apple/web/start") {
        only("POST");
        return webStart(context);
    }
    if (route == "auth/apple/web/redeem") {
        only("POST");
        return webRedeem(context);
    }
    if (route == "auth/apple/web/callback") {
        only("GET");
        return webCallback(context);
    }
    if (route == "auth/refresh") {
        only("POST");
        return refresh(context);
    }
    if (route == "me") {
        only("GET");
        return me(context);
    }
    if (route == "sessions/current") {
        only("DELETE");
        return signOut(context);
    }
    if (route == "operations/batch") {
        only("POST");
        return postBatch(context);
    }
    if (route == "sync/changes") {
        only("GET");
        return pullChanges(context);
    }
    if (route == "sync/wait") {
        only("GET");
        return waitForChanges(context);
    }
    if (route == "sync/snapshots") {
        only("POST");
        return createSnapshot(context);
    }
    if (route.starts_with("sync/snapshots/") && route.find('/', 15) == std::string_view::npos) {
        only("GET");
        return snapshotPage(context, route.substr(15));
    }
    if (route == "devices/current/sync-ack") {
        only("POST");
        return acknowledge(context);
    }
    if (route == "preferences") {
        if (method == "PUT")
            return putPreferences(context);
        only("GET");
        return getPreferences(context);
    }
    // One path segment after a prefix, or none.
    const auto segment
        = [&](std::string_view prefix, std::string_view suffix) -> std::optional<std::string_view> {
        if (!route.starts_with(prefix) || !route.ends_with(suffix)
            || route.size() <= prefix.size() + suffix.size())
            return std::nullopt;
        const std::string_view middle
            = route.substr(prefix.size(), route.size() - prefix.size() - suffix.size());
        if (middle.find('/') != std::string_view::npos)
            return std::nullopt;
        context.routeName = m_settings.basePath + std::string(prefix) + "{id}" + std::string(suffix);
        return middle;
    };
    if (route == "profile-services") {
        only("GET");
        return profileServices(context);
    }
    if (const auto user = segment("profiles/", "/avatar")) {
        only("GET");
        return avatar(context, *user);
    }
    if (route == "profile/avatar") {
        if (method == "DELETE")
            return removeAvatar(context);
        only("PUT");
        return uploadAvatar(context);
    }
    if (const auto friendship = segment("friends/", "/sharing")) {
        only("PUT");
        return setSharing(context, *friendship);
    }
    if (const auto friendship = segment("friends/", "/schedule")) {
        only("GET");
        return friendSchedule(context, *friendship);
    }
    if (const auto event = segment("events/", "/visibility")) {
        only("PUT");
        return setVisibility(context, *event);
    }
    if (const auto event = segment("shared-events/", "/my-response")) {
        only("PUT");
        return respondToSharedEvent(context, *event);
    }
    if (route == "weather") {
        only("POST");
        return weather(context);
    }
    if (route == "collaboration") {
        only("GET");
        return collaborationSnapshot(context);
    }
    if (route == "collaboration/commands") {
        only("POST");
        return collaborationCommand(context);
    }
    if (route == "friend-invitations/resolve") {
        only("POST");
        return resolveInvitation(context);
    }
    if (route == "account/deletion") {
        if (method == "GET")
            return deletionStatus(context);
        only("POST");
        return requestDeletion(context);
    }
    throw Refusal { 404, "NOT_FOUND" };
}

HttpResponse AccountApi::createSession(Context& context)
{
    const AccountJSON body = Api::jsonBody(context.request);
    const std::optional<std::string> code = Api::stringMember(body, "web_session_code");
    if (!code)
        throw Refusal { 422,
            body[QStringLiteral("identity_token")].isNull() ? "INVALID_INPUT"
                                                            : "IN_APP_SIGN_IN_UNAVAILABLE" };
    const std::string challengeId = Api::requiredString(body, "challenge_id", 64);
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
        const Api::OpenedSession session
            = Api::openSession(database, userId, installation, context.now, m_settings.accessTokenLifetime);
        return Api::reply(200,
            sessionReply(m_settings, session.accessToken, session.refreshToken, userId, session.deviceId,
                user->text(0)));
    });
}

// Renewal rotates both tokens. The new pair is derived from the old refresh token and the request id,
// so that the same (token, id) pair is answered with the same record again while the service keeps
// only hashes; any other use of a rotated token is refused.
HttpResponse AccountApi::refresh(Context& context)
{
    const AccountJSON body = Api::jsonBody(context.request);
    const std::string refreshToken = Api::requiredString(body, "refresh_token", 64);
    const std::string requestId = Api::requiredString(body, "refresh_request_id", 64);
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
        return Api::reply(200,
            sessionReply(m_settings, accessToken, nextRefreshToken, session->text(1), session->text(2),
                session->text(3)));
    });
}

HttpResponse AccountApi::me(Context& context)
{
    const AuthorizedSession session = Api::authorize(context);
    // With the scope where one is configured: the client checks it here as in a session reply.
    AccountJSON::Object members { { QStringLiteral("user"),
                                      Api::object({ { "id", Api::qt(session.userId) } }) },
        { QStringLiteral("device"), Api::object({ { "id", Api::qt(session.deviceId) } }) },
        { QStringLiteral("data_generation"), Api::qt(session.dataGeneration) } };
    if (m_settings.scope)
        members.insert(QStringLiteral("scope"), scopeObject(*m_settings.scope));
    return Api::reply(200, AccountJSON(members));
}

HttpResponse AccountApi::signOut(Context& context)
{
    SqlConnection& database = context.database;
    return database.transaction([&] {
        const AuthorizedSession session = Api::authorize(context);
        database.execute("DELETE FROM sessions WHERE id = ?1", { session.sessionId });
        return Api::reply(200, Api::object({}));
    });
}

// Deletion is carried out at once: the account and everything it owns go in the request's
// transaction, and the receipt answers "completed" from then on.
HttpResponse AccountApi::requestDeletion(Context& context)
{
    const AccountJSON body = Api::jsonBody(context.request);
    const std::string requestId = Api::requiredString(body, "deletion_request_id", 64);
    if (body[QStringLiteral("confirm")].boolValue() != std::optional<bool>(true))
        throw Refusal { 422, "INVALID_INPUT" };
    SqlConnection& database = context.database;
    // The receipt is derived from the access token that asked and the request's id, so that a retry
    // whose answer was lost gets the same one, though the account and its sessions are gone; the
    // service keeps only hashes of the token and the receipt.
    const std::string bearer = Api::bearerToken(context.request);
    const std::optional<std::string> tokenBytes = Secrets::tokenBytes(bearer);
    const auto answer = [&](const std::string& deletionId, const std::string& status) {
        return Api::reply(200,
            Api::object({ { "deletion_id", Api::qt(deletionId) },
                { "deletion_receipt", Api::qt(Secrets::derivedToken(*tokenBytes, "deletion:" + requestId)) },
                { "status", Api::qt(status) }, { "scope", deletionScope(m_settings) } }));
    };
    return database.transaction([&] {
        AuthorizedSession session;
        try {
            session = Api::authorize(context);
        } catch (const Refusal&) {
            const std::optional<SqlRow> done = tokenBytes
                ? database.queryOne("SELECT id, status FROM deletions WHERE token_hash = ?1 AND request_id = ?2",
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

HttpResponse AccountApi::deletionStatus(Context& context)
{
    const std::string receipt = Api::bearerToken(context.request);
    const std::optional<SqlRow> deletion
        = context.database.queryOne("SELECT id, status FROM deletions WHERE receipt_hash = ?1",
            { SqlBlob { Secrets::tokenHash(receipt) } });
    if (!deletion)
        throw Refusal { 401, "UNAUTHENTICATED" };
    return Api::reply(200,
        Api::object({ { "deletion_id", Api::qt(deletion->text(0)) }, { "status", Api::qt(deletion->text(1)) },
            { "scope", deletionScope(m_settings) } }));
}

}
