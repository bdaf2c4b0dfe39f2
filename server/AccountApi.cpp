// Routing: each request to its concern's handler, within the error envelope.
#include "AccountApi.h"

#include "Secrets.h"
#include "Sessions.h"

namespace prane::server {

namespace {

    // In bytes, for the sign-in form posted to /auth/authorize.
    constexpr std::size_t formBodyLimit = 8 * 1024;

    // The settings with a service key: one made at random for this process when none is given.
    ServiceSettings withServiceKey(ServiceSettings settings)
    {
        // A key made here lasts no longer than this process, so nothing that depends on it holds
        // after a restart unless the settings name a key. The dereference takes for granted that
        // tokenBytes can decode what randomToken has just made.
        if (settings.serviceKey.empty())
            settings.serviceKey = *Secrets::tokenBytes(Secrets::randomToken());
        return settings;
    }

}

// Members are initialised in the order the header declares them, not the order written here. The
// two agree: the settings get their key first, then the workers, waiters and budgets are made, and
// only then the handlers that are given them.
AccountApi::AccountApi(ServiceSettings settings)
    : clock([] { return Date::now(); })
    , m_settings(withServiceKey(std::move(settings)))
    , m_passwords(std::make_unique<SlowWork>(m_settings.passwordThreads, m_settings.passwordQueue))
    , m_changes(std::make_unique<ChangeWaiters>())
    , m_batches(std::make_unique<WindowBudget>(m_settings.accountBatches, 600))
    , m_writes(std::make_unique<WindowBudget>(m_settings.accountWrites, 600))
    , m_webSignIn(m_settings, *m_passwords, clock)
    , m_sessions(m_settings)
    , m_sync(m_settings, *m_changes, *m_batches, *m_writes)
    , m_profiles(m_settings, *m_writes)
    , m_collaboration(m_settings, *m_writes)
    , m_weather(m_settings, clock)
{
}

AccountApi::~AccountApi() = default;

// Stops the weather, the password work and the change waiters in that order. Nothing is freed
// here; the objects live until the destructor, so a handler still finishing a request can reach
// them.
void AccountApi::stopping()
{
    m_weather.stop();
    m_passwords->stop();
    m_changes->stop();
}

// The largest body, in bytes, for a method and a full path. The method is judged first, so DELETE
// on the avatar path gets 0 while PUT gets the large allowance.
std::size_t AccountApi::bodyLimit(std::string_view method, std::string_view path) const
{
    if (method == "GET" || method == "HEAD" || method == "DELETE")
        return 0;
    if (path == "/auth/authorize")
        return formBodyLimit;
    // Four characters for each three bytes, the growth of Base64, and 8 KiB for what surrounds
    // them. An avatar limit of 300000 gives 400000 + 8192 = 408192.
    if (path == m_settings.basePath + "profile/avatar")
        return m_settings.avatarLimit / 3 * 4 + 8 * 1024;
    return m_settings.jsonBodyLimit;
}

// Strips the base path, lets respond() run route() inside the error envelope, then settles the
// name used in the log. With a base path of "/v1/", "/v1/me" is routed as "me", while "/healthz"
// keeps its leading slash.
HttpResponse AccountApi::handle(const HttpRequest& request, SqlConnection* connection)
{
    std::string_view route = request.path;
    const bool underBase = route.starts_with(m_settings.basePath);
    if (underBase)
        route.remove_prefix(m_settings.basePath.size());
    // Built before the request is handled, as the fallback for a response that names no route. A
    // status such as 405 is then logged under its path, but a 404 is not.
    const std::string logged = underBase ? m_settings.basePath + std::string(route) : std::string(route);

    HttpResponse response = respond(request, connection, underBase ? route : std::string_view(request.path),
        clock,
        [this](RequestContext& context) { return this->route(context); });
    // Only known routes are named in the log; anything else stays "-".
    if (response.route.empty())
        response.route = response.status == 404 ? "-" : logged;
    return response;
}

// Tells from the header alone whether the request carries a valid session. Only a Refusal becomes
// false; any other exception goes on to the caller. Without a connection the answer is false,
// because a session can't be looked up.
bool AccountApi::authorizes(const HttpRequest& header, SqlConnection* connection)
{
    if (!connection)
        return false;
    const RequestContext context = RequestContext::at(header, *connection, clock());
    try {
        Sessions::authorize(context);
        return true;
    } catch (const Refusal&) {
        return false;
    }
}

// Tries the paths from top to bottom and hands the first match to its handler. The path is matched
// before the method, so a known path with the wrong method gives 405 and an unknown path 404.
// Refusals leave as exceptions, so each check can stand as a plain statement before the handler's
// call.
HttpResponse AccountApi::route(RequestContext& context)
{
    const std::string_view method = context.request.method;
    const std::string_view route = context.route;
    // Worked out again from the full path, since context.route has already lost the base path and
    // can't tell the two cases apart.
    const bool underBase = context.request.path.starts_with(m_settings.basePath);
    // Throws unless the method is the given one, and names that method in the Allow header. It
    // must come before the handler, which is not told that the method was checked.
    auto only = [&](std::string_view allowed) {
        if (method != allowed)
            throw Refusal { 405, "METHOD_NOT_ALLOWED", { { "Allow", std::string(allowed) } } };
    };

    if (!underBase) {
        if (route == "/healthz") {
            only("GET");
            // The query makes the answer depend on the database too: "ok" is sent only after the
            // call has returned.
            context.database.queryOne("SELECT 1");
            HttpResponse response = HttpResponse::json(200, "{\"status\":\"ok\"}");
            response.route = "/healthz";
            return response;
        }
        if (route == "/auth/authorize") {
            if (method == "POST")
                return m_webSignIn.authorizePost(context);
            only("GET");
            return m_webSignIn.authorizePage(context);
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
        // The path is known but its POST is always refused, so a client gets a 422 with a code of
        // its own rather than the 404 of an unknown path.
        throw Refusal { 422, "IN_APP_SIGN_IN_UNAVAILABLE" };
    }
    if (route == "auth/apple/sessions") {
        only("POST");
        return m_sessions.createSession(context);
    }
    if (route == "auth/apple/web/start") {
        only("POST");
        return m_webSignIn.webStart(context);
    }
    if (route == "auth/apple/web/redeem") {
        only("POST");
        return m_webSignIn.webRedeem(context);
    }
    if (route == "auth/apple/web/callback") {
        only("GET");
        return m_webSignIn.webCallback(context);
    }
    if (route == "auth/refresh") {
        only("POST");
        return m_sessions.refresh(context);
    }
    if (route == "me") {
        only("GET");
        return m_sessions.me(context);
    }
    if (route == "sessions/current") {
        only("DELETE");
        return m_sessions.signOut(context);
    }
    if (route == "operations/batch") {
        only("POST");
        return m_sync.postBatch(context);
    }
    if (route == "sync/changes") {
        only("GET");
        return m_sync.pullChanges(context);
    }
    if (route == "sync/wait") {
        only("GET");
        return m_sync.waitForChanges(context);
    }
    if (route == "sync/snapshots") {
        only("POST");
        return m_sync.createSnapshot(context);
    }
    // 15 is the length of "sync/snapshots/", and both numbers must change with that text.
    // Searching from there refuses a further slash: "sync/snapshots/abc" matches with "abc",
    // "sync/snapshots/abc/d" does not.
    if (route.starts_with("sync/snapshots/") && route.find('/', 15) == std::string_view::npos) {
        only("GET");
        return m_sync.snapshotPage(context, route.substr(15));
    }
    if (route == "devices/current/sync-ack") {
        only("POST");
        return m_sync.acknowledge(context);
    }
    if (route == "preferences") {
        if (method == "PUT")
            return m_sync.putPreferences(context);
        only("GET");
        return m_sync.getPreferences(context);
    }
    // One path segment after a prefix, or none.
    const auto segment
        = [&](std::string_view prefix, std::string_view suffix) -> std::optional<std::string_view> {
        // The length test refuses an empty segment and keeps prefix and suffix from sharing a
        // slash. "profiles/avatar" starts with "profiles/" and ends with "/avatar", but its 15
        // characters are fewer than 9 + 7; without the test the length below would wrap round.
        if (!route.starts_with(prefix) || !route.ends_with(suffix)
            || route.size() <= prefix.size() + suffix.size())
            return std::nullopt;
        const std::string_view middle
            = route.substr(prefix.size(), route.size() - prefix.size() - suffix.size());
        if (middle.find('/') != std::string_view::npos)
            return std::nullopt;
        // Set only on a match, so the name holds a pattern in place of the id:
        // "events/42/visibility" returns "42" and is named "events/{id}/visibility" after the base
        // path. The returned view points into the route and is valid only as long as that text.
        context.routeName = m_settings.basePath + std::string(prefix) + "{id}" + std::string(suffix);
        return middle;
    };
    if (route == "profile-services") {
        only("GET");
        return m_profiles.profileServices(context);
    }
    // Another user's picture, by id; the signed-in user's own is changed under "profile/avatar"
    // below, without an id.
    if (const auto user = segment("profiles/", "/avatar")) {
        only("GET");
        return m_profiles.avatar(context, *user);
    }
    if (route == "profile/avatar") {
        if (method == "DELETE")
            return m_profiles.removeAvatar(context);
        only("PUT");
        return m_profiles.uploadAvatar(context);
    }
    if (const auto friendship = segment("friends/", "/sharing")) {
        only("PUT");
        return m_profiles.setSharing(context, *friendship);
    }
    // Shares its prefix with the path above; the suffix alone decides which of the two matches.
    if (const auto friendship = segment("friends/", "/schedule")) {
        only("GET");
        return m_profiles.friendSchedule(context, *friendship);
    }
    if (const auto event = segment("events/", "/visibility")) {
        only("PUT");
        return m_profiles.setVisibility(context, *event);
    }
    if (const auto event = segment("shared-events/", "/my-response")) {
        only("PUT");
        return m_profiles.respondToSharedEvent(context, *event);
    }
    if (route == "weather") {
        only("POST");
        return m_weather.weather(context);
    }
    if (route == "collaboration") {
        only("GET");
        return m_collaboration.collaborationSnapshot(context);
    }
    if (route == "collaboration/commands") {
        only("POST");
        return m_collaboration.collaborationCommand(context);
    }
    if (route == "friend-invitations/resolve") {
        only("POST");
        return m_collaboration.resolveInvitation(context);
    }
    if (route == "account/deletion") {
        if (method == "GET")
            return m_sessions.deletionStatus(context);
        only("POST");
        return m_sessions.requestDeletion(context);
    }
    // Reached when no path matched. A new path has to be tested above this line.
    throw Refusal { 404, "NOT_FOUND" };
}

}
