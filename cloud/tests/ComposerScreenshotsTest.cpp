// Renders the event composer in its main states into build/screenshots for the look review.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/composer/EventComposer.h"
#include "cloud/composer/EventVisibilitySheet.h"
#include "cloud/profile/ProfileServices.h"
#include "cloud/tests/TwoFriends.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PlainButton.h"

#include "testing/Screenshots.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::ScreenshotCase;

namespace {

// Answers at once, so a save finishes before the image is taken.
EventComposer* composer(std::optional<QString> answer = std::nullopt, const QString& friendID = {})
{
    // The null client and null space put the composer in its signed-out state. The save callback's
    // result decides what the image shows: nullopt means the save succeeded, and a string is the
    // message of a refusal.
    auto* view = new EventComposer(
        nullptr, nullptr, friendID, {},
        [answer](QString, QString, Date, bool, bool) -> QCoro::Task<std::optional<QString>> {
            // The captured answer lives in the lambda object, not in the coroutine's frame. The
            // body reads it without ever suspending, so it needs the lambda only during the call
            // itself.
            std::optional<QString> result = answer;
            co_return result;
        },
        [](SharedSpace*) {});
    // Half past nine is built in the system time zone, so the picture shows the same local time
    // wherever the test runs. A composer must be created after the test has pinned its zone,
    // because the zone is read here on each call.
    const Date now
        = Date::fromDateTime(QDateTime(QDate(2026, 9, 13), QTime(9, 30), QTimeZone::systemTimeZone()));
    // The fixed clock keeps the date, and what counts as past, the same from run to run.
    view->setClock([now] { return now; });
    return view;
}

TEST(Screenshots, EventComposer)
{
    ApplicationStyle::install();
    // Kept in a named variable so that it lives until the end of the test; a temporary would be
    // gone before the first view is built.
    const prane::testing::PinnedTimeZone zone;
    const QSize size(460, 670);
    // Tall enough to show the rows below the fold.
    const QSize tall(460, 1040);
    // Each case carries a function that builds its view, not a view, so every image starts from a
    // new composer and no typed text or opened section carries over.
    const ScreenshotCase cases[] = {
        { QStringLiteral("composer"), QStringLiteral("new"), size, [] { return composer(); } },
        { QStringLiteral("composer"), QStringLiteral("filled"), size,
            [] {
                EventComposer* view = composer();
                view->titleField()->setText(QStringLiteral("出門吃飯"));
                view->details()->setExpanded(true);
                view->noteField()->setPlainText(QStringLiteral("帶傘，七點在巷口集合"));
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("past-time"), tall,
            [] {
                EventComposer* view = composer();
                view->titleField()->setText(QStringLiteral("吃藥"));
                // Moves the composer's own date back by 900 seconds, or 15 minutes. The date goes
                // first because the past toggle belongs to times that are not in the future.
                view->setDate(view->date().addingSeconds(-900));
                view->pastToggle()->setChecked(true);
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("saved-next"), size,
            [] {
                EventComposer* view = composer();
                view->titleField()->setText(QStringLiteral("洗澡"));
                // True asks for saving and going on, so the image shows the form ready for the
                // next entry rather than a finished composer.
                view->save(true);
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("error"), tall,
            [] {
                // Any string from the save callback counts as a refusal, so this text is what the
                // composer has to display.
                EventComposer* view = composer(QStringLiteral("請選擇今天或明天的時間。"));
                view->titleField()->setText(QStringLiteral("散步"));
                view->save(false);
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("participants-signed-out"), tall,
            [] {
                EventComposer* view = composer();
                // Opens the participant choice with no shared space behind it, which is the state
                // of someone who is not signed in.
                view->participantsButton()->click();
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("friend-preset-signed-out"), tall,
            [] {
                // The friend ID is preset but there is no space to look it up in, so the composer
                // has to manage without the friend's name.
                EventComposer* view = composer(std::nullopt, QStringLiteral("f1"));
                view->titleField()->setText(QStringLiteral("一起看電影"));
                return view;
            } },
        { QStringLiteral("composer"), QStringLiteral("narrow"), QSize(300, 600),
            [] {
                EventComposer* view = composer();
                view->titleField()->setText(QStringLiteral("倒垃圾"));
                return view;
            } },
    };
    for (const ScreenshotCase& shot : cases) {
        const QString path = prane::testing::renderScreenshot(shot);
        // Only the existence of the image file is checked. A change in appearance does not fail
        // the test; it has to be seen by looking at the pictures.
        EXPECT_TRUE(QFileInfo(path).isFile()) << shot.state.toStdString();
    }

    auto& appearance = PersonalAppearance::shared();
    // The appearance is one shared object for the whole process, so both colours are remembered
    // here and put back at the end. Without that, later tests would draw with the dark colours.
    const QString accent = appearance.accent();
    const QString background = appearance.background();
    appearance.applySynced(QStringLiteral("A6C8B3"), QStringLiteral("202629"));
    const ScreenshotCase dark { QStringLiteral("composer"), QStringLiteral("dark-details"), tall, [] {
                                   EventComposer* view = composer();
                                   view->titleField()->setText(QStringLiteral("出門吃飯"));
                                   view->setDate(view->date().addingSeconds(-900));
                                   view->details()->setExpanded(true);
                                   view->noteField()->setPlainText(QStringLiteral("帶傘"));
                                   return view;
                               } };
    // A failed expectation here does not leave the test, so the colours are still restored below;
    // an ASSERT would return before that.
    EXPECT_TRUE(QFileInfo(prane::testing::renderScreenshot(dark)).isFile());
    appearance.applySynced(accent, background);
}

TEST(Screenshots, EventComposerWithAFriendAndVisibility)
{
    ApplicationStyle::install();
    const prane::testing::PinnedTimeZone zone;
    prane::testing::TwoFriends friends;
    // Everything below needs both friends loaded, so the test stops here if that fails.
    ASSERT_TRUE(friends.refreshBoth());
    // A proposal the service did not confirm waits in alice's store.
    friends.service.addFault(prane::testing::serviceFault(
        prane::testing::Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
    // The fault has to be in place before this send. The reply with status 500 leaves the outcome
    // unknown, so the command is kept as pending instead of being dropped.
    prane::testing::await(
        friends.alice->send(CollaborationWire::proposeEvent(friends.friendshipID, QStringLiteral("一起吃飯"),
            QString(), Date::now().addingSeconds(3600), QStringLiteral("Asia/Taipei"))));
    ASSERT_TRUE(friends.alice->pending());
    // The failed post emptied the snapshot; a refresh brings the friend back and keeps the command.
    prane::testing::await(friends.alice->refresh());
    ASSERT_TRUE(friends.alice->ready());

    // The function captures the fixture by reference, which works because the image is rendered
    // while `friends` is still in scope.
    const ScreenshotCase withFriend { QStringLiteral("composer"), QStringLiteral("friend-pending"),
        QSize(460, 1040), [&] {
            auto* view = new EventComposer(
                friends.aliceClient.get(), friends.alice.get(), friends.friendshipID, {},
                [](QString, QString, Date, bool, bool) -> QCoro::Task<std::optional<QString>> {
                    // Nothing in this case saves, so the callback only fills the constructor's
                    // argument.
                    co_return std::nullopt;
                },
                [](SharedSpace*) {});
            view->titleField()->setText(QStringLiteral("一起吃飯"));
            view->participantsButton()->click();
            return view;
        } };
    EXPECT_TRUE(QFileInfo(prane::testing::renderScreenshot(withFriend)).isFile());

    // The visibility sheet over alice's profile services: an event she made private, then one the
    // service has no record of yet, after a save.
    const QString eventID = QStringLiteral("5d0c2f8e-6a7b-4c1d-9e2f-3a4b5c6d7e8f");
    // Gives the service a record of the event under alice, since the first image needs an event
    // whose visibility can be changed.
    friends.service.changeEvent(QStringLiteral("alice"), eventID,
        AccountJSON::Object { { QStringLiteral("title"), QStringLiteral("散步") } });
    ProfileServices* profile = friends.alice->profileServices();
    // The profile services are loaded before the change, and the change must succeed, or the first
    // image would not show a private event.
    prane::testing::await(profile->load());
    ASSERT_TRUE(prane::testing::await(profile->setVisibility(eventID, true)));
    const ScreenshotCase cases[] = {
        { QStringLiteral("visibility"), QStringLiteral("private"), QSize(430, 350),
            [&] {
                auto* sheet = new EventVisibilitySheet(profile, eventID);
                // The sheet is loaded to the end before it is handed over, so the image shows the
                // stored visibility and not a loading state.
                prane::testing::await(sheet->load());
                return sheet;
            } },
        { QStringLiteral("visibility"), QStringLiteral("not-synced"), QSize(430, 350),
            [&] {
                // The ID in capitals is a different string from the one recorded above, which is
                // how this case gets an event the service does not know.
                auto* sheet = new EventVisibilitySheet(profile, eventID.toUpper());
                prane::testing::await(sheet->load());
                sheet->privateToggle()->setChecked(true);
                // The result is not checked, because the refusal is what the image is meant to
                // show.
                prane::testing::await(sheet->save());
                // The read on showing waits, so the refusal stays in view.
                prane::testing::Fault hold = prane::testing::serviceFault(
                    prane::testing::Fault::Kind::hold, "GET", "^profile-services$");
                // Added only after the load and the save have finished. Placed earlier, the hold
                // would catch the sheet's own first read, and the wait for it could not end.
                friends.service.addFault(hold);
                return sheet;
            } },
    };
    for (const ScreenshotCase& shot : cases)
        EXPECT_TRUE(QFileInfo(prane::testing::renderScreenshot(shot)).isFile()) << shot.state.toStdString();
    // Lets the held read finish once both images are done, so that no request is left waiting
    // while the rest of the test uses the same service.
    friends.service.releaseHeld();

    // The friends sheet with more friends than it has room for scrolls.
    for (int index = 1; index <= 10; ++index)
        friends.service.befriend(QStringLiteral("alice"), QStringLiteral("friend%1").arg(index), true, true);
    // The ten friends were added on the service only; alice's snapshot does not contain them until
    // this refresh.
    prane::testing::await(friends.alice->refresh());
    const ScreenshotCase manyFriends { QStringLiteral("composer"), QStringLiteral("friends-sheet-many"),
        QSize(460, 900), [&] {
            auto* view = new EventComposer(
                friends.aliceClient.get(), friends.alice.get(), QString(), {},
                [](QString, QString, Date, bool, bool) -> QCoro::Task<std::optional<QString>> {
                    co_return std::nullopt;
                },
                [](SharedSpace*) {});
            view->friendsSheet()->setPresented(true);
            return view;
        } };
    EXPECT_TRUE(QFileInfo(prane::testing::renderScreenshot(manyFriends)).isFile());
}

}
