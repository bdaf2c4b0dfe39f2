#pragma once

// Sync and preferences: batches, the change log and its waits, snapshots, the device's
// acknowledgement, and the account's preferences document.

#include "ChangeWaiters.h"
#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "WindowBudget.h"

#include <string_view>

namespace prane::server {

class SyncApi {
public:
    // `changes` wakes the waits of an account whose batch commits; `batches` counts each account's
    // batches, `writes` its preference writes.
    SyncApi(
        const ServiceSettings& settings, ChangeWaiters& changes, WindowBudget& batches, WindowBudget& writes)
        : m_settings(settings)
        , m_changes(changes)
        , m_batches(batches)
        , m_writes(writes)
    {
    }

    HttpResponse postBatch(RequestContext& context);
    HttpResponse pullChanges(RequestContext& context);
    HttpResponse waitForChanges(RequestContext& context);
    HttpResponse createSnapshot(RequestContext& context);
    HttpResponse snapshotPage(RequestContext& context, std::string_view snapshotId);
    HttpResponse acknowledge(RequestContext& context);
    HttpResponse getPreferences(RequestContext& context);
    HttpResponse putPreferences(RequestContext& context);

private:
    const ServiceSettings& m_settings;
    ChangeWaiters& m_changes;
    WindowBudget& m_batches;
    WindowBudget& m_writes;
};

}
