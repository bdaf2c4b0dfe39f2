// Renders the friends page, the friend invitations page and the section header in their main states
// into build/screenshots for the look review.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/friends/FriendInvitesPage.h"
#include "cloud/friends/FriendsPage.h"
#include "cloud/friends/FriendsRules.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/TicketSectionHeader.h"

#include "cloud/tests/SignedInClient.h"
#include "testing/Screenshots.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/ApplicationStyle.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;

    // One signed-in user of the scene. The subject names both the account on the service double
    // and the temporary folder, so each user gets a separate local state.
    struct ScreenshotAccount {
        ScreenshotAccount(testing::CloudServiceDouble& service, const QString& subject)
            : client(testing::signedInClient(service, subject))
            , space(std::make_unique<SharedSpace>(client.get(), testing::makeTemporaryFolder(subject)))
        {
        }
        // Declared before the space on purpose: members are built in this order and destroyed in
        // reverse, so the client exists when its raw pointer is handed over and is still there
        // while the space is torn down.
        std::unique_ptr<AccountClient> client;
        std::unique_ptr<SharedSpace> space;
    };

    TEST(Screenshots, FriendsPages)
    {
        // Style, time zone and reduced motion are settled before any page is built, so the
        // pictures do not depend on the machine's zone or on how far an animation has run.
        ApplicationStyle::install();
        testing::PinnedTimeZone zone;
        ReduceMotion::setEnabled(true);
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        ScreenshotAccount alice(service, QStringLiteral("Alice"));
        ScreenshotAccount bob(service, QStringLiteral("Bob"));
        ScreenshotAccount carol(service, QStringLiteral("Carol"));
        const QSize page(420, 640);

        // Not ready: the first refresh failed.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        // The injected 500 answers this refresh, which leaves the space without a first snapshot.
        testing::await(alice.space->refresh());
        testing::expectScreenshotWritten(
            { "friends", "not-ready", page, [&] { return new FriendsPage(alice.space.get(), {}); } });

        // Nothing removes the fault, so this refresh succeeds only because the fault was used up
        // by the one before; the assertion below stops the test if that changes.
        testing::await(alice.space->refresh());
        ASSERT_TRUE(alice.space->ready());
        testing::expectScreenshotWritten({ "friends", "empty", page, [&] { return new FriendsPage(alice.space.get(), {}); } });

        // Friendships are set up on the service itself, so Alice's space does not know them until
        // it refreshes again.
        service.befriend(QStringLiteral("Alice"), QStringLiteral("Bob"), true, false);
        service.befriend(QStringLiteral("Carol"), QStringLiteral("Alice"), false, false);
        testing::await(bob.space->refresh());
        testing::await(bob.space->send(CollaborationWire::updateProfile(
            QStringLiteral("Bob 陳"), QStringLiteral("週末喜歡爬山，平日晚上通常有空，一起安排吧！"))));
        // Alice refreshes last, so one snapshot holds both friendships and Bob's new profile. The
        // following three pictures all read it.
        testing::await(alice.space->refresh());
        testing::expectScreenshotWritten({ "friends", "listed", page, [&] { return new FriendsPage(alice.space.get(), {}); } });
        testing::expectScreenshotWritten({ "friends", "friend-sheet", QSize(440, 700), [&] {
                           auto* view = new FriendsPage(alice.space.get(), {});
                           // A zero timer runs once the event loop turns, after the factory has
                           // returned the view, so the sheet opens over an existing page. The view
                           // is the timer's context object, so the call is dropped if the view
                           // goes first. Taking first() needs a friend in the snapshot.
                           QTimer::singleShot(0, view, [view, &alice] {
                               view->showFriend(FriendsRules::friends(alice.space->snapshot()).first());
                           });
                           return view;
                       } });
        testing::expectScreenshotWritten({ "friends", "leave-confirmation", page, [&] {
                           auto* view = new FriendsPage(alice.space.get(), {});
                           QTimer::singleShot(0, view, [view, &alice] {
                               view->askToLeave(FriendsRules::friends(alice.space->snapshot()).first());
                           });
                           return view;
                       } });

        // The invitations page: a fresh one, a code shown, a preview, a failure and a pending command.
        const QSize sheet(440, 720);
        ScreenshotAccount dave(service, QStringLiteral("Dave"));
        testing::await(dave.space->refresh());
        testing::expectScreenshotWritten({ "invites", "start", sheet, [&] { return new FriendInvitesPage(dave.space.get()); } });
        testing::await(dave.space->send(CollaborationWire::invite(true)));
        // An empty code would repeat the start picture, and Erin's preview below needs this code.
        ASSERT_FALSE(dave.space->invitationCode().isEmpty());
        testing::expectScreenshotWritten({ "invites", "code", sheet, [&] { return new FriendInvitesPage(dave.space.get()); } });

        // A separate account, so the code is looked up by someone other than the user who made it.
        ScreenshotAccount erin(service, QStringLiteral("Erin"));
        testing::await(erin.space->refresh());
        const QString code = dave.space->invitationCode();
        testing::expectScreenshotWritten({ "invites", "preview", sheet, [&] {
                           auto* view = new FriendInvitesPage(erin.space.get());
                           view->codeField()->setText(code);
                           // The page is built before the code is resolved, so it is there to take
                           // in the result. The wait blocks until the lookup ends, and only then
                           // is the view returned for its picture.
                           QCoro::waitFor(erin.space->resolveInvitation(code));
                           return view;
                       } });
        testing::expectScreenshotWritten({ "invites", "used-code", sheet, [&] {
                           auto* view = new FriendInvitesPage(carol.space.get());
                           view->codeField()->setText(QStringLiteral("USED-OR-UNKNOWN"));
                           // Carol's space has not been refreshed until here, so that comes before
                           // the lookup of a code that this test did not get from the service.
                           QCoro::waitFor(carol.space->refresh());
                           QCoro::waitFor(carol.space->resolveInvitation(QStringLiteral("USED-OR-UNKNOWN")));
                           return view;
                       } });

        testing::await(bob.space->refresh());
        // The pattern matches only the posting of commands. The 500 leaves the invitation command
        // pending in Bob's space, which the assertion confirms before the page is drawn.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        testing::await(bob.space->send(CollaborationWire::invite(false)));
        ASSERT_TRUE(bob.space->pending().has_value());
        testing::expectScreenshotWritten({ "invites", "pending", QSize(440, 900),
            [&] { return new FriendInvitesPage(bob.space.get()); } });

        // The section header, signed in, per section.
        testing::await(alice.space->refresh());
        const QSize header(420, 200);
        for (const PraneSection section : Sections::allCases) {
            testing::expectScreenshotWritten({ "section-header", Sections::rawValue(section), header,
                [&, section] { return new TicketSectionHeader(section, 2, alice.space.get()); } });
        }
        // A null space is how the header is told that nobody is signed in.
        testing::expectScreenshotWritten({ "section-header", "friends-signed-out", header,
            [] { return new TicketSectionHeader(PraneSection::Friends, 2, nullptr); } });
        // The setting is made through a static call and outlives this test's locals, so it is
        // switched off for the tests that follow.
        ReduceMotion::setEnabled(false);
    }

}
}
