// The friend schedule rules, and the schedule view against the service double with the real
// account client.
#include "cloud/friends/FriendSchedule.h"
#include "cloud/friends/FriendScheduleView.h"
#include "cloud/profile/ProfileServices.h"

#include "cloud/tests/SignedInClient.h"
#include "planner-core/CloudEvent.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using Object = AccountJSON::Object;
    using Row = FriendSchedule::Row;

    // Builds one schedule entry. A null argument leaves its member out, so a test can tell an
    // absent member from one of the wrong type, such as the number 42 as a title.
    AccountJSON entry(const AccountJSON& title, const AccountJSON& at, const AccountJSON& status)
    {
        Object members;
        if (!title.isNull())
            members.insert(QStringLiteral("title"), title);
        if (!at.isNull())
            members.insert(QStringLiteral("scheduled_at"), at);
        if (!status.isNull())
            members.insert(QStringLiteral("status"), status);
        return members;
    }

    // "declined", an absent status and a boolean all get the label of "pending_acceptance", so a
    // status that cannot be read still has a text to show.
    TEST(FriendScheduleRules, StatusLabels)
    {
        const struct {
            AccountJSON status;
            const char* label;
        } cases[] = {
            { "active", "有效安排" },
            { "scheduled", "共同安排 · 已接受" },
            { "pending_acceptance", "共同邀請 · 等待回應" },
            { "declined", "共同邀請 · 等待回應" },
            { "completed", "已完成" },
            { "skipped", "已略過" },
            { "missed", "未處理" },
            { AccountJSON(), "共同邀請 · 等待回應" },
            { AccountJSON(true), "共同邀請 · 等待回應" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(FriendSchedule::statusLabel(c.status), QString::fromUtf8(c.label))
                << c.status.toJson().data();
    }

    // Each entry gives a row, even one that cannot be read: it gets the title "安排", no time and
    // the label of a pending invitation instead of being dropped.
    TEST(FriendScheduleRules, RowsListItemsThenCommonEntries)
    {
        // A fixed zone keeps the expected texts independent of the machine: 01:30 UTC becomes
        // 09:30, while 10:05+08:00 stays 10:05.
        const QTimeZone taipei("Asia/Taipei");
        // Three entries in each list have to give six rows. The bare text among the items has no
        // members at all, and the lunch has a date without a time of day, which gives no time.
        const AccountJSON answer = Object {
            { QStringLiteral("shared"), true },
            { QStringLiteral("items"),
                AccountJSON::Array {
                    entry("晨跑", "2026-09-13T01:30:00.250Z", "active"),
                    entry(AccountJSON(), "2026-09-13T10:05:00+08:00", "scheduled"),
                    QStringLiteral("not an entry"),
                } },
            { QStringLiteral("common"),
                AccountJSON::Array {
                    entry("午餐", "2026-09-13", "pending_acceptance"),
                    entry(42, AccountJSON(), AccountJSON()),
                    // Longer than any client writes: as if absent.
                    entry(QString(121, u'長'), AccountJSON(), AccountJSON()),
                } },
        };
        // Each row holds the title, the time and the status label; std::nullopt stands for a time
        // that is absent or cannot be read.
        const QList<Row> expected {
            { QStringLiteral("晨跑"), QStringLiteral("2026年9月13日 09:30"), QStringLiteral("有效安排") },
            { QStringLiteral("安排"), QStringLiteral("2026年9月13日 10:05"),
                QStringLiteral("共同安排 · 已接受") },
            { QStringLiteral("安排"), std::nullopt, QStringLiteral("共同邀請 · 等待回應") },
            { QStringLiteral("午餐"), std::nullopt, QStringLiteral("共同邀請 · 等待回應") },
            { QStringLiteral("安排"), std::nullopt, QStringLiteral("共同邀請 · 等待回應") },
            { QStringLiteral("安排"), std::nullopt, QStringLiteral("共同邀請 · 等待回應") },
        };
        EXPECT_EQ(FriendSchedule::rows(answer, taipei), expected);
        // Members of other types read as absent.
        EXPECT_TRUE(FriendSchedule::rows(Object { { QStringLiteral("items"), QStringLiteral("[]") } }, taipei)
                        .isEmpty());
        EXPECT_TRUE(FriendSchedule::rows(AccountJSON(), taipei).isEmpty());
    }

    // Only a boolean true removes the note; the text "true", the number 1 and null leave it in
    // place, just as false does.
    TEST(FriendScheduleRules, CommonOnlyNoteUnlessSharedIsTrue)
    {
        const struct {
            AccountJSON shared;
            bool note;
        } cases[] = {
            { true, false },
            { false, true },
            { "true", true },
            { 1, true },
            { AccountJSON(), true },
        };
        for (const auto& c : cases)
            EXPECT_EQ(FriendSchedule::showsCommonOnlyNote(Object { { QStringLiteral("shared"), c.shared } }),
                c.note)
                << c.shared.toJson().data();
    }

    TEST(FriendScheduleRules, ScopeIsTakenOnceAndOnlyWithAConfiguration)
    {
        const AccountJSON on = Object { { QStringLiteral("enabled"), true } };
        const AccountJSON textual = Object { { QStringLiteral("enabled"), QStringLiteral("true") } };
        EXPECT_TRUE(FriendSchedule::sharedScope(on));
        // The flag has to be a boolean: the text "true" reads as off, and so does a missing
        // record.
        EXPECT_FALSE(FriendSchedule::sharedScope(textual));
        EXPECT_FALSE(FriendSchedule::sharedScope(std::nullopt));

        // Step: (configuration loaded, record, user choice before the cycle) -> (share, initialized).
        struct Step {
            bool loaded;
            std::optional<AccountJSON> record;
            std::optional<bool> choice;
            bool share;
            bool initialized;
        };
        const struct {
            const char* name;
            QList<Step> steps;
        } cases[] = {
            { "taken from the first record",
                { { true, on, {}, true, true }, { true, std::nullopt, {}, true, true } } },
            { "no record reads as off",
                { { true, std::nullopt, {}, false, true }, { true, on, {}, false, true } } },
            { "waits for a configuration",
                { { false, std::nullopt, {}, false, false }, { true, on, {}, true, true } } },
            { "the user's choice meanwhile stands",
                { { false, std::nullopt, {}, false, false }, { true, on, false, false, true },
                    { true, on, {}, false, true } } },
            { "a later choice is never overwritten",
                { { true, on, {}, true, true }, { true, on, false, false, true } } },
        };
        for (const auto& c : cases) {
            // A fresh scope for each case, with its steps run in order, so a later step shows what
            // an earlier one left. In "no record reads as off" the first cycle settles share as
            // false, and the record that is on in the second no longer changes it.
            FriendSchedule::Scope scope;
            for (const Step& step : c.steps) {
                // Applied before the cycle, because a choice made while waiting has to win over
                // the record that the cycle brings: a choice of false with a record that is on
                // leaves share false.
                if (step.choice)
                    scope.choose(*step.choice);
                scope.cycleSucceeded(step.loaded, step.record);
                EXPECT_EQ(scope.share, step.share) << c.name;
                EXPECT_EQ(scope.initialized, step.initialized) << c.name;
            }
        }
    }

    // The first argument tells whether the service is busy, the second whether there is a
    // configuration. Being busy or lacking a configuration is each enough to disable saving.
    TEST(FriendScheduleRules, SaveNeedsAnIdleServiceWithAConfiguration)
    {
        EXPECT_TRUE(FriendSchedule::saveEnabled(false, true));
        EXPECT_FALSE(FriendSchedule::saveEnabled(true, true));
        EXPECT_FALSE(FriendSchedule::saveEnabled(false, false));
    }

    // What the view showed at the end of one cycle.
    struct CycleState {
        bool loaded;
        QString error;
        bool share;
        bool initialized;
        // Taken from isHidden(), so it tells whether the content itself was hidden, whatever the
        // state of the window around it.
        bool contentShown;
        bool saveEnabled;
        int rows;
    };

    // Two accounts, "a" and "b", who are friends; "c" is a friend of "b" too.
    class FriendScheduleViewTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(service.start());
            clientA = testing::signedInClient(service, QStringLiteral("a"));
            clientB = testing::signedInClient(service, QStringLiteral("b"));
            // Each account has its own services object, so what A changes can reach B only by way
            // of the service double.
            servicesA = std::make_unique<ProfileServices>(clientA.get());
            servicesB = std::make_unique<ProfileServices>(clientB.get());
        }

        // Sets friendship, which viewOfA() reads, so it has to be called before a view is made.
        // Each flag tells whether that account shares its schedule with the other.
        void befriend(bool aShares, bool bShares)
        {
            friendship = service.befriend(QStringLiteral("a"), QStringLiteral("b"), aShares, bShares);
        }

        // B's view of A, cycling every `interval` milliseconds; each cycle's end is recorded.
        std::unique_ptr<FriendScheduleView> viewOfA(int interval)
        {
            auto view = std::make_unique<FriendScheduleView>(
                servicesB.get(), friendship, service.userId(QStringLiteral("b")), QStringLiteral("小安"));
            view->setCycleInterval(interval);
            // The lambda takes the raw pointer because the unique_ptr itself is handed to the
            // caller. With the view as context object too, the connection ends when the view is
            // destroyed.
            QObject::connect(
                view.get(), &FriendScheduleView::cycleEnded, view.get(), [this, raw = view.get()] {
                    // Copied at the moment the cycle ends, as a following cycle, only 40 ms later
                    // in some tests, may change the view before the test looks at it.
                    cycles.append({ raw->loaded(), raw->error(), raw->share(), raw->initializedShare(),
                        !raw->content()->isHidden(), raw->saveButton()->isEnabled(),
                        int(raw->rowWidgets().size()) });
                });
            view->resize(420, 700);
            return view;
        }

        // Each matching line adds one. The friendship id is part of the prefix, so requests of a
        // view of another friend are left out.
        int scheduleRequests(const QString& friendshipID) const
        {
            int count = 0;
            for (const QString& line : testing::requestLines(service))
                count += line.startsWith(
                    QStringLiteral("GET friends/") + friendshipID + QStringLiteral("/schedule"));
            return count;
        }

        // Goes through the wheel's model in the order a user would: open the field, pick a row,
        // confirm. This changes only the view; storing the choice takes saveShare() or the save
        // button.
        static void choose(FriendScheduleView& view, const QString& value)
        {
            view.scopeWheel()->model().tapField();
            view.scopeWheel()->model().tapRow(value);
            view.scopeWheel()->model().confirm();
        }

        // Declared first and so destroyed last, after the clients that talk to it; the two
        // services objects go before their clients in the same way.
        testing::CloudServiceDouble service;
        std::unique_ptr<AccountClient> clientA;
        std::unique_ptr<AccountClient> clientB;
        std::unique_ptr<ProfileServices> servicesA;
        std::unique_ptr<ProfileServices> servicesB;
        QString friendship;
        // One entry for each finished cycle of a view made by viewOfA(); views that a test makes
        // itself are not recorded here.
        QList<CycleState> cycles;
    };

    // Sharing goes one way: A's saved scope opens A's items to B, while B's own scope towards A
    // stays off.
    TEST_F(FriendScheduleViewTest, AFriendWhoSharesShowsTheirItemsWithoutTheCommonNote)
    {
        befriend(false, false);
        const QString a = service.userId(QStringLiteral("a"));
        // Ten minutes after the service's clock is always today or tomorrow, so the item belongs
        // to the shared range at whatever hour the test runs.
        service.changeEvent(QStringLiteral("a"), QUuid::createUuid().toString(QUuid::WithoutBraces),
            Object { { QStringLiteral("title"), QStringLiteral("晨跑") },
                { QStringLiteral("scheduled_at"),
                    CloudEvent::formatTimestamp(service.now().addingSeconds(600)) } });

        // A shares "今天與明天的行程" with B through A's own view of B.
        auto viewOfB
            = std::make_unique<FriendScheduleView>(servicesA.get(), friendship, a, QStringLiteral("小北"));
        viewOfB->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return viewOfB->loaded(); }, 10000));
        EXPECT_FALSE(viewOfB->share());
        choose(*viewOfB, QStringLiteral("yes"));
        ASSERT_TRUE(viewOfB->share());
        // Leaves the PUT as the first request in the log, which is where its body is read from
        // below.
        service.clearRequests();
        testing::await(viewOfB->saveShare());
        EXPECT_EQ(viewOfB->error(), QStringLiteral("已儲存"));
        const auto puts = testing::requestLines(service).filter(QStringLiteral("PUT "));
        ASSERT_EQ(
            puts, QStringList { QStringLiteral("PUT friends/") + friendship + QStringLiteral("/sharing") });
        EXPECT_EQ(
            AccountJSON::parse(service.requests().first().body)[QStringLiteral("enabled")].boolValue(), true);
        // Ends A's view, so that its cycles do not go on beside those of B's view.
        viewOfB.reset();

        auto view = viewOfA(FriendScheduleView::defaultCycleMilliseconds);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !cycles.isEmpty(); }, 10000));
        EXPECT_TRUE(view->loaded());
        EXPECT_TRUE(view->error().isEmpty());
        EXPECT_TRUE(view->commonOnlyNote()->isHidden());
        ASSERT_EQ(view->rowWidgets().size(), 1);
        const auto texts = view->rowWidgets().first()->findChildren<PraneText*>();
        // Title, time and status. The middle one is not compared, because the item's time was
        // derived from the service's clock.
        ASSERT_EQ(texts.size(), 3);
        EXPECT_EQ(texts[0]->text(), QStringLiteral("晨跑"));
        EXPECT_EQ(texts[2]->text(), QStringLiteral("有效安排"));
        EXPECT_EQ(view->titleLine()->text(), QStringLiteral("小安的行程"));
        // B's own scope towards A is still off.
        EXPECT_FALSE(view->share());
    }

    // The view reads B's record again in each cycle. A choice that has not been saved yet has to
    // survive that, and so does the wheel's text.
    TEST_F(FriendScheduleViewTest, TheWheelKeepsTheUsersChoiceAcrossCyclesAndSavedShowsUntilTheNextCycle)
    {
        // B shares with A: B's own record says "enabled" true.
        befriend(false, true);
        auto view = viewOfA(40);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !cycles.isEmpty(); }, 10000));
        EXPECT_TRUE(cycles[0].share);
        EXPECT_TRUE(cycles[0].initialized);
        EXPECT_TRUE(cycles[0].saveEnabled);

        choose(*view, QStringLiteral("no"));
        // Entries from this index on ended after the choice. At least three are awaited, each a
        // chance for the stored true to come back by mistake.
        const qsizetype chosenAt = cycles.size();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() >= chosenAt + 3; }, 10000));
        for (qsizetype index = chosenAt; index < cycles.size(); ++index)
            EXPECT_FALSE(cycles[index].share) << index;
        EXPECT_EQ(view->scopeWheel()->model().fieldText(), QStringLiteral("僅共同事件"));

        // The saved scope turns B's record off; "已儲存" stays until a cycle ends after the save.
        testing::await(view->saveShare());
        EXPECT_EQ(view->errorLine()->text(), QStringLiteral("已儲存"));
        // Without a record the null JSON gives no boolean, which does not equal false, so only a
        // stored false passes.
        EXPECT_EQ(servicesB->share(friendship, service.userId(QStringLiteral("b")))
                      .value_or(AccountJSON())[QStringLiteral("enabled")]
                      .boolValue(),
            false);
        // Counted after the save, so the next entry belongs to a cycle that ended later, and that
        // is the one that has to clear the message.
        const qsizetype savedAt = cycles.size();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() > savedAt; }, 10000));
        EXPECT_TRUE(view->error().isEmpty());
        EXPECT_FALSE(view->share());
    }

    // The user's choice and the stored record part here: the wheel was set to "no", the service
    // refused it, so the record stays true and the button stays enabled for another try.
    TEST_F(FriendScheduleViewTest, ARefusedSaveShowsTheServicesMessageAndKeepsTheRecord)
    {
        befriend(false, true);
        auto view = viewOfA(FriendScheduleView::defaultCycleMilliseconds);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !cycles.isEmpty(); }, 10000));
        choose(*view, QStringLiteral("no"));
        // The pattern fits the sharing address of any friendship, so the id does not have to be
        // built into it.
        service.addFault(
            testing::serviceFault(Fault::Kind::reply, "PUT", "^friends/[^/]+/sharing$", 409, "VERSION_CONFLICT"));
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !view->error().isEmpty(); }, 10000));
        EXPECT_EQ(view->errorLine()->text(), QStringLiteral("修改未確認，請重新讀取後再試；原資料已保留。"));
        // The line has to show the message of the profile services as it is, not a text of the
        // view's own.
        EXPECT_EQ(view->errorLine()->text(), servicesB->message());
        EXPECT_TRUE(view->errorLine()->isVisible());
        EXPECT_TRUE(view->saveButton()->isEnabled());
        EXPECT_EQ(servicesB->share(friendship, service.userId(QStringLiteral("b")))
                      .value_or(AccountJSON())[QStringLiteral("enabled")]
                      .boolValue(),
            true);
    }

    TEST_F(FriendScheduleViewTest, AFirstCycleWithoutAConfigurationLeavesTheScopeToTheNextOne)
    {
        befriend(false, true);
        // Added before the view exists, so that it meets the configuration request of the first
        // cycle; the second cycle gets a normal answer.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 500));
        auto view = viewOfA(40);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() >= 2; }, 10000));
        // The schedule still came: the content shows, but the wheel waits and save is off.
        EXPECT_TRUE(cycles[0].loaded);
        EXPECT_TRUE(cycles[0].contentShown);
        // B's record is on at the service, yet share is still false: without a configuration the
        // scope is left open, not settled as off.
        EXPECT_FALSE(cycles[0].share);
        EXPECT_FALSE(cycles[0].initialized);
        EXPECT_FALSE(cycles[0].saveEnabled);
        // Now the scope is taken from B's record. Had the first cycle settled it as off, this
        // would stay false for good.
        EXPECT_TRUE(cycles[1].share);
        EXPECT_TRUE(cycles[1].initialized);
        EXPECT_TRUE(cycles[1].saveEnabled);
    }

    TEST_F(FriendScheduleViewTest, AFailedCycleHidesTheContentUntilAGoodOneBringsItBack)
    {
        // B's own record is off, so the "yes" chosen below can come only from the user. If a cycle
        // took the record again, after the failure or after the recovery, share would turn false.
        befriend(true, false);
        auto view = viewOfA(40);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return !cycles.isEmpty(); }, 10000));
        choose(*view, QStringLiteral("yes"));
        // Refuses one schedule request. The pattern is a regular expression, and its escaped
        // question mark is the start of the query.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^friends/[^/]+/schedule\\?", 403));

        ASSERT_TRUE(prane::testing::waitUntil([&] { return !cycles.last().loaded; }, 10000));
        // No events run between the wait and this line, so the failed cycle is still the last
        // entry.
        const qsizetype failedAt = cycles.size() - 1;
        EXPECT_EQ(cycles[failedAt].error, QStringLiteral("目前無法查看，分享權限可能已變更。"));
        EXPECT_FALSE(cycles[failedAt].contentShown);
        EXPECT_EQ(cycles[failedAt].rows, 0);
        EXPECT_TRUE(cycles[failedAt].share);

        // Waits until the entry after the failed one exists: with failedAt at 4 there have to be
        // six entries before index 5 is read.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() > failedAt + 1; }, 10000));
        EXPECT_TRUE(cycles[failedAt + 1].loaded);
        EXPECT_TRUE(cycles[failedAt + 1].contentShown);
        EXPECT_TRUE(cycles[failedAt + 1].error.isEmpty());
        EXPECT_TRUE(cycles[failedAt + 1].share);
        EXPECT_EQ(view->scopeWheel()->model().fieldText(), QStringLiteral("今天與明天的行程"));
    }

    TEST_F(FriendScheduleViewTest, NoScheduleRequestAfterTheViewHidesOrGoesAway)
    {
        befriend(true, true);
        // A view of another friend keeps cycling as the clock of this test.
        auto clientC = testing::signedInClient(service, QStringLiteral("c"));
        // A friendship of its own, so that the requests of the control view do not enter the count
        // for the view under test.
        const QString other = service.befriend(QStringLiteral("c"), QStringLiteral("b"), true, true);
        FriendScheduleView control(
            servicesB.get(), other, service.userId(QStringLiteral("b")), QStringLiteral("阿丙"));
        control.setCycleInterval(40);
        int controlCycles = 0;
        // Counted apart from cycles, which must stand still while the control view goes on.
        QObject::connect(&control, &FriendScheduleView::cycleEnded, [&] { ++controlCycles; });

        auto view = viewOfA(40);
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() >= 2; }, 10000));
        view->hide();
        // A request already under way when the view hid may still arrive; none after it.
        control.show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return controlCycles >= 2; }, 10000));
        // Taken only after two control cycles, which gives a request sent before the view hid time
        // to be logged.
        const int afterHide = scheduleRequests(friendship);
        const qsizetype cyclesAfterHide = cycles.size();
        // That nothing happens cannot be waited for, so the control view measures the time: by its
        // sixth cycle a view still running at the same 40 ms interval would have asked again.
        ASSERT_TRUE(prane::testing::waitUntil([&] { return controlCycles >= 6; }, 10000));
        EXPECT_EQ(scheduleRequests(friendship), afterHide);
        EXPECT_EQ(cycles.size(), cyclesAfterHide);

        // Shown again, it cycles again; destroyed while waiting, it stops for good.
        view->show();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return cycles.size() > cyclesAfterHide; }, 10000));
        view.reset();
        // The control count is already well past zero here, so the waits are relative to it: from
        // 9 they end at 11, when late requests have been logged, and at 15, when the count must
        // not have moved.
        const int beforeDestroyed = controlCycles;
        ASSERT_TRUE(prane::testing::waitUntil([&] { return controlCycles >= beforeDestroyed + 2; }, 10000));
        const int afterDestroyed = scheduleRequests(friendship);
        ASSERT_TRUE(prane::testing::waitUntil([&] { return controlCycles >= beforeDestroyed + 6; }, 10000));
        EXPECT_EQ(scheduleRequests(friendship), afterDestroyed);
    }

}
}
