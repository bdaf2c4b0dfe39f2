// The replica over real HTTP against divavozaz-server: two devices of one account keep each other's
// changes, on SQLite and on PostgreSQL.
#include "account/AccountClient.h"
#include "planner-core/CloudEvent.h"
#include "sync/AccountTransport.h"
#include "sync/SyncReplica.h"
#include "sync/tests/ScriptedTransport.h"
#include "testing/HostedService.h"
#include "testing/MemorySessionVault.h"
#include "wire/UuidText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using Object = AccountJSON::Object;
    using testing::HostedService;

    const QString account = QStringLiteral("alice");
    const QString password = QStringLiteral("correct horse");

    // Lower case matters because these ids are later compared with the keys of the replica's event
    // map, which holds event ids in lower case.
    QString hostedID() { return UuidText::lower(QUuid::createUuid()); }

    // One computer: its own keychain, installation, client and replica.
    struct Device {
        // Members are destroyed from the last to the first, so the replica goes before the client
        // whose raw pointer its transport was given, and the folder with the replica's state file
        // goes last.
        QTemporaryDir folder;
        std::shared_ptr<testing::MemoryVaultState> vault = std::make_shared<testing::MemoryVaultState>();
        std::unique_ptr<AccountClient> client;
        std::shared_ptr<SyncReplica> replica;
    };

    // Each test runs once per database engine against a service of its own, started in SetUp and
    // stopped in TearDown.
    class SyncReplicaHosted : public ::testing::TestWithParam<HostedService::Engine> {
    protected:
        void SetUp() override
        {
            QString reason;
            // A skip in SetUp leaves out the test body but TearDown still runs, with service still
            // null.
            if (!HostedService::available(GetParam(), &reason))
                GTEST_SKIP() << "PostgreSQL is not available here: " << reason.toStdString();
            // The pages are this small so that three events cannot fit in one: a snapshot hands
            // them out one at a time, and the change log needs a page of two and a page of one.
            service = std::make_unique<HostedService>(HostedService::Options { GetParam(), {},
                { QStringLiteral("--changes-page-size"), QStringLiteral("2"), QStringLiteral("--snapshot-page-size"),
                    QStringLiteral("1") } });
            ASSERT_TRUE(service->start()) << service->log().toStdString();
            ASSERT_FALSE(service->addUser(account, password).isEmpty());
        }

        void TearDown() override
        {
            // The service is null after a skip and not running after a failed start, so both are
            // left alone. A running one must end with exit code 0.
            if (service && service->isRunning()) {
                EXPECT_EQ(service->stop(), 0);
            }
        }

        // Takes a device from nothing to an open replica: client, web sign-in, stored session,
        // then a replica bound to the user, device and data generation of that session. It returns
        // void because the ASSERT macros need that.
        void signIn(Device& device)
        {
            device.client = std::make_unique<AccountClient>(
                AccountConfiguration(service->baseAddress(), QStringLiteral("0.7.0"),
                    { .allowLoopbackHTTP = true, .allowLegacyUnboundSession = true }, std::nullopt),
                std::make_unique<testing::MemorySessionVault>(device.vault));
            // The sign-in requests go through the device's own client, so the session that results
            // belongs to this installation.
            const AccountJSON redeemed = service->webSignIn(
                [&](const QString& path, const AccountJSON& body) {
                    return finish(device.client->send(QStringLiteral("POST"), path, body, std::nullopt));
                },
                account, password, UuidText::upper(QUuid::createUuid()));
            ASSERT_FALSE(redeemed.isNull());
            finish(device.client->signIn(redeemed));
            // Read after signIn has finished, since the session, its device and its data
            // generation are all dereferenced without a check.
            const AccountSessionRecord session = *device.client->session();
            device.replica = SyncReplica::open(device.folder.path() + QStringLiteral("/cloud-cache/device.json"),
                session.user.id, session.device->id, *session.data_generation, accountTransport(device.client.get()));
        }

        // Builds a batch with a single operation. A create carries a payload and no base version;
        // other kinds go out with an empty payload, and the callers here name the version they
        // edit.
        static AccountJSON batch(const Device& device, const QString& kind, const QString& eventID,
            const std::optional<QString>& baseVersion = std::nullopt)
        {
            Object payload;
            if (kind == u"create") {
                // The first four characters of the id tell the titles of several events apart.
                payload.insert("title", QString(QStringLiteral("新的事 ") + eventID.left(4)));
                payload.insert("note", "");
                payload.insert("scheduled_at", CloudEvent::formatTimestamp(Date::now().addingSeconds(3600)));
                payload.insert("allow_past", true);
            }
            Object operation { { "operation_id", hostedID() }, { "event_id", eventID }, { "kind", kind },
                { "origin", "mac_app" }, { "occurred_at", CloudEvent::formatTimestamp(Date::now()) },
                { "payload", payload } };
            // The key is left out for a create instead of being sent as null.
            if (baseVersion)
                operation.insert("base_version", *baseVersion);
            // The generation comes from the live session because enqueue refuses a batch that
            // names another one.
            return Object { { "batch_id", hostedID() },
                { "data_generation", *device.client->session()->data_generation }, { "timezone", "UTC" },
                { "operations", AccountJSON::Array { operation } } };
        }

        // Renders the outbox in order as "state" or "state:code", for example
        // "needs_resolution:EVENT_ENDED", so one comparison covers count, order and reason.
        static QStringList states(const ReplicaState& state)
        {
            QStringList result;
            for (const PendingBatch& pending : state.outbox)
                result.append(pending.state + (pending.errorCode ? ":" + *pending.errorCode : QString()));
            return result;
        }

        std::unique_ptr<HostedService> service;
    };

}

INSTANTIATE_TEST_SUITE_P(Engines, SyncReplicaHosted,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql),
    [](const ::testing::TestParamInfo<HostedService::Engine>& info) { return HostedService::engineName(info.param); });

// Follows three events through both devices: created on the laptop, copied to the desktop,
// completed there, and then edited on the laptop once too late and once in time.
TEST_P(SyncReplicaHosted, TwoDevicesOfOneAccountKeepEachOthersChanges)
{
    Device laptop;
    Device desktop;
    signIn(laptop);
    signIn(desktop);
    // Had both sign-ins given the same device, the rest would test one device against itself.
    ASSERT_NE(laptop.client->session()->device, desktop.client->session()->device);
    // With nothing queued this is a plain first sync. It gives the laptop a cursor, so its later
    // changes reach it through the log, while the desktop still has to start from a snapshot.
    finish(laptop.replica->pushOutbox());

    QStringList made;
    for (int index = 0; index < 3; ++index) {
        made << hostedID();
        laptop.replica->enqueue(batch(laptop, QStringLiteral("create"), made.last()));
    }
    finish(laptop.replica->pushOutbox());
    EXPECT_TRUE(laptop.replica->currentState().outbox.isEmpty()) << states(laptop.replica->currentState()).join(u' ').toStdString();
    // The keys of a QMap come in ascending order, so the expected ids are sorted to match. From
    // here on first() and last() mean the lowest and highest id, not the order of creation.
    made.sort();
    // Its own changes come back with the versions that later edits name.
    EXPECT_EQ(laptop.replica->currentState().events.keys(), made);

    // The other computer rebuilds from a snapshot a page at a time, then reads the log.
    finish(desktop.replica->pushOutbox());
    EXPECT_EQ(desktop.replica->currentState().events.keys(), made);
    const QString target = made.first();
    const AccountJSON copy = desktop.replica->currentState().events.value(target);
    EXPECT_EQ(copy["version"].stringValue(), std::optional<QString>(QStringLiteral("1")));
    // The edit names version 1, the one the desktop has just read; the laptop later sees the
    // result as version 2.
    desktop.replica->enqueue(batch(desktop, QStringLiteral("complete"), target, *copy["version"].stringValue()));
    finish(desktop.replica->pushOutbox());

    // The laptop has nothing to post here, so the completion can reach it only through the pulls
    // of this run.
    finish(laptop.replica->pushOutbox());
    const AccountJSON completed = laptop.replica->currentState().events.value(target);
    EXPECT_EQ(completed["status"].stringValue(), std::optional<QString>(QStringLiteral("completed")));
    EXPECT_EQ(completed["version"].stringValue(), std::optional<QString>(QStringLiteral("2")));

    // The laptop's edit of the ended event is refused as a unit and left to the user.
    laptop.replica->enqueue(batch(laptop, QStringLiteral("skip"), target, QStringLiteral("2")));
    // A second batch on another, still open event shows that a refusal does not hold up the
    // batches queued behind it.
    laptop.replica->enqueue(batch(laptop, QStringLiteral("skip"), made.last(), QStringLiteral("1")));
    finish(laptop.replica->pushOutbox());
    // The accepted skip has left the outbox, so the refused one stands alone.
    EXPECT_EQ(states(laptop.replica->currentState()), QStringList { QStringLiteral("needs_resolution:EVENT_ENDED") });
    finish(desktop.replica->pushOutbox());
    EXPECT_EQ(desktop.replica->currentState().events.value(made.last())["status"].stringValue(),
        std::optional<QString>(QStringLiteral("skipped")));
    // Equal cursors show that both devices have read the log to the same point, the laptop's own
    // skip included.
    EXPECT_EQ(desktop.replica->currentState().cursor, laptop.replica->currentState().cursor);
}

}
