// The event composer proposing to a friend through the real shared space, over HTTP against the
// service double.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/composer/ComposerConnection.h"
#include "cloud/composer/ComposerRules.h"
#include "cloud/composer/EventComposer.h"
#include "cloud/friends/FriendsPage.h"
#include "cloud/tests/TwoFriends.h"
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include "testing/TestEnvironment.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::TwoFriends;

namespace {

using Fault = prane::testing::CloudServiceDouble::Fault;

// In milliseconds. The waits end as soon as their condition holds, so a long limit costs time only
// when a test fails.
constexpr int patience = 15000;

// Alice's composer in a bottom sheet, opened with her friend bob chosen.
struct ProposalFixture {
    // Declared before the window so that it is destroyed after it: the composer inside the window
    // uses the client and space held here.
    TwoFriends friends;
    QWidget window;
    BottomModal* modal = nullptr;
    // Becomes null when the composer is destroyed, which lets a test see that the sheet has let go
    // of it.
    QPointer<EventComposer> composer;
    // One item for each call of the saved callback, so an empty list means that nothing was
    // reported as saved.
    QList<SharedSpace*> savedFor;

    // `space`: alice's store, or none for a composer that makes its own from her client.
    void open(SharedSpace* space, const QString& friendID)
    {
        ReduceMotion::setEnabled(true);
        modal = new BottomModal(
            new QWidget,
            [this, space, friendID] {
                composer = new EventComposer(
                    friends.aliceClient.get(), space, friendID, {},
                    [](QString, QString, Date, bool, bool) -> QCoro::Task<std::optional<QString>> {
                        // Proposals go through the shared space, so no test here counts on this
                        // callback being reached.
                        co_return QStringLiteral("unexpected");
                    },
                    [this](SharedSpace* saved) { savedFor.append(saved); });
                return composer.data();
            },
            &window);
        window.resize(600, 1000);
        // The window has no layout, so the modal is sized by hand; a test that resizes one has to
        // resize the other.
        modal->resize(600, 1000);
        window.show();
        modal->setPresented(true);
    }
    // The switch is global, so it is turned off again for the tests that follow.
    ~ProposalFixture() { ReduceMotion::setEnabled(false); }

    // Until the refresh on showing has ended with the space ready.
    bool spaceReady()
    {
        // Being ready is not enough, as a space refreshed before opening is ready while the new
        // refresh still runs. No composer or no state yet counts as not ready, and running out of
        // time returns false.
        return QTest::qWaitFor(
            [this] {
                const auto state = composer ? composer->connection()->state() : std::nullopt;
                return state && state->ready && !state->busy;
            },
            patience);
    }
    void propose(const QString& title)
    {
        composer->titleField()->setFocus();
        composer->titleField()->insert(title);
        // A click on a disabled button is ignored, so the button has to be enabled first. A failed
        // assertion here leaves only this method; the calling test goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor([this] { return composer->mainButton()->isEnabled(); }, patience));
        QTest::mouseClick(composer->mainButton(), Qt::LeftButton);
    }
    QList<AccountJSON> proposals() const
    {
        // Counts what was posted, whatever the service answered: a failed attempt and its retry
        // are two proposals here.
        QList<AccountJSON> result;
        for (const AccountJSON& command : friends.postedCommands())
            if (CollaborationWire::kind(command) == QLatin1String("propose_event"))
                result.append(command);
        return result;
    }
};

TEST(EventComposerSpace, AProposalReachesTheFriend)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), f.friends.friendshipID);
    f.propose(QStringLiteral(" 一起吃飯 "));
    // The sheet closing by itself is the sign that the proposal was confirmed.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.modal->isPresented(); }, patience));
    ASSERT_EQ(f.savedFor.size(), 1);
    EXPECT_EQ(f.savedFor[0], f.friends.alice.get());

    const QList<AccountJSON> sent = f.proposals();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(CollaborationWire::text(sent[0], QStringLiteral("target_id")), f.friends.friendshipID);
    // The title travels with its outer spaces; neither the composer nor the service trims it.
    EXPECT_EQ(CollaborationWire::text(sent[0], QStringLiteral("title")), QStringLiteral(" 一起吃飯 "));
    EXPECT_EQ(
        CollaborationWire::text(sent[0], QStringLiteral("timezone")), ComposerRules::currentTimeZoneID());

    // Bob's space learns of the event through a refresh of its own, and the event waits there for
    // his answer.
    prane::testing::await(f.friends.bob->refresh());
    const AccountJSON::Array events = CollaborationWire::events(f.friends.bob->snapshot());
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(
        CollaborationWire::textOrEmpty(events[0], QStringLiteral("title")), QStringLiteral(" 一起吃飯 "));
    EXPECT_EQ(CollaborationWire::textOrEmpty(events[0], QStringLiteral("status")),
        QStringLiteral("pending_acceptance"));
}

TEST(EventComposerSpace, AnUnconfirmedProposalWaitsInThePendingRowsUntilItsRetry)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), f.friends.friendshipID);
    ASSERT_TRUE(f.spaceReady());
    // The fault is used up by one request, so the later retry succeeds without anything being
    // removed. Its anchored pattern and method leave the refresh requests alone.
    f.friends.service.addFault(
        prane::testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
    f.propose(QStringLiteral("散步"));
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.composer->saving(); }, patience));

    // A 500 does not tell whether the service took the command, so it stays pending, the sheet
    // stays open and the composer shows the space's own message.
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_TRUE(f.savedFor.isEmpty());
    ASSERT_TRUE(f.friends.alice->pending());
    EXPECT_EQ(f.composer->error(), f.friends.alice->message());
    QPushButton* retryButton = nullptr;
    QPushButton* discardButton = nullptr;
    // The search also returns hidden buttons, so the discard button is found here although it must
    // not be showing yet.
    for (QPushButton* button : f.composer->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("重試待確認的共用操作"))
            retryButton = button;
        if (button->text() == QStringLiteral("捨棄未接受的共用操作"))
            discardButton = button;
    }
    ASSERT_NE(retryButton, nullptr);
    ASSERT_NE(discardButton, nullptr);
    EXPECT_TRUE(retryButton->isVisible());
    EXPECT_TRUE(retryButton->isEnabled());
    // Discarding is offered for a refused command. An unconfirmed one may have taken effect, so it
    // can only be retried at this point.
    EXPECT_FALSE(discardButton->isVisible());
    // A pending command disables a second proposal.
    EXPECT_FALSE(f.composer->mainButton()->isEnabled());

    // The retry posts the same command, which the service now confirms: the sheet is done.
    QTest::mouseClick(retryButton, Qt::LeftButton);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.modal->isPresented(); }, patience));
    EXPECT_EQ(f.savedFor.size(), 1);
    const QList<AccountJSON> sent = f.proposals();
    ASSERT_EQ(sent.size(), 2);
    // The whole commands are compared, not just their titles: one built anew for the retry could
    // count as a second proposal.
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_FALSE(f.friends.alice->pending());
}

// A friend needs a time still ahead: the personal "keep a past time" confirmation does not carry over.
TEST(EventComposerSpace, AProposalRefusesATimeJustPassedEvenWithThePastToggleOn)
{
    ProposalFixture f;
    // Opened without a friend, as a personal event, which is the form where a past time can be
    // confirmed.
    f.open(f.friends.alice.get(), QString());
    ASSERT_TRUE(f.spaceReady());
    // A clock held at noon puts the chosen time at 11:59 on the same day. With the real clock, a
    // run just after midnight would move it to the day before.
    const Date noon = Date::fromDateTime(QDateTime(QDate::currentDate(), QTime(12, 0)));
    f.composer->setClock([noon] { return noon; });
    f.composer->setDate(noon.addingSeconds(-60));
    f.composer->pastToggle()->setChecked(true);
    ASSERT_TRUE(f.composer->allowPast());
    // The friend is chosen last, so the confirmation is already on when the event turns into a
    // proposal.
    f.composer->setFriendID(f.friends.friendshipID);

    f.propose(QStringLiteral("散步"));
    // The check for a null composer ends the wait if the sheet closes after all, and the assertion
    // after it then fails instead of reading a destroyed object.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.composer || !f.composer->saving(); }, patience));
    ASSERT_TRUE(f.composer);
    EXPECT_EQ(f.composer->error(), QStringLiteral("這個時間已經過了，請確認要保留這項安排。"));
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_TRUE(f.savedFor.isEmpty());
    // The refusal comes before anything is sent, so there is no posted command and nothing to
    // retry.
    EXPECT_TRUE(f.proposals().isEmpty());
    EXPECT_FALSE(f.friends.alice->pending());
}

// A proposal the service refuses for good: its discard clears the pending rows and refreshes the
// space, so a new proposal can be made.
TEST(EventComposerSpace, DiscardingARefusedProposalClearsThePendingRowsAndRefreshes)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), f.friends.friendshipID);
    ASSERT_TRUE(f.spaceReady());
    // Unlike the 500 used elsewhere, a 400 with this code is a final answer: the command becomes
    // rejected and the space stops being ready until it is refreshed.
    f.friends.service.addFault(prane::testing::serviceFault(
        Fault::Kind::reply, "POST", "^collaboration/commands$", 400, "INVALID_INPUT"));
    f.propose(QStringLiteral("散步"));
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.composer->saving(); }, patience));
    ASSERT_TRUE(f.friends.alice->rejected());
    ASSERT_FALSE(f.friends.alice->ready());
    QPushButton* discardButton = nullptr;
    for (QPushButton* button : f.composer->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("捨棄未接受的共用操作"))
            discardButton = button;
    ASSERT_NE(discardButton, nullptr);
    ASSERT_TRUE(discardButton->isVisible());
    // The container is checked as well as the button, so that no empty row stays behind after the
    // discard.
    QWidget* pendingRows = discardButton->parentWidget();
    ASSERT_TRUE(pendingRows->isVisible());

    QTest::mouseClick(discardButton, Qt::LeftButton);
    // The command is gone as soon as the click returns. The refresh it starts takes longer, so
    // readiness is waited for below.
    EXPECT_FALSE(f.friends.alice->pending());
    EXPECT_FALSE(pendingRows->isVisible());
    ASSERT_TRUE(f.spaceReady());
    EXPECT_TRUE(f.composer->mainButton()->isEnabled());
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_TRUE(f.savedFor.isEmpty());
    // Still the one refused post: discarding sends no command to the service.
    EXPECT_EQ(f.proposals().size(), 1);
}

// Another page's command waiting in the same space: its retry from the composer confirms it but the
// sheet stays, as nothing of the sheet's own was saved.
TEST(EventComposerSpace, RetryingAPendingCommandThatIsNotAProposalLeavesTheSheetOpen)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.friends.service.addFault(
        prane::testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
    // Sent before the composer exists, so the composer finds a command in the space that it did
    // not make.
    EXPECT_FALSE(prane::testing::await(f.friends.alice->send(
        CollaborationWire::updateProfile(QStringLiteral("Alice"), QStringLiteral("hi")))));
    ASSERT_TRUE(f.friends.alice->pending());
    ASSERT_FALSE(f.friends.alice->rejected());

    f.open(f.friends.alice.get(), f.friends.friendshipID);
    QPushButton* retryButton = nullptr;
    for (QPushButton* button : f.composer->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("重試待確認的共用操作"))
            retryButton = button;
    ASSERT_NE(retryButton, nullptr);
    // The button has to be enabled as well as visible, or the click would be lost.
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] { return retryButton->isVisible() && retryButton->isEnabled(); }, patience));
    QTest::mouseClick(retryButton, Qt::LeftButton);
    // The wait is on the space, because a sheet that is meant to stay open gives no event to wait
    // for.
    ASSERT_TRUE(prane::testing::waitUntil([&] {
        return !f.friends.alice->pending() && f.friends.alice->ready() && !f.friends.alice->busy();
    }, patience));
    // Lets queued work run first, so that a close already under way would be seen by the checks
    // below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_TRUE(f.composer);
    EXPECT_TRUE(f.savedFor.isEmpty());
    // All commands are counted here, not just proposals: the failed profile update and its retry.
    EXPECT_EQ(f.friends.postedCommands().size(), 2);
    EXPECT_EQ(CollaborationWire::profile(f.friends.alice->snapshot()).displayName, QStringLiteral("Alice"));
}

TEST(EventComposerSpace, AConfirmedProposalClosesEvenWhenTheRefreshAfterItFails)
{
    ProposalFixture f;
    f.open(f.friends.alice.get(), f.friends.friendshipID);
    ASSERT_TRUE(f.spaceReady());
    // Added once the space is ready; any earlier, the refresh on showing would use up the fault.
    f.friends.service.addFault(
        prane::testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
    f.propose(QStringLiteral("看電影"));
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.modal->isPresented(); }, patience));
    EXPECT_EQ(f.savedFor.size(), 1);
    // The failed refresh leaves the space not ready, yet the sheet has closed: the confirmed
    // command decides, not the refresh that follows it.
    EXPECT_FALSE(f.friends.alice->ready());
    EXPECT_FALSE(f.friends.alice->pending());
    EXPECT_EQ(f.proposals().size(), 1);
}

TEST(EventComposerSpace, AClientAloneGetsASpaceOfItsOwnThatGoesWithTheSheet)
{
    ProposalFixture f;
    f.open(nullptr, f.friends.friendshipID);
    ASSERT_TRUE(f.composer->connection()->ownsSpace());
    // Held weakly, so the test can see the space destroyed without keeping it alive.
    QPointer<SharedSpace> own = f.composer->connection()->space();
    ASSERT_TRUE(own);
    // Refreshed on showing: the open chooser comes to offer the friend, who is named.
    QTest::mouseClick(f.composer->participantsButton(), Qt::LeftButton);
    ASSERT_TRUE(f.spaceReady());
    // The wheel has one choice besides the friend, so two choices mean that the friend has
    // arrived.
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] { return f.composer->findChild<ChoiceWheel*>()->model().choices().size() == 2; }, patience));
    EXPECT_TRUE(f.composer->findChild<ChoiceWheel*>()->isVisible());
    // The name is read from the space instead of being written out here. With no friends, value(0)
    // gives a default item, and the check below fails with an empty name instead of reading past
    // the end.
    const QString name = CollaborationWire::textOrEmpty(
        CollaborationWire::friends(own->snapshot()).value(0), QStringLiteral("peer_name"));
    const auto texts = f.composer->participantsButton()->findChildren<PraneText*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](PraneText* text) {
        return text->text() == QStringLiteral("與") + name + QStringLiteral("一起");
    })) << name.toStdString();

    QTest::mouseClick(f.composer->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !f.composer; }, patience));
    // The composer and its space may go after the click has returned, hence the two waits. The
    // space must be gone before the next one is made for the same client.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !own; }, patience));
    // Its lock went with it: another store of the same identity opens.
    SharedSpace again(f.friends.aliceClient.get());
    prane::testing::await(again.refresh());
    EXPECT_TRUE(again.ready()) << again.message().toStdString();
}

}

namespace {

// Finds the first button whose caption matches, held either as label text or as plain text, or
// returns null. isVisibleTo() skips buttons hidden by themselves or by a parent, without needing
// the window itself to be on screen.
PraneButton* buttonIn(const QWidget* root, const QString& text)
{
    for (PraneButton* button : root->findChildren<PraneButton*>())
        if ((button->labelText() == text || button->text() == text) && button->isVisibleTo(root->window()))
            return button;
    return nullptr;
}

}

TEST(EventComposerSpace, TheFriendsSheetChoosesTheFriendToArrangeWith)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), QString());
    ASSERT_TRUE(f.spaceReady());
    EXPECT_TRUE(f.composer->friendID().isEmpty());

    f.composer->participantsButton()->click();
    auto* manage = buttonIn(f.composer, QStringLiteral("加入／管理好友"));
    ASSERT_NE(manage, nullptr);
    manage->click();
    BottomModal* sheet = f.composer->friendsSheet();
    ASSERT_TRUE(sheet->isPresented());
    auto* page = sheet->content()->findChild<FriendsPage*>();
    ASSERT_NE(page, nullptr);
    // The friends page works on the composer's space, so both see the same friends and pending
    // command.
    EXPECT_EQ(page->space(), f.friends.alice.get());

    // "關閉" leaves the choice as it was.
    buttonIn(sheet->content(), QStringLiteral("關閉"))->click();
    EXPECT_FALSE(sheet->isPresented());
    EXPECT_TRUE(f.composer->friendID().isEmpty());

    // The friend's "邀請一起安排" chooses them and closes the sheet, the composer staying open.
    manage->click();
    // Looked up again because the sheet may have built a new page on reopening, which would leave
    // the earlier pointer stale.
    page = sheet->content()->findChild<FriendsPage*>();
    ASSERT_EQ(page->cards().size(), 1);
    page->cards()[0]->findChild<PlainButton*>()->click();
    ASSERT_TRUE(page->friendSheet()->isPresented());
    auto* arrange = buttonIn(page->friendSheet()->content(), QStringLiteral("邀請一起安排"));
    ASSERT_NE(arrange, nullptr);
    arrange->click();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !sheet->isPresented(); }, patience));
    // What is stored is the friendship's identifier, the same value that a proposal sends as its
    // target.
    EXPECT_EQ(f.composer->friendID(), f.friends.friendshipID);
    EXPECT_TRUE(f.modal->isPresented());
}

// In a short window the friend choices open below the form's fold: they are scrolled into view.
TEST(EventComposerSpace, TheFriendChoicesOpenInView)
{
    ProposalFixture f;
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), QString());
    // Made small after opening but before the choices unfold, so that they have to be scrolled to.
    f.window.resize(420, 560);
    f.modal->resize(420, 560);
    ASSERT_TRUE(f.spaceReady());
    f.composer->participantsButton()->click();
    auto* manage = buttonIn(f.composer, QStringLiteral("加入／管理好友"));
    ASSERT_NE(manage, nullptr);
    QScrollArea* scroll = nullptr;
    // Climbs from the button to the nearest scroll area around it, stopping at the top if there is
    // none.
    for (QWidget* above = manage->parentWidget(); above && !scroll; above = above->parentWidget())
        scroll = qobject_cast<QScrollArea*>(above);
    ASSERT_NE(scroll, nullptr);
    const auto inView = [&] {
        // Mapping to the viewport takes the scroll position into account. In a viewport 300 high,
        // a button 40 high is fully in view with its top from 0 to 260.
        const QPoint at = manage->mapTo(scroll->viewport(), QPoint(0, 0));
        return manage->isVisible() && at.y() >= 0
            && at.y() + manage->height() <= scroll->viewport()->height();
    };
    EXPECT_TRUE(prane::testing::waitUntil(inView, patience))
        << manage->mapTo(scroll->viewport(), QPoint(0, 0)).y() << " in " << scroll->viewport()->height();
}

// Many friends in the composer's fixed-height friends sheet scroll; no card is squeezed.
TEST(EventComposerSpace, TheFriendsSheetScrollsManyFriendsAtTheirHeight)
{
    ProposalFixture f;
    // Added before the refresh so that alice's space knows them; with bob they make the 14 cards
    // awaited below.
    for (int index = 1; index <= 13; ++index)
        f.friends.service.befriend(QStringLiteral("alice"), QStringLiteral("friend%1").arg(index), true, true);
    ASSERT_TRUE(f.friends.refreshBoth());
    f.open(f.friends.alice.get(), QString());
    ASSERT_TRUE(f.spaceReady());

    f.composer->participantsButton()->click();
    buttonIn(f.composer, QStringLiteral("加入／管理好友"))->click();
    BottomModal* sheet = f.composer->friendsSheet();
    auto* page = sheet->content()->findChild<FriendsPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return page->cards().size() == 14; }, patience));
    // A scroll area puts its widget inside a viewport, so the area is two parents above the page.
    auto* scroll = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // A maximum above 0 means that the content is taller than the viewport, so the list really
    // scrolls. Before the layout has settled, the card heights would prove nothing.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }, patience));
    for (QWidget* card : page->cards()) {
        EXPECT_GE(card->height(), card->sizeHint().height());
        // The size hint could shrink together with the card, so a constant floor of 87 is checked
        // too.
        EXPECT_GE(card->height(), 55 + 32);
    }
}
