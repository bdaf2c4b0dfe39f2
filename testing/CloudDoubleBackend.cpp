/*
 * Turns the double's requests into the service's own message type, calls the service in this
 * process and turns the answers back, with no HTTP listener between the two. The constructor opens
 * and migrates the database, starts the forecast source and puts its address into the settings,
 * which api() then copies for each set of feature switches. Requests and test hooks share one
 * connection, so the next request sees what a hook wrote. A hook that writes events looks up the
 * user's current data generation, opens a change log on it and finishes that log within one
 * transaction.
 */
#include "testing/CloudDoubleBackend.h"

#include "testing/CloudDoubleService.h"
#include "testing/HostedService.h"

#include "server/AccountApi.h"
#include "server/ApiValues.h"
#include "server/Friendships.h"
#include "server/RequestContext.h"
#include "server/Sessions.h"
#include "server/ChangeLog.h"
#include "server/Database.h"
#include "server/Schema.h"
#include "server/Secrets.h"

#include "wire/AccountJSON.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

namespace prane::testing {

// The forecast source the service relays, on loopback: six hours of "compact" forecast from the
// hour of the double's clock, 21.4 °C and "partlycloudy_day" each, fresh for an hour. It answers on
// a thread of its own, while the double's thread waits on the service.
class CloudDoubleBackend::ForecastSource {
public:
    // Port 0 lets the system pick a free port, so several doubles can run side by side; address()
    // reads back the one it chose. The clock is also called on the source's thread, so it has to
    // bear calls from there.
    explicit ForecastSource(std::function<Date()> clock)
        : m_clock(std::move(clock))
        , m_acceptor(m_io, { boost::asio::ip::make_address("127.0.0.1"), 0 })
    {
        // The first accept is queued before the thread starts: run() returns as soon as the
        // context has no work, and the thread would end without serving anything.
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~ForecastSource()
    {
        // stop() makes run() return even though an accept is always waiting. The join has to
        // follow, because destroying a thread that is still joinable ends the program, and the
        // handlers use members of this object.
        m_io.stop();
        m_thread.join();
    }

    std::string address() const
    {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/compact";
    }

private:
    // Each request is read without blocking the thread, so that stopping never waits on a client
    // that sends nothing; the small answer is written at once.
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            // An accept that fails is not queued again, so the source takes no more connections
            // after it.
            if (error)
                return;
            namespace http = boost::beast::http;
            // What one connection needs during its read. async_read keeps references to all three
            // members, so they must outlive this handler; the read's own handler holds the shared
            // pointer and frees them when it is done.
            struct Exchange {
                boost::asio::ip::tcp::socket socket;
                boost::beast::flat_buffer buffer;
                http::request<http::string_body> request;
            };
            auto exchange = std::make_shared<Exchange>(Exchange { std::move(socket), {}, {} });
            http::async_read(exchange->socket, exchange->buffer, exchange->request,
                [this, exchange](boost::system::error_code error, std::size_t) {
                    if (!error) {
                        http::response<http::string_body> response(
                            http::status::ok, exchange->request.version());
                        response.set(http::field::content_type, "application/json");
                        // The expiry counts from the double's clock, not the machine's, so a test
                        // that moves its clock by more than an hour also makes the forecast stale.
                        response.set(http::field::expires, httpDate(m_clock().addingSeconds(3600)));
                        response.body() = forecast();
                        // One answer for each connection: the socket is shut down below, so the
                        // client is told not to reuse it. prepare_payload() then sets the length
                        // from the body, which is why the body is filled in before.
                        response.keep_alive(false);
                        response.prepare_payload();
                        http::write(exchange->socket, response, error);
                    }
                    // Reached after a failed read as well, so a broken request also ends its
                    // connection. Errors land in the handler's own variable and are dropped, as
                    // there is nobody to tell.
                    exchange->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
                });
            // Queued again as soon as the read has begun, not when it ends, so a slow client does
            // not keep the next one waiting.
            accept();
        });
    }

    std::string forecast() const
    {
        // Rounds down to the full hour. With the clock at 7250 seconds, 7250 / 3600 is a little
        // over 2, so the series starts at 7200 and its sixth entry is at 7200 + 5 * 3600 = 25200.
        const double hour = std::floor(m_clock().unixSeconds() / 3600) * 3600;
        AccountJSON::Array series;
        for (int index = 0; index < 6; ++index) {
            series.append(AccountJSON::Object {
                { QStringLiteral("time"),
                    QDateTime::fromSecsSinceEpoch(std::int64_t(hour) + index * 3600, QTimeZone::utc())
                        .toString(Qt::ISODate) },
                { QStringLiteral("data"),
                    AccountJSON::Object {
                        { QStringLiteral("instant"),
                            AccountJSON::Object { { QStringLiteral("details"),
                                AccountJSON::Object { { QStringLiteral("air_temperature"), 21.4 } } } } },
                        { QStringLiteral("next_1_hours"),
                            AccountJSON::Object { { QStringLiteral("summary"),
                                AccountJSON::Object { { QStringLiteral("symbol_code"),
                                    QStringLiteral("partlycloudy_day") } } } } },
                    } },
            });
        }
        return AccountJSON(AccountJSON::Object { { QStringLiteral("type"), QStringLiteral("Feature") },
                               { QStringLiteral("properties"),
                                   AccountJSON::Object { { QStringLiteral("timeseries"), series } } } })
            .toJson()
            .toStdString();
    }

    static std::string httpDate(Date moment)
    {
        // The C locale keeps day and month names English whatever the machine's language, as HTTP
        // dates require. The moment is moved to UTC first because "GMT" is only quoted text in the
        // format and converts nothing. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
        return QLocale::c()
            .toString(moment.toDateTime().toTimeZone(QTimeZone::utc()),
                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toStdString();
    }

    std::function<Date()> m_clock;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// The order of the steps matters: the location is settled before the database opens, the schema is
// migrated before a hook or request can query it, and the settings are complete before api() first
// copies them. A failure throws, so no half-made backend is left to use.
CloudDoubleBackend::CloudDoubleBackend(Settings settings, std::function<Date()> clock)
    : m_clock(std::move(clock))
{
    if (!m_folder.isValid())
        throw std::runtime_error("the double's service has no folder");
    server::Secrets::initialize();
    std::string location = m_folder.filePath(QStringLiteral("service.sqlite")).toStdString();
    // Any other value, or none, keeps the SQLite file in the temporary folder. With PostgreSQL
    // each backend asks the shared server for a database of its own, so that tests do not see each
    // other's rows.
    if (qEnvironmentVariable("PRANE_CLOUD_DOUBLE_ENGINE") == u"postgresql") {
        QString unavailable;
        PostgresServer* server = PostgresServer::shared(&unavailable);
        if (!server)
            throw std::runtime_error("no PostgreSQL for the double: " + unavailable.toStdString());
        location = server->createDatabase().toStdString();
    }
    m_database = server::Database::open(location);
    m_connection = m_database->connect();
    // A test's database: what a crash of the machine would lose does not matter here.
    if (m_connection->dialect() == server::SqlDialect::sqlite)
        m_connection->executeScript("PRAGMA synchronous=OFF;");
    server::Schema::migrate(*m_connection);
    m_settings.accessTokenLifetime = settings.accessTokenLifetime;
    m_settings.scope = settings.scope;
    m_settings.changesPageSize = settings.changesPageSize;
    m_settings.snapshotPageSize = settings.snapshotPageSize;
    m_settings.snapshotLifetime = settings.snapshotLifetime;
    // Started before the address is read, since the port is known only once the acceptor is bound.
    // The source takes its own copy of the clock.
    m_forecastSource = std::make_unique<ForecastSource>(m_clock);
    m_settings.weatherUrl = m_forecastSource->address();
    m_settings.weatherContact = "tests@example.invalid";
}

server::AccountApi& CloudDoubleBackend::api(Features features)
{
    // One bit for each switch: avatarUpload is 1, profileServices 2 and collaboration 4. Avatars
    // and collaboration without profile services give 1 | 0 | 4 = 5, and all three give 7. A new
    // switch needs a bit of its own here, or two different sets would share one service.
    const int key
        = int(features.avatarUpload) | int(features.profileServices) << 1 | int(features.collaboration) << 2;
    // A key seen for the first time gets an empty pointer, which is filled below. The service is
    // then kept until the backend goes, so the returned reference stays valid while other sets are
    // added.
    std::unique_ptr<server::AccountApi>& api = m_apis[key];
    if (!api) {
        // A copy, so the switches of one set do not leak into the shared settings or another set.
        // Changes to m_settings after this point do not reach a service already made.
        server::ServiceSettings settings = m_settings;
        settings.avatarUpload = features.avatarUpload;
        settings.profileServices = features.profileServices;
        settings.collaboration = features.collaboration;
        api = std::make_unique<server::AccountApi>(settings);
        api->clock = m_clock;
    }
    return *api;
}

// Defined here because the header only declares the types behind some of the unique pointers, and
// deleting them needs the full types. Members go in reverse order: the services first, then the
// forecast source with its thread, the connection, the database and last the folder that holds the
// SQLite file.
CloudDoubleBackend::~CloudDoubleBackend() = default;

// Whole seconds, rounded down, as the hooks store them: 1000.9 gives 1000. authorise() and
// changeEvent()'s timestamps take the unrounded clock instead.
std::int64_t CloudDoubleBackend::now() const { return std::int64_t(std::floor(m_clock().unixSeconds())); }

DoubleReply CloudDoubleBackend::forward(const DoubleRequest& request)
{
    return forward(request, Features {});
}

// Runs the request to its end on the caller's thread. The service object depends on the features,
// but the data does not: an account whose switches change still meets the same rows.
DoubleReply CloudDoubleBackend::forward(const DoubleRequest& request, Features features)
{
    server::AccountApi& service = api(features);
    server::HttpRequest message;
    message.method = request.method.toStdString();
    message.path = m_settings.basePath + request.path.toStdString();
    message.query = request.query.toStdString();
    // The question mark follows hasQuery rather than the query's text, so a request ending in a
    // bare "?" keeps it in the target.
    message.target = message.path + (request.hasQuery ? "?" + message.query : std::string());
    // Names are put in lower case, the form authorise() also uses for "authorization". Repeated
    // headers stay separate entries in their order.
    for (const auto& [name, value] : request.headers)
        message.headers.emplace_back(name.toLower().toStdString(), value.toStdString());
    message.body = request.body.toStdString();
    message.remoteAddress = "127.0.0.1";
    // The service's HTTP server refuses a body over the route's limit before it is read.
    const server::HttpResponse response
        = std::size_t(request.body.size()) > service.bodyLimit(message.method, message.path)
        ? server::HttpResponse::error(413, "PAYLOAD_TOO_LARGE")
        : server::finished(service.handle(message, m_connection.get()), m_connection.get());
    // Only the status, the body and the content type go back; other headers of the service's
    // answer are dropped. The type is cleared first, so an answer without that header yields none,
    // and if it came twice the last would win.
    DoubleReply reply;
    reply.status = response.status;
    reply.body = QByteArray::fromStdString(response.body);
    reply.contentType = {};
    for (const auto& [name, value] : response.headers) {
        if (QByteArray::fromStdString(name).toLower() == "content-type")
            reply.contentType = QByteArray::fromStdString(value);
    }
    return reply;
}

void CloudDoubleBackend::addUser(const QString& userId, const QString& name, const QString& dataGeneration)
{
    // A user already there keeps its row as it is, name and data generation included, so adding
    // one again is harmless but changes nothing; setDataGeneration() is the way to change the
    // generation.
    m_connection->execute("INSERT INTO users (id, name, password_hash, data_generation, created_at) VALUES "
                          "(?1, ?2, '', ?3, ?4) ON CONFLICT (id) DO NOTHING",
        { userId.toStdString(), name.toStdString(), dataGeneration.toStdString(), now() });
}

CloudDoubleBackend::Session CloudDoubleBackend::openSession(
    const QString& userId, const QString& installationId)
{
    // In one transaction, so a device made for a new installation is not left behind without its
    // session if a later step fails.
    return m_connection->transaction([&] {
        const server::Sessions::Opened session = server::Sessions::open(*m_connection,
            userId.toStdString(), installationId.toStdString(), now(), m_settings.accessTokenLifetime);
        return Session { QString::fromStdString(session.deviceId),
            QString::fromStdString(session.accessToken), QString::fromStdString(session.refreshToken) };
    });
}

std::optional<std::pair<QString, QString>> CloudDoubleBackend::authorise(const QByteArray& accessToken)
{
    server::HttpRequest request;
    request.headers = { { "authorization", "Bearer " + accessToken.toStdString() } };
    // The token is wrapped in a request so that it passes the same check as the service's own
    // callers. Just a refusal becomes "none"; a database error still reaches the caller.
    const server::RequestContext context = server::RequestContext::at(request, *m_connection, m_clock());
    try {
        const server::AuthorizedSession session = server::Sessions::authorize(context);
        return std::pair(QString::fromStdString(session.userId), QString::fromStdString(session.deviceId));
    } catch (const server::Refusal&) {
        return std::nullopt;
    }
}

QString CloudDoubleBackend::deviceId(const QString& userId, const QString& installationId) const
{
    const std::optional<server::SqlRow> row
        = m_connection->queryOne("SELECT id FROM devices WHERE user_id = ?1 AND installation = ?2",
            { userId.toStdString(), installationId.toStdString() });
    return row ? QString::fromStdString(row->text(0)) : QString();
}

QString CloudDoubleBackend::acknowledgedCursor(const QString& deviceId) const
{
    const std::optional<server::SqlRow> row = m_connection->queryOne(
        "SELECT acknowledged_cursor FROM devices WHERE id = ?1", { deviceId.toStdString() });
    // A device that has acknowledged nothing has a null column and must not be read as text; it
    // gives the same empty answer as an unknown device.
    return row && !row->isNull(0) ? QString::fromStdString(row->text(0)) : QString();
}

void CloudDoubleBackend::setDataGeneration(const QString& userId, const QString& dataGeneration)
{
    // Changes the user's row alone. Events stored under the former generation are no longer found
    // by event(), which looks them up by the current one.
    m_connection->execute("UPDATE users SET data_generation = ?1 WHERE id = ?2",
        { dataGeneration.toStdString(), userId.toStdString() });
}

void CloudDoubleBackend::expireAccessTokens(const QString& userId)
{
    // Moves the expiry of each of the user's sessions to the present second but keeps the rows,
    // whereas revokeSessions() deletes them.
    m_connection->execute(
        "UPDATE sessions SET access_expires_at = ?1 WHERE user_id = ?2", { now(), userId.toStdString() });
}

void CloudDoubleBackend::revokeSessions(const QString& userId)
{
    m_connection->execute("DELETE FROM sessions WHERE user_id = ?1", { userId.toStdString() });
}

void CloudDoubleBackend::removeUser(const QString& userId)
{
    m_connection->execute("DELETE FROM users WHERE id = ?1", { userId.toStdString() });
}

std::string CloudDoubleBackend::generation(const std::string& userId) const
{
    const std::optional<server::SqlRow> row
        = m_connection->queryOne("SELECT data_generation FROM users WHERE id = ?1", { userId });
    return row ? row->text(0) : std::string();
}

void CloudDoubleBackend::changeEvent(
    const QString& userId, const QString& eventId, const AccountJSON& members)
{
    // Builds the whole new record first and writes it once: choose a base, copy the members, stamp
    // the times and version, then apply the forced times.
    const std::string user = userId.toStdString();
    const std::string id = eventId.toStdString();
    m_connection->transaction([&] {
        server::ChangeLog log(*m_connection, user, generation(user), now(), m_settings.snapshotLifetime);
        const std::optional<server::ChangeLog::Event> before = log.event(id);
        const auto underRaw = m_recordsUnderRaw.find({ user, id });
        // A record set aside by appendChange() comes before the stored one, which then holds the
        // raw payload. It is copied before its entry is erased, since erasing ends the iterator.
        // It is used once: after this write the stored record is a proper one again.
        const std::string base = underRaw != m_recordsUnderRaw.end() ? underRaw->second
            : before                                                 ? before->record
                                                                     : std::string();
        if (underRaw != m_recordsUnderRaw.end())
            m_recordsUnderRaw.erase(underRaw);
        const QString at = server::Values::timestampText(m_clock());
        // A base that does not parse to an object counts as an empty one, so the record then holds
        // just what is set below. Without a base, the event starts active and scheduled at the
        // present moment.
        AccountJSON::Object record = !base.empty()
            ? AccountJSON::parse(QByteArray::fromStdString(base))
                  .objectValue()
                  .value_or(AccountJSON::Object())
            : AccountJSON::Object { { QStringLiteral("id"), eventId },
                  { QStringLiteral("status"), QStringLiteral("active") },
                  { QStringLiteral("scheduled_at"), at }, { QStringLiteral("created_at"), at } };
        for (const char* member : { "title", "note", "status", "scheduled_at" }) {
            // Only text is taken over; a null or a number leaves the base's value as it was.
            if (const auto text = members[QLatin1String(member)].stringValue())
                record.insert(QLatin1String(member), *text);
        }
        // Comes after the members are copied, so a new event given its own scheduled_at has that
        // as its original time too. Later changes leave it alone.
        if (!before)
            record.insert(QStringLiteral("original_at"), record.value(QStringLiteral("scheduled_at")));
        record.insert(QStringLiteral("updated_at"), at);
        // One above the stored version, so 4 becomes 5. The record carries it as text, the event
        // row as a number.
        const std::int64_t version = before ? before->version + 1 : 1;
        record.insert(QStringLiteral("version"), QString::number(version));
        const AccountJSON::Object given = members.objectValue().value_or(AccountJSON::Object());
        // Applied last so that a test's values win over the stamps made above. A member that is
        // absent changes nothing, and a value that is not null is stored as given, whatever its
        // type.
        for (const char* member : { "original_at", "created_at", "updated_at" }) {
            const auto value = given.constFind(QLatin1String(member));
            if (value == given.constEnd())
                continue;
            if (value->isNull())
                record.remove(QLatin1String(member));
            else
                record.insert(QLatin1String(member), *value);
        }
        log.putEvent(id, before,
            server::ChangeLog::Event { version,
                record.value(QStringLiteral("status")).stringValue().value_or(QString()).toStdString(),
                AccountJSON(record).toJson().toStdString() },
            false);
        log.finish(m_settings.changeRetention);
    });
}

void CloudDoubleBackend::deleteEvent(const QString& userId, const QString& eventId)
{
    const std::string user = userId.toStdString();
    m_connection->transaction([&] {
        server::ChangeLog log(*m_connection, user, generation(user), now(), m_settings.snapshotLifetime);
        // Without this, a later changeEvent() for the same id would go on from the record of the
        // deleted event instead of starting a new one.
        m_recordsUnderRaw.erase({ user, eventId.toStdString() });
        m_connection->execute("DELETE FROM events WHERE user_id = ?1 AND generation = ?2 AND id = ?3",
            { user, log.generation(), eventId.toStdString() });
        // Appended even when no row was deleted, so a test can send a tombstone for an event the
        // service does not hold.
        log.append("tombstone", eventId.toStdString(), std::nullopt);
        log.finish(m_settings.changeRetention);
    });
}

void CloudDoubleBackend::appendChange(
    const QString& userId, const QString& entityType, const QString& entityId, const AccountJSON& payload)
{
    const std::string user = userId.toStdString();
    const std::string id = entityId.toStdString();
    m_connection->transaction([&] {
        server::ChangeLog log(*m_connection, user, generation(user), now(), m_settings.snapshotLifetime);
        if (entityType == u"event" && !payload.isNull()) {
            const std::optional<server::ChangeLog::Event> before = log.event(id);
            if (before)
                m_recordsUnderRaw.try_emplace({ user, id }, before->record);
            // The payload is stored unread. Version and status come from the existing row, or are
            // 1 and "active" for a new event, even if the payload says otherwise.
            log.putEvent(id, before,
                server::ChangeLog::Event { before ? before->version : 1, before ? before->status : "active",
                    payload.toJson().toStdString() },
                false);
        } else {
            // A null payload makes an entry without a record. For an "event" it leaves the stored
            // event untouched.
            log.append(entityType.toStdString(), id,
                payload.isNull() ? std::nullopt : std::optional(payload.toJson().toStdString()));
        }
        log.finish(m_settings.changeRetention);
    });
}

AccountJSON CloudDoubleBackend::event(const QString& userId, const QString& eventId) const
{
    const std::string user = userId.toStdString();
    const std::optional<server::SqlRow> row = m_connection->queryOne(
        "SELECT record FROM events WHERE user_id = ?1 AND generation = ?2 AND id = ?3",
        { user, generation(user), eventId.toStdString() });
    return row ? AccountJSON::parse(QByteArray::fromStdString(row->text(0))) : AccountJSON();
}

QString CloudDoubleBackend::befriend(
    const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares)
{
    const std::string first = inviter.toStdString();
    const std::string second = invitee.toStdString();
    return m_connection->transaction([&] {
        // A pair is stored once with the smaller id first, so the order of the arguments does not
        // matter: "b" inviting "a" looks for low "a" and high "b". A friendship found this way
        // keeps its sharing, and the two flags are ignored.
        if (const std::optional<server::SqlRow> existing
            = m_connection->queryOne("SELECT id FROM friendships WHERE user_low = ?1 AND user_high = ?2",
                { std::min(first, second), std::max(first, second) }))
            return QString::fromStdString(existing->text(0));
        return QString::fromStdString(
            server::Friendships::make(*m_connection, first, inviterShares, second, inviteeShares, now()));
    });
}

void CloudDoubleBackend::forgetDedupeEntries()
{
    // Empties the tables for every user at once. In one transaction, so a failure part of the way
    // leaves them all as they were.
    m_connection->transaction([&] {
        m_connection->execute("DELETE FROM batches");
        m_connection->execute("DELETE FROM upload_operations");
        m_connection->execute("DELETE FROM commands");
        m_connection->execute("DELETE FROM preference_operations");
        m_connection->execute("DELETE FROM refresh_rotations");
    });
}

}
