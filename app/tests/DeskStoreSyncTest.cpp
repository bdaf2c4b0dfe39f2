/*
 * Checks how changes made through mutate are queued once a planner is linked to an account. A
 * linked planner is saved before the store loads it, then one change is accepted and one refused,
 * and the store is compared with its file after both.
 */
#include "DeskStoreFixture.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlannerFile.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

TEST(DeskStoreSync, RecordedChangesOfALinkedPlannerQueueBatches)
{
    DeskStoreFixture fixture;
    const Calendar calendar(QTimeZone("Asia/Taipei"));
    Planner linked;
    const QUuid waiting = linked.add(
        QStringLiteral("開會"), QString(), fixture.now().addingSeconds(600), fixture.now(), calendar);
    linked.makeInitialBatches(QUuid::createUuid().toString(QUuid::WithoutBraces),
        QUuid::createUuid().toString(QUuid::WithoutBraces),
        QUuid::createUuid().toString(QUuid::WithoutBraces), fixture.now(), calendar);
    PlannerFile(fixture.dataFile).save(linked);

    auto store = fixture.makeStore();
    ASSERT_TRUE(store->readable());
    EXPECT_TRUE(store->mutate(QStringLiteral("codex"), SyncRecording::on, [&](Planner& planner) {
        planner.add(
            QStringLiteral("寄信"), QString(), fixture.now().addingSeconds(900), fixture.now(), calendar);
    }));
    const auto& outbox = store->planner().cloud->outbox;
    // The batch from linking is still queued, so the recorded add makes two. Its own batch is
    // last, and its origin is the name given to mutate.
    ASSERT_EQ(outbox.size(), 2);
    const AccountJSON operation
        = outbox.last().body.value(QStringLiteral("operations")).arrayValue()->first();
    EXPECT_EQ(operation.value(QStringLiteral("origin")).stringValue(), QStringLiteral("codex"));
    EXPECT_EQ(PlannerFile(fixture.dataFile).read(), store->planner());

    // The linked item's create is still waiting: its change is refused as a whole.
    const Planner saved = store->planner();
    EXPECT_FALSE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
        [&](Planner& planner) { planner.finish(waiting, fixture.now(), false); }));
    EXPECT_EQ(store->error(),
        QStringLiteral("儲存未完成：") + DesktopSyncError(DesktopSyncError::waiting).description());
    EXPECT_EQ(store->planner(), saved);
    EXPECT_EQ(PlannerFile(fixture.dataFile).read(), saved);
}
