#pragma once

// The browser sign-in: the authorize page and form, the callback, and the app's start and redeem.

#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "SlowWork.h"

#include "wire/Date.h"

#include <functional>

namespace prane::server {

class WebSignIn {
public:
    // Password checks run on `passwords`; `clock` is the service's.
    WebSignIn(const ServiceSettings& settings, SlowWork& passwords, const std::function<Date()>& clock)
        : m_settings(settings)
        , m_passwords(passwords)
        , m_clock(clock)
    {
    }

    HttpResponse authorizePage(RequestContext& context);
    HttpResponse authorizePost(RequestContext& context);
    HttpResponse webCallback(RequestContext& context);
    HttpResponse webStart(RequestContext& context);
    HttpResponse webRedeem(RequestContext& context);

private:
    struct PasswordCheck;
    HttpResponse finishAuthorize(RequestContext& context, const PasswordCheck& check, bool verified);

    const ServiceSettings& m_settings;
    SlowWork& m_passwords;
    const std::function<Date()>& m_clock;
};

}
