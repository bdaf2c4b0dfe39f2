/*
 * Checks the order and the filters of the planner's read-only lists. The fixture fills
 * `planner.items` directly with seven items over three days, and the first test compares each
 * query's result by short ids. The history test uses a planner of its own and fills it through
 * `add` and `advance`, because its subject is the entries those calls record.
 */
#include "PlannerTestSupport.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::test;

namespace {

PlanItem itemAt(Date at, Date created, TaskState state, const char* id)
{
    PlanItem item = PlanItem::make(QStringLiteral("事"), QString(), at, created);
    // The parse result is dereferenced unchecked, so each id given here must be a valid UUID.
    item.id = *UuidText::parse(QString::fromLatin1(id));
    // The state is set by hand, so an item can be ringing without a call to `advance`.
    item.state = state;
    return item;
}

QStringList ids(const QList<PlanItem>& items)
{
    QStringList result;
    for (const PlanItem& item : items)
        result.append(UuidText::upper(item.id).left(2));
    return result;
}

class PlannerQueries : public ::testing::Test {
protected:
    const Calendar calendar = taipei();
    // Initialised from `calendar`, which therefore has to be declared first.
    const Date now = local(calendar, 2026, 9, 13, 12, 0);
    Planner planner;

    void SetUp() override
    {
        const Date created = local(calendar, 2026, 9, 12, 8, 0);
        // Ids name the expected orders; "A0" and "B0" tie on time and creation, "C0" was created earlier.
        planner.items = {
            itemAt(local(calendar, 2026, 9, 12, 9, 0), created, TaskState::ringing,
                "90000000-0000-0000-0000-000000000000"),
            itemAt(local(calendar, 2026, 9, 13, 20, 0), created, TaskState::pending,
                "B0000000-0000-0000-0000-000000000000"),
            itemAt(local(calendar, 2026, 9, 13, 20, 0), created, TaskState::pending,
                "A0000000-0000-0000-0000-000000000000"),
            itemAt(local(calendar, 2026, 9, 13, 20, 0), created.addingSeconds(-1), TaskState::completed,
                "C0000000-0000-0000-0000-000000000000"),
            itemAt(local(calendar, 2026, 9, 14, 7, 0), created, TaskState::pending,
                "10000000-0000-0000-0000-000000000000"),
            itemAt(local(calendar, 2026, 9, 13, 8, 0), created, TaskState::ringing,
                "80000000-0000-0000-0000-000000000000"),
            itemAt(now, created, TaskState::pending, "50000000-0000-0000-0000-000000000000"),
        };
    }
};

}

TEST_F(PlannerQueries, ItemOrdersAreTotal)
{
    // Sorted by time, then creation, then id. At 20:00 C0 comes first although its id is the
    // greatest, because it was created one second earlier; A0 and B0 are then settled by id. State
    // plays no part.
    EXPECT_EQ(ids(planner.itemsOn(now, calendar)), QStringList({ "80", "50", "C0", "A0", "B0" }));
    // Only pending items later than now: "50" is due at exactly now and is left out, as is the
    // completed C0.
    EXPECT_EQ(ids(planner.upcomingItems(now)), QStringList({ "A0", "B0", "10" }));
    EXPECT_EQ(ids(planner.ringingItems()), QStringList({ "90", "80" }));
    // Days run from latest to earliest, but times within a day run forward: the 14th, then the
    // 13th from 08:00 to 20:00, then the 12th.
    EXPECT_EQ(ids(planner.filteredItems(std::nullopt, std::nullopt, calendar)),
        QStringList({ "10", "80", "50", "C0", "A0", "B0", "90" }));
    EXPECT_EQ(
        ids(planner.filteredItems(std::nullopt, TaskState::ringing, calendar)), QStringList({ "80", "90" }));
    // The date stands for its whole day: noon is passed, and the items at 20:00 match too.
    EXPECT_EQ(
        ids(planner.filteredItems(now, TaskState::pending, calendar)), QStringList({ "50", "A0", "B0" }));
    EXPECT_EQ(ids(planner.filteredItems(local(calendar, 2026, 9, 20, 0, 0), std::nullopt, calendar)),
        QStringList());

    // The input order has no influence.
    Planner reversed = planner;
    // Without the id as the last key, A0 and B0 could change places here, as they are equal in
    // time and creation.
    std::reverse(reversed.items.begin(), reversed.items.end());
    EXPECT_EQ(ids(reversed.filteredItems(std::nullopt, std::nullopt, calendar)),
        ids(planner.filteredItems(std::nullopt, std::nullopt, calendar)));

    const Planner empty;
    EXPECT_TRUE(empty.itemsOn(now, calendar).isEmpty());
    EXPECT_TRUE(empty.historyEntries(std::nullopt, std::nullopt, calendar).isEmpty());
}

TEST_F(PlannerQueries, HistoryIsLatestFirstAndReversedWithinOneMoment)
{
    Planner history;
    // Both items are created at 11:58 and due at 11:59 and 11:59:30, so the advance at 12:00 finds
    // both due.
    const QUuid first = history.add("早", "", now.addingSeconds(-60), now.addingSeconds(-120), calendar);
    const QUuid second = history.add("午", "", now.addingSeconds(-30), now.addingSeconds(-120), calendar);
    history.advance(now, calendar); // two entries at the same moment
    const auto titledActions = [&] {
        QStringList actions;
        for (const Activity& entry : history.historyEntries(std::nullopt, std::nullopt, calendar))
            actions.append(entry.title + entry.action);
        return actions;
    };
    // Recorded in time order, then with an entry older than the ones before it.
    EXPECT_EQ(titledActions(), QStringList({ "午到點提醒", "早到點提醒", "午新增事項", "早新增事項" }));
    // The entry's moment is 23:00 on the 12th although it is recorded last. Merely reversing the
    // stored list would put it first; it has to be sorted to the end.
    history.add(
        "前晚", "", local(calendar, 2026, 9, 13, 9, 0), local(calendar, 2026, 9, 12, 23, 0), calendar);

    EXPECT_EQ(titledActions(),
        QStringList({ "午到點提醒", "早到點提醒", "午新增事項", "早新增事項", "前晚新增事項" }));

    EXPECT_EQ(history.historyEntries(first, std::nullopt, calendar).size(), 2);
    EXPECT_EQ(history.historyEntries(second, now, calendar).size(), 2);
    // The day filter looks at when the entry was made, not at the item's time: this one was made
    // on the 12th for an item on the 13th.
    EXPECT_EQ(history.historyEntries(std::nullopt, local(calendar, 2026, 9, 12, 0, 0), calendar).size(), 1);
    EXPECT_TRUE(history.historyEntries(QUuid::createUuid(), std::nullopt, calendar).isEmpty());
}
