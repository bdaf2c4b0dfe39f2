#pragma once

#include "planner-core/ReplicaState.h"

#include "wire/AccountJSON.h"

namespace prane::ReplicaOutbox {

// A batch that the service refused and that waits for the user to discard it.
inline bool isRefused(const PendingBatch& batch) { return batch.state == QLatin1String("needs_resolution"); }

// The operations of a batch body, in order; a body without an "operations" array has none.
inline AccountJSON::Array operations(const PendingBatch& batch)
{
    return batch.body.value(QStringLiteral("operations")).arrayValue().value_or(AccountJSON::Array());
}

}
