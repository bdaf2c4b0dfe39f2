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
// How long a refused batch's answer is kept (it changed nothing): as long as a device may send the
// batch again after losing the answer.
constexpr std::int64_t refusedBatchLifetime = 7 * 24 * 3600;

// Counts the answer a new request of the account's will keep, before anything of it is applied;
// within the request's transaction, so that a refusal thrown later takes the count back too. At
// `quota`, refused batches' answers past their lifetime make room first; past it still, 422
// "STORAGE_QUOTA_EXCEEDED".
void reserve(SqlConnection& database, const std::string& userId, std::int64_t quota, std::int64_t now);
// Removes the account's refused batches' answers past their lifetime at `now`, and their count.
void forgetRefusedBatches(SqlConnection& database, const std::string& userId, std::int64_t now);
// Keeps `body` as the answer (counted by `reserve`); within the request's transaction.
void store(SqlConnection& database, Kind kind, const std::string& userId, const std::string& requestId,
    int status, const std::string& body, std::int64_t now);

}
