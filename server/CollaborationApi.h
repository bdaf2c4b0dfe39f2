#pragma once

// Collaboration: the snapshot of friends, shared events and invitations, the commands that change
// them, and resolving an invitation code.

#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "WindowBudget.h"

namespace prane::server {

class CollaborationApi {
public:
    // `writes` counts each account's writes that keep an answer.
    CollaborationApi(const ServiceSettings& settings, WindowBudget& writes)
        : m_settings(settings)
        , m_writes(writes)
    {
    }

    HttpResponse collaborationSnapshot(RequestContext& context);
    HttpResponse collaborationCommand(RequestContext& context);
    HttpResponse resolveInvitation(RequestContext& context);

private:
    const ServiceSettings& m_settings;
    WindowBudget& m_writes;
};

}
