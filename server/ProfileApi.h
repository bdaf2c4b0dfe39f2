#pragma once

// Profile services: the avatar, schedule sharing between friends, a friend's schedule, the privacy
// of one's events and one's answer to a shared event.

#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "WindowBudget.h"

#include <string_view>

namespace prane::server {

class ProfileApi {
public:
    // `writes` counts each account's writes that keep an answer.
    ProfileApi(const ServiceSettings& settings, WindowBudget& writes)
        : m_settings(settings)
        , m_writes(writes)
    {
    }

    HttpResponse profileServices(RequestContext& context);
    HttpResponse avatar(RequestContext& context, std::string_view userId);
    HttpResponse uploadAvatar(RequestContext& context);
    HttpResponse removeAvatar(RequestContext& context);
    HttpResponse setSharing(RequestContext& context, std::string_view friendshipId);
    HttpResponse friendSchedule(RequestContext& context, std::string_view friendshipId);
    HttpResponse setVisibility(RequestContext& context, std::string_view eventId);
    HttpResponse respondToSharedEvent(RequestContext& context, std::string_view eventId);

private:
    const ServiceSettings& m_settings;
    WindowBudget& m_writes;
};

}
