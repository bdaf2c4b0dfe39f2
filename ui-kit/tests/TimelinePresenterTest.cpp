/*
 * Covers what the timeline screens show: which event leads, its heading, prompt and time text, the
 * lists of the full form, and the actions of an event's sheet. The presenter functions get events
 * and the current time as arguments and keep nothing between the calls tested here.
 * TimelineSheetState is the exception: it is opened with an event, holds a choice while the sheet
 * closes, and hands that choice out once afterwards.
 */
#include "ui-kit/timeline/TimelinePresenter.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

const Date presenterNow = Date::fromDateTime(QDateTime(QDate(2026, 3, 5), QTime(9, 5), QTimeZone("Asia/Taipei")));

// The offset is in seconds from presenterNow, negative for the past. Edit is among the actions
// because replanning depends on it, and the companion is there for the subtitles of shared rows.
TimelineEvent eventAt(QString rawID, double offset, bool shared = false, bool ended = false)
{
    TimelineEvent result;
    result.rawID = std::move(rawID);
    result.title = QStringLiteral("散步");
    result.date = presenterNow.addingSeconds(offset);
    result.shared = shared;
    result.ended = ended;
    result.companion = QStringLiteral("小明");
    result.status = QStringLiteral("已結束");
    result.focusEligible = true;
    result.actions
        = { TimelineAction::edit, TimelineAction::complete, TimelineAction::skip, TimelineAction::history };
    return result;
}

QStringList presentedIds(const QList<TimelineEvent>& events)
{
    QStringList list;
    for (const TimelineEvent& item : events)
        list.append(item.id());
    return list;
}

}

TEST(TimelinePresenter, Notice)
{
    EXPECT_FALSE(TimelinePresenter::showsNotice(""));
    // This one sentence is suppressed although it is not empty, so rewording it elsewhere would
    // make the notice appear.
    EXPECT_FALSE(TimelinePresenter::showsNotice("依安排時間，由新到舊。"));
    EXPECT_TRUE(TimelinePresenter::showsNotice("共同安排尚未載入。"));
}

TEST(TimelinePresenter, FocusIsTheEarliestOpenEventWhateverNowIs)
{
    TimelineEvent ineligible = eventAt("ineligible", -3600);
    ineligible.focusEligible = false;
    const QList<TimelineEvent> events { eventAt("later", 7200), eventAt("past", -600), ineligible,
        eventAt("ended", -1200, false, true) };
    // The ineligible and the ended event are earlier but do not count. Unlike
    // TimelineEvent::focusEvent, this one takes no current time, so an overdue event stays in
    // front of the upcoming one.
    EXPECT_EQ(TimelinePresenter::focusEvent(events)->id(), "personal/past");
    EXPECT_EQ(
        TimelinePresenter::focusHeading(*TimelinePresenter::focusEvent(events), presenterNow), "這件事，到時間了");
    EXPECT_EQ(TimelinePresenter::focusPrompt(events[1], presenterNow), "完成、改期，或今天先不做");
    // Once its time has come an event shows the elapsed status line; before that it shows the
    // countdown, which rounds up, so 30 seconds reads as 1 minute below.
    EXPECT_EQ(TimelinePresenter::focusTimeState(events[1], presenterNow), "已過 10 分鐘 · 待處理");
    EXPECT_EQ(TimelinePresenter::focusHeading(events[0], presenterNow), "下一件事");
    EXPECT_EQ(TimelinePresenter::focusPrompt(events[0], presenterNow), "把時間留給這件事");
    EXPECT_EQ(TimelinePresenter::focusTimeState(events[0], presenterNow), "約 2 小時後");
    EXPECT_EQ(TimelinePresenter::focusTimeState(eventAt("soon", 30), presenterNow), "還有 1 分鐘");
    // With nothing open the result is empty, so callers must test it before using it.
    EXPECT_FALSE(TimelinePresenter::focusEvent({ ineligible, eventAt("ended", 60, false, true) }));

    // At equal times the personal event goes first.
    EXPECT_EQ(TimelinePresenter::focusEvent({ eventAt("x", 60, true), eventAt("x", 60) })->id(), "personal/x");
}

TEST(TimelinePresenter, FullFormLists)
{
    TimelineEvent sharedWithoutEdit = eventAt("s1", -60, true);
    sharedWithoutEdit.actions = { TimelineAction::accept };
    const QList<TimelineEvent> events {
        sharedWithoutEdit,
        eventAt("late", 600),
        eventAt("gone2", -60, true, true),
        eventAt("mine-ended", -60, false, true),
        eventAt("early", 60),
        eventAt("gone1", -600, true, true),
    };
    // Ended events are dropped whether personal or shared, and the rest is sorted by date: -60,
    // 60, 600 seconds.
    EXPECT_EQ(presentedIds(TimelinePresenter::activeEvents(events)),
        QStringList({ "shared/s1", "personal/early", "personal/late" }));
    // Equal times by id, whatever the caller's order.
    EXPECT_EQ(presentedIds(TimelinePresenter::activeEvents({ eventAt("b", 60), eventAt("x", 60, true), eventAt("a", 60) })),
        QStringList({ "personal/a", "personal/b", "shared/x" }));
    // Taking out the ended event in the middle must not disturb the order of the others.
    EXPECT_EQ(presentedIds(TimelinePresenter::activeEvents({ eventAt("a", 60), eventAt("gone", 90, true, true),
                  eventAt("b", 60), eventAt("c", 120) })),
        QStringList({ "personal/a", "personal/b", "personal/c" }));
    // An event must be both shared and ended to be listed; the ended personal one appears in
    // neither this list nor the active one.
    EXPECT_EQ(
        presentedIds(TimelinePresenter::endedSharedEvents(events)), QStringList({ "shared/gone2", "shared/gone1" }));
    // The first in the caller's order, not the earliest.
    EXPECT_EQ(TimelinePresenter::replanCandidate(events)->id(), "personal/late");
    // Neither an event without the edit action nor an ended one can be replanned, so there is no
    // candidate.
    EXPECT_FALSE(
        TimelinePresenter::replanCandidate({ sharedWithoutEdit, eventAt("mine-ended", 0, false, true) }));
    EXPECT_EQ(TimelinePresenter::endedEventTitle(events[2]), "散步 · 已結束");
    EXPECT_EQ(TimelinePresenter::rowSubtitle(events[1], presenterNow), "自己 · 待提醒");
    // The first part names who takes part and the rest is the event's status line; 60 seconds past
    // gives 1 minute.
    EXPECT_EQ(TimelinePresenter::rowSubtitle(sharedWithoutEdit, presenterNow), "與小明一起 · 已過 1 分鐘 · 已約定");
}

TEST(TimelinePresenter, SheetActionsAddReplanAfterEdit)
{
    // Replan is added at the very end of the list, not directly behind edit; edit only decides
    // whether it is added. The shared event below has no edit and keeps its actions unchanged.
    EXPECT_EQ(TimelinePresenter::sheetActions(eventAt("a", 0)),
        QList<TimelineAction>({ TimelineAction::edit, TimelineAction::complete, TimelineAction::skip,
            TimelineAction::history, TimelineAction::replan }));
    TimelineEvent shared = eventAt("b", 0, true);
    shared.actions = { TimelineAction::accept, TimelineAction::decline };
    EXPECT_EQ(TimelinePresenter::sheetActions(shared),
        QList<TimelineAction>({ TimelineAction::accept, TimelineAction::decline }));
}

TEST(TimelineSheetState, ChoiceIsHandedOutOnceAfterClosing)
{
    TimelineSheetState state;
    const TimelineEvent shown = eventAt("a", 0);
    state.open(shown);
    state.choose(TimelineAction::complete);
    // Choosing closes the sheet at once, but the event and the action are kept together until
    // takeDeferred() collects them.
    EXPECT_FALSE(state.selected());
    const auto deferred = state.takeDeferred();
    ASSERT_TRUE(deferred);
    EXPECT_EQ(deferred->first, shown);
    EXPECT_EQ(deferred->second, TimelineAction::complete);
    // Taking the pair clears it, so the same action cannot run twice.
    EXPECT_FALSE(state.takeDeferred());

    state.open(shown);
    state.close();
    // Closing without a choice leaves nothing to collect.
    EXPECT_FALSE(state.takeDeferred());

    state.open(shown);
    TimelineEvent renamed = shown;
    renamed.title = QStringLiteral("改名");
    state.eventsChanged({ eventAt("b", 0), renamed });
    // The open event is found again by its id and replaced with the new copy, so the sheet shows
    // the changed title.
    EXPECT_EQ(state.selected(), renamed);
    state.eventsChanged({ eventAt("b", 0) });
    // When the event is gone from the list the sheet closes by itself, and this does not count as
    // a choice.
    EXPECT_FALSE(state.selected());
    EXPECT_FALSE(state.takeDeferred());
}
