// The profile editor, the profile section and the sharing settings page on the real shared space,
// over HTTP against the service double, for two accounts who are friends.
#include "cloud/collaboration/MyProfileSection.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/FriendScheduleView.h"
#include "cloud/friends/SharingSettingsPage.h"
#include "cloud/profile/AvatarEditor.h"
#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/ProfileServices.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/tests/TwoFriends.h"
#include "planner-core/CloudEvent.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using Object = AccountJSON::Object;

    // Shown for a refused profile. The name used below has 41 characters, one above the limit.
    const char* const invalidProfileText = "請填寫 1–40 字的顯示名稱，簡介最多 160 字。";

    // Two friends, "alice" (A) and "bob" (B), with their stores refreshed.
    class ProfilePagesTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // On failure the message of A's store is printed, which tells why the refresh did not
            // go through.
            ASSERT_TRUE(friends.refreshBoth()) << friends.alice->message().toStdString();
            // The tests ask for visibility and positions and present sheets from this widget, so
            // it has to be shown and have a size.
            host.resize(480, 720);
            host.show();
        }

        // The editor sheet for A, presented from the host.
        ProfileEditor* openEditor()
        {
            // Remembers the sheet, so a test can check whether it is still presented or busy. A
            // second call replaces the pointer with the new sheet.
            modal = ProfileEditor::present(&host, spaceA.get());
            auto* editor = qobject_cast<ProfileEditor*>(modal->content());
            EXPECT_TRUE(editor);
            return editor;
        }

        // Reads the service's record of requests. Tests that count commands clear that record
        // first, or the ones sent earlier would be included.
        QList<AccountJSON> commands() const { return friends.postedCommands(); }

        static QString peerName(const SharedSpace& space)
        {
            // Takes the first entry only, which is enough with a single friend. Without friends it
            // returns an empty string and does not touch the list.
            const auto entries = CollaborationWire::friends(space.snapshot());
            return entries.isEmpty()
                ? QString()
                : CollaborationWire::textOrEmpty(entries.first(), QStringLiteral("peer_name"));
        }

        // Must stay ahead of the four references below, which are bound to its members when the
        // fixture is built.
        testing::TwoFriends friends;
        testing::CloudServiceDouble& service = friends.service;
        std::unique_ptr<SharedSpace>& spaceA = friends.alice;
        std::unique_ptr<SharedSpace>& spaceB = friends.bob;
        const QString& friendship = friends.friendshipID;
        QWidget host;
        BottomModal* modal = nullptr;
    };

    // The avatar without a picture shows the first character of the name being edited, as the hint
    // promises ("我" while the name is empty), and stands flush with the fields.
    TEST_F(ProfilePagesTest, AvatarLetterFollowsTheNameAndLinesUpWithTheFields)
    {
        ProfileEditor* editor = openEditor();
        ASSERT_TRUE(editor);
        const AvatarImage* avatar = editor->avatarEditor()->avatarImage();
        // Blanks in front are skipped, so "  bob" gives "b", and a name of nothing but blanks is
        // treated like an empty one.
        const struct {
            const char* typed;
            const char* letter;
        } cases[] = { { "小安", "小" }, { "  bob", "b" }, { "", "我" }, { "   ", "我" } };
        for (const auto& row : cases) {
            editor->nameField()->setText(QString::fromUtf8(row.typed));
            // Reads the name the avatar holds at this moment; nothing has been saved, so it can
            // only have come from typing in the field.
            EXPECT_EQ(AvatarImage::fallbackLetter(avatar->name()), QString::fromUtf8(row.letter))
                << row.typed;
        }
        // Positions mean little until the sheet has been shown and laid out, so the comparison
        // waits for that.
        ASSERT_TRUE(testing::waitUntil([&] { return avatar->isVisible(); }));
        // Both left edges are mapped into the editor's coordinates, since the two widgets may have
        // different parents.
        EXPECT_EQ(avatar->mapTo(editor, QPoint()).x(), editor->nameField()->mapTo(editor, QPoint()).x());
    }

    TEST_F(ProfilePagesTest, SavingSendsNameAndBioAsTypedAndCloses)
    {
        ProfileEditor* editor = openEditor();
        ASSERT_TRUE(editor);
        // The refresh's notice stays on the friends page.
        ASSERT_EQ(spaceA->message(), QStringLiteral("好友與共用事件已更新"));
        EXPECT_EQ(editor->messageLine()->text(), QString());
        EXPECT_EQ(editor->name(), CollaborationWire::profile(spaceA->snapshot()).displayName);
        // The blanks at both ends tell apart what is sent from what is kept: the command must
        // carry them, while the snapshot afterwards must not.
        editor->nameField()->setText(QStringLiteral(" 小安 "));
        editor->bioField()->setPlainText(QString());
        ASSERT_TRUE(editor->saveButton()->isEnabled());
        // Drops the requests made so far, so that exactly one command can be expected at the end.
        service.clearRequests();
        // Busy to its sheet while the command is out.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "POST", "^collaboration/commands$"));
        // Clicked instead of awaiting save(), because the reply is held back and an await would
        // not return before releaseHeld is reached.
        editor->saveButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        EXPECT_TRUE(modal->isBusy());
        EXPECT_FALSE(editor->saveButton()->isEnabled());
        service.releaseHeld();
        // Closing follows the reply, so it is waited for and not checked at once.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !modal->isPresented(); }, 10000));

        const QList<AccountJSON> sent = commands();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0][QStringLiteral("kind")].stringValue(), QStringLiteral("update_profile"));
        EXPECT_EQ(sent[0][QStringLiteral("display_name")].stringValue(), QStringLiteral(" 小安 "));
        EXPECT_EQ(sent[0][QStringLiteral("bio")].stringValue(), QString());
        // The header and the friend's card read the snapshots: the name as the service keeps it,
        // without the blanks at its ends.
        EXPECT_EQ(CollaborationWire::profile(spaceA->snapshot()).displayName, QStringLiteral("小安"));
        // B's space has its own snapshot and learns of the new name only by refreshing.
        testing::await(spaceB->refresh());
        EXPECT_EQ(peerName(*spaceB), QStringLiteral("小安"));

        // Opened again, the fields come from the new snapshot.
        editor = openEditor();
        EXPECT_EQ(editor->name(), QStringLiteral("小安"));
    }

    TEST_F(ProfilePagesTest, AnInvalidProfileShowsItsTextKeepsTheFieldsAndCanBeDiscarded)
    {
        ProfileEditor* editor = openEditor();
        const QString longName(41, QLatin1Char('x'));
        editor->nameField()->setText(longName);
        editor->bioField()->setPlainText(QStringLiteral("簡介"));
        testing::await(editor->save());
        ASSERT_TRUE(modal->isPresented());
        EXPECT_EQ(editor->messageLine()->text(), QString::fromUtf8(invalidProfileText));
        EXPECT_EQ(editor->name(), longName);
        EXPECT_EQ(editor->bio(), QStringLiteral("簡介"));
        // The service has decided against the command, so discarding is offered beside retrying.
        // Saving stays off while the refused command is still held.
        ASSERT_TRUE(spaceA->rejected());
        EXPECT_TRUE(editor->retryButton()->isVisibleTo(editor));
        EXPECT_TRUE(editor->discardButton()->isVisibleTo(editor));
        EXPECT_FALSE(editor->saveButton()->isEnabled());

        // Retrying a refused command is refused again: the sheet stays.
        editor->retryButton()->click();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !spaceA->busy(); }, 10000));
        EXPECT_TRUE(modal->isPresented());
        // The second refusal does not drop the command; only discarding does.
        EXPECT_TRUE(spaceA->pending().has_value());

        editor->discardButton()->click();
        // Waits for all three, because the buttons checked next depend on the command being gone,
        // the store being ready and no request being under way.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !spaceA->pending() && spaceA->ready() && !spaceA->busy(); }, 10000));
        EXPECT_TRUE(modal->isPresented());
        EXPECT_FALSE(editor->retryButton()->isVisibleTo(editor));
        EXPECT_FALSE(editor->discardButton()->isVisibleTo(editor));
        EXPECT_TRUE(editor->saveButton()->isEnabled());
        // Discarding does not reload the fields.
        EXPECT_EQ(editor->name(), longName);
    }

    TEST_F(ProfilePagesTest, AnUnconfirmedEditIsRetriedWithItsIdentifierAndThenCloses)
    {
        ProfileEditor* editor = openEditor();
        editor->nameField()->setText(QStringLiteral("小安"));
        service.clearRequests();
        // Answers a single request, so the first attempt stays unconfirmed and the retry gets
        // through.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        testing::await(editor->save());
        ASSERT_TRUE(modal->isPresented());
        ASSERT_TRUE(spaceA->pending().has_value());
        EXPECT_FALSE(spaceA->rejected());
        EXPECT_TRUE(editor->retryButton()->isVisibleTo(editor));
        // The command may have taken effect despite the error, so giving it up is not offered,
        // unlike after a refusal.
        EXPECT_FALSE(editor->discardButton()->isVisibleTo(editor));
        EXPECT_FALSE(editor->saveButton()->isEnabled());
        EXPECT_FALSE(editor->messageLine()->text().isEmpty());

        editor->retryButton()->click();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !modal->isPresented(); }, 10000));
        const QList<AccountJSON> sent = commands();
        ASSERT_EQ(sent.size(), 2);
        // The retry repeats the same operation id, by which the service can tell a repeat from a
        // second change.
        EXPECT_EQ(sent[0][QStringLiteral("operation_id")], sent[1][QStringLiteral("operation_id")]);
        EXPECT_EQ(CollaborationWire::profile(spaceA->snapshot()).displayName, QStringLiteral("小安"));
    }

    TEST_F(ProfilePagesTest, TheSectionFollowsTheStore)
    {
        // Gives the account a known name first; the card title is compared with it here and again
        // after the failed refresh.
        testing::await(spaceA->send(CollaborationWire::updateProfile(QStringLiteral("小安"), QString())));
        auto* section = new MyProfileSection(spaceA.get(), {}, &host);
        section->show();
        EXPECT_EQ(section->cardTitle()->text(), QStringLiteral("小安"));
        EXPECT_EQ(section->cardSubtitle()->text(), QStringLiteral("編輯名稱與簡介"));
        EXPECT_TRUE(section->card()->isEnabled());
        EXPECT_FALSE(section->pendingRow()->isVisibleTo(section));
        EXPECT_FALSE(section->statusLine()->isVisibleTo(section));

        section->card()->click();
        ASSERT_TRUE(section->editorSheet()->isPresented());
        EXPECT_TRUE(qobject_cast<ProfileEditor*>(section->editorSheet()->content()));
        // Closed by hand so that the next sheet opens on its own.
        section->editorSheet()->setPresented(false);

        // A command that waits: the card is off and the row leads to the pending sheet.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        testing::await(spaceA->send(CollaborationWire::updateProfile(QStringLiteral("小安安"), QString())));
        ASSERT_TRUE(spaceA->pending().has_value());
        // While one profile change waits, the card does not open the editor for another.
        EXPECT_FALSE(section->card()->isEnabled());
        EXPECT_TRUE(section->pendingRow()->isVisibleTo(section));
        section->pendingRow()->click();
        EXPECT_TRUE(section->pendingSheet()->isPresented());
        EXPECT_TRUE(qobject_cast<PendingChangesPage*>(section->pendingSheet()->content()));
        section->pendingSheet()->setPresented(false);

        // Not ready: the status and "重新整理" show beside the pending row; the card falls back.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        // The command from above is still waiting when the refresh fails, so the pending row and
        // the status line must both be visible.
        testing::await(spaceA->refresh());
        ASSERT_FALSE(spaceA->ready());
        EXPECT_TRUE(section->statusLine()->isVisibleTo(section));
        EXPECT_EQ(section->statusLine()->text(), spaceA->message());
        EXPECT_TRUE(section->pendingRow()->isVisibleTo(section));
        // Without a ready store the card stops showing the name it had and offers the general
        // prompt instead.
        EXPECT_EQ(section->cardTitle()->text(), QStringLiteral("設定我的 Profile"));
        qobject_cast<QPushButton*>(section->refreshButton())->click();
        // The fault was used up by the failed refresh, so this one succeeds.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return spaceA->ready(); }, 10000));
        EXPECT_FALSE(section->statusLine()->isVisibleTo(section));
        // The confirmed name returns, not "小安安": the card reads the snapshot, and the waiting
        // change has not reached it.
        EXPECT_EQ(section->cardTitle()->text(), QStringLiteral("小安"));
    }

    TEST_F(ProfilePagesTest, SharingGroupsRunTheirScheduleOnlyWhileOpen)
    {
        testing::await(spaceA->send(CollaborationWire::updateProfile(QStringLiteral("小安"), QString())));
        // Written straight into the service for A, ten minutes ahead, so that B's view of the
        // schedule has exactly one row to show.
        service.changeEvent(QStringLiteral("alice"), QUuid::createUuid().toString(QUuid::WithoutBraces),
            Object { { QStringLiteral("title"), QStringLiteral("晨跑") },
                { QStringLiteral("scheduled_at"),
                    CloudEvent::formatTimestamp(service.now().addingSeconds(600)) } });
        // B needs A's name and the friendship in its snapshot before the page is built from it.
        testing::await(spaceB->refresh());

        // The page comes from a function handed to the sheet, so it is fetched through content()
        // after the sheet has been presented. The short cycle interval lets several cycles pass
        // within the test.
        auto* sheet = new BottomModal(
            new QWidget,
            [&]() -> QWidget* {
                auto* page = new SharingSettingsPage(spaceB.get());
                page->setCycleInterval(40);
                return page;
            },
            &host);
        sheet->show();
        sheet->setPresented(true);
        auto* page = qobject_cast<SharingSettingsPage*>(sheet->content());
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->emptyText()->isVisibleTo(page));
        ASSERT_EQ(page->groups().size(), 1);
        EXPECT_EQ(page->groups()[0]->title(), QStringLiteral("小安"));
        // A closed group has no schedule view at all, so it cannot send requests.
        EXPECT_FALSE(page->scheduleView(0));

        service.clearRequests();
        page->groups()[0]->setExpanded(true);
        FriendScheduleView* view = page->scheduleView(0);
        ASSERT_TRUE(view);
        // A second cycle shows that an open view keeps asking and does not stop after its first
        // load.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return view->cycles() >= 2; }, 10000));
        EXPECT_TRUE(view->loaded());
        // A shares with B, so the note about common times only stays hidden.
        EXPECT_TRUE(view->commonOnlyNote()->isHidden());
        ASSERT_EQ(view->rowWidgets().size(), 1);
        EXPECT_EQ(view->titleLine()->text(), QStringLiteral("小安的行程"));
        // The query must carry the system's time zone in the encoded form that the profile
        // services produce.
        EXPECT_TRUE(testing::requestLines(service).contains(QStringLiteral("GET friends/") + friendship
            + QStringLiteral("/schedule?timezone=")
            + ProfileServices::timeZoneQuery(QTimeZone::systemTimeZoneId())));

        // The pointer turns null when the view is destroyed. It is checked right after collapsing,
        // with no turn of the event loop between, so the view has to go at once and not through a
        // deferred delete.
        QPointer<FriendScheduleView> closed(view);
        page->groups()[0]->setExpanded(false);
        EXPECT_FALSE(closed);
        EXPECT_FALSE(page->scheduleView(0));

        // A leaves: the group goes with the next refresh.
        testing::await(spaceA->send(
            CollaborationWire::leaveFriend(CollaborationWire::friends(spaceA->snapshot()).first())));
        // B's page is not told by A's departure itself; its own refresh removes the group from the
        // page that is already open.
        testing::await(spaceB->refresh());
        EXPECT_TRUE(page->groups().isEmpty());
        EXPECT_TRUE(page->emptyText()->isVisibleTo(page));

        // "關閉" closes without a request.
        service.clearRequests();
        // The request record was just cleared and no schedule is running any more, so a request
        // found below could only come from closing.
        page->closeButton()->click();
        EXPECT_FALSE(sheet->isPresented());
        EXPECT_TRUE(service.requests().isEmpty());
    }

}
}
