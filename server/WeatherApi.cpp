// The weather: a relay of the forecast source's "compact" forecast, rounded to about ten metres so
// that neighbours share one cached answer, cached by the source's Expires and revalidated with
// If-Modified-Since, as its terms ask.
#include "ApiSupport.h"

#include "HttpServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace prane::server {

namespace {

    namespace net = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using tcp = net::ip::tcp;

    constexpr std::size_t longestForecast = 4 * 1024 * 1024;
    constexpr auto sourceTimeout = std::chrono::seconds(10);
    // Without an Expires header, an answer is kept this long.
    constexpr std::int64_t defaultFreshness = 1800;

    struct SourceReply {
        int status = 0;
        std::string body;
        std::string expires;
        std::string lastModified;
    };

    struct Address {
        bool secure = false;
        std::string host;
        std::string port;
        std::string target;
    };

    std::optional<Address> splitAddress(const std::string& url)
    {
        Address address;
        std::string rest;
        if (url.starts_with("https://")) {
            address.secure = true;
            rest = url.substr(8);
        } else if (url.starts_with("http://")) {
            rest = url.substr(7);
        } else {
            return std::nullopt;
        }
        const std::size_t slash = rest.find('/');
        const std::string authority = rest.substr(0, slash);
        address.target = slash == std::string::npos ? "/" : rest.substr(slash);
        const std::size_t colon = authority.rfind(':');
        address.host = colon == std::string::npos ? authority : authority.substr(0, colon);
        address.port
            = colon == std::string::npos ? (address.secure ? "443" : "80") : authority.substr(colon + 1);
        if (address.host.empty() || authority.find('@') != std::string::npos)
            return std::nullopt;
        return address;
    }

    template <class Stream>
    SourceReply askSource(Stream& stream, const http::request<http::empty_body>& request)
    {
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(longestForecast);
        http::read(stream, buffer, parser);
        const auto& response = parser.get();
        SourceReply reply;
        reply.status = int(response.result_int());
        reply.body = response.body();
        if (auto field = response.find(http::field::expires); field != response.end())
            reply.expires = std::string(field->value());
        if (auto field = response.find(http::field::last_modified); field != response.end())
            reply.lastModified = std::string(field->value());
        return reply;
    }

    // One GET to the source, bounded in time and size; throws on any failure of the exchange.
    SourceReply fetch(
        const Address& address, const std::string& userAgent, const std::string& ifModifiedSince)
    {
        net::io_context io;
        tcp::resolver resolver(io);
        const auto endpoints = resolver.resolve(address.host, address.port);
        http::request<http::empty_body> request(http::verb::get, address.target, 11);
        request.set(http::field::host, address.host);
        request.set(http::field::user_agent, userAgent);
        request.set(http::field::accept, "application/json");
        request.set(http::field::connection, "close");
        if (!ifModifiedSince.empty())
            request.set(http::field::if_modified_since, ifModifiedSince);
        if (!address.secure) {
            beast::tcp_stream stream(io);
            stream.expires_after(sourceTimeout);
            stream.connect(endpoints);
            return askSource(stream, request);
        }
        net::ssl::context tls(net::ssl::context::tls_client);
        tls.set_default_verify_paths();
        tls.set_verify_mode(net::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        if (!SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str()))
            throw std::runtime_error("cannot name the host for TLS");
        stream.set_verify_callback(net::ssl::host_name_verification(address.host));
        beast::get_lowest_layer(stream).expires_after(sourceTimeout);
        beast::get_lowest_layer(stream).connect(endpoints);
        stream.handshake(net::ssl::stream_base::client);
        return askSource(stream, request);
    }

    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
    std::int64_t httpDate(const std::string& text, std::int64_t fallback)
    {
        QDateTime moment = QLocale::c().toDateTime(
            QString::fromStdString(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!moment.isValid())
            return fallback;
        moment.setTimeZone(QTimeZone::utc());
        return moment.toSecsSinceEpoch();
    }

    // The forecast's hours as [time, temperature, symbol], from the source's JSON; throws on a
    // document that has none.
    AccountJSON hoursOf(const std::string& body)
    {
        const AccountJSON document = AccountJSON::parse(QByteArray::fromStdString(body));
        const std::optional<AccountJSON::Array> series
            = document[QStringLiteral("properties")][QStringLiteral("timeseries")].arrayValue();
        AccountJSON::Array hours;
        for (const AccountJSON& entry : series.value_or(AccountJSON::Array())) {
            const std::optional<QString> time = entry[QStringLiteral("time")].stringValue();
            const AccountJSON data = entry[QStringLiteral("data")];
            const std::optional<double> temperature = data[QStringLiteral("instant")][QStringLiteral(
                "details")][QStringLiteral("air_temperature")]
                                                          .numberValue();
            const std::optional<QString> symbol = data[QStringLiteral("next_1_hours")][QStringLiteral(
                "summary")][QStringLiteral("symbol_code")]
                                                      .stringValue();
            if (time && Api::parseTimestamp(*time) && temperature && std::isfinite(*temperature)
                && std::abs(*temperature) < 100 && symbol && !symbol->isEmpty() && symbol->size() < 64)
                hours.append(AccountJSON(AccountJSON::Array { *time, *temperature, *symbol }));
        }
        if (hours.isEmpty())
            throw std::runtime_error("the forecast holds no hour");
        return AccountJSON(hours);
    }

}

HttpResponse AccountApi::weather(Context& context)
{
    const AuthorizedSession session = Api::authorize(context);
    const std::optional<Address> source = splitAddress(m_settings.weatherUrl);
    if (m_settings.weatherContact.empty() || !source)
        throw Refusal { 404, "WEATHER_DISABLED" };
    const AccountJSON body = Api::jsonBody(context.request);
    const std::optional<double> latitude = body[QStringLiteral("latitude")].numberValue();
    const std::optional<double> longitude = body[QStringLiteral("longitude")].numberValue();
    if (!latitude || !longitude || !(std::abs(*latitude) <= 90) || !(std::abs(*longitude) <= 180))
        throw Refusal { 422, "INVALID_INPUT" };
    // Four decimals: about ten metres, the precision the source asks for at most.
    char key[64];
    std::snprintf(key, sizeof key, "%.4f,%.4f", std::round(*latitude * 1e4) / 1e4 + 0.0,
        std::round(*longitude * 1e4) / 1e4 + 0.0);
    const std::string cacheKey = key;

    SqlConnection& database = context.database;
    std::optional<SqlRow> cached = database.queryOne(
        "SELECT reply, last_modified, expires_at FROM weather_cache WHERE cache_key = ?1", { cacheKey });
    std::string hours = cached ? cached->text(0) : std::string();
    if (!cached || cached->integer(2) <= context.now) {
        const std::string comma = cacheKey.substr(cacheKey.find(',') + 1);
        const std::string target = source->target
            + (source->target.find('?') == std::string::npos ? "?" : "&")
            + "lat=" + cacheKey.substr(0, cacheKey.find(',')) + "&lon=" + comma;
        Address address = *source;
        address.target = target;
        SourceReply reply;
        try {
            reply = fetch(address, "divavozaz-server/" PRANE_SERVER_VERSION " " + m_settings.weatherContact,
                cached ? cached->text(1) : std::string());
            if (reply.status == 200)
                hours = hoursOf(reply.body).toJson().toStdString();
            else if (reply.status != 304 || !cached)
                throw std::runtime_error("the source answered " + std::to_string(reply.status));
        } catch (const std::exception& error) {
            logLine(std::string("weather source failed: ") + error.what());
            throw Refusal { 503, "WEATHER_UNAVAILABLE" };
        }
        // An Expires already past (or missing) counts as the default freshness.
        std::int64_t expires = httpDate(reply.expires, context.now + defaultFreshness);
        if (expires <= context.now)
            expires = context.now + defaultFreshness;
        const std::string lastModified = reply.status == 304 ? cached->text(1) : reply.lastModified;
        database.transaction([&] {
            database.execute(
                "INSERT INTO weather_cache (cache_key, reply, last_modified, expires_at) VALUES (?1, ?2, ?3, "
                "?4) "
                "ON CONFLICT (cache_key) DO UPDATE SET reply = ?2, last_modified = ?3, expires_at = ?4",
                { cacheKey, hours, lastModified, expires });
        });
    }

    // The first hour from the next full hour on.
    const Date now = context.moment;
    const Date nextHour = Date::fromUnixSeconds(std::ceil(now.unixSeconds() / 3600) * 3600);
    for (const AccountJSON& hour :
        AccountJSON::parse(QByteArray::fromStdString(hours)).arrayValue().value_or(AccountJSON::Array())) {
        const AccountJSON::Array fields = hour.arrayValue().value_or(AccountJSON::Array());
        const std::optional<Date> time
            = Api::parseTimestamp(fields.value(0).stringValue().value_or(QString()));
        if (!time || *time < nextHour)
            continue;
        return Api::reply(200,
            Api::object({ { "temperature", fields.value(1) }, { "symbol", fields.value(2) },
                { "forecast", Api::timestampText(*time) },
                { "attribution", QStringLiteral("預報資料：MET Norway · CC BY 4.0") } }));
    }
    throw Refusal { 503, "WEATHER_UNAVAILABLE" };
}

}
