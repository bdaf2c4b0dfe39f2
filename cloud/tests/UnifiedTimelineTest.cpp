/*
 * Checks how the unified timeline turns a collaboration store's state into notices, entries and
 * actions, and how commands and responses travel back through it. The first three tests feed plain
 * values to the rule functions. The rest use a fixture with two friends on one service double: a
 * proposal goes out through alice's store, bob refreshes to see it, and actions then go through a
 * timeline's handle() to the store and the service. A friend's change shows on the other side only
 * after that side's refresh, so the tests await one before looking. Faults queued on the service
 * make a request fail, stall or run late, and they have to be queued before the action that is to
 * meet them.
 */
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/UnifiedTimeline.h"
#include "cloud/profile/ProfileServices.h"

#include "cloud/tests/TwoFriends.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include "testing/TestEnvironment.h"
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using A = TimelineAction;
    using testing::Fault;
    using testing::TwoFriends;

    // Serves twice: as the notice the rules are given directly, and as the one each timeline in
    // the fixture is built with. The first row of the notice test spells the same text out, so the
    // two have to change together.
    const QString unifiedNotice = QStringLiteral("依安排時間，由新到舊。");

    // Covers the order of choice. When ready, a non-empty action message wins, otherwise the
    // standing notice is shown, and the store's message is ignored. When not ready, the result is
    // a fixed prefix followed by the store's message, so an empty message leaves the prefix alone,
    // as in the last row.
    TEST(UnifiedTimelineRulesTest, NoticeFollowsReadinessAndTheLastFailure)
    {
        struct Row {
            bool ready;
            const char* actionMessage;
            const char* message;
            const char* shown;
        };
        const Row rows[] = {
            { true, "", "好友與共用事件已更新", "依安排時間，由新到舊。" },
            { true, "對方已更新這件事，請重新整理後再決定。", "x", "對方已更新這件事，請重新整理後再決定。" },
            { false, "", "正在讀取好友與共用事件…", "共同安排尚未載入。正在讀取好友與共用事件…" },
            // The last failure shows only while the store is ready.
            { false, "對方已更新這件事，請重新整理後再決定。",
                "目前無法連線或登入已變更。操作若已送出，會保留原編號供重試。",
                "共同安排尚未載入。目前無法連線或登入已變更。操作若已送出，會保留原編號供重試。" },
            { false, "", "", "共同安排尚未載入。" },
        };
        for (const Row& row : rows) {
            EXPECT_EQ(UnifiedTimelineRules::notice(row.ready, QString::fromUtf8(row.actionMessage), unifiedNotice,
                          QString::fromUtf8(row.message)),
                QString::fromUtf8(row.shown));
        }
        // What was last read before an outage is shown, not said to be missing.
        const QString lastRead
            = QStringLiteral("暫時連不到同步服務：以下是 15:45 時的好友與共同安排，恢復連線後會自動更新。");
        // The last argument marks that earlier content is still on display. The store is not ready
        // here either, but the message comes back as it is, without the prefix that says nothing
        // was loaded.
        EXPECT_EQ(UnifiedTimelineRules::notice(false, {}, unifiedNotice, lastRead, true), lastRead);
    }

    // A null string stands for a refusal that came without a reason and gets the general text. A
    // refusal with its own text is passed through unchanged. The general text turns up again in
    // the flow test where two responses overlap.
    TEST(UnifiedTimelineRulesTest, AResponseRefusedWithoutTextStillSaysSo)
    {
        EXPECT_EQ(UnifiedTimelineRules::responseFailure(QString()),
            QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。"));
        EXPECT_EQ(UnifiedTimelineRules::responseFailure(
                      QStringLiteral("這個服務尚未啟用照片與行程分享，原資料保留。")),
            QStringLiteral("這個服務尚未啟用照片與行程分享，原資料保留。"));
    }

    // Without a pending command the state equals the default one, whatever the other three flags
    // say. With one, the title and the last value follow rejected, the third value follows
    // retryable, and the fourth needs retryable and not busy. Busy therefore blocks the retry but
    // leaves the discard: pending, rejected and busy gives true, false, true for the last three
    // values.
    TEST(PendingChangesStateTest, ContentAndButtonsFollowTheStore)
    {
        struct Row {
            bool pending, rejected, busy, retryable;
            PendingChangesState state;
        };
        const Row rows[] = {
            { false, false, false, true, {} },
            { false, true, true, true, {} },
            { true, false, false, true, { true, QStringLiteral("這次變更仍待確認"), true, true, false } },
            { true, false, true, true, { true, QStringLiteral("這次變更仍待確認"), true, false, false } },
            { true, true, false, true, { true, QStringLiteral("這次變更未被接受"), true, true, true } },
            { true, true, true, true, { true, QStringLiteral("這次變更未被接受"), true, false, true } },
            // A stored command that could not be read: only the discard.
            { true, true, false, false, { true, QStringLiteral("這次變更未被接受"), false, false, true } },
        };
        for (const Row& row : rows)
            EXPECT_EQ(PendingChangesState::of(row.pending, row.rejected, row.busy, row.retryable), row.state);
    }

    // Two friends, each with the unified timeline over their own store, on clocks of their own.
    class UnifiedTimelineFlow : public ::testing::Test {
    protected:
        // The timelines are made only after both stores are ready, and both clocks start at the
        // service's time. A proposal set one hour after that time is therefore 3600 seconds ahead
        // for both friends until a test moves a clock. A failed assertion here keeps the test body
        // from running.
        void SetUp() override
        {
            ASSERT_TRUE(friends.refreshBoth());
            aliceNow = bobNow = friends.service.now();
            alice = makeTimeline(*friends.alice, aliceNow);
            bob = makeTimeline(*friends.bob, bobNow);
        }

        // Takes the clock by reference, so a test moves time by assigning to aliceNow or bobNow
        // and then calling tick(). The variable passed in has to outlive the timeline.
        std::unique_ptr<UnifiedTimeline> makeTimeline(SharedSpace& space, Date& now)
        {
            // The list of personal events starts empty, and the last callback plays the host: it
            // records the raw id and the action, so a test can tell what was handed over from what
            // went to the store.
            auto timeline = std::make_unique<UnifiedTimeline>(
                &space, QList<TimelineEvent>(), unifiedNotice, false, [] {},
                [this](const TimelineEvent& event, TimelineAction action) {
                    personalActions.append({ event.rawID, action });
                });
            timeline->setClock([&now] { return now; }, Calendar::system());
            timeline->resize(480, 640);
            timeline->show();
            return timeline;
        }

        // Alice proposes an event an hour ahead; answers its id.
        QString propose(const QString& title)
        {
            // Sends the proposal from alice's store, not through her timeline, and then finds the
            // new event by its title in her snapshot. The first match is returned, so titles
            // within one test have to differ. The count before and after shows that exactly one
            // event was added; without a match the id is empty.
            const int before = CollaborationWire::events(friends.alice->snapshot()).size();
            EXPECT_TRUE(testing::await(friends.alice->send(CollaborationWire::proposeEvent(
                friends.friendshipID, title, QString(), friends.service.now().addingSeconds(3600)))));
            const auto events = CollaborationWire::events(friends.alice->snapshot());
            EXPECT_EQ(events.size(), before + 1);
            for (const AccountJSON& event : events) {
                if (CollaborationWire::textOrEmpty(event, QStringLiteral("title")) == title)
                    return CollaborationWire::textOrEmpty(event, QStringLiteral("id"));
            }
            return {};
        }

        // Takes the bare event id and adds the "shared/" prefix the timeline puts before it, so
        // "7" looks for "shared/7". Returns a copy, which stays usable after the timeline rebuilds
        // its list.
        static std::optional<TimelineEvent> entry(const UnifiedTimeline& timeline, const QString& id)
        {
            for (const TimelineEvent& event : timeline.timeline()->events()) {
                if (event.id() == QStringLiteral("shared/") + id)
                    return event;
            }
            return std::nullopt;
        }

        static QString statusOf(const UnifiedTimeline& timeline, const QString& id)
        {
            const auto found = entry(timeline, id);
            return found ? found->status : QStringLiteral("(missing)");
        }

        // Acts on the entry as the timeline's detail sheet would, and waits for the store to settle.
        static void act(
            UnifiedTimeline& timeline, SharedSpace& space, const QString& id, TimelineAction action)
        {
            // A failed assertion leaves only this helper, not the calling test, which then goes on
            // to its own checks.
            const auto found = entry(timeline, id);
            ASSERT_TRUE(found);
            // handle() itself would take an action the entry does not offer, so the offer is
            // checked first, as the detail sheet would only show these.
            ASSERT_TRUE(found->actions.contains(action));
            timeline.handle(*found, action);
            // Both conditions are needed: the timeline may have finished sending while the store
            // is still refreshing, and the next step of a test counts on a store at rest.
            ASSERT_TRUE(testing::waitUntil([&] { return !timeline.isSending() && !space.busy(); }, 20000));
        }

        static void confirmCancel(UnifiedTimeline& timeline, const QString& buttonText)
        {
            // The box does not have to be there as soon as handle() returns, so this polls for up
            // to five seconds until it exists and is visible.
            ASSERT_TRUE(testing::waitUntil(
                [&] { return timeline.cancelConfirmation() && timeline.cancelConfirmation()->isVisible(); },
                5000));
            QMessageBox* box = timeline.cancelConfirmation();
            EXPECT_EQ(box->text(), QStringLiteral("取消雙方的共同安排？"));
            EXPECT_EQ(box->informativeText(), QStringLiteral("這會結束雙方的這次安排，並保留取消狀態。"));
            // Buttons are found by their text, so the wording is tested along with the choice. The
            // function returns straight after the click, because the answer may close the box and
            // it must not be touched again.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == buttonText) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << buttonText.toStdString();
        }

        // Declared before the clocks and the timelines on purpose of lifetime: members are
        // destroyed in reverse, so both timelines go first, while the stores and the clock
        // variables they refer to still exist.
        TwoFriends friends;
        Date aliceNow;
        Date bobNow;
        std::unique_ptr<UnifiedTimeline> alice;
        std::unique_ptr<UnifiedTimeline> bob;
        QList<std::pair<QString, TimelineAction>> personalActions;
    };

    // Takes three proposals through their different ends: one accepted and completed, one
    // declined, one cancelled. Each outcome is checked on the side that acted and then, after a
    // refresh, on the friend's side.
    TEST_F(UnifiedTimelineFlow, FriendsAcceptCompleteDeclineAndCancel)
    {
        const QString walk = propose(QStringLiteral("散步"));
        const QString dinner = propose(QStringLiteral("晚餐"));
        const QString film = propose(QStringLiteral("看電影"));
        testing::await(friends.bob->refresh());

        // The two sides see one proposal differently: bob is asked to answer and may accept,
        // decline or cancel, while alice is shown as waiting for him.
        const auto proposed = entry(*bob, walk);
        ASSERT_TRUE(proposed);
        EXPECT_EQ(proposed->status, QStringLiteral("待你回應"));
        EXPECT_EQ(proposed->actions, (QList<TimelineAction> { A::accept, A::decline, A::cancel }));
        EXPECT_EQ(proposed->companion, QStringLiteral("alice"));
        EXPECT_EQ(statusOf(*alice, walk), QStringLiteral("等待好友"));

        act(*bob, *friends.bob, walk, A::accept);
        EXPECT_EQ(bob->actionMessage(), QString());
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已約定"));
        testing::await(friends.alice->refresh());
        EXPECT_EQ(statusOf(*alice, walk), QStringLiteral("已約定"));

        // The store's clock alone turns an agreed event due.
        const int requests = friends.service.requests().size();
        // The event lies 3600 seconds after the starting time. After 1800 it is still ahead;
        // another 1801 make 3601, one second past it, and the entry becomes due.
        bobNow = bobNow.addingSeconds(1800);
        bob->tick();
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已約定"));
        bobNow = bobNow.addingSeconds(1801);
        bob->tick();
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已到時間"));
        // Being due changes what is offered as well as the status: complete and skip take the
        // place of the answers to a proposal, and cancel stays.
        EXPECT_EQ(entry(*bob, walk)->actions, (QList<TimelineAction> { A::complete, A::skip, A::cancel }));
        // A clock set back takes it back.
        bobNow = bobNow.addingSeconds(-3601);
        bob->tick();
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已約定"));
        bobNow = bobNow.addingSeconds(3601);
        bob->tick();
        // Four clock changes and ticks have passed since the count was taken. An equal number of
        // requests shows that the status was worked out locally, without asking the service.
        EXPECT_EQ(friends.service.requests().size(), requests);

        act(*bob, *friends.bob, walk, A::complete);
        // A further wait is needed after act(), because a response is read back by a refresh that
        // follows its answer, and the entry changes only then.
        ASSERT_TRUE(
            testing::waitUntil([&] { return statusOf(*bob, walk) == QStringLiteral("自己已完成"); }, 20000))
            << statusOf(*bob, walk).toStdString();
        EXPECT_TRUE(entry(*bob, walk)->ended);
        EXPECT_TRUE(entry(*bob, walk)->actions.isEmpty());
        // Completing is bob's own response. Even after a refresh alice still sees the event as
        // agreed, unlike the decline further down, which changes the status for both.
        testing::await(friends.alice->refresh());
        EXPECT_EQ(statusOf(*alice, walk), QStringLiteral("已約定"));
        // An own response is no collaboration command.
        for (const AccountJSON& command : friends.postedCommands())
            EXPECT_NE(CollaborationWire::kind(command), QStringLiteral("complete"));

        act(*bob, *friends.bob, dinner, A::decline);
        EXPECT_EQ(statusOf(*bob, dinner), QStringLiteral("已婉拒"));
        testing::await(friends.alice->refresh());
        EXPECT_EQ(statusOf(*alice, dinner), QStringLiteral("已婉拒"));

        // Keeping the event sends nothing.
        const int commands = friends.postedCommands().size();
        // Cancelling goes through a confirmation. This first round picks the button that keeps the
        // event, which must end the cancelling state and leave the number of posted commands as it
        // was.
        alice->handle(*entry(*alice, film), A::cancel);
        confirmCancel(*alice, QStringLiteral("保留安排"));
        EXPECT_FALSE(alice->cancelling());
        EXPECT_EQ(friends.postedCommands().size(), commands);

        alice->handle(*entry(*alice, film), A::cancel);
        // The cancelling state is set as soon as handle() returns, before the box is answered, and
        // lasts until the choice has been carried out.
        ASSERT_TRUE(alice->cancelling());
        confirmCancel(*alice, QStringLiteral("取消共同安排"));
        ASSERT_TRUE(testing::waitUntil([&] { return !alice->isSending() && !friends.alice->busy(); }, 20000));
        EXPECT_FALSE(alice->cancelling());
        EXPECT_EQ(statusOf(*alice, film), QStringLiteral("已取消"));
        testing::await(friends.bob->refresh());
        EXPECT_EQ(statusOf(*bob, film), QStringLiteral("已取消"));

        // The cancel was the latest post, so it is the last body. It names the event by its bare
        // id, without the timeline's prefix, and carries a base version as text, which the service
        // can compare with the event's current one.
        const QList<AccountJSON> posted = friends.postedCommands();
        ASSERT_GE(posted.size(), 3);
        const AccountJSON cancel = posted.last();
        EXPECT_EQ(CollaborationWire::kind(cancel), QStringLiteral("cancel_event"));
        EXPECT_EQ(cancel[QStringLiteral("target_id")], AccountJSON(film));
        EXPECT_TRUE(cancel[QStringLiteral("base_version")].stringValue().has_value());
        // Shared entries are handled by the timeline itself, so the host's callback has not been
        // called in the whole run.
        EXPECT_TRUE(personalActions.isEmpty());
    }

    TEST_F(UnifiedTimelineFlow, OneCommandAtATimeAndPersonalActionsGoToTheHost)
    {
        const QString walk = propose(QStringLiteral("散步"));
        testing::await(friends.bob->refresh());
        // A copy taken before the first action. It still offers both accept and decline, so the
        // second call below is turned down because a command is running, not because the entry has
        // changed.
        const TimelineEvent proposed = *entry(*bob, walk);
        const int commands = friends.postedCommands().size();
        bob->handle(proposed, A::accept);
        EXPECT_TRUE(bob->isSending());
        // Asks whether the line would be visible within the timeline, which does not depend on the
        // window around it being on screen.
        EXPECT_TRUE(bob->sendingLine()->isVisibleTo(bob.get()));
        // Comes while the accept is still on its way and is dropped, not queued: the count below
        // grows by one, and that one command is the accept.
        bob->handle(proposed, A::decline);
        ASSERT_TRUE(testing::waitUntil([&] { return !bob->isSending(); }, 20000));
        EXPECT_FALSE(bob->sendingLine()->isVisibleTo(bob.get()));
        ASSERT_EQ(friends.postedCommands().size(), commands + 1);
        EXPECT_EQ(CollaborationWire::kind(friends.postedCommands().last()), QStringLiteral("accept_event"));

        // A personal entry that offers only edit. Its raw id is "P1"; the timeline lists it as
        // "personal/P1", and the host gets the raw id back.
        TimelineEvent personal { QStringLiteral("P1"), QStringLiteral("自己的事"), {}, bobNow, false, {}, {},
            false, {}, { A::edit }, true };
        bob->setPersonal({ personal });
        EXPECT_EQ(bob->timeline()->events().first().id(), QStringLiteral("personal/P1"));
        bob->handle(personal, A::edit);
        ASSERT_EQ(personalActions.size(), 1);
        EXPECT_EQ(personalActions.first(), std::make_pair(QStringLiteral("P1"), A::edit));
    }

    // Follows one accept through a server error, a refused retry and the discard, and checks the
    // banner, the sheet and the page at each stage.
    TEST_F(UnifiedTimelineFlow, ARefusedCommandLeadsThroughTheBannerToThePendingPage)
    {
        const QString walk = propose(QStringLiteral("散步"));
        testing::await(friends.bob->refresh());
        EXPECT_FALSE(bob->pendingBanner()->isVisibleTo(bob.get()));

        friends.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        act(*bob, *friends.bob, walk, A::accept);
        EXPECT_EQ(bob->actionMessage(), QStringLiteral("目前無法完成操作，請重新整理或重試。"));
        // A 500 does not say whether the command was taken, so the store keeps it as pending. The
        // banner appears, and the page offers a retry but no discard, since nothing has been
        // refused yet.
        ASSERT_TRUE(bob->pendingBanner()->isVisibleTo(bob.get()));
        bob->pendingBanner()->click();
        ASSERT_TRUE(bob->pendingSheet()->isPresented());
        auto* page = qobject_cast<PendingChangesPage*>(bob->pendingSheet()->content());
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->content());
        EXPECT_TRUE(page->content()->retryButton()->isEnabled());
        EXPECT_FALSE(page->content()->discardButton()->isVisibleTo(page));

        // The refusal arrives on a retry; the page offers to drop the command, and the store holds
        // no command to drop while a refresh keeps it busy, which the page leaves to the store.
        friends.service.addFault(testing::serviceFault(
            Fault::Kind::reply, "POST", "^collaboration/commands$", 409, "VERSION_CONFLICT"));
        page->content()->retryButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return friends.bob->rejected(); }, 20000));
        EXPECT_TRUE(page->content()->discardButton()->isVisibleTo(page));
        EXPECT_EQ(friends.bob->message(), QStringLiteral("對方已更新這件事，請重新整理後再決定。"));

        // Holding the answer keeps the refresh running for as long as the checks need. For the
        // same reason the refresh is started without being awaited: it could not finish before
        // releaseHeld() is called below.
        friends.service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^collaboration$"));
        QCoro::connect(friends.bob->refresh(), friends.bob.get(), [] {});
        ASSERT_TRUE(testing::waitUntil([&] { return friends.bob->busy(); }, 5000));
        EXPECT_FALSE(page->content()->retryButton()->isEnabled());
        EXPECT_TRUE(page->content()->discardButton()->isEnabled());
        // The request has to have reached the service and be held before it can be released.
        ASSERT_TRUE(testing::waitUntil([&] { return friends.service.heldCount() == 1; }));
        ASSERT_TRUE(testing::waitUntil([&] {
            return testing::requestLines(friends.service).contains(QStringLiteral("GET preferences"));
        }));
        friends.service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return !friends.bob->busy(); }, 20000));

        page->content()->discardButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return !friends.bob->busy() && friends.bob->ready(); }, 20000));
        // With no command left the page drops its content and the banner goes, but the sheet stays
        // up until the done button is pressed.
        ASSERT_TRUE(testing::waitUntil([&] { return !page->content(); }, 5000));
        EXPECT_FALSE(bob->pendingBanner()->isVisibleTo(bob.get()));
        EXPECT_TRUE(bob->pendingSheet()->isPresented());

        page->doneButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return !bob->pendingSheet()->isPresented(); }, 5000));
    }

    // The fault meets the first post only, so the retry from the page gets through. The page
    // stands alone here, without banner or sheet, which shows that it follows the store by itself.
    TEST_F(UnifiedTimelineFlow, ARetryThatSucceedsLeavesThePageOpenAndSettled)
    {
        const QString walk = propose(QStringLiteral("散步"));
        testing::await(friends.bob->refresh());
        friends.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 503));
        act(*bob, *friends.bob, walk, A::accept);
        ASSERT_TRUE(friends.bob->pending());

        PendingChangesPage page(friends.bob.get());
        ASSERT_TRUE(page.content());
        page.content()->retryButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return !page.content() && !friends.bob->busy(); }, 20000));
        EXPECT_FALSE(friends.bob->pending());
        // The retry was started from the page, not from the timeline, yet bob's entry shows the
        // result because both read the same store.
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已約定"));
    }

    TEST_F(UnifiedTimelineFlow, AResponseRefusedWhileAnotherRunsIsShown)
    {
        const QString walk = propose(QStringLiteral("散步"));
        const QString dinner = propose(QStringLiteral("晚餐"));
        testing::await(friends.bob->refresh());
        act(*bob, *friends.bob, walk, A::accept);
        act(*bob, *friends.bob, dinner, A::accept);

        friends.service.addFault(
            testing::serviceFault(Fault::Kind::hold, "PUT", "^shared-events/.*/my-response$"));
        // Not followed by a wait for the outcome: the skip below has to arrive while this response
        // is still held.
        bob->handle(*entry(*bob, walk), A::complete);
        ASSERT_TRUE(testing::waitUntil([&] { return friends.bob->profileServices()->isBusy(); }, 20000));
        // The refresh after the refused skip reads the events before the completion is applied, then
        // syncs the preferences slowly, so it still runs when the completion's own refresh would start.
        Fault late = testing::serviceFault(Fault::Kind::delay, "GET", "^preferences$");
        late.delayMilliseconds = 2000;
        friends.service.addFault(late);
        // Empties the log, so that the "GET preferences" waited for below can only come from the
        // refresh that follows the refused skip.
        friends.service.clearRequests();
        bob->handle(*entry(*bob, dinner), A::skip);
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                return bob->actionMessage() == QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。");
            },
            20000))
            << bob->actionMessage().toStdString();
        ASSERT_TRUE(testing::waitUntil([&] { return friends.service.heldCount() == 1; }));
        ASSERT_TRUE(testing::waitUntil([&] {
            return testing::requestLines(friends.service).contains(QStringLiteral("GET preferences"));
        }));
        // Let go only now, when that refresh has already reached the delayed preferences. The
        // completion is thus applied after the events were read, and bob sees it only if the store
        // is read once more.
        friends.service.releaseHeld();
        ASSERT_TRUE(
            testing::waitUntil([&] { return statusOf(*bob, walk) == QStringLiteral("自己已完成"); }, 20000))
            << statusOf(*bob, walk).toStdString();
        // The refusal's message does not stay for good; it is cleared once things have settled.
        // The skip itself left no trace, so dinner is still agreed.
        ASSERT_TRUE(testing::waitUntil([&] { return bob->actionMessage().isEmpty(); }, 20000));
        EXPECT_EQ(statusOf(*bob, dinner), QStringLiteral("已約定"));
    }

    // Switching pages rebuilds the view while a response is on its way: the store is still read
    // again once the response is answered, so the rebuilt view shows the outcome.
    TEST_F(UnifiedTimelineFlow, AResponseRefreshesTheStoreAfterItsViewIsGone)
    {
        const QString walk = propose(QStringLiteral("散步"));
        testing::await(friends.bob->refresh());
        act(*bob, *friends.bob, walk, A::accept);
        bobNow = bobNow.addingSeconds(3601);
        bob->tick();

        friends.service.addFault(
            testing::serviceFault(Fault::Kind::hold, "PUT", "^shared-events/.*/my-response$"));
        bob->handle(*entry(*bob, walk), A::complete);
        ASSERT_TRUE(testing::waitUntil([&] { return friends.service.heldCount() == 1; }, 20000));
        // The old timeline is destroyed while its response is held. Its successor uses the same
        // store and clock, and still shows the event as due because the service has not answered
        // yet.
        bob.reset();
        bob = makeTimeline(*friends.bob, bobNow);
        EXPECT_EQ(statusOf(*bob, walk), QStringLiteral("已到時間"));
        friends.service.releaseHeld();
        ASSERT_TRUE(
            testing::waitUntil([&] { return statusOf(*bob, walk) == QStringLiteral("自己已完成"); }, 20000))
            << statusOf(*bob, walk).toStdString();
    }

    // A store that is not ready must not take the user's own entries with it: the notice explains
    // the failure and the personal entry stays listed.
    TEST_F(UnifiedTimelineFlow, NotReadyShowsWhyAndKeepsThePersonalEntries)
    {
        TimelineEvent personal { QStringLiteral("P1"), QStringLiteral("自己的事"), {}, bobNow, false, {}, {},
            false, {}, {}, true };
        bob->setPersonal({ personal });
        // A refusal, not an outage: an outage keeps what was last read (SharedSpace's own test).
        friends.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 422));
        testing::await(friends.bob->refresh());
        ASSERT_FALSE(friends.bob->ready());
        // Collects the text of all labels under the timeline, so the check does not depend on
        // where the notice is placed. The expected text is the not-ready prefix followed by the
        // store's message, as the rules test builds it.
        QStringList texts;
        for (const PraneText* shown : bob->timeline()->findChildren<PraneText*>())
            texts << shown->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("共同安排尚未載入。目前無法完成操作，請重新整理或重試。")))
            << texts.join(u'|').toStdString();
        ASSERT_EQ(bob->timeline()->events().size(), 1);
        EXPECT_EQ(bob->timeline()->events().first().id(), QStringLiteral("personal/P1"));
    }

}
}
