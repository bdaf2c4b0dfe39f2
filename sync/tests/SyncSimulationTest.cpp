// The whole sync road under a seed: the planner and the replica as the connection drives them, the
// service model, a simulated clock and the simulated file system. Every step is one thing a user,
// another device, the service, the disk or the system does; the invariants are checked after each.
#include "planner-core/Planner.h"
#include "planner-core/PlannerFile.h"
#include "sync/RecordLog.h"
#include "sync/ReplicaError.h"
#include "sync/SyncCycle.h"
#include "sync/SyncReplica.h"
#include "sync/tests/ScriptedTransport.h"
#include "sync/tests/HostedModel.h"
#include "sync/tests/ServiceModel.h"
#include "sync/tests/SimulatedFiles.h"
#include "testing/HostedService.h"
#include "wire/Error.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>

namespace prane::simulation {

namespace {

    const QString synced = QStringLiteral("已同步至帳號");

    struct Violation : std::exception {
        explicit Violation(QString text)
            : text(std::move(text))
        {
        }
        QString text;
    };

    QCoro::Task<AccountJSON> answerLater(std::function<AccountJSON()> answer) { co_return answer(); }

    // A request the service holds: the replica's coroutine waits on it until its answer is given.
    struct HeldRequest {
        std::coroutine_handle<> waiting;
        std::function<AccountJSON()> answer;
    };
    // Awaits a held request through a pointer: g++ 12 may await a copy of the awaited object.
    struct AwaitHeld {
        HeldRequest* request;
        bool await_ready() const noexcept { return bool(request->answer); }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { request->waiting = handle; }
        void await_resume() const noexcept { }
    };

    enum class Service { model, hosted, hostedOnPostgres };

    // What runs besides the model's steps: the service's own code in the model's place (on SQLite or
    // PostgreSQL); the account's data reset under a new generation once the planner is linked (the
    // model only), at a step drawn from a stream of its own; a second device with its own replica
    // and planner (the service only); the change channel, which now and then drops.
    struct Variant {
        Service service = Service::model;
        bool resetGeneration = false;
        bool secondDevice = false;
        bool channel = false;
    };

    class Simulation {
    public:
        // `location`: the PostgreSQL database of a service run on it.
        Simulation(std::uint64_t seed, const Variant& variant, const std::string& location = {})
            : m_random(seed)
            , m_tearing(seed ^ 0x9e3779b97f4a7c15ULL)
            , m_crashes(seed ^ 0x94d049bb133111ebULL)
            , m_transport(seed ^ 0xd1b54a32d192ed03ULL)
            , m_pagesPerPull(pagesPerPullFor(seed))
            , m_service(variant.service != Service::model
                      ? std::make_unique<HostedModel>(m_random, location)
                      : std::make_unique<ServiceModel>(m_random,
                          QStringLiteral("5b0d8a51-2c4e-4f7a-9d3b-6e1f2a3b4c5d"),
                          QStringLiteral("8E2B6F0A-1D3C-4B5E-9F7A-0C1D2E3F4A5B"),
                          QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110")))
            , m_calendar(QTimeZone::utc())
            , m_now(Date::fromDateTime(QDateTime(QDate(2026, 9, 13), QTime(8, 0), QTimeZone::utc())))
            , m_files(QStringList())
        {
            m_trace = qEnvironmentVariableIsSet("PRANE_SYNC_TRACE");
            m_channel = variant.channel;
            m_channelStream.seed(seed ^ 0xbf58476d1ce4e5b9ULL);
            // Its own stream, so that a seed's steps stay what they were.
            m_files.tearing = [this](int bound) { return int(m_tearing() % std::uint64_t(bound)); };
            moveTo(m_base.path() + QStringLiteral("/r0"), false);
            if (variant.service != Service::model) {
                m_hosted = static_cast<HostedModel*>(m_service.get());
                // In a faulty step, one batch in ten ends the service at its commit: before it, or
                // after it with no answer sent.
                m_hosted->crashService = [this] {
                    if (!m_faulty || m_crashes() % 10 != 0)
                        return CrashingConnection::Point::none;
                    const bool before = m_crashes() % 2 == 0;
                    trace(before ? QStringLiteral("service killed before its commit")
                                 : QStringLiteral("service killed after its commit"));
                    return before ? CrashingConnection::Point::beforeCommit : CrashingConnection::Point::afterCommit;
                };
                // On PostgreSQL, one batch in four has the other device's batch come while it commits.
                m_hosted->raceOtherDevice = [this] {
                    const bool race = m_crashes() % 4 == 0;
                    if (race)
                        trace(QStringLiteral("another device's batch while this one commits"));
                    return race;
                };
                if (variant.secondDevice)
                    m_second = std::make_unique<SecondDevice>();
            }
            if (variant.resetGeneration && !m_hosted) {
                m_resetStream.seed(seed ^ 0x2545f4914f6cdd1dULL);
                m_resetDraw = int(m_resetStream() % 1000);
            }
        }

        ~Simulation() { endWait(); }
        Simulation(const Simulation&) = delete;
        Simulation& operator=(const Simulation&) = delete;

        // Runs the steps; answers the first broken invariant, or an empty text.
        QString run(int steps)
        {
            if (m_resetDraw >= 0)
                m_resetAt = 5 + m_resetDraw % std::max(1, steps - 5);
            try {
                open();
                if (m_second)
                    openSecond();
                for (m_step = 0; m_step < steps; ++m_step) {
                    step();
                    afterStep();
                }
                heal();
            } catch (const Violation& violation) {
                return QStringLiteral("step %1: %2").arg(m_step).arg(violation.text);
            }
            return QString();
        }

    private:
        // Some runs read the feed and the snapshots a page or three per pull, so that a backlog
        // takes several cycles; drawn from a stream of its own, so that a seed's steps stay what
        // they were.
        static int pagesPerPullFor(std::uint64_t seed)
        {
            std::mt19937_64 draw(seed ^ 0x5851f42d4c957f2dULL);
            return draw() % 100 < 40 ? 1 + int(draw() % 3) : SyncReplica::pagesPerPull;
        }

        // Randomness ---------------------------------------------------------------------------
        int below(int n) { return int(m_random() % std::uint64_t(n)); }
        bool chance(int percent) { return below(100) < percent; }
        void trace(const QString& text) const
        {
            if (m_trace)
                std::cerr << "  [" << m_step << "] " << text.toStdString() << '\n';
        }

        // The device ---------------------------------------------------------------------------
        QString dataPath() const { return m_root + QStringLiteral("/planner.json"); }
        QString cacheFolder() const { return m_root + QStringLiteral("/cloud-cache"); }
        QString statePath() const
        {
            return cacheFolder() + QLatin1Char('/') + m_service->device + QStringLiteral(".json");
        }

        void moveTo(const QString& root, bool carry)
        {
            QDir().mkpath(root + QStringLiteral("/cloud-cache"));
            if (carry) {
                ::rename(QFile::encodeName(dataPath()).constData(),
                    QFile::encodeName(root + QStringLiteral("/planner.json")).constData());
                QDir(m_root).removeRecursively();
            }
            m_root = root;
            m_files.setFolders({ m_root, cacheFolder() });
        }

        void open()
        {
            endWait();
            m_replica.reset();
            m_file = std::make_unique<PlannerFile>(dataPath());
            // The load's own folder flush, which the start does not wait on, is not failed here: what
            // was read counts as on the disk from now on.
            m_files.holdFailures(true);
            try {
                m_planner = m_file->load();
            } catch (const Error& error) {
                m_files.holdFailures(false);
                throw Violation(QStringLiteral("the data file cannot be read: ") + error.description());
            } catch (...) {
                m_files.holdFailures(false);
                throw;
            }
            m_files.holdFailures(false);
            if (m_crashedOnce) {
                if (!(m_planner == m_acked) && !(m_inFlight && m_planner == *m_inFlight)
                    && !m_unconfirmed.contains(m_planner))
                    throw Violation(QStringLiteral("a saved change was lost at a crash"));
            }
            m_acked = m_planner;
            m_unconfirmed.clear();
            m_inFlight.reset();
            noteBatches();
            if (!m_planner.cloud) {
                Planner linked = m_planner;
                linked.makeInitialBatches(
                    m_service->user, m_service->device, m_service->generation, m_now, m_calendar);
                try {
                    save(linked);
                } catch (const FileError&) {
                    // Linked at the next start.
                }
            }
            // A linked planner stays bound to its generation, whatever the service's is now.
            const QString generation = m_planner.cloud ? m_planner.cloud->generation : m_service->generation;
            try {
                m_replica = SyncReplica::open(statePath(), m_service->user, m_service->device, generation,
                    [this](QString method, QString path, std::optional<AccountJSON> body) {
                        if (method == u"GET" && path.startsWith(u"sync/wait?"))
                            return heldAnswer(path);
                        return answerLater([=, this] { return answer(method, path, body); });
                    });
            } catch (const SimulatedCrash&) {
                throw;
            } catch (const Error& error) {
                throw Violation(QStringLiteral("the replica does not open: ") + error.description());
            }
            m_replica->setPagesPerPull(m_pagesPerPull);
        }

        // Whether the planner is linked to a generation the account no longer has.
        bool onAnotherGeneration() const
        {
            return m_planner.cloud && m_planner.cloud->generation != m_service->generation;
        }

        // Whether the replica has read the feed to the service's head.
        bool caughtUp() const { return caughtUp(*m_replica); }
        bool caughtUp(const SyncReplica& replica) const
        {
            const ReplicaState state = replica.currentState();
            return state.cursor && state.sequence == m_service->head();
        }

        void close()
        {
            endWait();
            m_replica.reset();
            m_file.reset();
        }

        void save(const Planner& next)
        {
            m_inFlight = next;
            try {
                m_file->save(next);
            } catch (const FileIO::UnconfirmedWrite&) {
                // In place, but its folder entry unconfirmed: the store takes it on and says so; a
                // power cut may still bring back the last confirmed planner or any unconfirmed since.
                // Its batches enter the ledger once a planner holding them is confirmed. Handed to the
                // replica, one may outlive the planner that made it, if a power cut takes that back.
                m_planner = next;
                m_unconfirmed.append(next);
                if (next.cloud)
                    for (const DesktopBatch& batch : next.cloud->outbox)
                        m_unconfirmedBatches.insert(batch.id, DesktopBatch::eventIDs(batch.body));
                m_inFlight.reset();
                trace(QStringLiteral("save unconfirmed"));
                return;
            }
            m_planner = next;
            m_acked = next;
            m_unconfirmed.clear();
            m_inFlight.reset();
            noteBatches();
        }

        // Every batch of a planner the user has seen goes into the ledger.
        void noteBatches()
        {
            if (m_planner.cloud)
                for (const DesktopBatch& batch : std::as_const(m_planner.cloud->outbox))
                    m_made.insert(batch.id);
        }

        AccountJSON answer(const QString& method, const QString& path, const std::optional<AccountJSON>& body)
        {
            // Mostly between two requests of a cycle, so that each answer's own check is reached.
            if (m_resetAt >= 0 && m_step >= m_resetAt && m_resetStream() % 2 == 0)
                resetGenerationIfLinked();
            if (m_faulty && chance(4))
                failAnswer();
            // The user goes on while the replica waits.
            if (m_faulty && chance(5))
                localChange();
            // The next cycle's turn comes while the answer is on its way.
            if (m_faulty && m_transport() % 20 == 0)
                pushAgainWhileWaiting();
            const QString batchID = method == u"POST" && path == u"operations/batch" && body
                ? body->value(QStringLiteral("batch_id")).stringValue().value_or(QString())
                : QString();
            const bool fresh = !batchID.isEmpty() && !m_service->batches.contains(batchID);
            AccountJSON reply = m_service->answer(method, path, body, m_now);
            if (fresh && m_expected.contains(batchID) && m_service->batches.value(batchID).status == 200) {
                const auto& [event, fields] = m_expected[batchID];
                const AccountJSON record = m_service->events.value(event).record;
                for (auto field = fields.cbegin(); field != fields.cend(); ++field)
                    if (record.value(field.key()) != field.value() && m_service->violation.isEmpty())
                        m_service->violation = QStringLiteral("a local change of %1's %2 was taken without it")
                                                   .arg(event.left(8), field.key());
            }
            if (m_faulty && method == u"POST" && chance(5))
                failAnswer();
            return reply;
        }

        // A 503, or a 401 whose renewal failed too (a renewal that works sends the same request
        // again, which the replica never sees); drawn from a stream of its own.
        void failAnswer()
        {
            if (m_transport() % 3 == 0)
                ServiceModel::fail(401, "UNAUTHORIZED");
            ServiceModel::fail(503, "UNAVAILABLE");
        }

        // A second push, and a discard, while the first push waits: both refused as busy, and the
        // replica unchanged. Told through the service's violation, since anything thrown here
        // reaches the first push as its failure.
        void pushAgainWhileWaiting()
        {
            const auto broken = [this](const QString& text) {
                if (m_service->violation.isEmpty())
                    m_service->violation = text;
            };
            const auto revision = m_replica->revision();
            const auto refusedAsBusy = [&](const std::function<void()>& attempt) {
                try {
                    attempt();
                } catch (const ReplicaError& error) {
                    return error == ReplicaError::busy;
                }
                return false;
            };
            if (!refusedAsBusy([this] { finish(m_replica->pushOutbox()); }))
                broken(QStringLiteral("a second push was not refused while one waited for an answer"));
            const QList<PendingBatch> held = m_replica->currentState().outbox;
            if (!held.isEmpty() && !refusedAsBusy([&] { m_replica->discardBatch(held.first().id); }))
                broken(QStringLiteral("a discard was not refused while a push waited for an answer"));
            if (m_replica->revision() != revision)
                broken(QStringLiteral("a refused second push or discard changed the replica"));
            trace(QStringLiteral("pushed again while waiting"));
        }

        // Steps --------------------------------------------------------------------------------
        void step()
        {
            m_now = Date(m_now.secondsSinceReferenceDate() + 60);
            if (m_resetAt >= 0 && m_step >= m_resetAt + 3)
                resetGenerationIfLinked();
            const int roll = below(100);
            m_faulty = chance(60);
            m_modesOnly = false;
            planFiles();
            try {
                hearChannel();
                if (roll < 30)
                    cycle();
                else if (roll < 45)
                    localChange();
                else if (roll < 70)
                    remoteChange();
                else if (roll < 80)
                    damage();
                else if (roll < 84)
                    restart();
                else if (roll < 87)
                    moveData();
                else if (roll < 92)
                    discard();
                else
                    cycle();
            } catch (const SimulatedCrash&) {
            }
            m_files.clearPlan();
            if (m_files.crashed())
                crash();
        }

        // Only on a confirmed link, so that no power cut brings back a planner linked to neither.
        void resetGenerationIfLinked()
        {
            if (!m_acked.cloud || !m_unconfirmed.isEmpty() || !m_planner.cloud)
                return;
            // A deletion made before the reset may still reach the planner, read by a cycle under way.
            for (const PlanItem& item : std::as_const(m_planner.items))
                if (!m_service->events.value(UuidText::lower(item.id)).deleted)
                    m_heldAtReset.insert(UuidText::lower(item.id));
            m_service->resetGeneration(QStringLiteral("1e2d3c4b-5a69-4788-97a6-b5c4d3e2f1a0"));
            m_resetAt = -1;
            trace(QStringLiteral("data generation reset"));
        }

        void planFiles()
        {
            if (!m_faulty) {
                m_files.clearPlan();
                return;
            }
            const int kind = below(4);
            m_modesOnly = kind == 2;
            const std::int64_t at = 1 + below(24);
            static const int errors[] = { EIO, ENOSPC, EISDIR };
            trace(QStringLiteral("plan %1 at %2").arg(kind).arg(at));
            m_files.plan(kind == 0 ? at : 0,
                chance(50) ? SimulatedFiles::Crash::kill : SimulatedFiles::Crash::powerCut,
                kind == 1 ? at : 0, errors[below(3)], kind == 2);
            // A third of the crashes fall between one of the step's first renames and its folder's
            // flush, in the planner's folder or the cache folder.
            if (kind == 0 && m_crashes() % 3 == 0) {
                const int nth = 1 + int(m_crashes() % 3);
                trace(QStringLiteral("kill after rename %1").arg(nth));
                m_files.planKillAfterRename(nth);
            }
        }

        void crash()
        {
            trace(m_files.powerCut() ? QStringLiteral("power cut") : QStringLiteral("kill"));
            const bool unflushedName = m_files.killedAfterRename() && !m_files.powerCut();
            close();
            m_files.recover();
            m_crashedOnce = true;
            open();
            m_crashedOnce = false;
            // A kill left a renamed file whose folder was never flushed, and the start read it: what
            // a start reads is on the disk, so a power cut right after it finds the same files.
            if (unflushedName && m_crashes() % 2 == 0) {
                const auto bytesAt = [](const QString& path) {
                    QFile file(path);
                    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                };
                const QByteArray planner = bytesAt(dataPath());
                const QByteArray state = bytesAt(statePath());
                trace(QStringLiteral("power cut after the start"));
                close();
                m_files.cutPower();
                m_files.recover();
                if (bytesAt(dataPath()) != planner)
                    throw Violation(QStringLiteral("a power cut after a start took back the data file it read"));
                if (bytesAt(statePath()) != state)
                    throw Violation(QStringLiteral("a power cut after a start took back the replica's state it read"));
                open();
            }
            // A batch the planner no longer holds is not the device's own knowledge any more.
            QSet<QString> kept;
            if (m_planner.cloud)
                for (const DesktopBatch& batch : std::as_const(m_planner.cloud->outbox))
                    kept.insert(batch.id);
            for (auto batch = m_unconfirmedBatches.cbegin(); batch != m_unconfirmedBatches.cend(); ++batch)
                if (!kept.contains(batch.key()))
                    m_service->disown(batch.key(), batch.value());
            // A crash is no damage: the cache opens whole, unless damage before it is still untold.
            if (m_replica && m_replica->takeLosses().cacheRebuilt) {
                if (!m_damaged)
                    throw Violation(QStringLiteral("a crash left a cache that had to be rebuilt"));
                m_damaged = false;
            }
        }

        void restart()
        {
            trace(QStringLiteral("restart"));
            close();
            open();
        }

        // One sync cycle as the connection runs it; with the channel quiet and nothing in the planner
        // to send, the timer's tick runs none.
        void cycle()
        {
            if (!m_replica || !m_planner.cloud)
                return;
            if (m_quiet && m_planner.cloud->outbox.isEmpty()) {
                rest();
                return;
            }
            m_quiet = false;
            // A reset while the cycle runs may come after its last read.
            const bool boundBefore = onAnotherGeneration();
            m_status.clear();
            QSet<QString> heldBefore;
            for (const PlanItem& item : std::as_const(m_planner.items))
                heldBefore.insert(UuidText::lower(item.id));
            // The connection's own cycle; a crash inside it ends the process.
            const SyncCycle::Outcome outcome = finish(SyncCycle::run(
                *m_replica, m_planner.cloud->outbox,
                [this](const QSet<QString>& handed, bool) {
                    Planner applied = m_planner;
                    applied.applyRemoteEvents(m_replica->currentState(), handed, m_now);
                    if (!(applied == m_planner))
                        save(applied);
                },
                [this] { return !m_files.crashed(); }));
            if (m_files.crashed())
                throw SimulatedCrash();
            const std::exception_ptr failure = outcome.failure ? outcome.failure : outcome.applyFailure;
            if (failure) {
                m_status = QStringLiteral("failed");
                // A file system that refuses chmod fails no write.
                if (m_modesOnly) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const FileError& error) {
                        throw Violation(
                            QStringLiteral("a refused chmod failed a cycle: ") + error.description());
                    } catch (...) {
                    }
                }
                trace(QStringLiteral("cycle failed: ") + describe(failure));
                checkCacheFolder(false);
                return;
            }
            if (boundBefore)
                throw Violation(
                    QStringLiteral("a cycle got through on a data generation the account no longer has"));
            // The status the user reads, as the connection makes it, against the ledger.
            const ReplicaState after = m_replica->currentState();
            m_status = SyncCycle::status(m_planner.cloud->outbox, after);
            if (m_status == synced && (!m_planner.cloud->outbox.isEmpty() || !after.outbox.isEmpty()))
                throw Violation(QStringLiteral("\"%1\" with %2 batches in the planner and %3 in the replica")
                                    .arg(m_status)
                                    .arg(m_planner.cloud->outbox.size())
                                    .arg(after.outbox.size()));
            if (m_status != synced && after.outbox.isEmpty() && m_planner.cloud->outbox.isEmpty())
                throw Violation(QStringLiteral("\"%1\" with no batch anywhere").arg(m_status));
            // A crash inside the write that clears the notice (which takeLosses does not pass on)
            // ends the process before the notice is shown: it counts as told only without one.
            const bool rebuiltTold = m_replica->takeLosses().cacheRebuilt;
            if (m_files.crashed())
                throw SimulatedCrash();
            if (rebuiltTold)
                m_damaged = false;
            trace(QStringLiteral("cycle: ") + m_status);
            listen();
            if (m_trace) {
                QStringList items;
                for (const PlanItem& item : std::as_const(m_planner.items))
                    items << UuidText::lower(item.id).left(4)
                            + (m_planner.cloud->remote.contains(UuidText::lower(item.id)) ? "+" : "-");
                const ReplicaState state = m_replica->currentState();
                QStringList events;
                for (const QString& key : state.events.keys())
                    events << key.left(4);
                QStringList service;
                for (const QString& id : m_service->order)
                    service << id.left(4) + (m_service->events[id].deleted ? "x" : "");
                trace(QStringLiteral("    planner %1 | replica %2 refused %3 | service %4")
                          .arg(items.join(' '), events.join(' '),
                              QStringList(state.refused.values()).join(' '), service.join(' ')));
            }
            checkAfterCycle(heldBefore);
        }

        // The change channel ---------------------------------------------------------------------
        // After a finished cycle the connection holds a wait from the replica's cursor; until it is
        // answered the channel is quiet.
        void listen()
        {
            if (!m_channel || m_wait || !m_replica)
                return;
            m_held.reset();
            QCoro::Task<bool> task = m_replica->waitForChange();
            if (!m_held) {
                // Answered without asking (no cursor yet, or a snapshot under way): the timer carries.
                try {
                    finish(std::move(task));
                } catch (...) {
                }
                m_quiet = false;
                return;
            }
            m_wait = std::move(task);
            m_quiet = true;
            trace(QStringLiteral("channel: waiting"));
        }

        QCoro::Task<AccountJSON> heldAnswer(QString path)
        {
            const auto held = std::make_shared<HeldRequest>();
            m_held = held;
            m_service->holdWait(path);
            co_await AwaitHeld { held.get() };
            co_return held->answer();
        }

        // Gives the held wait its answer and runs the replica's reading of it.
        bool giveWait(std::function<AccountJSON()> answer)
        {
            QCoro::Task<bool> task = std::move(*m_wait);
            m_wait.reset();
            if (const std::shared_ptr<HeldRequest> held = std::exchange(m_held, nullptr)) {
                held->answer = std::move(answer);
                if (held->waiting)
                    std::exchange(held->waiting, nullptr).resume();
            }
            return finish(std::move(task));
        }

        // The process ends, or the run does: the wait's connection goes with it.
        void endWait()
        {
            if (!m_wait)
                return;
            try {
                giveWait([]() -> AccountJSON { throw ConnectionLost(); });
            } catch (...) {
            }
            m_quiet = false;
        }

        // The channel's turn, before each step: the wait is dropped (one in five), answered by the
        // service, or answered "unchanged" as its time runs out (one in six of those still held). A
        // change runs a cycle at once, and an unchanged answer sends the next wait, as the
        // connection does.
        void hearChannel()
        {
            if (!m_wait)
                return;
            std::function<AccountJSON()> given;
            if (m_channelStream() % 5 == 0) {
                trace(QStringLiteral("channel dropped"));
                given = []() -> AccountJSON { throw ConnectionLost(); };
            } else if (auto answer = m_service->waitAnswer()) {
                given = std::move(*answer);
            } else if (m_channelStream() % 6 == 0) {
                given = [] { return AccountJSON(AccountJSON::Object { { QStringLiteral("changed"), false } }); };
            } else {
                return;
            }
            bool changed = false;
            try {
                changed = giveWait(std::move(given));
            } catch (const ConnectionLost&) {
                m_quiet = false;
                return;
            } catch (const Error& error) {
                trace(QStringLiteral("channel ended: ") + error.description());
                m_quiet = false;
                return;
            }
            if (!changed) {
                listen();
                return;
            }
            trace(QStringLiteral("channel: changed"));
            m_quiet = false;
            cycle();
        }

        // The timer's tick on a quiet channel: the service has told of every change since the wait
        // went out, so the replica holds its head.
        void rest()
        {
            const ReplicaState state = m_replica->currentState();
            if (!state.cursor || state.sequence != m_service->head())
                throw Violation(QStringLiteral("the device rested on a quiet channel at seq %1 while the service's head "
                                               "was %2")
                                    .arg(state.sequence)
                                    .arg(m_service->head()));
            trace(QStringLiteral("rested: the channel is quiet"));
        }

        static QString describe(const std::exception_ptr& failure)
        {
            try {
                std::rethrow_exception(failure);
            } catch (const Error& error) {
                return error.description();
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
        }

        // Items in the order the simulation saw them, so a pick never depends on random ids.
        QList<QUuid> activeItems() const
        {
            QList<QUuid> ids;
            for (const PlanItem& item : m_planner.items)
                if (isActive(item.state))
                    ids.append(item.id);
            std::sort(ids.begin(), ids.end(), [&](const QUuid& a, const QUuid& b) {
                return m_seen.value(a, 1 << 30) < m_seen.value(b, 1 << 30);
            });
            return ids;
        }

        void localChange()
        {
            if (!m_file)
                return;
            for (const PlanItem& item : std::as_const(m_planner.items))
                if (!m_seen.contains(item.id))
                    m_seen.insert(item.id, m_seenCount++);
            Planner working = m_planner;
            const QList<QUuid> ids = activeItems();
            const int kind = ids.isEmpty() ? 0 : below(3);
            const Date at(m_now.secondsSinceReferenceDate() + 3600 * (1 + below(12)));
            try {
                // Every third new item is private.
                bool isPrivate = false;
                QString edited;
                AccountJSON::Object expected;
                if (kind == 0) {
                    const int number = m_titles++;
                    const QString title = QStringLiteral("本機%1").arg(number);
                    const QUuid id = m_hosted ? addWithSeededID(working, title, at)
                                              : working.add(title, QString(), at, m_now, m_calendar);
                    m_seen.insert(id, m_seenCount++);
                    isPrivate = number % 3 == 1;
                    m_createdPrivate.insert(UuidText::lower(id), isPrivate);
                } else {
                    const PlanItem item = *m_planner.item(ids[below(int(ids.size()))]);
                    edited = UuidText::lower(item.id);
                    if (kind == 1) {
                        // Every other edit changes the note with the title, every third the time.
                        const int number = m_titles++;
                        working.update(item.id, QStringLiteral("改%1").arg(number),
                            number % 2 ? QStringLiteral("本機備註%1").arg(number) : item.note,
                            number % 3 == 0 ? at : item.scheduledAt, m_now, m_calendar);
                        const PlanItem& after = *working.item(item.id);
                        expected.insert(QStringLiteral("title"), after.title);
                        if (after.note != item.note)
                            expected.insert(QStringLiteral("note"), after.note);
                        if (after.scheduledAt != item.scheduledAt)
                            expected.insert(QStringLiteral("scheduled_at"), ServiceModel::timestamp(after.scheduledAt));
                    } else {
                        working.finish(item.id, m_now, chance(50));
                        expected.insert(QStringLiteral("status"),
                            working.item(item.id)->state == TaskState::completed ? QStringLiteral("completed")
                                                                                 : QStringLiteral("skipped"));
                    }
                }
                working.recordLocalChange(m_planner, m_now, QStringLiteral("mac_app"), isPrivate, m_calendar);
                // What the user changed is what the service's event holds once it takes the batch.
                if (!expected.isEmpty() && working.cloud && m_planner.cloud
                    && working.cloud->outbox.size() > m_planner.cloud->outbox.size())
                    m_expected.insert(working.cloud->outbox.last().id, { edited, expected });
                if (!(working == m_planner))
                    save(working);
                trace(QStringLiteral("local change %1").arg(kind));
            } catch (const SimulatedCrash&) {
                throw;
            } catch (const Error&) {
                // Refused, as the window would tell the user: the planner is as it was.
            }
        }

        // An item added with an id drawn from the seed. The service orders a snapshot's events by id,
        // so with random ids a pull cut at its page budget would bring them in another order, and
        // a replay would go another way.
        QUuid addWithSeededID(Planner& working, const QString& title, Date at)
        {
            const QUuid made = working.add(title, QString(), at, m_now, m_calendar);
            const QUuid id(m_service->newID());
            working.items.last().id = id;
            Activity& activity = working.activities[working.activities.size() - 1];
            if (activity.itemID == made && activity.after) {
                activity.itemID = id;
                activity.after->id = id;
            }
            return id;
        }

        void remoteChange()
        {
            if (m_second && chance(50)) {
                secondStep();
                return;
            }
            const QStringList live = m_service->live();
            const int kind = live.isEmpty() ? 0 : below(9);
            const QString id = live.isEmpty() ? QString() : live[below(int(live.size()))];
            const Date at(m_now.secondsSinceReferenceDate() + 3600 * (1 + below(12)));
            switch (kind) {
            case 0:
                m_service->remoteCreate(QStringLiteral("遠端%1").arg(m_titles++), at, m_now);
                break;
            case 1:
                m_service->remoteChange(
                    id, { { QStringLiteral("title"), QStringLiteral("遠改%1").arg(m_titles++) } }, m_now);
                break;
            case 2:
                // The note alone, and with it the title.
                if (m_titles % 2)
                    m_service->remoteChange(
                        id, { { QStringLiteral("note"), QStringLiteral("遠端備註%1").arg(m_titles++) } }, m_now);
                else
                    m_service->remoteChange(id,
                        { { QStringLiteral("title"), QStringLiteral("遠改%1").arg(m_titles) },
                            { QStringLiteral("note"), QStringLiteral("遠端備註%1").arg(m_titles++) } },
                        m_now);
                break;
            case 3:
                m_service->remoteChange(
                    id, { { QStringLiteral("status"), QStringLiteral("completed") } }, m_now);
                break;
            case 4:
                m_service->remoteDelete(id, false);
                break;
            case 5:
                // A title longer than this build takes, as a client with a longer limit writes.
                m_service->remoteChange(id,
                    { { QStringLiteral("title"), QString(PlanItem::maximumTitleLength + 1, u'長') } }, m_now);
                break;
            case 6:
                m_service->remoteDelete(id, true);
                break;
            case 7:
                m_service->compact();
                break;
            default:
                m_service->remoteChange(
                    id, { { QStringLiteral("scheduled_at"), ServiceModel::timestamp(at) } }, m_now);
                break;
            }
            trace(QStringLiteral("remote change %1").arg(kind));
        }

        // The second device ------------------------------------------------------------------------
        // Its files are real and never fail: the fault plan is the first device's.

        void openSecond()
        {
            SecondDevice& second = *m_second;
            const QString device = m_hosted->secondDevice;
            second.planner.makeInitialBatches(
                m_service->user, device, m_service->generation, m_now, m_calendar);
            second.replica = SyncReplica::open(second.folder.filePath(device + QStringLiteral(".json")),
                m_service->user, device, m_service->generation,
                [this](QString method, QString path, std::optional<AccountJSON> body) {
                    return answerLater(
                        [=, this] { return m_hosted->answerSecond(method, path, body, m_now); });
                });
        }

        void secondStep()
        {
            m_files.clearPlan();
            if (chance(50))
                secondLocalChange();
            else
                secondCycle();
        }

        void secondLocalChange()
        {
            SecondDevice& second = *m_second;
            // By title and time: a pick never depends on random ids.
            QList<const PlanItem*> active;
            for (const PlanItem& item : std::as_const(second.planner.items))
                if (isActive(item.state))
                    active.append(&item);
            std::sort(active.begin(), active.end(), [](const PlanItem* a, const PlanItem* b) {
                return std::pair(a->title, a->scheduledAt.secondsSinceReferenceDate())
                    < std::pair(b->title, b->scheduledAt.secondsSinceReferenceDate());
            });
            Planner working = second.planner;
            const int kind = active.isEmpty() ? 0 : below(3);
            const Date at(m_now.secondsSinceReferenceDate() + 3600 * (1 + below(12)));
            try {
                if (kind == 0) {
                    addWithSeededID(working, QStringLiteral("乙%1").arg(m_titles++), at);
                } else {
                    const PlanItem item = *active[below(int(active.size()))];
                    if (kind == 1)
                        working.update(item.id, QStringLiteral("乙改%1").arg(m_titles++), item.note,
                            item.scheduledAt, m_now, m_calendar);
                    else
                        working.finish(item.id, m_now, chance(50));
                }
                working.recordLocalChange(
                    second.planner, m_now, QStringLiteral("mac_app"), false, m_calendar);
                second.planner = working;
                for (const DesktopBatch& batch : std::as_const(second.planner.cloud->outbox))
                    second.made.insert(batch.id);
                trace(QStringLiteral("second device: local change %1").arg(kind));
            } catch (const Error&) {
            }
        }

        // One cycle as the connection runs it; a refused batch is discarded first, as its user would.
        void secondCycle()
        {
            SecondDevice& second = *m_second;
            QStringList refused;
            for (const DesktopBatch& batch : std::as_const(second.planner.cloud->outbox))
                if (batch.error)
                    refused.append(batch.id);
            for (const QString& id : refused) {
                second.planner.discardRejectedBatch(id, SyncCycle::discard(*second.replica, id));
                second.discarded.insert(id);
            }
            const SyncCycle::Outcome outcome = finish(SyncCycle::run(
                *second.replica, second.planner.cloud->outbox,
                [&](const QSet<QString>& handed, bool) {
                    second.planner.applyRemoteEvents(second.replica->currentState(), handed, m_now);
                },
                [] { return true; }));
            if (outcome.applyFailure)
                std::rethrow_exception(outcome.applyFailure);
            const bool failed = bool(outcome.failure);
            if (failed)
                trace(QStringLiteral("second device: cycle failed: ") + describe(outcome.failure));
            second.status = failed ? QStringLiteral("failed")
                                   : SyncCycle::status(second.planner.cloud->outbox, second.replica->currentState());
            trace(QStringLiteral("second device: cycle: %1, %2 batches left")
                      .arg(second.status)
                      .arg(second.planner.cloud->outbox.size()));
        }

        bool secondInStep() const { return m_second->status == synced && caughtUp(*m_second->replica); }

        // Both devices take turns until neither has anything to send and both hold the service's head;
        // the second must then match the service as the first does, and its ledger hold.
        void healSecond()
        {
            const int cycles = 6
                + int((m_service->head() / m_service->changesPerPage
                          + m_service->events.size() / m_service->itemsPerPage)
                    / m_pagesPerPull);
            // At least one cycle: a status from before the last changes says nothing of them.
            m_second->status.clear();
            for (int round = 0; round < 2; ++round) {
                for (int attempt = 0; attempt < 10 && !secondInStep(); ++attempt)
                    secondCycle();
                if (!secondInStep())
                    throw Violation(QStringLiteral(
                        "the second device does not reach the service's head once the faults stop"));
                for (int attempt = 0; attempt < cycles && (m_status != synced || !caughtUp()); ++attempt) {
                    discard();
                    cycle();
                }
                if (m_status != synced || !caughtUp())
                    throw Violation(
                        QStringLiteral("the first device does not get back in step with the second"));
            }
            if (!secondInStep())
                throw Violation(QStringLiteral("the first device's last cycles moved the service's head"));
            const SecondDevice& second = *m_second;
            checkMatchesService(
                second.planner, second.replica->currentState(), outboxEvents(second.planner), {}, true, true);
            for (const QString& id : second.made)
                if (!second.discarded.contains(id) && m_hosted->outcome(id) != 200)
                    throw Violation(
                        QStringLiteral("the second device's batch %1 left it without being applied (%2)")
                            .arg(id.left(8))
                            .arg(m_hosted->outcome(id).value_or(0)));
        }

        // Damage to the cache while the app is closed; a folder or a socket at the state file's
        // place also while it runs.
        void damage()
        {
            const int kind = below(11);
            const bool running = kind >= 9;
            if (!running)
                close();
            QStringList logs;
            for (const QString& name : SimulatedFiles::entries(cacheFolder()))
                if (name.endsWith(u".records"))
                    logs.append(name);
            std::sort(logs.begin(), logs.end());
            const QString log = logs.isEmpty()
                ? QString()
                : cacheFolder() + QLatin1Char('/') + logs[below(int(logs.size()))];
            const QString state = statePath();
            const auto cut = [&](const QString& path, bool atLine) {
                QFile file(path);
                if (!file.open(QIODevice::ReadWrite))
                    return;
                const QByteArray bytes = file.readAll();
                if (bytes.isEmpty())
                    return;
                qsizetype size = below(int(bytes.size()));
                if (atLine) {
                    const qsizetype line = bytes.lastIndexOf('\n', size - 1);
                    size = line < 0 ? 0 : line + 1;
                }
                file.resize(size);
            };
            const auto garble = [&](const QString& path) {
                QFile file(path);
                if (!file.open(QIODevice::ReadWrite))
                    return;
                QByteArray bytes = file.readAll();
                // Control bytes: no longer JSON, rather than another account's or build's file,
                // which is refused and kept.
                for (int i = 0; i < 3 && !bytes.isEmpty(); ++i)
                    bytes[below(int(bytes.size()))] = char(1 + below(8));
                file.seek(0);
                file.write(bytes);
            };
            const auto replace = [&](const QString& path, bool socket) {
                QFile::remove(path);
                if (!socket) {
                    QDir().mkdir(path);
                    QFile marker(path + QStringLiteral("/x"));
                    if (marker.open(QIODevice::WriteOnly))
                        marker.write("x");
                    return;
                }
                const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                const QByteArray name = QFile::encodeName(path);
                if (size_t(name.size()) < sizeof address.sun_path) {
                    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
                }
                ::close(descriptor);
            };
            if (kind <= 4 && log.isEmpty()) {
                if (!running)
                    open();
                return;
            }
            QString target = log;
            switch (kind) {
            case 0:
                cut(log, false);
                break;
            case 1:
                cut(log, true);
                break;
            case 2:
                garble(log);
                break;
            case 3:
                QFile::remove(log);
                break;
            case 4:
                replace(log, false);
                break;
            case 5:
                target = state;
                cut(state, false);
                break;
            case 6:
                target = state;
                garble(state);
                break;
            case 7:
                target = state;
                QFile::remove(state);
                break;
            case 8: {
                target = state;
                QFile empty(state);
                if (!empty.open(QIODevice::WriteOnly))
                    target.clear();
                break;
            }
            default:
                target = state;
                replace(state, kind == 10);
                break;
            }
            if (!target.isEmpty())
                m_files.settle(target);
            m_damaged = true;
            trace(QStringLiteral("damage %1").arg(kind));
            if (!running) {
                open();
                // Told here, so that a rebuild told later comes from something else; unless the
                // process ended while clearing the notice.
                if (m_replica)
                    m_replica->takeLosses();
                if (m_files.crashed())
                    throw SimulatedCrash();
                // Unless the step failed a write, which may leave the damage in place.
                m_damaged = m_faulty;
            }
        }

        void moveData()
        {
            trace(QStringLiteral("data file moved"));
            close();
            moveTo(m_base.path() + QStringLiteral("/r%1").arg(++m_moves), true);
            open();
        }

        // The user discards a refused batch, as the account sheet does.
        void discard()
        {
            if (!m_replica || !m_planner.cloud)
                return;
            for (const DesktopBatch& batch : std::as_const(m_planner.cloud->outbox)) {
                if (!batch.error)
                    continue;
                // The save replaces the list `batch` is in.
                const QString id = batch.id;
                try {
                    Planner working = m_planner;
                    working.discardRejectedBatch(id, SyncCycle::discard(*m_replica, id));
                    // The user's choice, whether or not its save survives.
                    m_discarded.insert(id);
                    for (const QString& event : DesktopBatch::eventIDs(batch.body))
                        m_heldAtReset.remove(event);
                    save(working);
                    trace(QStringLiteral("discarded"));
                } catch (const SimulatedCrash&) {
                    throw;
                } catch (const Error&) {
                }
                return;
            }
        }

        // The end: no more faults; the service mends a feed it broke. Sync must get through.
        void heal()
        {
            m_faulty = false;
            // The connection's timer carries the end: each cycle runs.
            endWait();
            m_channel = false;
            m_files.clearPlan();
            m_service->compact();
            trace(QStringLiteral("heal: replica %1, linked %2")
                      .arg(bool(m_replica))
                      .arg(bool(m_planner.cloud)));
            // A reset not yet made comes now, before the cycles. Bound to a generation the account
            // no longer has, sync stays stopped (each cycle must fail), and every change the user
            // made is still there.
            if (m_resetAt >= 0)
                resetGenerationIfLinked();
            m_resetAt = -1;
            if (onAnotherGeneration()) {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    discard();
                    cycle();
                }
                checkLedger();
                return;
            }
            // At least one cycle: a status from before the last changes says nothing of them.
            m_status.clear();
            // A backlog read a few pages a cycle takes as many more cycles as it has pages: the
            // feed's, and a snapshot's after the fold.
            const int cycles = 6
                + int((m_service->head() / m_service->changesPerPage + m_service->events.size() / m_service->itemsPerPage)
                    / m_pagesPerPull);
            for (int attempt = 0; attempt < cycles && (m_status != synced || (m_replica && !caughtUp()));
                 ++attempt) {
                discard();
                cycle();
            }
            if (m_status == QStringLiteral("failed"))
                throw Violation(QStringLiteral("sync does not get through once the faults stop"));
            if (m_replica && m_planner.cloud && !caughtUp())
                throw Violation(QStringLiteral("the replica does not reach the service's head once the faults stop"));
            checkLedger();
            if (m_second)
                healSecond();
        }

        // Every batch the planner made and no longer holds was applied by the service, or refused
        // and discarded by the user.
        void checkLedger() const
        {
            QSet<QString> held;
            if (m_planner.cloud)
                for (const DesktopBatch& batch : m_planner.cloud->outbox)
                    held.insert(batch.id);
            for (const QString& id : m_made) {
                if (held.contains(id) || m_discarded.contains(id))
                    continue;
                const auto outcome = m_service->batches.constFind(id);
                if (outcome == m_service->batches.cend() || outcome->status != 200)
                    throw Violation(QStringLiteral("batch %1 left the planner without being applied (%2)")
                                        .arg(id.left(8),
                                            outcome == m_service->batches.cend()
                                                ? QStringLiteral("never received")
                                                : QStringLiteral("refused %1").arg(outcome->code)));
            }
        }

        // Invariants ---------------------------------------------------------------------------
        void afterStep()
        {
            if (!m_service->violation.isEmpty())
                throw Violation(m_service->violation);
            if (m_replica && m_planner.cloud) {
                const ReplicaState state = m_replica->currentState();
                if (state.outbox.size() > m_planner.cloud->outbox.size() + 20)
                    throw Violation(QStringLiteral("the replica's outbox grows without bound"));
            }
            if (onAnotherGeneration())
                checkBoundToTheOldGeneration();
        }

        // Nothing of the account's new generation reaches a replica or planner bound to the old one,
        // nothing the planner held goes unless the user discards it, and a batch refused for its
        // generation stays pending rather than rejected.
        void checkBoundToTheOldGeneration() const
        {
            QSet<QString> items;
            for (const PlanItem& item : m_planner.items)
                items.insert(UuidText::lower(item.id));
            for (const QString& id : m_heldAtReset)
                if (!items.contains(id))
                    throw Violation(
                        QStringLiteral("an item left the planner after the data generation was reset"));
            const ReplicaState state = m_replica ? m_replica->currentState() : ReplicaState();
            for (auto event = m_service->events.cbegin(); event != m_service->events.cend(); ++event) {
                if (state.events.contains(event.key()))
                    throw Violation(QStringLiteral("the replica took an event of another data generation"));
                if (items.contains(event.key()))
                    throw Violation(QStringLiteral("the planner took an event of another data generation"));
            }
            for (const DesktopBatch& batch : m_planner.cloud->outbox)
                if (batch.error && m_service->batches.value(batch.id).code == u"DATA_GENERATION_MISMATCH")
                    throw Violation(
                        QStringLiteral("a batch refused for its data generation was marked rejected"));
        }

        static QSet<QString> outboxEvents(const Planner& planner)
        {
            QSet<QString> ids;
            for (const DesktopBatch& batch : planner.cloud->outbox)
                for (const QString& id : DesktopBatch::eventIDs(batch.body))
                    ids.insert(id);
            return ids;
        }

        void checkAfterCycle(const QSet<QString>& heldBefore)
        {
            checkCacheFolder(true);
            const ReplicaState state = m_replica->currentState();
            // An accepted batch waits for a pull that reads the feed to its end, which one cut at
            // its page budget is not, even when its last page reached the head.
            const bool cut = m_pagesPerPull < SyncReplica::pagesPerPull;
            for (const PendingBatch& batch : state.outbox)
                if (batch.state != u"needs_resolution" && (batch.state != u"accepted" || !cut))
                    throw Violation(
                        QStringLiteral("a %1 batch is kept after a successful cycle").arg(batch.state));
            QSet<QString> planned;
            for (const DesktopBatch& batch : m_planner.cloud->outbox)
                planned.insert(batch.id);
            for (const PendingBatch& batch : state.outbox)
                if (!planned.contains(batch.id) && !m_unconfirmedBatches.contains(batch.id))
                    throw Violation(QStringLiteral("the replica holds a batch the planner let go"));
            if (state.lastSyncComplete != state.outbox.isEmpty())
                throw Violation(QStringLiteral("the replica says its last sync was %1 with %2 batches held")
                                    .arg(state.lastSyncComplete ? "complete" : "incomplete")
                                    .arg(state.outbox.size()));
            const QSet<QString> waiting = outboxEvents(m_planner);
            // Behind the head (a pull cut at its page budget), the planner holds an earlier state
            // of the service, which the next cycles bring up to date.
            checkMatchesService(m_planner, state, waiting, heldBefore, caughtUp(), m_status == synced);
        }

        // A local change not yet resolved keeps its item, whatever the service did meanwhile; caught
        // up, every service event the planner holds matches it, and synced, it holds nothing else.
        void checkMatchesService(const Planner& planner, const ReplicaState& state,
            const QSet<QString>& waiting, const QSet<QString>& heldBefore, bool caughtUp, bool synced) const
        {
            QHash<QString, const PlanItem*> items;
            for (const PlanItem& item : planner.items)
                items.insert(UuidText::lower(item.id), &item);
            for (const QString& id : waiting)
                if (!items.contains(id))
                    throw Violation(QStringLiteral("an item with a pending local change left the planner"));
            if (!caughtUp)
                return;
            for (auto event = m_service->events.cbegin(); event != m_service->events.cend(); ++event) {
                const QString& id = event.key();
                if (waiting.contains(id))
                    continue;
                const PlanItem* item = items.value(id);
                if (event->deleted) {
                    if (item)
                        throw Violation(
                            QStringLiteral("a deleted event is back in the planner (%1, %2)")
                                .arg(id.left(8), state.refused.contains(id) ? "marked refused" : "unmarked"));
                    continue;
                }
                if (!ServiceModel::takeable(event->record)) {
                    if (heldBefore.contains(id) && !item)
                        throw Violation(
                            QStringLiteral("an event this build cannot take was removed from the planner"));
                    continue;
                }
                if (!item)
                    throw Violation(QStringLiteral("an event the service holds is missing from the planner"));
                const AccountJSON& record = event->record;
                const QString status
                    = record.value(QStringLiteral("status")).stringValue().value_or(QString());
                const bool stateMatches = status == u"active"
                    ? isActive(item->state)
                    : (item->state == TaskState::completed) == (status == u"completed");
                const auto differs = [&](const QString& field) {
                    throw Violation(QStringLiteral("the planner's item %1 has another %2 than the service's event")
                                        .arg(id.left(8), field));
                };
                if (item->title != record.value(QStringLiteral("title")).stringValue())
                    differs(QStringLiteral("title"));
                if (!stateMatches)
                    differs(QStringLiteral("status"));
                if (ServiceModel::timestamp(item->scheduledAt)
                    != record.value(QStringLiteral("scheduled_at")).stringValue())
                    differs(QStringLiteral("time"));
                if (item->note != record.value(QStringLiteral("note")).stringValue().value_or(QString()))
                    differs(QStringLiteral("note"));
                // Visibility is chosen when an item is made, and only the service keeps it.
                if (m_hosted && m_createdPrivate.contains(id) && m_hosted->isPrivate(id) != m_createdPrivate.value(id))
                    differs(QStringLiteral("visibility"));
                if (planner.cloud->remote.value(id).value(QStringLiteral("version"))
                    != record.value(QStringLiteral("version")))
                    throw Violation(
                        QStringLiteral("the planner's copy has another version than the service's"));
            }
            if (synced) {
                for (auto copy = planner.cloud->remote.cbegin(); copy != planner.cloud->remote.cend();
                     ++copy) {
                    const auto event = m_service->events.constFind(copy.key());
                    if (event == m_service->events.cend() || (event->deleted && items.contains(copy.key())))
                        throw Violation(
                            QStringLiteral("synced, but the planner holds what the service does not"));
                }
            }
        }

        // Only the replica's files: the state file, its lock and its logs; after a successful
        // cycle only the logs the state file names.
        void checkCacheFolder(bool successful)
        {
            const QString stateName = QFileInfo(statePath()).fileName();
            QSet<QString> allowed { stateName, stateName + QStringLiteral(".lock") };
            const std::optional<QByteArray> bytes
                = QFileInfo(statePath()).isFile() ? FileIO::readIfExists(statePath()) : std::nullopt;
            if (successful && !bytes)
                throw Violation(QStringLiteral("no state file after a successful cycle"));
            for (const QString& name : SimulatedFiles::entries(cacheFolder()))
                if (RecordLog::isName(stateName, name) && (!successful || bytes->contains(name.toUtf8())))
                    allowed.insert(name);
            for (const QString& name : SimulatedFiles::entries(cacheFolder()))
                if (!allowed.contains(name))
                    throw Violation(QStringLiteral("the cache folder holds %1 after a cycle").arg(name));
        }

        std::mt19937_64 m_random;
        std::mt19937_64 m_tearing;
        // Where a crash falls between a rename and its folder's flush, and the power cut after it.
        std::mt19937_64 m_crashes;
        std::mt19937_64 m_transport;
        int m_pagesPerPull;
        std::unique_ptr<ServiceModel> m_service;
        Calendar m_calendar;
        Date m_now;
        QTemporaryDir m_base;
        SimulatedFiles m_files;
        QString m_root;
        int m_moves = 0;
        std::unique_ptr<PlannerFile> m_file;
        Planner m_planner;
        Planner m_acked;
        std::optional<Planner> m_inFlight;
        // Planners taken on since the last confirmed save whose folder entry the disk did not confirm.
        QList<Planner> m_unconfirmed;
        // The batches of those planners, with the events each touches.
        QHash<QString, QSet<QString>> m_unconfirmedBatches;
        // The ledger: every batch id of a planner the user saw, and those the user discarded.
        QSet<QString> m_made;
        QSet<QString> m_discarded;
        bool m_crashedOnce = false;
        std::shared_ptr<SyncReplica> m_replica;
        // The change channel: on in runs that have it; its wait, the request the service holds for
        // it, and whether the connection counts the channel as quiet.
        bool m_channel = false;
        std::mt19937_64 m_channelStream;
        std::optional<QCoro::Task<bool>> m_wait;
        std::shared_ptr<HeldRequest> m_held;
        bool m_quiet = false;
        QString m_status;
        QHash<QUuid, int> m_seen;
        int m_seenCount = 0;
        int m_titles = 0;
        // Whether each item this device made was made private.
        QHash<QString, bool> m_createdPrivate;
        // Per batch of a local change: the event it changes, and the fields the user set.
        QHash<QString, std::pair<QString, AccountJSON::Object>> m_expected;
        bool m_faulty = false;
        bool m_modesOnly = false;
        // Damage whose rebuild has not been told yet.
        bool m_damaged = false;
        bool m_trace = false;
        int m_step = 0;
        // The step from which the account's data is reset once (-1: never), and its draw.
        std::mt19937_64 m_resetStream;
        HostedModel* m_hosted = nullptr;
        struct SecondDevice {
            QTemporaryDir folder;
            Planner planner;
            std::shared_ptr<SyncReplica> replica;
            QString status;
            // Its ledger: every batch id it made, and those its user discarded.
            QSet<QString> made;
            QSet<QString> discarded;
        };
        std::unique_ptr<SecondDevice> m_second;
        // The planner's items when the account's data was reset.
        QSet<QString> m_heldAtReset;
        int m_resetDraw = -1;
        int m_resetAt = -1;
    };

    constexpr int stepsPerSeed = 60;

    QString replayCommand(std::uint64_t seed, const Variant& variant)
    {
        QString environment = variant.service == Service::hosted ? QStringLiteral("PRANE_SYNC_HOSTED=1 ")
            : variant.service == Service::hostedOnPostgres ? QStringLiteral("PRANE_SYNC_HOSTED=postgresql ")
                                                           : QString();
        if (variant.resetGeneration)
            environment += QStringLiteral("PRANE_SYNC_GENERATION=1 ");
        if (variant.secondDevice)
            environment += QStringLiteral("PRANE_SYNC_SECOND_DEVICE=1 ");
        if (variant.channel)
            environment += QStringLiteral("PRANE_SYNC_CHANNEL=1 ");
        return QStringLiteral(
            "%1PRANE_SYNC_SEED=%2 %3/tests/prane_sync_tests --gtest_filter=SyncSimulation.Replay")
            .arg(environment)
            .arg(seed)
            .arg(QStringLiteral(PRANE_BINARY_DIR));
    }

    // Runs `count` seeds from `first`; each failure names its seed and the command that replays it.
    void runSeeds(std::uint64_t first, std::uint64_t count, const Variant& variant = {})
    {
        // One PostgreSQL database for all the seeds: each has an account of its own.
        std::string location;
        if (variant.service == Service::hostedOnPostgres) {
            QString reason;
            prane::testing::PostgresServer* postgres = prane::testing::PostgresServer::shared(&reason);
            if (!postgres)
                GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
            location = postgres->createDatabase().toStdString();
            ASSERT_FALSE(location.empty());
        }
        for (std::uint64_t seed = first; seed < first + count; ++seed) {
            const QString failure = Simulation(seed, variant, location).run(stepsPerSeed);
            if (!failure.isEmpty())
                ADD_FAILURE() << "seed " << seed << ", " << failure.toStdString()
                              << "\n  replay: " << replayCommand(seed, variant).toStdString();
        }
    }

    std::optional<std::uint64_t> seedFromEnvironment(const char* name)
    {
        bool ok = false;
        const std::uint64_t value = qEnvironmentVariable(name).toULongLong(&ok);
        return ok ? std::optional(value) : std::nullopt;
    }

}

// A fixed set of seeds in two halves, each a test of its own so they run beside the rest.
TEST(SyncSimulation, FixedSeedsFirstHalf) { runSeeds(1, 400); }
// Seeds that once failed for the harness's own fault: 1407 took a notice as told although the
// process crashed while clearing it, and then called the rebuild the crash's.
TEST(SyncSimulation, SeedsOnceFailedByTheHarness) { runSeeds(1407, 1); }
TEST(SyncSimulation, FixedSeedsSecondHalf) { runSeeds(401, 400); }
// Seeds that reach a rare path: a kill between a rename into place and its folder's flush, the next
// start reading the new file, then a power cut before anything flushes that folder again. 4280,
// 4971 and 7515 in the planner's folder; 20 in the replica's cache folder.
TEST(SyncSimulation, SeedsThatReachRarePaths)
{
    for (const std::uint64_t seed : { 20, 4280, 4971, 7515 })
        runSeeds(seed, 1);
}

// The same steps with the service's own code, on a database of its own, in the model's place. The
// service is killed at some batches' commits, before or after them; on PostgreSQL another device's
// batch comes while some of the device's commit.
TEST(SyncSimulation, FixedSeedsAgainstTheService) { runSeeds(1, 200, { Service::hosted }); }
TEST(SyncSimulation, FixedSeedsAgainstTheServiceOnPostgreSQL)
{
    runSeeds(1, 60, { Service::hostedOnPostgres });
}

// The account's data reset under a new generation once the planner is linked: sync stops, nothing of
// the new generation reaches the planner, and every change the user made stays.
TEST(SyncSimulation, ADataGenerationResetStopsSyncAndKeepsEveryChange)
{
    runSeeds(1, 200, { Service::model, true });
}

// A second device of the account with its own replica and planner on the service: its changes and
// the first device's cross, conflict and are discarded, and the run ends with both in step.
TEST(SyncSimulation, ASecondDeviceWithItsOwnReplicaAndPlanner)
{
    runSeeds(1, 100, { Service::hosted, false, true });
}

// The change channel: after each finished cycle the device holds a wait that the service answers
// when the account's log moves; while it is quiet and the planner has nothing to send, the timer's
// cycles rest. The wait now and then drops or runs out. Every rest must find the replica at the
// service's head, and the run must end in step as without the channel; against the service, the
// other device's batches are what wake it.
TEST(SyncSimulation, TheChangeChannelOnAndDropping)
{
    Variant variant;
    variant.channel = true;
    runSeeds(1, 300, variant);
    runSeeds(1, 60, { Service::hosted, false, true, true });
}
// The same on PostgreSQL, where another device's batch may also come while the device's commits.
TEST(SyncSimulation, TheChangeChannelOnPostgreSQL) { runSeeds(1, 20, { Service::hostedOnPostgres, false, true, true }); }

// PRANE_SYNC_SEED=<n> replays one seed, PRANE_SYNC_TRACE=1 lists its steps; PRANE_SYNC_SEEDS=<count>
// with PRANE_SYNC_FIRST=<n> runs many (scripts/sync-soak); PRANE_SYNC_HOSTED=1 runs them against the
// service's own code (=postgresql: on PostgreSQL); PRANE_SYNC_GENERATION=1 resets the account's
// data generation once in each seed (the model only); PRANE_SYNC_SECOND_DEVICE=1 adds a second
// device with its own replica and planner (the service only); PRANE_SYNC_CHANNEL=1 runs the change
// channel.
TEST(SyncSimulation, Replay)
{
    const QString hosted = qEnvironmentVariable("PRANE_SYNC_HOSTED");
    Variant variant;
    variant.service = hosted.isEmpty() ? Service::model
        : hosted == u"postgresql"      ? Service::hostedOnPostgres
                                       : Service::hosted;
    variant.resetGeneration = qEnvironmentVariableIsSet("PRANE_SYNC_GENERATION");
    variant.secondDevice = qEnvironmentVariableIsSet("PRANE_SYNC_SECOND_DEVICE");
    variant.channel = qEnvironmentVariableIsSet("PRANE_SYNC_CHANNEL");
    if (variant.resetGeneration && variant.service != Service::model)
        GTEST_SKIP() << "only the model resets a data generation";
    if (variant.secondDevice && variant.service == Service::model)
        GTEST_SKIP() << "a second device runs only against the service";
    if (const auto seed = seedFromEnvironment("PRANE_SYNC_SEED")) {
        runSeeds(*seed, 1, variant);
        return;
    }
    if (const auto count = seedFromEnvironment("PRANE_SYNC_SEEDS")) {
        runSeeds(seedFromEnvironment("PRANE_SYNC_FIRST").value_or(1000), *count, variant);
        return;
    }
    GTEST_SKIP() << "no seed given";
}

}
