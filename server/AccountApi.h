#pragma once

#include "ChangeWaiters.h"
#include "HttpMessage.h"
#include "SlowWork.h"
#include "WeatherRelay.h"
#include "WindowBudget.h"

#include "wire/Date.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace prane::server {

// What the endpoints need to know of the service's configuration.
struct ServiceSettings {
    // "https://host[:port]", as clients reach the service.
    std::string publicOrigin = "http://127.0.0.1";
    // The API's path below the origin, with both slashes: "/v1/".
    std::string basePath = "/v1/";
    // The browser sign-in: the web client id and the app's callback address that the authorize
    // address and the final redirect carry.
    std::string webClientId = "app.divavozaz.desk.web.staging";
    std::string appCallback = "divavozaz-auth-staging://callback";
    // Whether a sign-in may return to `appCallback` without a one-time code, as older apps do. Off:
    // anyone who starts a challenge and gets another person to approve it could then redeem it, so
    // by default a sign-in returns only to the app's loopback listener, carrying a code.
    bool schemeReturn = false;
    // Whether the authorize page's cookie is marked Secure and named "__Host-…" (the page is reached
    // over HTTPS).
    bool secureCookies = false;
    // The service's own secret (32 bytes), which binds the form's CSRF token to its challenge and
    // lets an invitation's code be answered again while only its hash is stored. Empty: one made at
    // random for this process.
    std::string serviceKey;
    std::int64_t accessTokenLifetime = 3600;
    std::int64_t challengeLifetime = 300;
    // Failed sign-ins allowed before the back-off: for one account from one address; from one address
    // whatever the account; and for one account from the addresses that never signed in to it (an
    // address that did keeps its way in while strangers guess).
    int accountAttempts = 5;
    int addressAttempts = 20;
    int sprayAttempts = 100;
    // Password checks run on this many threads of their own; beyond the queue a sign-in gets 503.
    int passwordThreads = 2;
    std::size_t passwordQueue = 32;
    // The first wait past a limit, doubled by each further failure up to the longest.
    std::int64_t firstBackOff = 2;
    std::int64_t longestBackOff = 900;
    // Sent in every session reply and deletion answer when set.
    std::optional<std::pair<std::string, std::string>> scope;
    std::size_t jsonBodyLimit = 64 * 1024;
    // Sync: the most changes or snapshot items one page holds; how long a snapshot can be read; how
    // long the change log keeps an entry before a cursor that old must rebuild from a snapshot.
    int changesPageSize = 100;
    int snapshotPageSize = 500;
    std::int64_t snapshotLifetime = 24 * 3600;
    std::int64_t changeRetention = 90 * 24 * 3600;
    // How long a request for the next change waits before it answers that nothing moved; below the
    // planner's 20 s without a byte.
    std::chrono::milliseconds changeWait { 15000 };
    // Batches an account may post within 10 minutes, whatever comes of them; past it 429.
    int accountBatches = 600;
    // The events an account may keep (of its data generation).
    std::int64_t eventQuota = 100000;

    // Feature switches.
    bool avatarUpload = true;
    bool profileServices = true;
    bool collaboration = true;
    // The forecast source (a locationforecast "compact" address) and the operator's contact that
    // its terms ask to name in the User-Agent; without a contact the weather is off.
    std::string weatherUrl = "https://api.met.no/weatherapi/locationforecast/2.0/compact";
    std::string weatherContact;
    // Each ask of the source ends within this time; an account causes at most `weatherAccountFetches`
    // asks (answers not in the cache) in 10 minutes.
    std::chrono::milliseconds weatherTimeout { 8000 };
    int weatherAccountFetches = 10;
    // The largest avatar picture, in bytes of JPEG.
    std::size_t avatarLimit = 1024 * 1024;

    // The base address: origin and path.
    std::string baseAddress() const { return publicOrigin + basePath; }
};

// The service's endpoints: routing, the error envelope, sign-in and sessions.
class AccountApi : public HttpHandler {
public:
    explicit AccountApi(ServiceSettings settings);
    ~AccountApi() override;

    std::size_t bodyLimit(std::string_view method, std::string_view path) const override;
    HttpResponse handle(const HttpRequest& request, SqlConnection* connection) override;
    void stopping() override;
    std::size_t unauthorizedBodyLimit() const override { return m_settings.jsonBodyLimit; }
    bool authorizes(const HttpRequest& header, SqlConnection* connection) override;

    const ServiceSettings& settings() const { return m_settings; }
    // The requests that wait for an account's next change.
    ChangeWaiters& changeWaiters() { return *m_changes; }

    // The service's one clock; replaceable for tests.
    std::function<Date()> clock;

    // One request's database, time and route, for the endpoint code.
    struct Context;

private:
    HttpResponse route(Context& context);
    // Runs `step` as a request's context on `connection`: its refusals and faults become error
    // answers, and a transaction conflict runs it again.
    HttpResponse respond(const HttpRequest& request, SqlConnection* connection, std::string_view route,
        const std::function<HttpResponse(Context&)>& step);

    HttpResponse authorizePage(Context& context);
    HttpResponse authorizePost(Context& context);
    struct PasswordCheck;
    HttpResponse finishAuthorize(Context& context, const PasswordCheck& check, bool verified);
    HttpResponse webCallback(Context& context);
    HttpResponse webStart(Context& context);
    HttpResponse webRedeem(Context& context);
    HttpResponse createSession(Context& context);
    HttpResponse refresh(Context& context);
    HttpResponse me(Context& context);
    HttpResponse signOut(Context& context);
    HttpResponse requestDeletion(Context& context);
    HttpResponse deletionStatus(Context& context);
    HttpResponse postBatch(Context& context);
    HttpResponse pullChanges(Context& context);
    HttpResponse waitForChanges(Context& context);
    HttpResponse createSnapshot(Context& context);
    HttpResponse snapshotPage(Context& context, std::string_view snapshotId);
    HttpResponse acknowledge(Context& context);
    HttpResponse getPreferences(Context& context);
    HttpResponse putPreferences(Context& context);
    HttpResponse profileServices(Context& context);
    HttpResponse avatar(Context& context, std::string_view userId);
    HttpResponse uploadAvatar(Context& context);
    HttpResponse removeAvatar(Context& context);
    HttpResponse setSharing(Context& context, std::string_view friendshipId);
    HttpResponse friendSchedule(Context& context, std::string_view friendshipId);
    HttpResponse setVisibility(Context& context, std::string_view eventId);
    HttpResponse respondToSharedEvent(Context& context, std::string_view eventId);
    HttpResponse weather(Context& context);
    HttpResponse collaborationSnapshot(Context& context);
    HttpResponse collaborationCommand(Context& context);
    HttpResponse resolveInvitation(Context& context);

    ServiceSettings m_settings;
    // Null while the weather is off.
    std::unique_ptr<WeatherRelay> m_weather;
    std::unique_ptr<SlowWork> m_passwords;
    std::unique_ptr<ChangeWaiters> m_changes;
    std::unique_ptr<WindowBudget> m_batches;
};

}
