/*
 * Answers the session requests: every handler takes the request's context and returns the whole
 * response, with no member kept between calls but the settings.
 */
#pragma once

// Sessions: sign-in's last step, renewal, "me", sign-out and account deletion.

#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"

namespace prane::server {

class SessionApi {
public:
    explicit SessionApi(const ServiceSettings& settings)
        : m_settings(settings)
    {
    }

    HttpResponse createSession(RequestContext& context);
    HttpResponse refresh(RequestContext& context);
    HttpResponse me(RequestContext& context);
    HttpResponse signOut(RequestContext& context);
    HttpResponse requestDeletion(RequestContext& context);
    HttpResponse deletionStatus(RequestContext& context);

private:
    // Held by reference, so the settings must outlive this object.
    const ServiceSettings& m_settings;
};

}
