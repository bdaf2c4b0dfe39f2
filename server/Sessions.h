#pragma once

// Access tokens: the session a request's token stands for, and opening a session for a device.

#include "HttpMessage.h"

#include <cstdint>
#include <string>

namespace prane::server {

class SqlConnection;
struct RequestContext;

// The signed-in session an access token stands for.
struct AuthorizedSession {
    std::string sessionId;
    std::string userId;
    std::string deviceId;
    std::string dataGeneration;
};

namespace Sessions {

    // The bearer token of the Authorization header; 401 "UNAUTHENTICATED" without one.
    std::string bearerToken(const HttpRequest& request);
    // The session of the request's access token; 401 "UNAUTHENTICATED" when it is unknown or expired.
    AuthorizedSession authorize(const RequestContext& context);

    struct Opened {
        std::string deviceId;
        std::string accessToken;
        std::string refreshToken;
    };
    // A new session of the user's device for `installation`, the device made where it is new; within
    // the caller's transaction.
    Opened open(SqlConnection& database, const std::string& userId, const std::string& installation,
        std::int64_t now, std::int64_t accessTokenLifetime);

}

}
