// Two service processes on one database, eight devices of one account posting and pulling at once:
// the change log stays gap-free, each batch is applied once, no update is lost, and the feed agrees
// with the final state.
#include "ServiceTestSupport.h"

#include <QHash>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace prane::server::tests {

namespace {

    // One batch as a device sent it, with the outcome of its first posting. operationIds and
    // eventIds grow together, so an index means the same operation in both. The main thread reads
    // these after the join and holds them against the feed.
    struct Posted {
        QString batchId;
        int status = 0;
        QString code;
        QStringList operationIds;
        // The event each operation touched, and whether it was an edit.
        QStringList eventIds;
    };

}

using Concurrency = AccountsTest;
INSTANTIATE_TEST_SUITE_P(Engines, Concurrency,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

// Eight threads draw edits and creations, take base versions from a shared table and post through
// alternating processes. Once they are joined, the feed is walked for gaps and version steps, then
// compared with the posted batches and with a fresh snapshot.
TEST_P(Concurrency, TwoProcessesAndEightDevicesKeepOneGapFreeLog)
{
    startService();
    // A skip inside startService returns from that helper alone, so the test has to leave by
    // itself before it uses the service.
    if (IsSkipped())
        return;
    HostedService second({ GetParam(), stagingBase, {} }, *service);
    ASSERT_TRUE(second.start()) << second.log().toStdString();
    const Account owner = account(QStringLiteral("alice"));
    std::vector<QByteArray> tokens;
    for (int device = 0; device < 8; ++device)
        tokens.push_back(
            text(signIn(QStringLiteral("alice"), accountPassword, QStringLiteral("DEVICE-%1").arg(device)),
                "access_token")
                .toUtf8());

    // Four events every device edits, so that versions conflict.
    QStringList shared;
    // The created events start at version 1, which is what knownVersion is filled with below.
    AccountJSON::Array creates;
    for (int index = 0; index < 4; ++index) {
        shared << lowerId();
        creates.append(createOf(shared.last(), QStringLiteral("共用 %1").arg(index)));
    }
    ASSERT_EQ(batch(owner, creates).status, 200);
    // Taken after the four creations, so the feed read from here begins with the devices' own
    // changes.
    const QString start = headCursor(owner);

    // Guards posted and knownVersion, the two things the device threads write in common.
    std::mutex mutex;
    std::vector<Posted> posted;
    QHash<QString, int> knownVersion;
    for (const QString& id : shared)
        knownVersion.insert(id, 1);
    std::vector<std::thread> devices;
    for (int device = 0; device < 8; ++device) {
        devices.emplace_back([&, device] {
            // The seed is fixed per device (17 for device 0, 7936 for device 1), so the draws
            // repeat from run to run while the interleaving of threads does not.
            std::mt19937 random(unsigned(device) * 7919u + 17u);
            // Even devices post to the first process and odd ones to the second, so edits of one
            // event compete across processes and not just across threads.
            const QString base = (device % 2 == 0 ? service.get() : &second)->baseAddress();
            for (int round = 0; round < 12; ++round) {
                Posted entry;
                entry.batchId = lowerId();
                AccountJSON::Array operations;
                const int count = 1 + int(random() % 3);
                // Events already in this batch. A second edit of one would carry the same base
                // version as the first, since versions are counted up after the reply.
                QStringList used;
                for (int index = 0; index < count; ++index) {
                    QString event;
                    AccountJSON operationBody;
                    if (random() % 2 == 0) {
                        event = lowerId();
                        operationBody = createOf(event, QStringLiteral("裝置 %1").arg(device));
                    } else {
                        // Draws again until the event is new to the batch. With at most three
                        // operations, used holds at most two ids here, fewer than the four shared
                        // ones, so a free one exists.
                        do {
                            event = shared[int(random() % shared.size())];
                        } while (used.contains(event) && used.size() < shared.size());
                        if (used.contains(event))
                            continue;
                        int version;
                        {
                            // The lock covers the lookup and not the request, which leaves room
                            // for a race: two devices may both read version 1, the first commit
                            // makes it 2, and the other batch is refused.
                            std::lock_guard lock(mutex);
                            version = knownVersion.value(event);
                        }
                        operationBody = operation(QStringLiteral("edit"), event,
                            { { QStringLiteral("title"),
                                QStringLiteral("改 %1-%2").arg(device).arg(round) } },
                            QString::number(version));
                    }
                    used << event;
                    entry.eventIds << event;
                    entry.operationIds << text(operationBody, "operation_id");
                    operations.append(operationBody);
                }
                // Built once and posted twice, so the repeat carries the same batch_id and
                // operation ids. Fresh ids would make it a new batch.
                const AccountJSON body = AccountJSON::Object { { QStringLiteral("batch_id"), entry.batchId },
                    { QStringLiteral("data_generation"), owner.generation },
                    { QStringLiteral("timezone"), QStringLiteral("UTC") },
                    { QStringLiteral("operations"), operations } };
                const HttpTestResponse reply
                    = postTo(base, tokens[std::size_t(device)], QStringLiteral("operations/batch"), body);
                entry.status = reply.status;
                entry.code = codeOf(reply);
                // The same batch again, through the other process: the same outcome, nothing applied twice.
                const QString otherBase = (device % 2 == 0 ? &second : service.get())->baseAddress();
                const HttpTestResponse replay = postTo(
                    otherBase, tokens[std::size_t(device)], QStringLiteral("operations/batch"), body);
                // Status and body must match even for a refusal: a batch that met a conflict stays
                // refused, though it arrives through the other process.
                EXPECT_EQ(replay.status, reply.status);
                EXPECT_EQ(replay.body, reply.body);
                // Learn the current versions from the feed now and then, as a device would.
                if (round % 3 == 2) {
                    const HttpTestResponse snapshot = postTo(base, tokens[std::size_t(device)],
                        QStringLiteral("sync/snapshots"), AccountJSON::Object {});
                    Q_UNUSED(snapshot);
                }
                // Each accepted edit adds one instead of storing a version from the reply.
                // Additions may come in any order, so threads that get here in another order than
                // their commits still reach the right sum.
                std::lock_guard lock(mutex);
                if (reply.status == 200) {
                    for (qsizetype index = 0; index < entry.eventIds.size(); ++index) {
                        if (shared.contains(entry.eventIds[index]))
                            knownVersion[entry.eventIds[index]] += 1;
                    }
                }
                posted.push_back(entry);
            }
        });
    }
    // After the joins posted and knownVersion have no other user, so the rest reads without the
    // lock.
    for (std::thread& device : devices)
        device.join();

    // Read the whole feed from the start, in pages.
    QList<AccountJSON> changes;
    QString cursor = start;
    // Each page's next_cursor asks for the following page. A missing has_more counts as false and
    // ends the loop.
    for (bool more = true; more;) {
        const HttpTestResponse reply = pull(owner, cursor);
        ASSERT_EQ(reply.status, 200);
        const AccountJSON page = json(reply);
        const AccountJSON::Array list
            = page[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array());
        for (const AccountJSON& change : list)
            changes << change;
        more = page[QStringLiteral("has_more")].boolValue().value_or(false);
        cursor = text(page, "next_cursor");
    }
    // The first number is taken as found and the rest are measured from it: if it is 5, the change
    // at index 3 must have 8.
    const qint64 first = text(changes.value(0), "seq").toLongLong();
    QHash<QString, int> activities;
    QHash<QString, AccountJSON> last;
    QHash<QString, int> lastVersion;
    for (qsizetype index = 0; index < changes.size(); ++index) {
        ASSERT_EQ(text(changes[index], "seq").toLongLong(), first + index) << "a gap in the log";
        const AccountJSON& change = changes[index];
        // An activity's entity_id is the id of the operation that caused it, so this counts how
        // often each operation took effect.
        if (text(change, "entity_type") == u"activity") {
            activities[text(change, "entity_id")] += 1;
        } else {
            const QString id = text(change, "entity_id");
            // A shared event was at version 1 before the feed began, so its first change here must
            // say 2; an event created by a device has no earlier version and must begin with 1.
            const int version = text(change[QStringLiteral("payload")], "version").toInt();
            // Versions of an event rise by one with every change: no update overwrote another.
            EXPECT_EQ(version, lastVersion.value(id, shared.contains(id) ? 1 : 0) + 1) << id.toStdString();
            lastVersion[id] = version;
            last[id] = change[QStringLiteral("payload")];
        }
    }
    int applied = 0;
    int refused = 0;
    for (const Posted& entry : posted) {
        // A batch applies whole or not at all. Each operation of an accepted one has one activity
        // in spite of the repeat, and a refused one leaves none, even for creations that had no
        // conflict themselves.
        for (const QString& operationId : entry.operationIds)
            EXPECT_EQ(activities.value(operationId), entry.status == 200 ? 1 : 0) << entry.status;
        if (entry.status == 200)
            ++applied;
        else {
            // Only a stale version is refused: never a race between the devices themselves.
            EXPECT_EQ(entry.status, 409);
            EXPECT_EQ(entry.code, QStringLiteral("VERSION_CONFLICT"));
            ++refused;
        }
    }
    // Keeps the test from passing on nothing: of the 96 batches (8 devices, 12 rounds) some must
    // have been accepted and some refused.
    EXPECT_GT(applied, 10);
    EXPECT_GT(refused, 0) << "the devices never raced";

    // The feed's last record of each event is what a snapshot holds now.
    QHash<QString, AccountJSON> frozen;
    // Made after all threads have ended, so it holds the final state.
    const QString snapshot = text(
        json(post(QStringLiteral("sync/snapshots"), AccountJSON::Object {}, owner.token)), "snapshot_id");
    AccountJSON page = json(get(QStringLiteral("sync/snapshots/") + snapshot, owner.token));
    for (;;) {
        const AccountJSON::Array items
            = page[QStringLiteral("items")].arrayValue().value_or(AccountJSON::Array());
        for (const AccountJSON& item : items)
            frozen.insert(text(item, "id"), item);
        // A page without a next cursor is the last one.
        const std::optional<QString> next = page[QStringLiteral("next_page_cursor")].stringValue();
        if (!next)
            break;
        page = json(get(QStringLiteral("sync/snapshots/") + snapshot + QStringLiteral("?page_cursor=")
                + QString::fromLatin1(QUrl::toPercentEncoding(*next)),
            owner.token));
    }
    // Whole payloads are compared, not just versions. An event that the snapshot lacks yields an
    // empty value and fails here. Shared events that no accepted batch edited are not in last and
    // are not looked at.
    for (auto entry = last.cbegin(); entry != last.cend(); ++entry)
        EXPECT_EQ(frozen.value(entry.key()), entry.value()) << entry.key().toStdString();
    EXPECT_EQ(second.stop(), 0);
}

}

namespace prane::server::tests {

// Clients post until the process is killed under them. After a restart every batch is sent again
// with its old body, and the feed must then show each operation once, whether or not its first
// answer arrived.
TEST_P(Concurrency, AKillMidLoadKeepsEveryAnsweredBatchOnceAndRetriesReplay)
{
    startService();
    if (IsSkipped())
        return;
    const Account owner = account(QStringLiteral("alice"));
    const QString start = headCursor(owner);

    // Keeps the body beside the reply, since the retry has to repeat the same ids.
    struct Sent {
        AccountJSON body;
        QStringList operationIds;
        HttpTestResponse reply;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    // Atomic because the main thread polls it without taking the mutex.
    std::atomic<int> answered { 0 };
    // Copied before the threads start, so they don't reach into service while the main thread
    // kills it.
    const QString base = service->baseAddress();
    std::vector<std::thread> clients;
    // 1,000 batches from 20 clients.
    for (int client = 0; client < 20; ++client) {
        clients.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                Sent entry;
                // Each batch creates a new event and has no base version to conflict with, which
                // is why every retry below can be held to 200.
                const AccountJSON operationBody = createOf(lowerId(), QStringLiteral("第 %1 件").arg(round));
                entry.operationIds << text(operationBody, "operation_id");
                entry.body = AccountJSON::Object { { QStringLiteral("batch_id"), lowerId() },
                    { QStringLiteral("data_generation"), owner.generation },
                    { QStringLiteral("timezone"), QStringLiteral("UTC") },
                    { QStringLiteral("operations"), AccountJSON::Array { operationBody } } };
                entry.reply = postTo(base, owner.token, QStringLiteral("operations/batch"), entry.body);
                // Status 0 means no HTTP answer came. Such a batch may or may not have been
                // committed, so it is recorded for the retry as well, and the client then stops.
                const bool gone = entry.reply.status == 0;
                {
                    std::lock_guard lock(mutex);
                    sent.push_back(entry);
                }
                if (gone)
                    return;
                ++answered;
            }
        });
    }
    // Killed while the clients are posting.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return answered >= 200; }, 120000));
    // At least 200 batches are answered by now. Each client posts one at a time, so at most 20 are
    // in flight when the process dies.
    service->kill();
    // Joined before the restart, so no client posts to the new process and sent is complete.
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(service->start()) << service->log().toStdString();

    // Every batch again: an answered one replays its answer; one cut off is applied now or replays.
    for (Sent& entry : sent) {
        const HttpTestResponse again = post(QStringLiteral("operations/batch"), entry.body, owner.token);
        ASSERT_EQ(again.status, 200) << again.body.toStdString();
        // A batch without an answer has nothing to compare; for the others the stored answer must
        // come back unchanged after the crash.
        if (entry.reply.status != 0) {
            EXPECT_EQ(again.body, entry.reply.body);
        }
        entry.reply = again;
    }
    // start was taken before the first batch, so the activities counted here belong to these
    // batches.
    const QHash<QString, int> activities = activitiesInFeed(owner, start);
    for (const Sent& entry : sent)
        EXPECT_EQ(activities.value(entry.operationIds.first()), 1);
    // With one activity per sent operation shown above, equal sizes rule out activities of
    // operations that were not sent.
    EXPECT_EQ(activities.size(), qsizetype(sent.size()));
}

}
