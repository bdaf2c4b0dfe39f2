#pragma once

// The answers kept so that a repeated request replays the first, refusals included: one table per
// kind of request, keyed by the account and the request's own id.

#include "Database.h"
#include "HttpMessage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace prane::server::StoredReplies {

enum class Kind { batches, commands, uploads, preferences };

std::optional<HttpResponse> find(
    SqlConnection& database, Kind kind, const std::string& userId, const std::string& requestId);
// Keeps `body` as the answer; within the request's transaction.
void store(SqlConnection& database, Kind kind, const std::string& userId, const std::string& requestId,
    int status, const std::string& body, std::int64_t now);

}
