/*
 * Turns one request into one answer: respond builds a context, hands it to the step, and maps what
 * the step throws to a status and code. Refusals carry their own status and headers, while
 * database and service faults get fixed ones. Only a transaction conflict loops back, so a step
 * must be fit to run again from its start. spendBudget joins in by throwing a Refusal, which
 * respond catches when the step calls it.
 */
#include "RequestContext.h"

#include "HttpServer.h"

#include "wire/Error.h"

#include <cmath>

namespace prane::server {

namespace {

    // Counts the runs after the first: attempts 0, 1 and 2 may loop back, and a conflict on
    // attempt 3 is answered 503, so a step runs at most four times.
    constexpr int conflictRetries = 3;

}

RequestContext RequestContext::at(const HttpRequest& request, SqlConnection& database, Date moment,
    std::string_view route)
{
    // Floor, unlike a bare cast, also rounds down before the epoch: -0.5 becomes -1, not 0.
    return { request, database, moment, std::int64_t(std::floor(moment.unixSeconds())), route };
}

void spendBudget(WindowBudget& budget, const std::string& account, std::int64_t now)
{
    if (const std::optional<std::int64_t> wait = budget.take(account, now))
        throw Refusal { 429, "RATE_LIMITED", { { "Retry-After", std::to_string(*wait) } } };
}

HttpResponse respond(const HttpRequest& request, SqlConnection* connection, std::string_view route,
    const std::function<Date()>& clock, const std::function<HttpResponse(RequestContext&)>& step)
{
    HttpResponse response;
    if (!connection) {
        response = HttpResponse::error(503, "SERVICE_UNAVAILABLE");
        response.setHeader("Retry-After", "5");
        return response;
    }
    for (int attempt = 0;; ++attempt) {
        // Built anew for each attempt, so a rerun reads the clock again and starts with an empty
        // routeName.
        RequestContext context = RequestContext::at(request, *connection, clock(), route);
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
        // A route the step put in its response wins; error answers take the name matched before
        // the throw, if there was one.
        if (response.route.empty())
            response.route = context.routeName;
        return response;
    }
}

}
