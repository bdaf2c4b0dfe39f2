/*
 * Checks how items change state and what each change records. Items start as pending, `advance`
 * makes due ones ring, and `update`, `snooze` or `finish` then move or close them; most tests
 * follow an item along this path and read the last history entry after a step. The time is passed
 * to each call, so a test moves the clock by handing in a later `now`. Refused operations run
 * through `expectFailure`, which also requires the planner to be unchanged. The last two tests
 * need no planner and check how labels are derived from stored entries.
 */
#include "planner-core/PlannerError.h"
#include "PlannerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace prane;
using namespace prane::test;

namespace {

class PlannerRules : public ::testing::Test {
protected:
    const Calendar calendar = taipei();
    const Date now = local(calendar, 2026, 9, 13, 10, 0);
    Planner planner;

    // The item is created at 10:00 on September 13, so `at` may lie from 00:00 that day up to, but
    // not including, 00:00 on the 15th.
    QUuid addAt(Date at, const QString& title = QStringLiteral("開會"))
    {
        return planner.add(title, QString(), at, now, calendar);
    }

    // The id must belong to an item in the planner, since the result is dereferenced unchecked.
    const PlanItem& item(const QUuid& id) { return *planner.item(id); }
    const Activity& lastEntry() { return planner.activities.last(); }

    // Runs an operation that must fail with `expected` and leave the planner as it was.
    void expectFailure(PlannerError::Case expected, const std::function<void()>& operation)
    {
        const Planner before = planner;
        try {
            operation();
            ADD_FAILURE() << "no error, expected " << expected;
        } catch (const PlannerError& error) {
            EXPECT_EQ(error, expected);
        }
        // Throwing the right error is not enough: items and history must be as they were before
        // the call.
        EXPECT_EQ(planner, before);
    }
};

}

TEST_F(PlannerRules, AddStampsTheNewItemAndItsEntry)
{
    const Date at = now.addingSeconds(3600);
    const QUuid id = planner.add(QStringLiteral("  買牛奶\n"), QStringLiteral(" 全脂 "), at, now, calendar);
    const PlanItem& added = item(id);
    // The title is trimmed but the note keeps its spaces. Scheduled and original time both start
    // as `at`, and the revision starts at 0.
    EXPECT_EQ(added,
        (PlanItem { id, "買牛奶", " 全脂 ", at, at, TaskState::pending, now, 0, now, now, std::nullopt }));
    EXPECT_EQ(lastEntry().action, QStringLiteral("新增事項"));
    EXPECT_EQ(lastEntry().source, ActivitySource::user);
    // A new item has no earlier state, so only `after` is filled, with the complete item.
    EXPECT_FALSE(lastEntry().before);
    EXPECT_EQ(lastEntry().after, added);
    // Same title and time again: a second item.
    EXPECT_NE(addAt(at, QStringLiteral("買牛奶")), id);
    EXPECT_EQ(planner.items.size(), 2);

    expectFailure(PlannerError::emptyTitle, [&] { addAt(at, QStringLiteral("   ")); });
    // The two times sit just outside the window: its open end, and one minute before its start.
    expectFailure(PlannerError::outsidePlanningWindow, [&] { addAt(local(calendar, 2026, 9, 15, 0, 0)); });
    expectFailure(PlannerError::outsidePlanningWindow, [&] { addAt(local(calendar, 2026, 9, 12, 23, 59)); });
}

TEST_F(PlannerRules, EditKeepsOrMovesTheTime)
{
    // 09:00 is already past at 10:00 but still today, so `add` accepts it and the next advance
    // makes it ring.
    const Date at = now.addingSeconds(-3600);
    const QUuid id = addAt(at);
    planner.advance(now, calendar);
    // A copy rather than a reference, so it keeps the state from before the edits below.
    const PlanItem ringing = item(id);
    const auto entries = planner.activities.size();

    // Unchanged text and time: nothing happens, not even updatedAt.
    planner.update(id, QStringLiteral(" 開會 "), QString(), at, now.addingSeconds(5), calendar);
    EXPECT_EQ(item(id), ringing);
    EXPECT_EQ(planner.activities.size(), entries);

    // Note only: still ringing, revision and status time kept.
    planner.update(id, QStringLiteral("開會"), QStringLiteral("帶筆電"), at, now.addingSeconds(10), calendar);
    EXPECT_EQ(item(id).state, TaskState::ringing);
    EXPECT_EQ(item(id).scheduleRevision, 0);
    EXPECT_EQ(item(id).statusChangedAt, ringing.statusChangedAt);
    EXPECT_EQ(item(id).updatedAt, now.addingSeconds(10));
    EXPECT_EQ(lastEntry().action, QStringLiteral("修改事項"));

    // Moved: pending again with one more revision.
    const Date later = now.addingSeconds(600);
    planner.update(
        id, QStringLiteral("開會"), QStringLiteral("帶筆電"), later, now.addingSeconds(20), calendar);
    EXPECT_EQ(item(id).state, TaskState::pending);
    EXPECT_EQ(item(id).scheduledAt, later);
    // The original time stays at 09:00 while the scheduled time becomes 10:10.
    EXPECT_EQ(item(id).originalAt, at);
    EXPECT_EQ(item(id).scheduleRevision, 1);
    EXPECT_EQ(item(id).statusChangedAt, now.addingSeconds(20));
    EXPECT_EQ(item(id).lastScheduleAction, QStringLiteral("已改期"));
    EXPECT_EQ(lastEntry().action, QStringLiteral("調整時間"));
    // The entry holds the item as it was before the move, so history can show both times.
    EXPECT_EQ(lastEntry().before->scheduledAt, at);

    // A time already past today makes it ring again at the next advance.
    planner.update(id, QStringLiteral("開會"), QStringLiteral("帶筆電"), at, now.addingSeconds(30), calendar);
    EXPECT_EQ(planner.advance(now.addingSeconds(31), calendar), QList<QUuid> { id });
    EXPECT_EQ(lastEntry().action, QStringLiteral("到點提醒"));
}

TEST_F(PlannerRules, EditChecksInOrder)
{
    const QUuid id = addAt(now);
    planner.finish(id, now, false);
    // An unknown id gives the same error as a finished item.
    expectFailure(
        PlannerError::inactive, [&] { planner.update(QUuid::createUuid(), "x", "", now, now, calendar); });
    // Inactive is reported before the text.
    expectFailure(PlannerError::inactive, [&] { planner.update(id, " ", "", now, now, calendar); });
    // An open item is needed here, otherwise `inactive` would hide the text and time errors.
    const QUuid open = addAt(now);
    expectFailure(
        PlannerError::tooLong, [&] { planner.update(open, QString(121, 'a'), "", now, now, calendar); });
    expectFailure(PlannerError::outsidePlanningWindow,
        [&] { planner.update(open, "x", "", local(calendar, 2026, 9, 15, 0, 0), now, calendar); });
}

TEST_F(PlannerRules, YesterdaysItemKeepsItsTimeButCannotMoveBack)
{
    const Date yesterday = local(calendar, 2026, 9, 12, 9, 0);
    PlanItem old = PlanItem::make(QStringLiteral("舊事"), QString(), yesterday, yesterday);
    // Leaves the item without a revision, which the last step of this test relies on.
    old.scheduleRevision.reset();
    // Put into the list directly, because `add` would refuse a time from yesterday.
    planner.items.append(old);
    // The item becomes overdue and gets an entry, but it is not returned: the result names only
    // today's items that start to ring.
    EXPECT_TRUE(planner.advance(now, calendar).isEmpty());
    EXPECT_EQ(lastEntry().action, QStringLiteral("逾時待處理"));
    EXPECT_EQ(lastEntry().source, ActivitySource::system);

    // The time is outside the window but unchanged, so it is not checked and the new title is
    // accepted.
    planner.update(old.id, QStringLiteral("舊事改名"), QString(), yesterday, now, calendar);
    EXPECT_EQ(item(old.id).title, QStringLiteral("舊事改名"));
    // One minute's difference makes it a new time, and 09:01 on the 12th lies before the window's
    // start at 00:00 on the 13th.
    expectFailure(PlannerError::outsidePlanningWindow, [&] {
        planner.update(
            old.id, QStringLiteral("舊事改名"), QString(), yesterday.addingSeconds(60), now, calendar);
    });
    // A revision without a value counts from 0.
    planner.update(old.id, QStringLiteral("舊事改名"), QString(), now.addingSeconds(60), now, calendar);
    EXPECT_EQ(item(old.id).scheduleRevision, 1);
}

TEST_F(PlannerRules, FinishAndSnooze)
{
    const QUuid tomorrow = addAt(local(calendar, 2026, 9, 14, 8, 0));
    // The last argument selects the outcome: false completes the item, true skips it. The item
    // need not be due.
    planner.finish(tomorrow, now, false);
    EXPECT_EQ(item(tomorrow).state, TaskState::completed);
    EXPECT_EQ(lastEntry().action, QStringLiteral("標記完成"));
    expectFailure(PlannerError::inactive, [&] { planner.finish(tomorrow, now, true); });
    // Snoozing needs a ringing item. Finished, pending and unknown ones all give `notDue`, where
    // `finish` reports a closed item as `inactive`.
    expectFailure(PlannerError::notDue, [&] { planner.snooze(tomorrow, 5, now, calendar); });

    const QUuid pending = addAt(now.addingSeconds(60));
    expectFailure(PlannerError::notDue, [&] { planner.snooze(pending, 5, now, calendar); });
    expectFailure(PlannerError::notDue, [&] { planner.snooze(QUuid::createUuid(), 5, now, calendar); });
    planner.finish(pending, now, true);
    EXPECT_EQ(item(pending).state, TaskState::skipped);
    EXPECT_EQ(lastEntry().action, QStringLiteral("略過事項"));

    const Date lateNight = local(calendar, 2026, 9, 13, 23, 58);
    const QUuid ringing = planner.add(QStringLiteral("睡覺"), QString(), lateNight, now, calendar);
    planner.advance(lateNight, calendar);
    expectFailure(PlannerError::invalidDelay, [&] { planner.snooze(ringing, 0, lateNight, calendar); });
    // 2880 minutes after 23:58 on the 13th is 23:58 on the 15th, past the window's end at 00:00
    // that day.
    expectFailure(PlannerError::outsidePlanningWindow,
        [&] { planner.snooze(ringing, 60 * 24 * 2, lateNight, calendar); });
    planner.snooze(ringing, 5, lateNight, calendar);
    // 23:58 plus 5 minutes crosses midnight to 00:03 on the 14th, which is still inside the
    // window.
    EXPECT_EQ(item(ringing).scheduledAt, local(calendar, 2026, 9, 14, 0, 3));
    EXPECT_EQ(item(ringing).state, TaskState::pending);
    EXPECT_EQ(item(ringing).scheduleRevision, 1);
    EXPECT_EQ(item(ringing).lastScheduleAction, QStringLiteral("已延後"));
    // The number of minutes is part of the stored action text.
    EXPECT_EQ(lastEntry().action, QStringLiteral("延後 5 分鐘"));
}

TEST_F(PlannerRules, RevisionSaturatesAtItsMaximum)
{
    const QUuid id = addAt(now.addingSeconds(60));
    // One more than this value would overflow a signed 64-bit integer, which is undefined in C++.
    // The counter therefore stays at its maximum while the move itself still takes effect.
    planner.items.first().scheduleRevision = std::numeric_limits<std::int64_t>::max();
    planner.update(id, QStringLiteral("開會"), QString(), now.addingSeconds(120), now, calendar);
    EXPECT_EQ(item(id).scheduleRevision, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(item(id).scheduledAt, now.addingSeconds(120));
}

TEST_F(PlannerRules, StopRingingOnlyStampsRingingItems)
{
    const QUuid ringing = addAt(now);
    planner.advance(now, calendar);
    const QUuid pending = addAt(now.addingSeconds(60));
    const auto entries = planner.activities.size();
    // Of the four ids only the ringing item counts. Its second mention adds no second entry, and
    // the pending and unknown ids are passed over without an error.
    planner.stopRinging({ ringing, pending, ringing, QUuid::createUuid() }, now.addingSeconds(1));
    EXPECT_EQ(planner.activities.size(), entries + 1);
    EXPECT_EQ(lastEntry().action, QStringLiteral("停止鈴聲"));
    // Stopping the sound does not close the item; it still waits to be finished, snoozed or moved.
    EXPECT_EQ(item(ringing).state, TaskState::ringing);
    EXPECT_EQ(item(ringing).updatedAt, now.addingSeconds(1));
    EXPECT_EQ(item(pending).updatedAt, now);
}

TEST_F(PlannerRules, AdvanceRingsDueItemsOnce)
{
    // An item due at exactly `now` rings, while one due a second later stays pending.
    const QUuid exact = addAt(now);
    const QUuid later = addAt(now.addingSeconds(1));
    planner.items.append(
        PlanItem::make(QStringLiteral("昨天"), QString(), local(calendar, 2026, 9, 12, 22, 0), now));
    const QUuid yesterday = planner.items.last().id;

    // Yesterday's item also changes to ringing, but only the item due today is returned.
    EXPECT_EQ(planner.advance(now, calendar), QList<QUuid> { exact });
    EXPECT_EQ(item(yesterday).state, TaskState::ringing);
    EXPECT_EQ(item(later).state, TaskState::pending);
    const Planner once = planner;
    EXPECT_TRUE(planner.advance(now, calendar).isEmpty());
    // A second advance at the same moment must change nothing, neither items nor history, so it
    // can be repeated freely.
    EXPECT_EQ(planner, once);
}

TEST(ActivityLabels, KindIsReadFromTheStoredActionText)
{
    // Added and ringing entries must match in full: a trailing space or mark makes them `other`. A
    // snooze text contains its minutes, so it cannot be matched against one fixed string.
    const struct {
        const char* action;
        ActivityKind kind;
    } cases[] = {
        { "新增事項", ActivityKind::add },
        { "到點提醒", ActivityKind::ring },
        { "跨日封存・未完成", ActivityKind::archiveMissed },
        { "修改事項", ActivityKind::edit },
        { "修改時間", ActivityKind::edit },
        { "延後 5 分鐘", ActivityKind::snooze },
        { "調整時間", ActivityKind::other },
        { "完成事項", ActivityKind::other },
        { "新增事項 ", ActivityKind::other },
        { "到點提醒・", ActivityKind::other },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(activityKind(QString::fromUtf8(entry.action)), entry.kind) << entry.action;
}

TEST(ActivityLabels, DependOnSourceOrOldAction)
{
    // A stored source decides the label. Without one, the action does: ringing and archiving count
    // as the system, the rest as the user, both marked as old records. The two rows that are true
    // for `editOrSnooze` have neither a source nor an `after`; the last row shows that an `after`
    // alone makes it false.
    const struct {
        std::optional<ActivitySource> source;
        const char* action;
        bool hasAfter;
        const char* label;
        bool editOrSnooze;
    } cases[] = {
        { ActivitySource::user, "修改事項", true, "使用者", false },
        { ActivitySource::system, "到點提醒", true, "系統", false },
        { std::nullopt, "到點提醒", false, "系統（舊紀錄）", false },
        { std::nullopt, "跨日封存・未完成", false, "系統（舊紀錄）", false },
        { std::nullopt, "完成事項", false, "使用者（舊紀錄）", false },
        { std::nullopt, "修改事項", false, "使用者（舊紀錄）", true },
        { std::nullopt, "延後 5 分鐘", false, "使用者（舊紀錄）", true },
        { std::nullopt, "修改事項", true, "使用者（舊紀錄）", false },
    };
    for (const auto& entry : cases) {
        Activity activity { QUuid::createUuid(), QUuid::createUuid(), "t", QString::fromUtf8(entry.action),
            Date(0), entry.source, std::nullopt, std::nullopt };
        // A default item is enough, since the table only varies whether `after` has a value.
        if (entry.hasAfter)
            activity.after = PlanItem {};
        EXPECT_EQ(activity.sourceLabel(), QString::fromUtf8(entry.label)) << entry.action;
        EXPECT_EQ(activity.isEditOrSnooze(), entry.editOrSnooze) << entry.action;
    }
}
