// Renders the profile editor, the profile section, the sharing settings page and the friend
// schedule view in their main states into build/screenshots for the look review.
#include "cloud/collaboration/MyProfileSection.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/FriendScheduleView.h"
#include "cloud/friends/SharingSettingsPage.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/tests/SignedInClient.h"
#include "planner-core/CloudEvent.h"
#include "testing/Screenshots.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/widgets/DisclosureSection.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUuid>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using testing::ScreenshotCase;
    using Object = AccountJSON::Object;

    // "a" with two friends, "b" and "c"; "b" shares with "a", "c" does not.
    class ProfilePagesShots : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(service.start());
            // The order matters: clients, spaces and the names below are matched by index, and a()
            // relies on "a" being first.
            for (const char* subject : { "a", "b", "c" })
                clients.push_back(testing::signedInClient(service, QString::fromLatin1(subject)));
            // The returned friendship ids are kept because the schedule views below are opened by
            // friendship and not by user.
            toB = service.befriend(QStringLiteral("a"), QStringLiteral("b"), true, true);
            toC = service.befriend(QStringLiteral("c"), QStringLiteral("a"), false, false);
            const char* names[] = { "小安", "小北", "阿丙" };
            for (std::size_t index = 0; index < clients.size(); ++index) {
                // Each space gets a folder of its own, so no account finds stored state from
                // another.
                auto space = std::make_unique<SharedSpace>(
                    clients[index].get(), testing::makeTemporaryFolder(QStringLiteral("shots-space")));
                testing::await(space->refresh());
                testing::await(space->send(CollaborationWire::updateProfile(QString::fromUtf8(names[index]),
                    index == 0 ? QStringLiteral("早起散步，晚上看書。") : QString())));
                spaces.push_back(std::move(space));
            }
            // Event times are counted from the service's clock, which puts them 30 minutes and two
            // hours ahead for the service that hands out the schedule.
            const Date now = service.now();
            service.changeEvent(QStringLiteral("b"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                Object { { QStringLiteral("title"), QStringLiteral("晨跑") },
                    { QStringLiteral("scheduled_at"),
                        CloudEvent::formatTimestamp(now.addingSeconds(1800)) } });
            service.changeEvent(QStringLiteral("b"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                Object { { QStringLiteral("title"), QStringLiteral("買菜") },
                    { QStringLiteral("scheduled_at"),
                        CloudEvent::formatTimestamp(now.addingSeconds(7200)) } });
            // The loop handled "a" first, before "b" and "c" had set their names. Without this
            // refresh its snapshot would still lack them, and the search for "小北" below would find
            // no group.
            testing::await(a().refresh());
        }

        SharedSpace& a() { return *spaces[0]; }

        // Shown off screen until its first cycle ended, so the picture holds the loaded state.
        static void loadOnce(QWidget* view, const std::function<FriendScheduleView*()>& schedule)
        {
            // The attribute has to be set before show, or the widget would appear on the screen.
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->resize(460, 650);
            view->show();
            // The view is asked for anew at each poll and may be null while none exists yet. A
            // failed assertion returns from this helper only; the calling test goes on.
            ASSERT_TRUE(testing::waitUntil([&] { return schedule() && schedule()->cycles() >= 1; }));
        }

        // Declared first, so the zone is in place before the other members are built and outlasts
        // them all.
        const testing::PinnedTimeZone zone;
        testing::CloudServiceDouble service;
        // The spaces keep raw pointers to these clients. Being declared after them, the spaces are
        // destroyed first.
        std::vector<std::unique_ptr<AccountClient>> clients;
        std::vector<std::unique_ptr<SharedSpace>> spaces;
        QString toB;
        QString toC;
    };

    TEST_F(ProfilePagesShots, ProfileEditorAndSection)
    {
        // Comes before the first widget is created, so each picture is taken in the application's
        // style.
        ApplicationStyle::install();
        const QSize size(420, 640);
        testing::expectScreenshotWritten({ QStringLiteral("profile-editor"), QStringLiteral("filled"), size,
            [&] { return new ProfileEditor(&a()); } });

        auto* refused = new ProfileEditor(&a());
        // 41 characters is one more than a display name may have, so the service refuses the
        // command and the editor shows its refused state.
        refused->nameField()->setText(QString(41, QLatin1Char('x')));
        testing::await(refused->save());
        ASSERT_TRUE(a().rejected());
        testing::expectScreenshotWritten({ QStringLiteral("profile-editor"), QStringLiteral("refused"), QSize(420, 720),
            [&] { return refused; } });

        const QSize sectionSize(380, 260);
        // The refused command would otherwise still be waiting and show up in the picture of the
        // ready section.
        a().discard();
        testing::await(a().refresh());
        testing::expectScreenshotWritten({ QStringLiteral("profile-section"), QStringLiteral("ready"), sectionSize,
            [&] { return new MyProfileSection(&a()); } });

        // A reply of 500 leaves open whether the command took effect, so it stays pending without
        // being rejected. The second fault then makes the refresh fail, which takes away
        // readiness. The two pictures below need both conditions at once, hence the assertion
        // before them.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        testing::await(a().send(CollaborationWire::updateProfile(QStringLiteral("小安安"), QString())));
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        testing::await(a().refresh());
        ASSERT_TRUE(a().pending() && !a().ready());
        testing::expectScreenshotWritten({ QStringLiteral("profile-editor"), QStringLiteral("unconfirmed"), QSize(420, 700),
            [&] { return new ProfileEditor(&a()); } });
        testing::expectScreenshotWritten({ QStringLiteral("profile-section"), QStringLiteral("pending-not-ready"), sectionSize,
            [&] { return new MyProfileSection(&a()); } });
    }

    TEST_F(ProfilePagesShots, SharingSettingsAndFriendSchedule)
    {
        ApplicationStyle::install();
        const QSize size(460, 650);
        testing::expectScreenshotWritten({ QStringLiteral("sharing-settings"), QStringLiteral("friends"), size,
            [&] { return new SharingSettingsPage(&a()); } });

        auto* open = new SharingSettingsPage(&a());
        // The friend who shares, so the rows show.
        int sharing = 0;
        // The order of the groups is not assumed; the friend is found by name. The loop has no
        // bound of its own and relies on "小北" being in the snapshot.
        while (open->groups()[sharing]->title() != QStringLiteral("小北"))
            ++sharing;
        // The schedule view exists only once its group is open, so expanding must come before
        // loadOnce.
        open->groups()[sharing]->setExpanded(true);
        loadOnce(open, [open, sharing] { return open->scheduleView(sharing); });
        testing::expectScreenshotWritten({ QStringLiteral("sharing-settings"), QStringLiteral("open"), QSize(460, 900),
            [&] { return open; } });

        const QString owner = CollaborationWire::userID(a().snapshot()).value_or(QString());
        // "c" does not share with "a", so this friendship gives the view its common-only state.
        auto* commonOnly = new FriendScheduleView(a().profileServices(), toC, owner, QStringLiteral("阿丙"));
        loadOnce(commonOnly, [commonOnly] { return commonOnly; });
        testing::expectScreenshotWritten({ QStringLiteral("friend-schedule"), QStringLiteral("common-only"), QSize(420, 520),
            [&] { return commonOnly; } });

        // A fresh view of the same friendship. It is loaded before saving, so the picture shows
        // the result of the save on top of loaded content.
        auto* saved = new FriendScheduleView(a().profileServices(), toC, owner, QStringLiteral("阿丙"));
        loadOnce(saved, [saved] { return saved; });
        testing::await(saved->saveShare());
        testing::expectScreenshotWritten({ QStringLiteral("friend-schedule"), QStringLiteral("saved"), QSize(420, 560),
            [&] { return saved; } });

        // Every request while the picture is taken fails.
        Fault refused = testing::serviceFault(
            Fault::Kind::reply, "GET", "^friends/[^/]+/schedule\\?", 403, "NOT_FRIENDS");
        // The view asks again in each cycle, so a fault that was used up after one reply would let
        // a later cycle load the schedule before the picture is taken.
        refused.count = 1000;
        service.addFault(refused);
        auto* failed = new FriendScheduleView(a().profileServices(), toB, owner, QStringLiteral("小北"));
        // A cycle that ends in a refusal counts as well, otherwise this wait would run out.
        loadOnce(failed, [failed] { return failed; });
        testing::expectScreenshotWritten({ QStringLiteral("friend-schedule"), QStringLiteral("failed"), QSize(420, 160),
            [&] { return failed; } });

        // Same account, but a new folder and no refresh: the space has no snapshot to read friends
        // from, although the service knows two.
        SharedSpace empty(clients[0].get(), testing::makeTemporaryFolder(QStringLiteral("shots-empty")));
        testing::expectScreenshotWritten({ QStringLiteral("sharing-settings"), QStringLiteral("no-friends"), QSize(460, 300),
            [&] { return new SharingSettingsPage(&empty); } });
    }

}
}
