/*
 * Checks that a batch of adjustments is applied as a whole or not at all. Each adjustment carries
 * the item as it was when captured, a new time and a skip flag; `move` and `skip` build them from
 * the planner's current items. `applyAdjustments` compares that captured item with the present
 * one, so tests of stale items capture first, change the planner, then apply.
 */
#include "planner-core/PlannerError.h"
#include "PlannerTestSupport.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::test;

namespace {

class PlannerReplan : public ::testing::Test {
protected:
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 10, 0);
    Planner planner;
    QList<QUuid> ids;

    void SetUp() override
    {
        // Item 0 is due at 10:01 and item 20 at 10:21. There are 21 items because a batch of 20 is
        // accepted and one of 21 is refused.
        for (int index = 0; index < 21; ++index)
            ids.append(planner.add(QStringLiteral("事 %1").arg(index), QString(),
                now.addingSeconds(60 * (index + 1)), now.addingSeconds(-10), calendar));
    }

    PlanAdjustment move(int index, Date to) { return { *planner.item(ids[index]), to, false }; }
    // The time lies on the day before, outside the planning window, so a skip that succeeds shows
    // that its time is not checked.
    PlanAdjustment skip(int index) { return { *planner.item(ids[index]), now.addingSeconds(-86400), true }; }

    // The error type is a parameter because a batch can fail with `ReplanError` or `PlannerError`.
    // The other type is not caught and fails the test.
    template <typename Error>
    void expectFailure(typename Error::Case expected, const QList<PlanAdjustment>& batch)
    {
        const Planner before = planner;
        try {
            planner.applyAdjustments(batch, now, calendar);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error, expected);
        }
        // Compares the whole planner, so a half-applied batch or a stray history entry is noticed.
        EXPECT_EQ(planner, before);
    }
};

}

TEST_F(PlannerReplan, AppliesEveryChangeInOrder)
{
    const auto entries = planner.activities.size();
    QList<PlanAdjustment> batch;
    // Even indexes move and odd ones skip, which makes ten of each; item 2 goes to now plus 7202
    // seconds.
    for (int index = 0; index < 20; ++index)
        batch.append(index % 2 ? skip(index) : move(index, now.addingSeconds(7200 + index)));
    batch[0] = move(0, planner.item(ids[0])->scheduledAt); // moving to its own time records nothing
    planner.applyAdjustments(batch, now, calendar);
    EXPECT_EQ(planner.activities.size(), entries + 19);
    EXPECT_EQ(planner.item(ids[0])->scheduleRevision, 0);
    EXPECT_EQ(planner.item(ids[1])->state, TaskState::skipped);
    EXPECT_EQ(planner.item(ids[2])->scheduledAt, now.addingSeconds(7202));
    EXPECT_EQ(planner.item(ids[2])->lastScheduleAction, QStringLiteral("已改期"));
    // The first new entry belongs to item 1, since item 0 records none; the next one is item 2's
    // move.
    EXPECT_EQ(planner.activities[entries].action, QStringLiteral("略過事項"));
    EXPECT_EQ(planner.activities[entries + 1].action, QStringLiteral("調整時間"));
}

TEST_F(PlannerReplan, RefusesInvalidBatches)
{
    expectFailure<ReplanError>(ReplanError::invalid, {});
    QList<PlanAdjustment> tooMany;
    for (int index = 0; index < 21; ++index)
        tooMany.append(skip(index));
    expectFailure<ReplanError>(ReplanError::invalid, tooMany);
    // One item may appear only once in a batch, even if each adjustment would be valid alone.
    expectFailure<ReplanError>(ReplanError::invalid, { skip(0), move(0, now.addingSeconds(60)) });
    // A move to exactly now is refused: the new time has to lie ahead.
    expectFailure<ReplanError>(ReplanError::invalid, { skip(1), move(0, now) });
    // The third adjustment fails: the first two are not kept.
    expectFailure<PlannerError>(PlannerError::outsidePlanningWindow,
        { skip(0), move(1, now.addingSeconds(60)), move(2, local(calendar, 2026, 9, 15, 0, 0)) });
}

TEST_F(PlannerReplan, RefusesStaleItems)
{
    PlanAdjustment changed = move(0, now.addingSeconds(600));
    planner.advance(now.addingSeconds(60), calendar); // item 0 now rings
    expectFailure<ReplanError>(ReplanError::stale, { changed });
    PlanAdjustment stamped = move(0, now.addingSeconds(600));
    planner.stopRinging({ ids[0] }, now.addingSeconds(61)); // only updatedAt changes
    // The state is still ringing, so comparing states alone would miss this change.
    expectFailure<ReplanError>(ReplanError::stale, { stamped });
    // Captured as ringing, it can be moved.
    planner.applyAdjustments({ move(0, now.addingSeconds(600)) }, now.addingSeconds(62), calendar);
    EXPECT_EQ(planner.item(ids[0])->state, TaskState::pending);

    planner.finish(ids[1], now, false);
    // Captured after it was finished, the item matches the planner exactly and is still refused,
    // because it is no longer open.
    expectFailure<ReplanError>(ReplanError::stale, { skip(1) });
    PlanAdjustment missing = skip(2);
    // An id the planner does not know is reported as stale too, not as an error of its own.
    missing.original.id = QUuid::createUuid();
    expectFailure<ReplanError>(ReplanError::stale, { missing });
}

TEST_F(PlannerReplan, RefusesItemsWaitingInTheOutbox)
{
    const QString generation = QStringLiteral("6a2f41a3-c54c-4f3d-9a2b-1c2d3e4f5a6b");
    // The outbox names the item by its id in lower case, so the lookup must not depend on the
    // upper-case form used elsewhere.
    const AccountJSON body(AccountJSON::Object {
        { "data_generation", generation },
        { "operations",
            AccountJSON::Array { AccountJSON::Object { { "event_id", UuidText::lower(ids[3]) } } } },
    });
    planner.cloud = DesktopCloudState { generation, generation, generation, {},
        { DesktopBatch { generation, body, QStringLiteral("VERSION_CONFLICT") } }, 1 };
    expectFailure<ReplanError>(ReplanError::stale, { skip(3) });
    // An item the waiting batch does not name can still be changed; the refusal holds per item,
    // not for the whole planner.
    planner.applyAdjustments({ skip(4) }, now, calendar);
}
