#pragma once

// One request as the endpoint code sees it, and how its refusals and faults become answers.

#include "Database.h"
#include "HttpMessage.h"
#include "WindowBudget.h"

#include "wire/Date.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prane::server {

// A request answered with an error envelope: thrown anywhere in a handler, its transaction rolled back.
struct Refusal {
    int status;
    std::string code;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// One request's database, time and route.
struct RequestContext {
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

    // `request` on `database` at `moment`, with `now` its whole second.
    static RequestContext at(const HttpRequest& request, SqlConnection& database, Date moment,
        std::string_view route = {});
};

// Takes one of `account`'s budget at `now`; past it 429 "RATE_LIMITED", with Retry-After saying when
// the window ends.
void spendBudget(WindowBudget& budget, const std::string& account, std::int64_t now);

// Runs `step` as `request`'s context on `connection` at the clock's moment: its refusals and faults
// become error answers, and a transaction conflict runs it again. Without a connection, 503.
HttpResponse respond(const HttpRequest& request, SqlConnection* connection, std::string_view route,
    const std::function<Date()>& clock, const std::function<HttpResponse(RequestContext&)>& step);

}
