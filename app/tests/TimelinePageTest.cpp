// The home and events page shows the unified timeline while the window is connected.
#include "ConnectionFixture.h"

#include "app/ContentView.h"
#include "app/pages/TimelinePage.h"
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/UnifiedTimeline.h"
#include "cloud/tests/SignedInClient.h"
#include "ui-kit/timeline/EventTimeline.h"

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // Follows one shared event from proposal to its due time on a page that alice's window keeps
    // open, with bob as a second client of the same service. Alice's store must refresh before she
    // sends, bob's before he can accept, and alice's again before she sees his answer. The rows
    // are read back through their "shared/" ids, and a row that is absent yields "(missing)", so a
    // missing event and a wrong status fail the same comparison.
    QString statusOf(const EventTimeline& timeline, const QString& id)
    {
        for (const TimelineEvent& event : timeline.events()) {
            if (event.id() == QStringLiteral("shared/") + id)
                return event.status;
        }
        return QStringLiteral("(missing)");
    }

    // Refreshes until the store is ready and `done` holds; a refresh the connection's own cycle has
    // running makes a further one return at once.
    bool refreshUntil(SharedSpace& space, const std::function<bool()>& done)
    {
        // `done` is asked only when the store is ready and idle, so it never judges a
        // half-finished refresh.
        return waitUntil([&] {
            if (!space.busy())
                QCoro::waitFor(space.refresh());
            return space.ready() && !space.busy() && done();
        });
    }

    TEST(TimelinePage, ConnectedShowsSharedEventsThatFollowTheStoreClock)
    {
        CloudServiceDouble service;
        ASSERT_TRUE(startAtMorning(service));
        CloudManifest manifest(service.baseAddress());
        Device desk(QStringLiteral("alice"));
        ASSERT_TRUE(desk.signIn()) << desk.account->message().toStdString();
        SharedSpace* space = desk.account->sharedSpace();
        ASSERT_NE(space, nullptr);
        ContentView view(desk.store.get(), [] {});
        view.resize(440, 800);
        auto* page = qobject_cast<TimelinePage*>(view.page());
        ASSERT_TRUE(page);

        ASSERT_TRUE(waitUntil([&] { return page->unifiedTimeline() != nullptr; }));
        EXPECT_TRUE(page->unifiedTimeline()->homeOnly());
        // Both names lead to the same timeline object, which is why the status checks below can go
        // through the page.
        EXPECT_EQ(page->timeline(), page->unifiedTimeline()->timeline());

        // Home and events share the page; only the events page lists every entry.
        view.setSection(PraneSection::Events);
        ASSERT_EQ(view.page(), page);
        ASSERT_TRUE(page->unifiedTimeline());
        EXPECT_FALSE(page->unifiedTimeline()->homeOnly());

        auto bobClient = signedInClient(service, QStringLiteral("bob"));
        const QString friendship
            = service.befriend(QStringLiteral("alice"), QStringLiteral("bob"), true, true);
        SharedSpace bob(bobClient.get(), makeTemporaryFolder(QStringLiteral("bob-space")));
        ASSERT_TRUE(refreshUntil(*space, [] { return true; })) << space->message().toStdString();
        ASSERT_TRUE(QCoro::waitFor(space->send(CollaborationWire::proposeEvent(
            friendship, QStringLiteral("散步"), QString(), desk.fixture.now().addingSeconds(3600)))));
        const QString walk = *CollaborationWire::text(
            CollaborationWire::events(space->snapshot()).first(), QStringLiteral("id"));
        EXPECT_EQ(statusOf(*page->timeline(), walk), QStringLiteral("等待好友"));

        // Bob accepts the record from his own snapshot, which has the proposal only after this
        // refresh.
        QCoro::waitFor(bob.refresh());
        const AccountJSON proposed = CollaborationWire::events(bob.snapshot()).first();
        ASSERT_TRUE(QCoro::waitFor(bob.send(CollaborationWire::acceptEvent(proposed))));
        EXPECT_TRUE(refreshUntil(*space, [&] {
            return statusOf(*page->timeline(), walk) == QStringLiteral("已約定");
        })) << statusOf(*page->timeline(), walk).toStdString();

        *desk.fixture.wall = desk.fixture.now().addingSeconds(3600);
        // The clock now stands exactly at the event's time, 3600 seconds after the start, and that
        // already counts as reached. The tick alone changes the status; no refresh is involved.
        desk.store->tick();
        EXPECT_EQ(statusOf(*page->timeline(), walk), QStringLiteral("已到時間"));

        QCoro::waitFor(desk.account->signOut());
        EXPECT_TRUE(waitUntil([&] { return page->unifiedTimeline() == nullptr; }));
        // The page has gone back to a timeline without shared rows, so the lookup finds nothing.
        EXPECT_EQ(statusOf(*page->timeline(), walk), QStringLiteral("(missing)"));
    }

}
}
