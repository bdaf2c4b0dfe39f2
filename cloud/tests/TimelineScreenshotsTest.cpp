// Renders the unified timeline and the pending-changes page in their main states into
// build/screenshots for the look review.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/SharedTimelineProjection.h"
#include "cloud/collaboration/UnifiedTimeline.h"

#include "cloud/tests/TwoFriends.h"
#include "planner-core/CloudEvent.h"
#include "testing/Screenshots.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/timeline/EventTimeline.h"

#include "testing/TestEnvironment.h"
#include <QFileInfo>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using testing::ScreenshotCase;

    const QString notice = QStringLiteral("依安排時間，由新到舊。");
    const QSize timelineSize(480, 760);

    // Builds a timeline bound to `space` with its clock pinned to `now`. The widget has no parent
    // and is returned as a raw pointer, so whoever receives it takes charge of it.
    UnifiedTimeline* timelineOf(SharedSpace& space, Date now, bool homeOnly = false)
    {
        auto* timeline = new UnifiedTimeline(&space, {}, notice, homeOnly, [] {}, {});
        // `now` is captured by value because the closure is kept by the timeline and called after
        // this function has returned.
        timeline->setClock([now] { return now; }, Calendar::system());
        return timeline;
    }

    // Draws the rows straight from projected entries, without a store or service, so statuses that
    // are awkward to reach through commands can appear side by side.
    TEST(Screenshots, SharedEventStatuses)
    {
        ApplicationStyle::install();
        // A named local, so it lives until the test ends and covers all the drawing below.
        testing::PinnedTimeZone zone;
        const Date now = *CloudEvent::parseTimestamp(u"2026-06-01T09:00:00Z");
        // With now at 09:00Z the events spread over the projection's cases. Event 3 at 13:00 is
        // agreed and ahead, while event 4 at 08:30 has the same status but is due. Events 1 and 2
        // differ in creator, so one waits for the user and the other for the friend. Events 5 and
        // 6 are ended by personal_status, and 9 has a shared status that gets the text for an
        // outdated state.
        const AccountJSON snapshot = AccountJSON::parse(R"({"user_id": "me",
            "friends": [{"id": "f", "peer_name": "小明"}],
            "events": [
              {"id": "1", "title": "一起散步", "scheduled_at": "2026-06-01T11:00:00Z", "status": "pending_acceptance", "creator": "other", "friendship_id": "f", "version": "1"},
              {"id": "2", "title": "吃晚餐", "scheduled_at": "2026-06-01T12:00:00Z", "status": "pending_acceptance", "creator": "me", "friendship_id": "f", "version": "1"},
              {"id": "3", "title": "看電影", "scheduled_at": "2026-06-01T13:00:00Z", "status": "scheduled", "friendship_id": "f", "version": "2"},
              {"id": "4", "title": "線上讀書會", "scheduled_at": "2026-06-01T08:30:00Z", "status": "scheduled", "friendship_id": "f", "version": "2"},
              {"id": "5", "title": "早餐", "scheduled_at": "2026-06-01T01:00:00Z", "status": "scheduled", "personal_status": "completed", "friendship_id": "f", "version": "3"},
              {"id": "6", "title": "晨跑", "scheduled_at": "2026-06-01T00:30:00Z", "status": "scheduled", "personal_status": "skipped", "friendship_id": "f", "version": "3"},
              {"id": "7", "title": "逛市場", "scheduled_at": "2026-06-01T10:00:00Z", "status": "declined", "friendship_id": "f", "version": "2"},
              {"id": "8", "title": "喝咖啡", "scheduled_at": "2026-06-01T10:30:00Z", "status": "cancelled", "friendship_id": "f", "version": "2"},
              {"id": "9", "title": "打球", "scheduled_at": "2026-06-01T14:00:00Z", "status": "completed", "friendship_id": "f", "version": "2"}
            ]})");
        const auto entries = SharedTimelineProjection::events(snapshot, now);
        // Proves that no event was dropped as unreadable, and makes entries.first() below valid.
        ASSERT_EQ(entries.size(), 9);
        // The rows the unified timeline shows for a snapshot with every shared status.
        testing::expectScreenshotWritten(
            { QStringLiteral("unified-timeline"), QStringLiteral("statuses"), QSize(480, 1100), [&] {
                 // The clock gets the same `now` that the projection used, so the status texts and
                 // the widget's idea of the current time agree.
                 auto* timeline = new EventTimeline(entries, notice, false, {}, [] {}, {});
                 timeline->setClock([now] { return now; }, Calendar::system());
                 return timeline;
             } });
        testing::expectScreenshotWritten({ QStringLiteral("unified-timeline"), QStringLiteral("home"), QSize(480, 520), [&] {
                           // The same entries with the third argument true, drawn at less than
                           // half the height of the picture above.
                           auto* timeline = new EventTimeline(entries, notice, true, {}, [] {}, {});
                           timeline->setClock([now] { return now; }, Calendar::system());
                           return timeline;
                       } });
        // The detail of an event waiting for the user's answer, with its three actions.
        testing::expectScreenshotWritten({ QStringLiteral("unified-timeline"), QStringLiteral("awaiting-answer-detail"),
            QSize(480, 760), [&] {
                // Set before the timeline is built and its detail opened, so that the picture does
                // not depend on how far an animation has run.
                ReduceMotion::setEnabled(true);
                auto* timeline = new EventTimeline(entries, notice, false, {}, [] {}, {});
                timeline->setClock([now] { return now; }, Calendar::system());
                // The projection keeps snapshot order, so the first entry is event "1", proposed
                // by the friend and offering accept, decline and cancel.
                timeline->openDetail(entries.first());
                return timeline;
            } });
        // The setting is static and outlives the widgets, so it is switched back for later tests.
        ReduceMotion::setEnabled(false);
    }

    // Walks one store through its states in sequence: not loaded, sending, unconfirmed, refused,
    // settled. Each stage starts from what the previous one left behind, so the blocks can't be
    // reordered.
    TEST(Screenshots, UnifiedTimelineAndPendingChanges)
    {
        ApplicationStyle::install();
        testing::PinnedTimeZone zone;
        ReduceMotion::setEnabled(true);
        testing::TwoFriends friends;
        SharedSpace& bob = *friends.bob;
        // Taken from the service double, so that the proposals below, set 3600 seconds later, lie
        // ahead on the timeline's clock too.
        const Date now = friends.service.now();

        // Not loaded: the store's first refresh failed.
        friends.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        // This refresh has to use up the fault, because refreshBoth() below must succeed. The
        // pattern is anchored at both ends and so leaves collaboration/commands alone.
        testing::await(bob.refresh());
        ASSERT_FALSE(bob.ready());
        testing::expectScreenshotWritten({ QStringLiteral("unified-timeline"), QStringLiteral("not-ready"), timelineSize,
            [&] { return timelineOf(bob, now); } });

        ASSERT_TRUE(friends.refreshBoth());
        // Two proposals are needed: the first is accepted in the sending stage, the second is
        // still open for the command that goes unconfirmed. Alice sends them, so Bob is the one
        // who may accept.
        for (const char* title : { "一起散步", "吃晚餐" }) {
            ASSERT_TRUE(testing::await(friends.alice->send(CollaborationWire::proposeEvent(
                friends.friendshipID, QString::fromUtf8(title), QString(), now.addingSeconds(3600)))));
        }
        // Bob's store must fetch again before his snapshot contains what Alice proposed.
        testing::await(bob.refresh());
        // These entries are copies that outlast the snapshot; the later commands take their
        // identifier and version from them.
        const QList<TimelineEvent> shared = SharedTimelineProjection::events(bob.snapshot(), now);
        ASSERT_EQ(shared.size(), 2);

        // Sending: the accept is held by the service while the view is drawn.
        friends.service.addFault(
            testing::serviceFault(Fault::Kind::hold, "POST", "^collaboration/commands$"));
        testing::expectScreenshotWritten({ QStringLiteral("unified-timeline"), QStringLiteral("sending"), timelineSize, [&] {
                           auto* timeline = timelineOf(bob, now);
                           // Called inside the builder, so the request is already under way when
                           // the picture is taken. The hold fault must be registered before this
                           // point.
                           timeline->handle(shared.first(), TimelineAction::accept);
                           return timeline;
                       } });
        // Waits until the request has reached the service; releasing earlier would find nothing to
        // let go.
        ASSERT_TRUE(testing::waitUntil([&] { return friends.service.heldCount() == 1; }));
        friends.service.releaseHeld();
        // The accept must be fully settled, neither busy nor pending, before the next command is
        // sent.
        ASSERT_TRUE(testing::waitUntil([&] { return !bob.busy() && !bob.pending(); }, 20000));

        // A command the service did not confirm: the banner, and the pending page waiting.
        friends.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        // The result is not checked because failure is intended here. What matters is that the
        // store keeps the command, which the next line asserts.
        QCoro::waitFor(bob.send(CollaborationWire::acceptEvent(shared.last().rawID, shared.last().version)));
        ASSERT_TRUE(bob.pending());
        testing::expectScreenshotWritten({ QStringLiteral("unified-timeline"), QStringLiteral("banner"), timelineSize,
            [&] { return timelineOf(bob, now); } });
        testing::expectScreenshotWritten(
            { QStringLiteral("unified-timeline"), QStringLiteral("pending-sheet"), timelineSize, [&] {
                 auto* timeline = timelineOf(bob, now);
                 // The sheet is shown with reduced motion still on, so it needs no time to slide
                 // into place.
                 timeline->pendingSheet()->setPresented(true);
                 return timeline;
             } });
        const QSize pageSize(420, 300);
        testing::expectScreenshotWritten({ QStringLiteral("pending-changes"), QStringLiteral("waiting"), pageSize,
            [&] { return new PendingChangesPage(&bob); } });

        // Unlike the plain 500 above, a 409 with this code is a definite answer: retrying sends
        // the kept command again, and the store moves from waiting to rejected.
        friends.service.addFault(testing::serviceFault(
            Fault::Kind::reply, "POST", "^collaboration/commands$", 409, "VERSION_CONFLICT"));
        testing::await(bob.retry());
        ASSERT_TRUE(bob.rejected());
        testing::expectScreenshotWritten({ QStringLiteral("pending-changes"), QStringLiteral("refused"), pageSize,
            [&] { return new PendingChangesPage(&bob); } });

        // Dropping the refused command comes first, then the refresh brings in the service's
        // current state. The page is drawn a third time with nothing pending.
        bob.discard();
        testing::await(bob.refresh());
        ASSERT_FALSE(bob.pending());
        testing::expectScreenshotWritten({ QStringLiteral("pending-changes"), QStringLiteral("settled"), pageSize,
            [&] { return new PendingChangesPage(&bob); } });
        ReduceMotion::setEnabled(false);
    }

}
}
