/*
 * Turns planner items into what the window shows and checks the results: timeline events with
 * their actions and status, history groups, lines of changed fields and page texts. Two helpers
 * supply the data: itemIn makes an item in a chosen state around a fixed Taipei morning, and
 * withBatch puts it in a planner whose outbox holds an operation for it. The rules are called
 * directly, without a window, so planner, sign-in, calendar and zone come in as arguments.
 * PersonalEvents keeps state from one update to the next, so its tests feed one instance a series
 * of changes and compare the outcome with freshly made events.
 */
#include "app/WindowRules.h"
#include "DeskStoreFixture.h"
#include "cloud/collaboration/TicketSectionHeader.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

// The zone is named outright, so expected clock times and day groups do not depend on the zone of
// the machine running the tests.
const QTimeZone taipei("Asia/Taipei");
// Uses the zone defined just above; globals in one source file are initialised from top to bottom,
// so the two must keep this order.
const Calendar taipeiCalendar(taipei);
const Date fixtureMorning = DeskStoreFixture::morning(); // 2030-01-01 09:00 Taipei

// Titles are the same for the items made here, so tests holding several tell them apart by id. The
// state is written straight into the item, without going through a planner change, which lets a
// test start from completed or ringing at once.
PlanItem itemIn(TaskState state, Date at = fixtureMorning)
{
    PlanItem item = PlanItem::make(QStringLiteral("散步"), QString(), at, at.addingSeconds(-3600));
    item.state = state;
    return item;
}

// The planner has one item and one outbox batch naming it. An empty error means the batch is still
// waiting; an error text means it was refused. The body spells the id in lower case while events
// carry it in upper case, so matching a batch to its item has to work across both spellings.
Planner withBatch(const PlanItem& item, std::optional<QString> error)
{
    Planner planner;
    planner.items = { item };
    DesktopCloudState cloud;
    DesktopBatch batch;
    batch.id = QStringLiteral("b");
    batch.body = AccountJSON::parse(
        QStringLiteral(R"({"operations":[{"event_id":"%1"}]})").arg(UuidText::lower(item.id)).toUtf8());
    batch.error = std::move(error);
    cloud.outbox = { batch };
    planner.cloud = cloud;
    return planner;
}

using A = TimelineAction;

// A batch outweighs the item's state: a pending item normally offers edit, complete and skip, but
// with a batch waiting or refused it offers only sync and history. Visibility appears in the
// signed-in rows for pending and ringing items, while a completed item keeps history alone even
// when signed in.
TEST(WindowRules, TimelineEventByStateBatchAndSignIn)
{
    struct Case {
        TaskState state;
        int batch; // 0 none, 1 waiting, 2 rejected
        bool signedIn;
        QList<TimelineAction> actions;
        QString status;
        bool ended;
        bool focus;
    };
    // Action lists are compared as sequences, so the order of the actions in a row is part of what
    // is expected.
    const Case cases[] = {
        { TaskState::pending, 0, false, { A::edit, A::complete, A::skip, A::history }, "待提醒", false,
            true },
        { TaskState::pending, 0, true, { A::edit, A::complete, A::skip, A::history, A::visibility }, "待提醒",
            false, true },
        { TaskState::ringing, 0, true,
            { A::edit, A::snooze, A::complete, A::skip, A::history, A::visibility }, "待處理", false, true },
        { TaskState::ringing, 0, false, { A::edit, A::snooze, A::complete, A::skip, A::history }, "待處理",
            false, true },
        { TaskState::completed, 0, true, { A::history }, "已標記完成", true, false },
        { TaskState::skipped, 0, false, { A::history }, "已略過", true, false },
        { TaskState::missed, 0, false, { A::history }, "歷史未處理（舊版封存）", true, false },
        { TaskState::pending, 1, true, { A::sync, A::history }, "待同步", false, false },
        { TaskState::pending, 2, false, { A::sync, A::history }, "變更需處理", false, false },
        { TaskState::skipped, 1, false, { A::sync, A::history }, "待同步", false, false },
    };
    for (const Case& c : cases) {
        const PlanItem item = itemIn(c.state);
        Planner planner;
        planner.items = { item };
        // Replaces the planner set up above by one holding the same item, so the id in the batch
        // body still matches the event under test.
        if (c.batch)
            planner
                = withBatch(item, c.batch == 2 ? std::optional(QStringLiteral("CONFLICT")) : std::nullopt);
        const TimelineEvent event = WindowRules::timelineEvent(item, planner, c.signedIn);
        SCOPED_TRACE(c.status.toStdString());
        EXPECT_EQ(event.actions, c.actions);
        EXPECT_EQ(event.status, c.status);
        EXPECT_EQ(event.ended, c.ended);
        EXPECT_EQ(event.focusEligible, c.focus);
        EXPECT_EQ(event.rawID, UuidText::upper(item.id));
        EXPECT_EQ(event.id(), QStringLiteral("personal/") + UuidText::upper(item.id));
        EXPECT_EQ(event.companion, QStringLiteral("自己"));
        // The list the window reads tells the same before it makes the event, and then makes it alike.
        WindowRules::PersonalEvents personal;
        const TimelineEvents& listed = personal.update(planner, c.signedIn);
        EXPECT_EQ(listed.outline(0), TimelineEvents::Outline::of(event));
        EXPECT_EQ(listed.at(0), event);
    }
    // A skipped item still waiting for sync counts as open.
    const PlanItem skipped = itemIn(TaskState::skipped);
    // Without the batch the same item would be ended, as the plain skipped row of the table shows,
    // and the count would be 0.
    EXPECT_EQ(
        WindowRules::activeCount(WindowRules::personalEvents(withBatch(skipped, std::nullopt), false)), 1);
}

// Followed change by change, the personal events are those a fresh walk makes; an event whose item,
// waiting batch and sign-in are unchanged is the one made before, not made again.
TEST(WindowRules, PersonalEventsFollowChangesAndKeepWhatDidNotChange)
{
    const PlanItem a = itemIn(TaskState::pending);
    PlanItem b = itemIn(TaskState::pending, fixtureMorning.addingSeconds(600));
    const PlanItem c = itemIn(TaskState::completed, fixtureMorning.addingSeconds(-600));
    const PlanItem d = itemIn(TaskState::ringing, fixtureMorning.addingSeconds(-60));
    Planner planner;
    // By time the order would be c at 08:50, a at 09:00, b at 09:10. The events are later checked
    // index by index against this list, so they must keep the planner's order and not sort by
    // time.
    planner.items = { a, b, c };
    // The changes add up, since each step works on the planner the previous one left. After d is
    // put in front the list is d, a, b, c, so removeAt(1) takes out a. Signing in remakes the
    // three that remain, the completed c included.
    const struct {
        const char* name;
        std::function<void(Planner&, bool&)> change;
        // Ids whose event must be new after the step. An item seen for the first time belongs
        // here; a removed one does not, as only items still in the planner are checked.
        QList<QUuid> remade;
    } steps[] = {
        { "first", [](Planner&, bool&) {}, { a.id, b.id, c.id } },
        { "a title", [&](Planner& p, bool&) { p.items[1].title = QStringLiteral("跑步"); }, { b.id } },
        { "an item ahead", [&](Planner& p, bool&) { p.items.prepend(d); }, { d.id } },
        { "an item gone", [&](Planner& p, bool&) { p.items.removeAt(1); }, {} },
        { "a batch waits", [&](Planner& p, bool&) { p.cloud = withBatch(c, std::nullopt).cloud; }, { c.id } },
        { "the batch refused", [&](Planner& p, bool&) { p.cloud->outbox[0].error = QStringLiteral("CONFLICT"); },
            { c.id } },
        { "signed in", [&](Planner&, bool& signedIn) { signedIn = true; }, { d.id, b.id, c.id } },
        { "nothing", [&](Planner&, bool&) {}, {} },
    };
    WindowRules::PersonalEvents events;
    QList<TimelineEvent> before;
    bool signedIn = false;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(planner, signedIn);
        const QList<TimelineEvent> shown = events.update(planner, signedIn).list();
        // Stops here on a mismatch, because the loop uses the index of a shown event to reach into
        // the planner's items.
        ASSERT_EQ(shown.size(), planner.items.size());
        for (qsizetype index = 0; index < shown.size(); ++index) {
            const PlanItem& item = planner.items[index];
            EXPECT_EQ(shown[index], WindowRules::timelineEvent(item, planner, signedIn));
            // Looked up by id and not by index, since adding or removing an item shifts the
            // positions of those behind it.
            const auto old = std::find_if(before.begin(), before.end(),
                [&](const TimelineEvent& event) { return event.rawID == UuidText::upper(item.id); });
            // Copies of a QString share one buffer, so an equal address means the event was
            // carried over. A remade event has the same id text in a different buffer, which a
            // comparison of the texts would not reveal.
            if (!step.remade.contains(item.id) && old != before.end())
                EXPECT_EQ(shown[index].rawID.constData(), old->rawID.constData()) << index;
            else
                EXPECT_TRUE(old == before.end() || shown[index].rawID.constData() != old->rawID.constData())
                    << index;
        }
        // Also keeps the old id buffers alive through the next step, so a newly made string cannot
        // be given the same address and pass for a kept one.
        before = shown;
    }
}

// A large planner's events cost what is read of them: the count and the order come from outlines,
// an event is made when first read, and through a change an unchanged item's event is the same one,
// made or not.
TEST(WindowRules, PersonalEventsAreMadeWhenFirstRead)
{
    Planner planner;
    for (int minute = 0; minute < 5; ++minute)
        planner.items << itemIn(TaskState::pending, fixtureMorning.addingSeconds(60.0 * minute));
    // Leaves four of the five open, so the count of 4 below shows that the outlines know which
    // items have ended.
    planner.items[4].state = TaskState::completed;
    WindowRules::PersonalEvents events;
    // Held by value, so this list can still be read after the next update and compared with its
    // result.
    const TimelineEvents first = events.update(planner, false);
    // Counted before the loop looks for made events, which proves that counting did not make one.
    EXPECT_EQ(WindowRules::activeCount(first), 4);
    for (qsizetype index = 0; index < first.size(); ++index)
        EXPECT_FALSE(first.isMadeAt(index)) << index;
    EXPECT_EQ(first.at(2).title, planner.items[2].title);
    EXPECT_TRUE(first.isMadeAt(2));
    EXPECT_FALSE(first.isMadeAt(1));

    // Item 1 has not been read yet. Its event in the earlier list is first made after this change
    // and must still show the old title.
    planner.items[1].title = QStringLiteral("跑步");
    const TimelineEvents second = events.update(planner, false);
    // Compares an event here with one in another list by identity, and does so without making
    // either: index 0 is the same in both and still unmade.
    EXPECT_TRUE(second.sameEvent(2, first, 2));
    EXPECT_TRUE(second.isMadeAt(2)) << "made before the change";
    EXPECT_TRUE(second.sameEvent(0, first, 0));
    EXPECT_FALSE(second.isMadeAt(0)) << "the same without being made";
    EXPECT_FALSE(second.sameEvent(1, first, 1));
    EXPECT_EQ(second.at(1).title, QStringLiteral("跑步"));
    EXPECT_EQ(first.at(1).title, QStringLiteral("散步")) << "the earlier list still holds what it was made from";
    EXPECT_EQ(second.at(0), first.at(0));
}

// The version is the change time in Unix seconds. A whole number gains ".0". Neighbouring doubles
// of this size lie about 0.00000024 apart, so six decimals are enough to bring back
// 1712345678.123456 exactly.
TEST(WindowRules, VersionTextIsShortestRoundTripWithADigitAfterThePoint)
{
    PlanItem item = itemIn(TaskState::pending);
    const struct {
        double unix;
        const char* text;
    } cases[] = { { 1712345678, "1712345678.0" }, { 1712345678.25, "1712345678.25" },
        { 1712345678.123456, "1712345678.123456" } };
    for (const auto& c : cases) {
        item.updatedAt = Date::fromUnixSeconds(c.unix);
        EXPECT_EQ(WindowRules::timelineEvent(item, {}, false).version, QLatin1String(c.text));
    }
    // With no change time the version falls back to the creation time.
    item.updatedAt.reset();
    item.createdAt = Date::fromUnixSeconds(1700000000.5);
    EXPECT_EQ(WindowRules::timelineEvent(item, {}, false).version, QStringLiteral("1700000000.5"));
}

TEST(WindowRules, PageTextsAndSettingsElements)
{
    EXPECT_EQ(WindowRules::pageTitle(PraneSection::Events), QStringLiteral("行程"));
    EXPECT_EQ(WindowRules::pageSubtitle(PraneSection::Home), WindowRules::pageSubtitle(PraneSection::Me));
    EXPECT_EQ(WindowRules::pageSubtitle(PraneSection::Friends), QStringLiteral("與重要的人，一起安排。"));

    using S = SettingsElement;
    // While the first argument is false, the second makes no difference to the number of elements.
    EXPECT_EQ(WindowRules::settingsElements(false, false).size(), 13);
    EXPECT_EQ(WindowRules::settingsElements(false, true).size(), 13);
    // The sharing element needs both arguments to be true; the first alone is not enough.
    const QList<S> spaceSignedOut = WindowRules::settingsElements(true, false);
    EXPECT_FALSE(spaceSignedOut.contains(S::sharing));
    EXPECT_TRUE(spaceSignedOut.contains(S::preferenceStatus));
    const QList<S> all = WindowRules::settingsElements(true, true);
    EXPECT_EQ(all.size(), 15);
    EXPECT_EQ(all.first(), S::sharing);
    EXPECT_EQ(all.at(1), S::accountHeading);

    EXPECT_FALSE(WindowRules::isConnected(true, false));
    EXPECT_FALSE(WindowRules::isConnected(false, true));
    EXPECT_TRUE(WindowRules::isConnected(true, true));

    using Texts = TicketSectionHeader::Texts;
    // The number passed in ends up in the middle text, here as 3 arrangements.
    EXPECT_EQ(TicketSectionHeader::signedOutTexts(PraneSection::Events, 3),
        (Texts { QStringLiteral("我的行程"), QStringLiteral("今天與明天 · 3 件安排"),
            QStringLiteral("個人安排") }));
    // Home has no such texts, so the optional comes back empty.
    EXPECT_FALSE(TicketSectionHeader::signedOutTexts(PraneSection::Home, 3));
}

TEST(WindowRules, VersionText)
{
    EXPECT_EQ(WindowRules::versionText(QStringLiteral("1.2.0")), QStringLiteral("版本 1.2.0"));
    // With no version known the label stays, including its trailing space.
    EXPECT_EQ(WindowRules::versionText(std::nullopt), QStringLiteral("版本 "));
    // The path of the service address is replaced, not extended: "/v1/" disappears while scheme
    // and host remain. An empty address gives an empty URL and not a bare "/privacy".
    EXPECT_EQ(WindowRules::privacyAddress(QStringLiteral("https://staging.example.org/v1/")),
        QUrl(QStringLiteral("https://staging.example.org/privacy")));
    EXPECT_TRUE(WindowRules::privacyAddress(QString()).isEmpty());
}

TEST(WindowRules, HistoryFiltersDropActiveItemsAndGroupByLastDay)
{
    const Date tomorrow = taipeiCalendar.addingDays(fixtureMorning, 1);
    PlanItem early = itemIn(TaskState::completed, fixtureMorning.addingSeconds(-3600)); // 08:00
    PlanItem nine = itemIn(TaskState::completed, fixtureMorning);
    PlanItem moved = itemIn(TaskState::skipped, tomorrow);
    // Moved from today to tomorrow. History must file it under the day it ended up on, so the
    // filter for tomorrow finds it.
    moved.originalAt = fixtureMorning;
    PlanItem open = itemIn(TaskState::pending, fixtureMorning);
    PlanItem ringing = itemIn(TaskState::ringing, fixtureMorning);
    Planner planner;
    // Deliberately out of time order, with two open items among them. Later days come first in the
    // results, but within a day the earlier time does: moved, then early at 08:00, then nine at
    // 09:00.
    planner.items = { nine, moved, open, early, ringing };

    const auto ids = [](const QList<PlanItem>& items) {
        QList<QUuid> result;
        for (const PlanItem& item : items)
            result << item.id;
        return result;
    };
    // Default filters: all dates, completed.
    EXPECT_EQ(ids(WindowRules::historyItems(planner, std::nullopt, TaskState::completed, taipeiCalendar)),
        (QList<QUuid> { early.id, nine.id }));
    // No state filter still does not mean every item: the pending and the ringing one stay out.
    EXPECT_EQ(ids(WindowRules::historyItems(planner, std::nullopt, std::nullopt, taipeiCalendar)),
        (QList<QUuid> { moved.id, early.id, nine.id }));
    EXPECT_EQ(ids(WindowRules::historyItems(
                  planner, WindowRules::scopeDay(2, fixtureMorning, tomorrow), std::nullopt, taipeiCalendar)),
        (QList<QUuid> { moved.id }));
    // Scope 0 stands for all dates and gives no day, 1 picks the first date passed in and 2 the
    // second.
    EXPECT_EQ(WindowRules::scopeDay(0, fixtureMorning, tomorrow), std::nullopt);
    EXPECT_EQ(WindowRules::scopeDay(1, fixtureMorning, tomorrow), fixtureMorning);

    const auto groups = WindowRules::historyGroups(
        WindowRules::historyItems(planner, std::nullopt, std::nullopt, taipeiCalendar), taipeiCalendar);
    ASSERT_EQ(groups.size(), 2);
    // Groups are keyed by the start of their day, so an item at 09:00 falls under midnight in the
    // calendar's zone.
    EXPECT_EQ(groups[0].first, taipeiCalendar.startOfDay(tomorrow));
    EXPECT_EQ(ids(groups[1].second), (QList<QUuid> { early.id, nine.id }));

    // Two kinds of empty have their own text: a planner without items, and one whose items the
    // filters leave out, as with only open items below.
    EXPECT_EQ(WindowRules::historyEmptyText({}), QStringLiteral("還沒有建立任何行程。"));
    Planner onlyOpen;
    onlyOpen.items = { open, ringing };
    EXPECT_TRUE(WindowRules::historyItems(onlyOpen, std::nullopt, std::nullopt, taipeiCalendar).isEmpty());
    EXPECT_EQ(WindowRules::historyEmptyText(onlyOpen), QStringLiteral("目前日期與狀態篩選沒有結果。"));
}

TEST(WindowRules, OperationChangesCompareFourFieldsInOrder)
{
    const PlanItem before = itemIn(TaskState::pending);
    using F = OperationChange::Field;
    const auto fields = [](const QList<OperationChange>& changes) {
        QList<F> result;
        for (const OperationChange& change : changes)
            result << change.field;
        return result;
    };

    PlanItem noteOnly = before;
    noteOnly.note = QStringLiteral("abc");
    const QList<OperationChange> note = WindowRules::operationChanges(before, noteOnly, taipei);
    EXPECT_EQ(fields(note), QList<F> { F::note });
    // An empty note is shown by a placeholder, but the two spaces below count as content and are
    // shown as they are.
    EXPECT_EQ(note[0].before, QStringLiteral("（空白）"));
    EXPECT_EQ(note[0].after, QStringLiteral("abc"));
    PlanItem spaces = before;
    spaces.note = QStringLiteral("  ");
    EXPECT_EQ(WindowRules::operationChanges(before, spaces, taipei)[0].after, QStringLiteral("  "));

    PlanItem moved = before;
    moved.scheduledAt = fixtureMorning.addingSeconds(600);
    moved.title = QStringLiteral("跑步");
    moved.state = TaskState::completed;
    // The change time moves with nearly any edit, so it must not produce a line of its own; only
    // three lines follow, and note is absent because it did not change.
    moved.updatedAt = fixtureMorning.addingSeconds(5);
    const QList<OperationChange> lines = WindowRules::operationChanges(before, moved, taipei);
    EXPECT_EQ(fields(lines), (QList<F> { F::scheduledAt, F::title, F::state }));
    EXPECT_EQ(lines[0].text, QStringLiteral("時間：2030年1月1日 09:00:00 → 2030年1月1日 09:10:00"));
    EXPECT_EQ(lines[1].text, QStringLiteral("名稱：散步 → 跑步"));
    EXPECT_EQ(lines[2].text, QStringLiteral("狀態：待提醒 → 已標記完成"));

    PlanItem otherFields = before;
    otherFields.updatedAt = fixtureMorning.addingSeconds(9);
    EXPECT_TRUE(WindowRules::operationChanges(before, otherFields, taipei).isEmpty());

    Activity created
        = Activity::make(before, QStringLiteral("新增事項"), fixtureMorning, ActivitySource::user, std::nullopt);
    EXPECT_EQ(WindowRules::operationDetail(created, taipei), QStringLiteral("安排：2030年1月1日 09:00:00"));
    // The detail takes its time from the state after the activity; once that is gone there is
    // nothing to tell and the text is empty.
    created.after.reset();
    EXPECT_TRUE(WindowRules::operationDetail(created, taipei).isEmpty());
}

}
