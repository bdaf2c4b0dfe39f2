#pragma once

#include "sync/SyncReplica.h"

namespace prane {

class AccountClient;

// The replica's requests through the account client's authorised request. A replica that
// outlives the client gets AccountClientError::loginRequired.
ReplicaTransport accountTransport(AccountClient* client);

}
