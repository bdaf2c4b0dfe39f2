#pragma once

#include "server/tests/InProcessService.h"
#include "sync/tests/ServiceModel.h"
#include "testing/TestEnvironment.h"
#include "wire/URLError.h"

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace prane::simulation {

// The service process ends here: thrown from a commit of the connection below.
struct ServiceKilled { };

// A connection that can end the service at its next commit: just before it (the transaction is
// rolled back, as a killed process's is) or just after it (committed, and no answer leaves).
class CrashingConnection final : public server::SqlConnection {
public:
    enum class Point { none, beforeCommit, afterCommit };

    explicit CrashingConnection(std::unique_ptr<server::SqlConnection> inner)
        : m_inner(std::move(inner))
    {
    }

    Point armed = Point::none;
    // Run once at the next commit, before it.
    std::function<void()> atNextCommit;

    server::SqlDialect dialect() const override { return m_inner->dialect(); }
    std::vector<server::SqlRow> query(std::string_view sql, const std::vector<server::SqlValue>& parameters) override
    {
        return m_inner->query(sql, parameters);
    }
    std::int64_t execute(std::string_view sql, const std::vector<server::SqlValue>& parameters) override
    {
        return m_inner->execute(sql, parameters);
    }
    void executeScript(std::string_view sql) override { m_inner->executeScript(sql); }
    void begin() override
    {
        m_inner->begin();
        m_open = true;
    }
    void commit() override
    {
        if (const std::function<void()> hook = std::exchange(atNextCommit, nullptr))
            hook();
        const Point point = std::exchange(armed, Point::none);
        if (point == Point::beforeCommit)
            throw ServiceKilled();
        m_inner->commit();
        m_open = false;
        if (point == Point::afterCommit)
            throw ServiceKilled();
    }
    void rollback() override
    {
        if (std::exchange(m_open, false))
            m_inner->rollback();
    }
    bool healthy() override { return m_inner->healthy(); }

private:
    std::unique_ptr<server::SqlConnection> m_inner;
    bool m_open = false;
};

// The service's own code in this process in the model's place: its endpoints on a database of their
// own (SQLite or PostgreSQL), on the simulation's clock. Another device of the account makes the remote changes through the
// same endpoints. What the simulation reads of the model (events, their order, batch outcomes, the
// head) is read back from the database, and its change log is checked as it grows: seq without gaps,
// each change of an event one version up, no operation applied twice; each page of the feed goes on
// from its cursor without a gap. A batch applied has its answer kept with it, through a kill at its
// commit, and a batch sent again gets that answer.
class HostedModel final : public ServiceModel {
public:
    // On a SQLite file of its own, or on the PostgreSQL database at `location`.
    explicit HostedModel(std::mt19937_64& random, const std::string& location = {})
        : ServiceModel(random, {}, {}, {})
        , m_service(
              location.empty() ? m_folder.filePath(QStringLiteral("service.sqlite3")).toStdString() : location,
              settings())
        , m_other(server::Secrets::randomToken())
        , m_second(server::Secrets::randomToken())
    {
        auto crashing = std::make_unique<CrashingConnection>(std::move(m_service.connection));
        m_crashing = crashing.get();
        m_service.connection = std::move(crashing);
        // What the simulation tries is the sync, not the service's durability: commits skip the flush.
        if (m_service.connection->dialect() == server::SqlDialect::sqlite)
            m_service.connection->execute("PRAGMA synchronous=OFF");
        server::tests::seedSession(*m_service.connection, m_service.user, "other", m_other);
        secondDevice = QString::fromStdString(
            server::tests::seedSession(*m_service.connection, m_service.user, "second", m_second));
        m_service.api->clock = [this] { return m_now; };
        user = QString::fromStdString(m_service.user);
        device = QString::fromStdString(m_service.device);
        generation = QString::fromStdString(m_service.generation);
        changesPerPage = 3;
        itemsPerPage = 2;
    }

    qint64 head() const override
    {
        const std::optional<server::SqlRow> row = m_service.connection->queryOne(
            "SELECT head FROM account_heads WHERE user_id = ?1", { m_service.user });
        return row ? row->integer(0) : 0;
    }

    AccountJSON answer(
        const QString& method, const QString& path, const std::optional<AccountJSON>& body, Date now) override
    {
        m_now = now;
        const bool batch = method == u"POST" && path == u"operations/batch" && body;
        const QString batchID
            = batch ? body->value(QStringLiteral("batch_id")).stringValue().value_or(QString()) : QString();
        const bool fresh = batch && !batches.contains(batchID);
        const std::optional<server::HttpResponse> kept = batch ? storedAnswer(batchID) : std::nullopt;
        const CrashingConnection::Point crash
            = batch && crashService ? crashService() : CrashingConnection::Point::none;
        m_crashing->armed = crash;
        // On PostgreSQL the other device's batch may come while this one holds its transaction open.
        std::unique_ptr<std::thread> other;
        std::atomic<bool> otherDone = false;
        server::HttpResponse otherResponse;
        if (fresh && crash == CrashingConnection::Point::none && raceOtherDevice
            && m_service.connection->dialect() == server::SqlDialect::postgresql && raceOtherDevice())
            m_crashing->atNextCommit = [&] { other = startOtherBatch(otherDone, otherResponse); };
        server::HttpResponse response;
        try {
            response = m_service.send(method.toStdString(), "/v1/" + path.toStdString(),
                body ? body->toJson().toStdString() : std::string());
        } catch (const ServiceKilled&) {
            m_crashing->armed = CrashingConnection::Point::none;
            serviceKilled(*body, batchID, fresh, crash);
        }
        m_crashing->armed = CrashingConnection::Point::none;
        m_crashing->atNextCommit = nullptr;
        if (other) {
            other->join();
            // Two valid batches of one account at once are both taken, one after the other.
            if (otherResponse.status != 200 && violation.isEmpty())
                violation = QStringLiteral("a batch of another device, sent while this one was committing, was "
                                           "answered %1: %2")
                                .arg(otherResponse.status)
                                .arg(QString::fromStdString(otherResponse.body));
        }
        // A batch answered before is answered again as it was, whatever happened since.
        if (kept && (kept->status != response.status || kept->body != response.body) && violation.isEmpty())
            violation = QStringLiteral("batch %1 was answered %2 and then %3")
                            .arg(batchID.left(8))
                            .arg(kept->status)
                            .arg(response.status);
        if (fresh)
            checkOwnBatch(*body, response);
        refresh();
        if (batch)
            noteOutcome(batchID);
        if (method == u"GET" && path.startsWith(u"sync/changes?cursor=") && response.status == 200)
            checkPage(QUrl::fromPercentEncoding(path.mid(20).toUtf8()), reply(response));
        return reply(response);
    }

    // The wait goes to the service, which answers it at once or holds it until a commit names the
    // account; its answer is kept for the simulation to give.
    void holdWait(const QString& path) override
    {
        auto slot = std::make_shared<WaitSlot>();
        m_wait = slot;
        server::HttpResponse response
            = m_service.handle(m_service.token, "GET", "/v1/" + path.toStdString(), {}, m_service.connection.get());
        if (!response.later) {
            slot->set(std::move(response));
            return;
        }
        auto continuation = std::move(response.later);
        continuation(server::laterAnswer(
            [this](std::function<void(server::SqlConnection*)> job) {
                job(m_service.connection.get());
                return true;
            },
            [slot](server::HttpResponse last) { slot->set(std::move(last)); }));
    }
    std::optional<std::function<AccountJSON()>> waitAnswer() override
    {
        if (!m_wait)
            return std::nullopt;
        std::optional<server::HttpResponse> answered = m_wait->take();
        if (!answered)
            return std::nullopt;
        m_wait.reset();
        return [response = std::move(*answered)] { return reply(response); };
    }

    // A second device of the account, with a replica and planner of its own: its requests. Its
    // accepted change of an event is not the first device's own.
    QString secondDevice;
    AccountJSON answerSecond(
        const QString& method, const QString& path, const std::optional<AccountJSON>& body, Date now)
    {
        m_now = now;
        const bool batch = method == u"POST" && path == u"operations/batch" && body;
        const bool fresh
            = batch && !outcome(body->value(QStringLiteral("batch_id")).stringValue().value_or(QString()));
        const server::HttpResponse response = m_service.sendAs(m_second, method.toStdString(),
            "/v1/" + path.toStdString(), body ? body->toJson().toStdString() : std::string());
        if (fresh && response.status == 200)
            for (const AccountJSON& operation :
                body->value(QStringLiteral("operations")).arrayValue().value_or(Array()))
                ownVersions.remove(operation.value(QStringLiteral("event_id")).stringValue().value_or(QString()));
        refresh();
        if (method == u"GET" && path.startsWith(u"sync/changes?cursor=") && response.status == 200)
            checkPage(QUrl::fromPercentEncoding(path.mid(20).toUtf8()), reply(response));
        return reply(response);
    }

    // Set: where the service is killed while it takes the device's next batch.
    std::function<CrashingConnection::Point()> crashService;
    // Set, on PostgreSQL: whether the other device's batch comes while the device's next one commits.
    std::function<bool()> raceOtherDevice;

    // Whether the service keeps event `id` private.
    bool isPrivate(const QString& id) const
    {
        const std::optional<server::SqlRow> row = m_service.connection->queryOne(
            "SELECT is_private FROM events WHERE user_id = ?1 AND generation = ?2 AND id = ?3",
            { m_service.user, m_service.generation, id.toStdString() });
        return row && row->integer(0) != 0;
    }

    // The status the service keeps for a batch of any device, if it has one.
    std::optional<qint64> outcome(const QString& batchID) const
    {
        const std::optional<server::SqlRow> row
            = m_service.connection->queryOne("SELECT status FROM batches WHERE user_id = ?1 AND batch_id = ?2",
                { m_service.user, batchID.toStdString() });
        return row ? std::optional(row->integer(0)) : std::nullopt;
    }

    // A remote change the service refuses (an ended event, a title past its limit) does not happen.
    void remoteCreate(const QString& title, Date at, Date now) override
    {
        const QString id = newID();
        sendOther(id, QStringLiteral("create"), std::nullopt,
            Object { { QStringLiteral("title"), title }, { QStringLiteral("scheduled_at"), timestamp(at) } },
            now);
    }
    void remoteChange(const QString& id, const Object& members, Date now) override
    {
        const bool completes = members.value(QStringLiteral("status")).stringValue() == u"completed";
        const std::optional<QString> base = events.value(id).record.value(QStringLiteral("version")).stringValue();
        sendOther(id, completes ? QStringLiteral("complete") : QStringLiteral("edit"), base,
            completes ? Object() : members, now);
        // The same base once the event has moved past it is refused, whatever the change carries.
        if (completes || !base || events.value(id).record.value(QStringLiteral("version")).stringValue() == base)
            return;
        const server::HttpResponse stale = m_service.submit(id, QStringLiteral("edit"),
            { { QStringLiteral("title"), QStringLiteral("過時的修改") } }, base, m_other);
        if (stale.status != 409 && violation.isEmpty())
            violation = QStringLiteral("an edit on version %1 of an event at %2 was answered %3")
                            .arg(*base, events.value(id).record.value(QStringLiteral("version")).stringValue().value_or(QString()))
                            .arg(stale.status);
        refresh();
    }
    // The service deletes no event: the other device ends it instead. A tombstone that breaks the
    // feed's rule cannot come from it.
    void remoteDelete(const QString& id, bool withPayload) override
    {
        if (!withPayload)
            sendOther(id, QStringLiteral("skip"), events.value(id).record.value(QStringLiteral("version")).stringValue(),
                Object(), m_now);
    }
    // Retention past every entry, as the service folds the log of a device away for longer than it
    // keeps entries, and every snapshot past its lifetime.
    void compact() override
    {
        refresh();
        server::SqlConnection& database = *m_service.connection;
        database.transaction([&] {
            database.execute("UPDATE account_heads SET floor = head WHERE user_id = ?1", { m_service.user });
            database.execute("DELETE FROM changes WHERE user_id = ?1", { m_service.user });
            database.execute("DELETE FROM snapshots WHERE user_id = ?1", { m_service.user });
        });
    }

private:
    // A held wait's answer, which the service may give from its timer's thread.
    struct WaitSlot {
        std::mutex mutex;
        std::optional<server::HttpResponse> response;
        void set(server::HttpResponse given)
        {
            const std::lock_guard lock(mutex);
            if (!response)
                response = std::move(given);
        }
        std::optional<server::HttpResponse> take()
        {
            const std::lock_guard lock(mutex);
            return std::exchange(response, std::nullopt);
        }
    };
    std::shared_ptr<WaitSlot> m_wait;

    static server::ServiceSettings settings()
    {
        server::ServiceSettings settings;
        settings.changesPageSize = 3;
        settings.snapshotPageSize = 2;
        // A run spans an hour of the simulation's clock: the service folds its log and lets its
        // snapshots expire by its own rules within it.
        settings.changeRetention = 3 * 60;
        settings.snapshotLifetime = 5 * 60;
        // An hour of the simulation's clock passes in a few of the service's minutes of batches: the
        // limit per account is the service's own business, not the sync's.
        settings.accountBatches = 1000000;
        // A held wait is answered by a commit, never by its time running out within a run.
        settings.changeWait = std::chrono::minutes(10);
        return settings;
    }

    static AccountJSON reply(const server::HttpResponse& response)
    {
        const AccountJSON body = response.body.empty() ? AccountJSON(Object())
                                                       : AccountJSON::parse(QByteArray::fromStdString(response.body));
        if (response.status >= 200 && response.status < 300)
            return body;
        throw AccountHTTPError(response.status, errorCode(body));
    }

    static QString errorCode(const AccountJSON& body)
    {
        return body[QStringLiteral("error")][QStringLiteral("code")].stringValue().value_or(QString());
    }

    void sendOther(const QString& id, const QString& kind, const std::optional<QString>& baseVersion,
        const Object& payload, Date now)
    {
        m_now = now;
        m_service.clock = std::int64_t(now.unixSeconds());
        if (m_service.submit(id, kind, payload, baseVersion, m_other).status == 200)
            ownVersions.remove(id);
        refresh();
    }

    // The device's own part in a refusal, judged on the events as they stood: a create of an event it
    // had already sent, or a base older than its own accepted change.
    void checkOwnBatch(const AccountJSON& body, const server::HttpResponse& response)
    {
        const Array operations = body.value(QStringLiteral("operations")).arrayValue().value_or(Array());
        const bool exists = response.body.find("\"EVENT_EXISTS\"") != std::string::npos;
        const bool conflict = response.body.find("\"VERSION_CONFLICT\"") != std::string::npos;
        for (const AccountJSON& operation : operations) {
            const QString kind = operation.value(QStringLiteral("kind")).stringValue().value_or(QString());
            const QString id = operation.value(QStringLiteral("event_id")).stringValue().value_or(QString());
            if (response.status == 200) {
                if (!disowned.contains(body.value(QStringLiteral("batch_id")).stringValue().value_or(QString())))
                    ownVersions.insert(id);
                if (kind == u"create")
                    ownEvents.insert(id);
            } else if (exists && kind == u"create" && ownEvents.contains(id) && violation.isEmpty()) {
                violation = QStringLiteral("a change of an event this device created went out as a create");
            } else if (conflict && kind != u"create" && ownVersions.contains(id)
                && operation.value(QStringLiteral("base_version"))
                    != events.value(id).record.value(QStringLiteral("version"))
                && violation.isEmpty()) {
                violation = QStringLiteral("a change went out on a base older than the device's own accepted one");
            }
        }
    }

    // A page of the feed goes on from its cursor's seq ("c1+<generation>/<seq>=") without a gap, and
    // the cursor it hands back names the last seq it gave (its cursor's, when it gave none), so that
    // the next page goes on from there.
    void checkPage(const QString& cursor, const AccountJSON& page)
    {
        const auto seqOf = [](const QString& text) { return text.mid(text.indexOf(u'/') + 1).chopped(1).toLongLong(); };
        qint64 expected = seqOf(cursor) + 1;
        for (const AccountJSON& change : page.value(QStringLiteral("changes")).arrayValue().value_or(Array())) {
            const qint64 seq = change.value(QStringLiteral("seq")).stringValue().value_or(QString()).toLongLong();
            if (seq != expected && violation.isEmpty())
                violation = QStringLiteral("a page from %1 gives seq %2 for %3").arg(cursor).arg(seq).arg(expected);
            expected = seq + 1;
        }
        // Each change is the log's entry at its seq, as the log wrote it.
        for (const AccountJSON& change : page.value(QStringLiteral("changes")).arrayValue().value_or(Array())) {
            const qint64 seq = change.value(QStringLiteral("seq")).stringValue().value_or(QString()).toLongLong();
            const auto logged = m_log.constFind(seq);
            if ((logged == m_log.cend()
                    || change.value(QStringLiteral("entity_id")).stringValue() != logged->first
                    || change.value(QStringLiteral("payload")) != logged->second)
                && violation.isEmpty())
                violation = QStringLiteral("the page's change at seq %1 is not the log's").arg(seq);
        }
        const QString next = page.value(QStringLiteral("next_cursor")).stringValue().value_or(QString());
        if (seqOf(next) != expected - 1 && violation.isEmpty())
            violation = QStringLiteral("a page that ends at seq %1 hands back %2").arg(expected - 1).arg(next);
    }

    // The other device's create of a new event, on a connection of its own in a thread of its own,
    // started while the device's batch holds its transaction open: back once that batch has finished
    // or waits for a lock.
    std::unique_ptr<std::thread> startOtherBatch(std::atomic<bool>& done, server::HttpResponse& response)
    {
        if (!m_raceConnection) {
            m_raceConnection = m_service.database->connect();
            m_monitor = m_service.database->connect();
            m_racePid = m_raceConnection->queryOne("SELECT pg_backend_pid()")->integer(0);
        }
        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++m_raced, 12, 10, QLatin1Char('0'));
        const Object payload { { QStringLiteral("title"), QStringLiteral("同時送出") },
            { QStringLiteral("scheduled_at"), timestamp(Date(m_now.secondsSinceReferenceDate() + 3600)) } };
        auto thread = std::make_unique<std::thread>([this, id, payload, &done, &response] {
            response = m_service.submit(id, QStringLiteral("create"), payload, std::nullopt, m_other,
                server::tests::InProcessService::newId(), m_raceConnection.get());
            done = true;
        });
        if (!prane::testing::waitUntil(
                [&] {
                    return done
                        || m_monitor->queryOne(
                            "SELECT 1 FROM pg_locks WHERE pid = ?1 AND NOT granted", { m_racePid });
                },
                120000)
            && violation.isEmpty())
            violation = QStringLiteral("another device's batch neither finished nor waited in 120 s");
        return thread;
    }

    std::optional<server::HttpResponse> storedAnswer(const QString& batchID) const
    {
        const std::optional<server::SqlRow> row
            = m_service.connection->queryOne("SELECT status, reply FROM batches WHERE user_id = ?1 AND batch_id = ?2",
                { m_service.user, batchID.toStdString() });
        if (!row)
            return std::nullopt;
        return server::HttpResponse::json(int(row->integer(0)), row->text(1));
    }

    // The service died while it took a batch: a batch it applied has its answer kept with it, one it
    // did not apply left nothing. The device got no answer.
    [[noreturn]] void serviceKilled(
        const AccountJSON& body, const QString& batchID, bool fresh, CrashingConnection::Point point)
    {
        refresh();
        const std::optional<server::HttpResponse> kept = storedAnswer(batchID);
        bool applied = false;
        for (const AccountJSON& operation : body.value(QStringLiteral("operations")).arrayValue().value_or(Array()))
            applied = applied
                || applications.contains(operation.value(QStringLiteral("operation_id")).stringValue().value_or(QString()));
        if (applied && (!kept || kept->status != 200) && violation.isEmpty())
            violation = QStringLiteral("batch %1 was applied, and its answer is not kept").arg(batchID.left(8));
        if (fresh && point == CrashingConnection::Point::beforeCommit && (applied || kept) && violation.isEmpty())
            violation = QStringLiteral("batch %1 outlived a crash before its commit").arg(batchID.left(8));
        if (fresh && kept)
            checkOwnBatch(body, *kept);
        noteOutcome(batchID);
        throw URLError(URLError::Code::networkConnectionLost);
    }

    void noteOutcome(const QString& batchID)
    {
        if (const std::optional<server::HttpResponse> stored = storedAnswer(batchID))
            batches.insert(batchID,
                { stored->status, errorCode(AccountJSON::parse(QByteArray::fromStdString(stored->body))) });
    }

    // Reads what the log gained since the last look, then every event.
    void refresh()
    {
        server::SqlConnection& database = *m_service.connection;
        for (const server::SqlRow& row :
            database.query("SELECT seq, entity_type, entity_id, payload FROM changes WHERE user_id = ?1 AND "
                           "generation = ?2 AND seq > ?3 ORDER BY seq",
                { m_service.user, m_service.generation, m_seen })) {
            if (row.integer(0) != m_seen + 1 && violation.isEmpty())
                violation = QStringLiteral("the change log goes from seq %1 to %2").arg(m_seen).arg(row.integer(0));
            m_seen = row.integer(0);
            const QString id = QString::fromStdString(row.text(2));
            m_log.insert(m_seen,
                { id, row.isNull(3) ? AccountJSON() : AccountJSON::parse(QByteArray::fromStdString(row.text(3))) });
            if (row.text(1) == "activity" && ++applications[id] > 1 && violation.isEmpty())
                violation = QStringLiteral("operation %1 applied twice").arg(id);
            if (row.text(1) == "event") {
                const qint64 version = AccountJSON::parse(QByteArray::fromStdString(row.text(3)))
                                           .value(QStringLiteral("version"))
                                           .stringValue()
                                           .value_or(QString())
                                           .toLongLong();
                if (version != m_versions.value(id) + 1 && violation.isEmpty())
                    violation = QStringLiteral("event %1 went from version %2 to %3")
                                    .arg(id.left(8))
                                    .arg(m_versions.value(id))
                                    .arg(version);
                m_versions.insert(id, version);
                if (!m_ordered.contains(id)) {
                    m_ordered.insert(id);
                    order.append(id);
                }
            }
        }
        if (head() != m_seen && violation.isEmpty())
            violation = QStringLiteral("the head %1 is not the log's last seq %2").arg(head()).arg(m_seen);
        for (const server::SqlRow& row : database.query(
                 "SELECT id, record FROM events WHERE user_id = ?1 AND generation = ?2",
                 { m_service.user, m_service.generation }))
            events.insert(QString::fromStdString(row.text(0)),
                { AccountJSON::parse(QByteArray::fromStdString(row.text(1))), false });
    }

    QTemporaryDir m_folder;
    server::tests::InProcessService m_service;
    CrashingConnection* m_crashing = nullptr;
    // The other device's racing batches: their connection, a connection that watches it, its process.
    std::unique_ptr<server::SqlConnection> m_raceConnection;
    std::unique_ptr<server::SqlConnection> m_monitor;
    std::int64_t m_racePid = 0;
    int m_raced = 0;
    // The other device's access token, and the second device's.
    std::string m_other;
    std::string m_second;
    Date m_now;
    qint64 m_seen = 0;
    // The log as it was written: each seq's entity and payload.
    QHash<qint64, std::pair<QString, AccountJSON>> m_log;
    QSet<QString> m_ordered;
    // Each event's version as the log last carried it.
    QHash<QString, qint64> m_versions;
};

}
