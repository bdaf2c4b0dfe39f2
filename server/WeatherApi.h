#pragma once

// The weather: the forecast source's answers relayed off the database workers.

#include "HttpMessage.h"
#include "RequestContext.h"
#include "ServiceSettings.h"
#include "WeatherRelay.h"

#include "wire/Date.h"

#include <functional>
#include <memory>

namespace prane::server {

class WeatherApi {
public:
    // The relay asks the settings' source; without a contact the weather is off.
    WeatherApi(const ServiceSettings& settings, const std::function<Date()>& clock);

    HttpResponse weather(RequestContext& context);
    // Answers the fetches that wait, at once.
    void stop();

private:
    const std::function<Date()>& m_clock;
    // Null while the weather is off.
    std::unique_ptr<WeatherRelay> m_weather;
};

}
