#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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
    // Its other writes that keep an answer (collaboration commands, preference writes, avatar
    // uploads) within 10 minutes, counted apart from the batches; past it 429.
    int accountWrites = 600;
    // The events an account may keep (of its data generation).
    std::int64_t eventQuota = 100000;
    // The answers an account may keep for replay, of all four kinds; past it a new write is refused
    // and nothing of it is kept.
    std::int64_t replyQuota = 1000000;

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

}
