// The weather: a relay of the forecast source's "compact" forecast, rounded to about ten metres so
// that neighbours share one cached answer. The source is asked off the database workers.
#include "WeatherApi.h"

#include "ApiValues.h"
#include "HttpServer.h"
#include "JsonBody.h"
#include "Sessions.h"

#include "WeatherRelay.h"

#include <cmath>

namespace prane::server {

namespace {

    // The first hour from the next full hour on, as the endpoint answers it.
    HttpResponse forecastReply(const std::string& hours, Date now)
    {
        // The ceiling leaves an exact hour as it is and lifts anything later to the next one: 7200
        // stays 7200, while 7250 / 3600 is about 2.01, becomes 3 and gives 10800.
        const Date nextHour = Date::fromUnixSeconds(std::ceil(now.unixSeconds() / 3600) * 3600);
        for (const AccountJSON& hour : AccountJSON::parse(QByteArray::fromStdString(hours))
                 .arrayValue()
                 .value_or(AccountJSON::Array())) {
            // Each hour is the array of time, temperature and symbol that hoursOf() wrote. The
            // list is walked in its stored order, so the first match is the nearest hour only if
            // the source lists its hours ascending.
            const AccountJSON::Array fields = hour.arrayValue().value_or(AccountJSON::Array());
            const std::optional<Date> time
                = Values::parseTimestamp(fields.value(0).stringValue().value_or(QString()));
            if (!time || *time < nextHour)
                continue;
            return Json::reply(200,
                Json::object({ { "temperature", fields.value(1) }, { "symbol", fields.value(2) },
                    { "forecast", Values::timestampText(*time) },
                    { "attribution", QStringLiteral("預報資料：MET Norway · CC BY 4.0") } }));
        }
        // A cached list whose hours have all gone by ends here too, so the caller gets an error
        // and not an old reading.
        return HttpResponse::error(503, "WEATHER_UNAVAILABLE");
    }

    HttpResponse answerOf(const WeatherRelay::Result& result, Date now)
    {
        switch (result.outcome) {
        case WeatherRelay::Outcome::forecast:
            return forecastReply(result.hours, now);
        case WeatherRelay::Outcome::tooMany: {
            HttpResponse response = HttpResponse::error(429, "RATE_LIMITED");
            response.setHeader("Retry-After", std::to_string(result.retryAfter));
            return response;
        }
        case WeatherRelay::Outcome::unavailable:
            break;
        }
        return HttpResponse::error(503, "WEATHER_UNAVAILABLE");
    }

}

WeatherApi::WeatherApi(const ServiceSettings& settings, const std::function<Date()>& clock)
    : m_clock(clock)
{
    // Leaves m_weather null, which weather() answers with a 404 and stop() passes over.
    if (settings.weatherContact.empty())
        return;
    WeatherRelay::Options weather;
    weather.url = settings.weatherUrl;
    weather.userAgent = "divavozaz-server/" PRANE_SERVER_VERSION " " + settings.weatherContact;
    weather.deadline = settings.weatherTimeout;
    weather.accountFetches = settings.weatherAccountFetches;
    // The relay's constructor throws this for an address it cannot split. Catching it costs only
    // the weather: m_weather stays null and construction goes on.
    try {
        m_weather = std::make_unique<WeatherRelay>(weather);
    } catch (const std::invalid_argument& error) {
        logLine(std::string("weather off: ") + error.what());
    }
}

void WeatherApi::stop()
{
    if (m_weather)
        m_weather->stop();
}

HttpResponse WeatherApi::weather(RequestContext& context)
{
    const AuthorizedSession session = Sessions::authorize(context);
    if (!m_weather)
        throw Refusal { 404, "WEATHER_DISABLED" };
    const AccountJSON body = Json::body(context.request);
    const std::optional<double> latitude = body[QStringLiteral("latitude")].numberValue();
    const std::optional<double> longitude = body[QStringLiteral("longitude")].numberValue();
    // The range checks are negated comparisons so that NaN, for which <= is false, is refused as
    // well.
    if (!latitude || !longitude || !(std::abs(*latitude) <= 90) || !(std::abs(*longitude) <= 180))
        throw Refusal { 422, "INVALID_INPUT" };
    // Four decimals: about ten metres, the precision the source asks for at most.
    char key[64];
    // Adding 0.0 turns a negative zero into zero. Without it -0.00001 would round to -0 and print
    // as "-0.0000", giving one spot a second cache key beside "0.0000".
    std::snprintf(key, sizeof key, "%.4f,%.4f", std::round(*latitude * 1e4) / 1e4 + 0.0,
        std::round(*longitude * 1e4) / 1e4 + 0.0);
    const std::string place = key;
    if (const std::optional<std::string> hours = m_weather->cached(place, context.now))
        return forecastReply(*hours, context.moment);
    HttpResponse response;
    // The fetch runs after this method has returned, so place, user and time are copied out of the
    // context. The clock is read again when the answer comes, since a new hour may have begun
    // meanwhile.
    response.later = [this, place, account = session.userId, now = context.now](Later later) {
        m_weather->fetch(place, account, now,
            [this, answer = std::move(later.answer)](
                const WeatherRelay::Result& result) { answer(answerOf(result, m_clock())); });
    };
    return response;
}

}
