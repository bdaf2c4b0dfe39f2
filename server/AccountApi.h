/*
 * Declares the handler that takes a request's limits, session check and routing in one object. It
 * owns the settings, the password workers, the change waiters and the write budgets, and lends
 * them to one handler object per concern. Those handlers are built from the members declared
 * before them, so the order of the private members matters.
 */
#pragma once

#include "ChangeWaiters.h"
#include "CollaborationApi.h"
#include "HttpMessage.h"
#include "ProfileApi.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "SessionApi.h"
#include "SlowWork.h"
#include "SyncApi.h"
#include "WeatherApi.h"
#include "WebSignIn.h"
#include "WindowBudget.h"

#include "wire/Date.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace prane::server {

// The service's endpoints: routing each request to its concern's handler.
class AccountApi : public HttpHandler {
public:
    explicit AccountApi(ServiceSettings settings);
    ~AccountApi() override;

    std::size_t bodyLimit(std::string_view method, std::string_view path) const override;
    HttpResponse handle(const HttpRequest& request, SqlConnection* connection) override;
    void stopping() override;
    // The same figure bodyLimit gives an ordinary JSON request; only the avatar path can be
    // allowed more.
    std::size_t unauthorizedBodyLimit() const override { return m_settings.jsonBodyLimit; }
    bool authorizes(const HttpRequest& header, SqlConnection* connection) override;

    const ServiceSettings& settings() const { return m_settings; }
    // The requests that wait for an account's next change.
    ChangeWaiters& changeWaiters() { return *m_changes; }

    // The service's one clock; replaceable for tests.
    std::function<Date()> clock;

private:
    HttpResponse route(RequestContext& context);

    // Must stay above the members below, which are built from it. Destruction runs the other way,
    // so the handlers go before what they were lent.
    ServiceSettings m_settings;
    std::unique_ptr<SlowWork> m_passwords;
    std::unique_ptr<ChangeWaiters> m_changes;
    std::unique_ptr<WindowBudget> m_batches;
    std::unique_ptr<WindowBudget> m_writes;
    WebSignIn m_webSignIn;
    SessionApi m_sessions;
    SyncApi m_sync;
    ProfileApi m_profiles;
    CollaborationApi m_collaboration;
    WeatherApi m_weather;
};

}
