#pragma once

// What the endpoint files share: the request's context, refusals, JSON bodies and replies.

#include "AccountApi.h"
#include "Database.h"

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QTimeZone>

#include <string>
#include <string_view>

namespace prane::server {

// A request answered with an error envelope: thrown anywhere in a handler, its transaction rolled back.
struct Refusal {
    int status;
    std::string code;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// The signed-in session an access token stands for.
struct AuthorizedSession {
    std::string sessionId;
    std::string userId;
    std::string deviceId;
    std::string dataGeneration;
};

struct AccountApi::Context {
    const HttpRequest& request;
    SqlConnection& database;
    // The request's moment, and the same in whole seconds since the epoch.
    Date moment;
    std::int64_t now;
    // The path below the base path ("me", "auth/refresh"), or the whole path outside it.
    std::string_view route;
    // The route's pattern once a path with an id has matched one ("/v1/profiles/{id}/avatar"), so
    // that its refusals are logged by name rather than as an unknown path.
    std::string routeName = {};
};

// A friendship as one of its two members sees it.
struct Friendship {
    std::string id;
    std::string peerId;
    std::int64_t version = 0;
};

namespace Api {

    // 422 "INVALID_INPUT": a body or query that is not what the endpoint takes.
    [[noreturn]] void invalidInput();

    // The body as a JSON object; 415 without the JSON content type, 422 "INVALID_INPUT" for anything
    // but one JSON object.
    AccountJSON jsonBody(const HttpRequest& request);
    // A member that is a string, else none: no conversion from other types.
    std::optional<std::string> stringMember(const AccountJSON& object, const char* key);
    // A string member of 1 to `longest` bytes, else 422 "INVALID_INPUT".
    std::string requiredString(const AccountJSON& object, const char* key, std::size_t longest = 256);

    HttpResponse reply(int status, const AccountJSON& body);
    AccountJSON object(std::initializer_list<std::pair<const char*, AccountJSON>> members);
    QString qt(std::string_view text);

    // The bearer token of the Authorization header; 401 "UNAUTHENTICATED" without one.
    std::string bearerToken(const HttpRequest& request);
    // The session of the request's access token; 401 "UNAUTHENTICATED" when it is unknown or expired.
    AuthorizedSession authorize(const AccountApi::Context& context);

    struct OpenedSession {
        std::string deviceId;
        std::string accessToken;
        std::string refreshToken;
    };
    // A new session of the user's device for `installation`, the device made where it is new; within
    // the caller's transaction.
    OpenedSession openSession(SqlConnection& database, const std::string& userId,
        const std::string& installation, std::int64_t now, std::int64_t accessTokenLifetime);

    // Percent-decoding of one query or form value ("+" as a space only where `plusIsSpace`); none when
    // it is malformed.
    std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace);
    // Percent-encoding that leaves only unreserved characters.
    std::string percentEncoded(std::string_view text);
    // "a=1&b=2" into its decoded pairs; none when any part is malformed.
    std::optional<std::vector<std::pair<std::string, std::string>>> formFields(
        std::string_view text, bool plusIsSpace);
    std::optional<std::string> field(
        const std::vector<std::pair<std::string, std::string>>& fields, std::string_view name);

    bool isLowerUuid(const std::string& text);
    // An internet date-time with a zone designator; none for anything else (Qt alone would read a
    // text without a zone as local time).
    std::optional<Date> parseTimestamp(const QString& text);
    // UTC with milliseconds and "Z".
    QString timestampText(Date date);
    // The time zone an IANA name gives; an invalid one for none, an unknown name or one of 64 bytes or
    // more.
    QTimeZone timeZone(const std::optional<std::string>& name);
    // Signed decimal text of at most 18 digits.
    std::optional<std::int64_t> decimal(const std::optional<QString>& text);

    // The answers kept so that a repeated request replays the first, refusals included: one table
    // per kind of request, keyed by the account and the request's own id.
    enum class Replies { batches, commands, uploads, preferences };
    std::optional<HttpResponse> storedReply(
        SqlConnection& database, Replies kind, const std::string& userId, const std::string& requestId);
    // Keeps `body` as the answer; within the request's transaction.
    void storeReply(SqlConnection& database, Replies kind, const std::string& userId,
        const std::string& requestId, int status, const std::string& body, std::int64_t now);

    // "FOR UPDATE" where the engine takes row locks (PostgreSQL); SQLite's write transaction holds
    // the whole database already.
    const char* forUpdate(const SqlConnection& database);

    // The friendship when `userId` is one of its members.
    std::optional<Friendship> friendship(
        SqlConnection& database, const std::string& friendshipId, const std::string& userId);
    bool areFriends(SqlConnection& database, const std::string& first, const std::string& second);
    // Makes the two friends, with whether each shares their schedule; the friendship's id.
    std::string makeFriends(SqlConnection& database, const std::string& inviter, bool inviterShares,
        const std::string& invitee, bool inviteeShares, std::int64_t now);
    // The name friends see: the profile's display name, else the account name.
    std::string displayName(SqlConnection& database, const std::string& userId);

}

}
