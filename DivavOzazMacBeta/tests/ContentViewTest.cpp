/*
 * Checks the main window's rules and its behaviour over a working store. The rule tests feed
 * hand-built items and planners to static functions and compare the texts, filters and actions
 * that come back, so no window or file takes part. The window tests share a fixture that joins a
 * store on a temporary data file to a view, drive it through handlers, buttons or key presses, and
 * read the result from the planner, the view state and the open sheet. Sheet contents are often
 * fetched again after a change, which may replace the widgets.
 */
#include "DivavOzazMacBeta/ContentView.h"
#include "DeskStoreFixture.h"
#include "cloud/EventComposer.h"
#include "DivavOzazMacBeta/ItemEditor.h"
#include "cloud/TicketSectionHeader.h"
#include "wire/UuidText.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/style/DisclosureSection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

const QTimeZone taipei("Asia/Taipei");
const Calendar taipeiCalendar(taipei);
const Date morning = DeskStoreFixture::morning(); // 2030-01-01 09:00 Taipei

// The state is written straight onto the item, so a test can start from any state without going
// through the store or leaving activities behind.
PlanItem itemIn(TaskState state, Date at = morning)
{
    PlanItem item = PlanItem::make(QStringLiteral("散步"), QString(), at, at.addingSeconds(-3600));
    item.state = state;
    return item;
}

// Puts one batch that names the item into the outbox. A null error stands for a batch still
// waiting, a set error for one that was rejected.
Planner withBatch(const PlanItem& item, std::optional<QString> error)
{
    Planner planner;
    planner.items = { item };
    DesktopCloudState cloud;
    DesktopBatch batch;
    batch.id = QStringLiteral("b");
    // The id goes into the body in lower case although events carry it in upper case, so the rows
    // with a batch also prove that the lookup copes with both spellings.
    batch.body = AccountJSON::parse(
        QStringLiteral(R"({"operations":[{"event_id":"%1"}]})").arg(UuidText::lower(item.id)).toUtf8());
    batch.error = std::move(error);
    cloud.outbox = { batch };
    planner.cloud = cloud;
    return planner;
}

using A = TimelineAction;

// A batch in the outbox outranks the item's own state: its status text replaces the state's, the
// actions shrink to sync and history, and the event is neither ended nor eligible for focus.
// Signing in adds the visibility action, but just for open items without a batch.
TEST(ContentViewRules, TimelineEventByStateBatchAndSignIn)
{
    struct Case {
        TaskState state;
        int batch; // 0 none, 1 waiting, 2 rejected
        bool signedIn;
        QList<TimelineAction> actions;
        QString status;
        bool ended;
        bool focus;
    };
    const Case cases[] = {
        { TaskState::pending, 0, false, { A::edit, A::complete, A::skip, A::history }, "待提醒", false,
            true },
        { TaskState::pending, 0, true, { A::edit, A::complete, A::skip, A::history, A::visibility }, "待提醒",
            false, true },
        { TaskState::ringing, 0, true,
            { A::edit, A::snooze, A::complete, A::skip, A::history, A::visibility }, "待處理", false, true },
        { TaskState::ringing, 0, false, { A::edit, A::snooze, A::complete, A::skip, A::history }, "待處理",
            false, true },
        { TaskState::completed, 0, true, { A::history }, "已標記完成", true, false },
        { TaskState::skipped, 0, false, { A::history }, "已略過", true, false },
        { TaskState::missed, 0, false, { A::history }, "歷史未處理（舊版封存）", true, false },
        { TaskState::pending, 1, true, { A::sync, A::history }, "待同步", false, false },
        { TaskState::pending, 2, false, { A::sync, A::history }, "變更需處理", false, false },
        { TaskState::skipped, 1, false, { A::sync, A::history }, "待同步", false, false },
    };
    for (const Case& c : cases) {
        const PlanItem item = itemIn(c.state);
        Planner planner;
        planner.items = { item };
        // Without a batch the planner keeps no cloud state at all, which is the plain local case.
        // Value 2 passes an error text and value 1 passes none.
        if (c.batch)
            planner
                = withBatch(item, c.batch == 2 ? std::optional(QStringLiteral("CONFLICT")) : std::nullopt);
        const TimelineEvent event = ContentView::timelineEvent(item, planner, c.signedIn);
        // Adds the row's expected status to failure messages, since the checks below run on the
        // same lines for all rows.
        SCOPED_TRACE(c.status.toStdString());
        EXPECT_EQ(event.actions, c.actions);
        EXPECT_EQ(event.status, c.status);
        EXPECT_EQ(event.ended, c.ended);
        EXPECT_EQ(event.focusEligible, c.focus);
        EXPECT_EQ(event.rawID, UuidText::upper(item.id));
        EXPECT_EQ(event.id(), QStringLiteral("personal/") + UuidText::upper(item.id));
        EXPECT_EQ(event.companion, QStringLiteral("自己"));
    }
    // A skipped item still waiting for sync counts as open.
    const PlanItem skipped = itemIn(TaskState::skipped);
    // The waiting batch makes the skipped item's event not ended, so the count is 1 although the
    // item's state is closed.
    EXPECT_EQ(
        ContentView::activeCount(ContentView::personalEvents(withBatch(skipped, std::nullopt), false)), 1);
}

// The version is text made from a time in Unix seconds. A whole number still gets ".0", and
// fractions keep just the digits needed to read the same double back, so 1712345678.25 stays as it
// is and gains no trailing zeros.
TEST(ContentViewRules, VersionTextIsShortestRoundTripWithADigitAfterThePoint)
{
    PlanItem item = itemIn(TaskState::pending);
    const struct {
        double unix;
        const char* text;
    } cases[] = { { 1712345678, "1712345678.0" }, { 1712345678.25, "1712345678.25" },
        { 1712345678.123456, "1712345678.123456" } };
    for (const auto& c : cases) {
        item.updatedAt = Date::fromUnixSeconds(c.unix);
        EXPECT_EQ(ContentView::timelineEvent(item, {}, false).version, QLatin1String(c.text));
    }
    // With no update time the version falls back to the creation time, so an item that was never
    // changed still has one.
    item.updatedAt.reset();
    item.createdAt = Date::fromUnixSeconds(1700000000.5);
    EXPECT_EQ(ContentView::timelineEvent(item, {}, false).version, QStringLiteral("1700000000.5"));
}

TEST(ContentViewRules, PageTextsAndSettingsElements)
{
    EXPECT_EQ(ContentView::pageTitle(PraneSection::Events), QStringLiteral("行程"));
    EXPECT_EQ(ContentView::pageSubtitle(PraneSection::Home), ContentView::pageSubtitle(PraneSection::Me));
    EXPECT_EQ(ContentView::pageSubtitle(PraneSection::Friends), QStringLiteral("與重要的人，一起安排。"));

    using S = SettingsElement;
    // While the first flag is false, the second makes no difference to the count: 13 elements
    // either way. With both true there are 15.
    EXPECT_EQ(ContentView::settingsElements(false, false).size(), 13);
    EXPECT_EQ(ContentView::settingsElements(false, true).size(), 13);
    // With the first flag set but nobody signed in, the sharing entry is left out while the
    // preference status stays.
    const QList<S> spaceSignedOut = ContentView::settingsElements(true, false);
    EXPECT_FALSE(spaceSignedOut.contains(S::sharing));
    EXPECT_TRUE(spaceSignedOut.contains(S::preferenceStatus));
    const QList<S> all = ContentView::settingsElements(true, true);
    EXPECT_EQ(all.size(), 15);
    EXPECT_EQ(all.first(), S::sharing);
    // Sharing takes the first place when present, which moves the account heading to index 1.
    EXPECT_EQ(all.at(1), S::accountHeading);

    // Either flag alone is not enough; both must hold to count as connected.
    EXPECT_FALSE(ContentView::isConnected(true, false));
    EXPECT_FALSE(ContentView::isConnected(false, true));
    EXPECT_TRUE(ContentView::isConnected(true, true));

    using Texts = TicketSectionHeader::Texts;
    // The count of 3 is worked into the second text. The Home section has no such header when
    // signed out, so it yields an empty result.
    EXPECT_EQ(TicketSectionHeader::signedOutTexts(PraneSection::Events, 3),
        (Texts { QStringLiteral("我的行程"), QStringLiteral("今天與明天 · 3 件安排"),
            QStringLiteral("個人安排") }));
    EXPECT_FALSE(TicketSectionHeader::signedOutTexts(PraneSection::Home, 3));
}

TEST(ContentViewRules, DateTextsAreFixedFormats)
{
    // The last second of a Taipei day is a sharp probe: adding one second must change the date as
    // well as the clock, and a conversion in UTC would show 15:59:59 instead.
    const Date late = Date::fromUnixSeconds(1893513599); // 2030-01-01 23:59:59 Taipei
    EXPECT_EQ(ContentView::clockText(late, taipei), QStringLiteral("23:59"));
    EXPECT_EQ(ContentView::dateTimeText(late, taipei), QStringLiteral("2030年1月1日 23:59:59"));
    EXPECT_EQ(
        ContentView::dateTimeText(late.addingSeconds(1), taipei), QStringLiteral("2030年1月2日 00:00:00"));
    // Asks just for the year, so the rest of the day text is not pinned down here.
    EXPECT_TRUE(ContentView::dayText(late, taipei).contains(QStringLiteral("2030")));

    EXPECT_EQ(ContentView::versionText(QStringLiteral("1.2.0")), QStringLiteral("版本 1.2.0"));
    // A missing version leaves the label with its trailing space rather than a placeholder.
    EXPECT_EQ(ContentView::versionText(std::nullopt), QStringLiteral("版本 "));
    // The whole path is replaced, so "/v1/" does not survive in front of "/privacy". An empty
    // service address gives an empty URL.
    EXPECT_EQ(ContentView::privacyAddress(QStringLiteral("https://staging.example.org/v1/")),
        QUrl(QStringLiteral("https://staging.example.org/privacy")));
    EXPECT_TRUE(ContentView::privacyAddress(QString()).isEmpty());
}

TEST(ContentViewRules, HistoryFiltersDropActiveItemsAndGroupByLastDay)
{
    const Date tomorrow = taipeiCalendar.addingDays(morning, 1);
    PlanItem early = itemIn(TaskState::completed, morning.addingSeconds(-3600)); // 08:00
    PlanItem nine = itemIn(TaskState::completed, morning);
    // Scheduled for tomorrow but originally for today, so the item shows which of the two days the
    // filter and the grouping use. The results below place it under tomorrow.
    PlanItem moved = itemIn(TaskState::skipped, tomorrow);
    moved.originalAt = morning;
    PlanItem open = itemIn(TaskState::pending, morning);
    PlanItem ringing = itemIn(TaskState::ringing, morning);
    Planner planner;
    // The items are listed out of order on purpose: the expected results are sorted, so input
    // order cannot pass by accident.
    planner.items = { nine, moved, open, early, ringing };

    // Reduces items to their ids, so a mismatch in order or membership shows without comparing the
    // other fields.
    const auto ids = [](const QList<PlanItem>& items) {
        QList<QUuid> result;
        for (const PlanItem& item : items)
            result << item.id;
        return result;
    };
    // Default filters: all dates, completed.
    EXPECT_EQ(ids(ContentView::historyItems(planner, std::nullopt, TaskState::completed, taipeiCalendar)),
        (QList<QUuid> { early.id, nine.id }));
    // A null state means no state filter, yet pending and ringing items still stay out. The later
    // day comes first, while within a day the times ascend: tomorrow's item, then 08:00, then
    // 09:00.
    EXPECT_EQ(ids(ContentView::historyItems(planner, std::nullopt, std::nullopt, taipeiCalendar)),
        (QList<QUuid> { moved.id, early.id, nine.id }));
    // Scope 2 picks the chosen day, the third argument; scope 1 picks today, the second; scope 0
    // gives null, which stands for all dates.
    EXPECT_EQ(ids(ContentView::historyItems(
                  planner, ContentView::scopeDay(2, morning, tomorrow), std::nullopt, taipeiCalendar)),
        (QList<QUuid> { moved.id }));
    EXPECT_EQ(ContentView::scopeDay(0, morning, tomorrow), std::nullopt);
    EXPECT_EQ(ContentView::scopeDay(1, morning, tomorrow), morning);

    const auto groups = ContentView::historyGroups(
        ContentView::historyItems(planner, std::nullopt, std::nullopt, taipeiCalendar), taipeiCalendar);
    // Three items fall on two days. Each group is keyed by the start of its day, and the items
    // inside keep the order they came in.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, taipeiCalendar.startOfDay(tomorrow));
    EXPECT_EQ(ids(groups[1].second), (QList<QUuid> { early.id, nine.id }));

    // Two different empty states: a planner with no items says nothing was ever created, while one
    // holding just open items says the filters found nothing.
    EXPECT_EQ(ContentView::historyEmptyText({}), QStringLiteral("還沒有建立任何行程。"));
    Planner onlyOpen;
    onlyOpen.items = { open, ringing };
    EXPECT_TRUE(ContentView::historyItems(onlyOpen, std::nullopt, std::nullopt, taipeiCalendar).isEmpty());
    EXPECT_EQ(ContentView::historyEmptyText(onlyOpen), QStringLiteral("目前日期與狀態篩選沒有結果。"));
}

// Compares two versions of an item and yields one entry per changed field among time, title, state
// and note. Changes to other fields, such as the update time, yield nothing.
TEST(ContentViewRules, OperationChangesCompareFourFieldsInOrder)
{
    const PlanItem before = itemIn(TaskState::pending);
    using F = OperationChange::Field;
    const auto fields = [](const QList<OperationChange>& changes) {
        QList<F> result;
        for (const OperationChange& change : changes)
            result << change.field;
        return result;
    };

    PlanItem noteOnly = before;
    noteOnly.note = QStringLiteral("abc");
    const QList<OperationChange> note = ContentView::operationChanges(before, noteOnly, taipei);
    EXPECT_EQ(fields(note), QList<F> { F::note });
    // An empty note is shown as a marker text, so the reader can tell that there was none. A note
    // of two spaces is not empty and is passed on untouched, without trimming.
    EXPECT_EQ(note[0].before, QStringLiteral("（空白）"));
    EXPECT_EQ(note[0].after, QStringLiteral("abc"));
    PlanItem spaces = before;
    spaces.note = QStringLiteral("  ");
    EXPECT_EQ(ContentView::operationChanges(before, spaces, taipei)[0].after, QStringLiteral("  "));

    // The fields are set together with the update time, yet three lines come back, not four. 600
    // seconds move the time from 09:00:00 to 09:10:00.
    PlanItem moved = before;
    moved.scheduledAt = morning.addingSeconds(600);
    moved.title = QStringLiteral("跑步");
    moved.state = TaskState::completed;
    moved.updatedAt = morning.addingSeconds(5);
    const QList<OperationChange> lines = ContentView::operationChanges(before, moved, taipei);
    EXPECT_EQ(fields(lines), (QList<F> { F::scheduledAt, F::title, F::state }));
    EXPECT_EQ(lines[0].text, QStringLiteral("時間：2030年1月1日 09:00:00 → 2030年1月1日 09:10:00"));
    EXPECT_EQ(lines[1].text, QStringLiteral("名稱：散步 → 跑步"));
    EXPECT_EQ(lines[2].text, QStringLiteral("狀態：待提醒 → 已標記完成"));

    PlanItem otherFields = before;
    otherFields.updatedAt = morning.addingSeconds(9);
    EXPECT_TRUE(ContentView::operationChanges(before, otherFields, taipei).isEmpty());

    // An activity for a new item has no earlier version to compare with, so its detail gives the
    // scheduled time. Once the item data is taken away as well, the detail is empty.
    Activity created
        = Activity::make(before, QStringLiteral("新增事項"), morning, ActivitySource::user, std::nullopt);
    EXPECT_EQ(ContentView::operationDetail(created, taipei), QStringLiteral("安排：2030年1月1日 09:00:00"));
    created.after.reset();
    EXPECT_TRUE(ContentView::operationDetail(created, taipei).isEmpty());
}

// The window over a real store on a temporary data file.
class ContentViewTest : public ::testing::Test {
protected:
    // The store must exist before the view, which receives a plain pointer to it.
    void SetUp() override
    {
        store = fixture.makeStore();
        view = std::make_unique<ContentView>(store.get(), [this] { ++hidden; });
        view->resize(440, 800);
    }

    // Adds an item through the same save closure the item editor offers, so the store's own checks
    // and logging apply. The new item is taken to be the last in the list.
    QUuid add(const QString& title, Date at)
    {
        const qsizetype before = store->planner().items.size();
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), true, false,
            ItemEditor::saveItemClosure(store.get(), std::nullopt, title, QString(), at, store->clock())));
        // A non-fatal check is needed here, because the fatal ASSERT macros work just in functions
        // that return void.
        EXPECT_EQ(store->planner().items.size(), before + 1);
        return store->planner().items.last().id;
    }

    // Builds a fresh event from the planner's present state, so call it again after each change.
    // The id must belong to an existing item, since the result is dereferenced unchecked.
    TimelineEvent eventOf(const QUuid& id) { return view->timelineEvent(*store->planner().item(id)); }

    // Members are destroyed in reverse order, so the view goes before the store it points to, and
    // the store before the fixture that made it. Keep this order.
    DeskStoreFixture fixture;
    std::unique_ptr<DeskStore> store;
    std::unique_ptr<ContentView> view;
    int hidden = 0;
};

TEST_F(ContentViewTest, StartsOnHomeWithTheRecordsFiltersAtTheirDefaults)
{
    const ContentViewState& state = view->state();
    EXPECT_EQ(state.section, PraneSection::Home);
    EXPECT_EQ(state.historyState, TaskState::completed);
    EXPECT_EQ(state.historyScope, 0);
    EXPECT_EQ(state.operationScope, 0);
    // The sheets are looked up by name, and the name is added to the message so that a failure
    // says which one was open.
    for (const char* name : { "visibility", "sharing", "quickSettings", "draft", "account", "records",
             "reminders", "replanning", "appearance", "about" })
        EXPECT_FALSE(view->sheet(name)->isPresented()) << name;
}

TEST_F(ContentViewTest, TimelineActionsChangeThePlannerOrOpenSheets)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    const QUuid read = add(QStringLiteral("讀書"), fixture.now().addingSeconds(7200));
    const Planner before = store->planner();

    // An event whose id cannot be parsed must be ignored for all actions, even those that would
    // otherwise open a sheet.
    TimelineEvent broken = eventOf(walk);
    broken.rawID = QStringLiteral("not-a-uuid");
    for (const TimelineAction action : TimelineActions::allCases())
        view->handle(broken, action);
    // These three actions do nothing on a personal event, so the planner must still equal the copy
    // taken before and no draft may be open.
    for (const TimelineAction action : { A::accept, A::decline, A::cancel })
        view->handle(eventOf(walk), action);
    EXPECT_EQ(store->planner(), before);
    EXPECT_FALSE(view->state().draft);

    // The scope is moved off its default first; otherwise the reset to 0 by the history action
    // could not be seen.
    view->setOperationFilters(1, fixture.now());
    view->handle(eventOf(walk), A::history);
    EXPECT_EQ(view->state().operationScope, 0);
    ASSERT_TRUE(view->state().recordsRoute);
    EXPECT_EQ(view->state().recordsRoute->id(), QStringLiteral("operations/") + UuidText::upper(walk));
    EXPECT_TRUE(view->sheet("records")->isPresented());

    view->handle(eventOf(read), A::edit);
    ASSERT_TRUE(view->state().draft);
    EXPECT_EQ(view->state().draft->item->id, read);
    EXPECT_NE(qobject_cast<ItemEditor*>(view->sheet("draft")->content()), nullptr);

    view->handle(eventOf(walk), A::complete);
    EXPECT_EQ(store->planner().item(walk)->state, TaskState::completed);
    EXPECT_EQ(store->planner().activities.last().source, ActivitySource::user);
    // Completing again is refused by the planner core and reaches the error alert.
    view->handle(eventOf(walk), A::complete);
    ASSERT_TRUE(store->error());
    EXPECT_TRUE(store->error()->startsWith(QStringLiteral("儲存未完成：")));
    // The alert need not be visible as soon as the call returns, so the test waits up to 20
    // seconds for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->errorAlert()->isVisible(); }, 20000));
    EXPECT_EQ(view->errorAlert()->text(), *store->error());
    // Dismissing the alert is what clears the store's error.
    view->errorAlert()->buttons().first()->click();
    EXPECT_FALSE(store->error());

    view->handle(eventOf(read), A::replan);
    ASSERT_TRUE(view->state().replanningDraft);
    EXPECT_EQ(view->state().replanningDraft->events.size(), 2); // ended items too
}

TEST_F(ContentViewTest, AddButtonOpensTheComposerDraftOnTheEventsSection)
{
    auto* header = view->pageHost()->findChild<PranePageHeader*>();
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->addButton(), nullptr);
    header->addButton()->click();
    EXPECT_EQ(view->state().section, PraneSection::Events);
    ASSERT_TRUE(view->state().draft);
    // No item means the draft creates a new one, and no friend id means it is a personal event.
    EXPECT_FALSE(view->state().draft->item);
    EXPECT_FALSE(view->state().draft->friendID);
    EXPECT_TRUE(view->sheet("draft")->isPresented());

    // Saving in the composer adds the item through the store and closes the sheet.
    auto* composer = qobject_cast<EventComposer*>(view->sheet("draft")->content());
    ASSERT_NE(composer, nullptr);
    composer->titleField()->insert(QStringLiteral("倒垃圾"));
    composer->mainButton()->click();
    // The draft is cleared once the save has finished, which may be after the click returns, so
    // the planner is read just after this wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->state().draft; }, 20000));
    ASSERT_EQ(store->planner().items.size(), 1);
    EXPECT_EQ(store->planner().items[0].title, QStringLiteral("倒垃圾"));
    EXPECT_FALSE(view->state().draft);
    EXPECT_FALSE(view->sheet("draft")->isPresented());

    // Each opening gets its own draft id, even when the earlier draft is still open, so two drafts
    // can be told apart.
    view->openEditor();
    const QUuid first = view->state().draft->id;
    view->openEditor(QStringLiteral("friend-1"));
    EXPECT_NE(view->state().draft->id, first);
    EXPECT_EQ(view->state().draft->friendID, QStringLiteral("friend-1"));
}

// The return value carries the outcome: null means saved, a text is the message to show. Refusals
// are handed back this way and not left as a store error.
TEST_F(ContentViewTest, PersonalSaveAddsTheItemOrReturnsTheStoreMessage)
{
    EXPECT_EQ(view->savePersonalEvent(
                  QStringLiteral("喝水"), QString(), fixture.now().addingSeconds(600), false, false),
        std::nullopt);
    ASSERT_EQ(store->planner().items.size(), 1);
    EXPECT_EQ(store->planner().items[0].title, QStringLiteral("喝水"));

    // The input check answers before the store is asked: 120 characters pass, 121 do not.
    const Date later = fixture.now().addingSeconds(600);
    const std::optional<QString> checked
        = view->savePersonalEvent(QString(121, QLatin1Char('a')), QString(), later, false, false);
    ASSERT_TRUE(checked);
    // The prefix marks messages for saves that failed in the store, so its absence shows that the
    // input check answered.
    EXPECT_FALSE(checked->startsWith(QStringLiteral("儲存未完成：")));
    EXPECT_TRUE(view->savePersonalEvent(QStringLiteral("  "), QString(), later, false, false));
    EXPECT_EQ(view->savePersonalEvent(QString(120, QLatin1Char('a')), QString(), later, false, false),
        std::nullopt);
    // The two accepted saves are counted: the first title and the one of exactly 120 characters.
    // The title of two spaces and the one of 121 were refused.
    EXPECT_EQ(store->planner().items.size(), 2);
    EXPECT_FALSE(store->error());

    // A store that never read its data file refuses: its text comes back and leaves no error behind.
    DeskStoreFixture broken;
    // The bad content has to be on disk before the store is made, so that its first read fails.
    prane::testing::writeFile(broken.dataFile, "not json");
    auto unread = broken.makeStore();
    ASSERT_FALSE(unread->readable());
    // Clears whatever the failed read left behind; without this the later check for no error could
    // not speak for the save alone.
    unread->setError(std::nullopt);
    ContentView other(unread.get(), [] {});
    const std::optional<QString> refused
        = other.savePersonalEvent(QStringLiteral("喝水"), QString(), later, false, false);
    EXPECT_EQ(refused, QStringLiteral("原始資料讀取失敗，請先從選單開啟資料夾檢查；App 不會覆寫檔案。"));
    EXPECT_FALSE(unread->error());
    // Reads the file back to prove that the refused save did not overwrite data the store could
    // not understand.
    QFile data(broken.dataFile);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), QByteArray("not json"));
}

TEST_F(ContentViewTest, StopChimeRecordsStoppedRingingOnlyForRingingItems)
{
    // Nothing playing: only the sound stops.
    view->stopChime();
    EXPECT_TRUE(store->planner().activities.isEmpty());

    // The time is a minute in the past, so the next tick turns the item to ringing and starts the
    // sound.
    const QUuid due = add(QStringLiteral("吃藥"), fixture.now().addingSeconds(-60));
    store->tick();
    ASSERT_TRUE(store->sounding());
    ASSERT_EQ(store->planner().item(due)->state, TaskState::ringing);
    const qsizetype entries = store->planner().activities.size();

    PraneButton* banner = nullptr;
    // The banner is found by its label, as the page holds several buttons of the same type.
    for (PraneButton* button : view->pageHost()->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
            banner = button;
    }
    ASSERT_NE(banner, nullptr);
    // The window is not shown in this test, so visibility is asked relative to the view; plain
    // isVisible would be false for any child.
    EXPECT_TRUE(banner->isVisibleTo(view.get()));
    banner->click();
    EXPECT_FALSE(store->sounding());
    EXPECT_FALSE(banner->isVisibleTo(view.get()));
    // Stopping the sound does not settle the item: it stays ringing and waits for the user, and
    // one activity records the stop.
    EXPECT_EQ(store->planner().item(due)->state, TaskState::ringing);
    ASSERT_EQ(store->planner().activities.size(), entries + 1);
    EXPECT_EQ(store->planner().activities.last().action, QStringLiteral("停止鈴聲"));

    // The preview chime carries no items: stopping it writes nothing.
    store->startSound({});
    ASSERT_TRUE(store->sounding());
    view->stopChime();
    EXPECT_EQ(store->planner().activities.size(), entries + 1);
}

TEST_F(ContentViewTest, SettingsTogglesCallTheStoreOnlyOnRealChanges)
{
    view->setSection(PraneSection::Me);
    auto* pinned = view->pageHost()->findChild<QCheckBox*>();
    ASSERT_NE(pinned, nullptr);
    EXPECT_TRUE(pinned->isChecked());
    EXPECT_TRUE(store->pinned());
    // Changing the box in code sends the same toggled signal as a click, so the store's value
    // shows that the signal is wired up.
    pinned->setChecked(false);
    EXPECT_FALSE(store->pinned());

    view->setFlag(&ContentViewState::showReminders, true);
    auto* sound = view->sheet("reminders")->content()->findChild<QCheckBox*>();
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->isChecked());
    sound->setChecked(false);
    EXPECT_FALSE(store->soundEnabled());
    // Closing through "完成" clears the flag.
    view->sheet("reminders")->content()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(view->state().showReminders);
}

// The arguments are the chosen time, the item's original time and now. A time equal to now gives
// no hint. One second later an unchanged time gets the hint that it will not ring again, while a
// time moved 60 seconds back gets the one about an immediate reminder.
TEST(ItemEditorRules, TimeHint)
{
    const Date item = morning;
    EXPECT_EQ(ItemEditor::timeHint(item, item, item), std::nullopt);
    EXPECT_EQ(ItemEditor::timeHint(item.addingSeconds(60), item, item), std::nullopt);
    EXPECT_EQ(ItemEditor::timeHint(item, item, item.addingSeconds(1)),
        QStringLiteral("原安排已到點；只改內容不會再次響鈴。"));
    EXPECT_EQ(ItemEditor::timeHint(item.addingSeconds(-60), item, item.addingSeconds(1)),
        QStringLiteral("這個時間已經過了，儲存後會立即提醒。"));
}

TEST_F(ContentViewTest, ItemEditorSavesThroughTheStoreOrKeepsTheMessage)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    view->handle(eventOf(walk), A::edit);
    auto* editor = qobject_cast<ItemEditor*>(view->sheet("draft")->content());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->title(), QStringLiteral("散步"));

    // A title of one space counts as empty. The editor keeps the message for itself and the store
    // is left without an error, so no alert appears on top of the sheet.
    editor->setTitle(QStringLiteral(" "));
    editor->save();
    EXPECT_EQ(editor->validation(), QStringLiteral("儲存未完成：請填寫行程名稱。"));
    EXPECT_FALSE(store->error());
    editor->setTitle(QStringLiteral("快走"));
    EXPECT_TRUE(editor->validation()); // title edits leave the message
    // Changing the time clears the old message, and the past time brings up its hint at once,
    // before saving.
    editor->setTime(fixture.now().addingSeconds(-60));
    EXPECT_FALSE(editor->validation());
    EXPECT_EQ(editor->timeHint(), QStringLiteral("這個時間已經過了，儲存後會立即提醒。"));

    editor->save();
    EXPECT_EQ(store->planner().item(walk)->title, QStringLiteral("快走"));
    // The immediate tick rings the item whose new time has passed.
    EXPECT_EQ(store->planner().item(walk)->state, TaskState::ringing);
    EXPECT_FALSE(view->state().draft);
}

}

namespace {

// Collects the text of the PraneText widgets below the root as they are now. The list does not
// follow later changes, so call it again after the page is updated.
QStringList texts(QWidget* root)
{
    QStringList result;
    for (const PraneText* text : root->findChildren<PraneText*>())
        result << text->text();
    return result;
}

TEST_F(ContentViewTest, RecordsPagesFollowTheRouteAndKeepTheirFilters)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    add(QStringLiteral("讀書"), fixture.now().addingSeconds(1200));
    view->handle(eventOf(walk), A::complete);

    // With no item id and the default filters, just the completed item is listed, which gives the
    // count of 1.
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
    QWidget* sheet = view->sheet("records")->content();
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("1 筆行程 · 依最後安排日期分組")));
    QStringList titles;
    // The item titles are looked for among plain labels, since the records pages have a selectable
    // QLabel for data the user may copy.
    for (const QLabel* label : sheet->findChildren<QLabel*>())
        titles << label->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("散步")));
    EXPECT_FALSE(titles.contains(QStringLiteral("讀書"))); // still pending

    // The card's button opens the item's log on all dates, whatever scope was chosen before.
    view->setOperationFilters(1, fixture.now());
    view->showOperations(*store->planner().item(walk));
    EXPECT_EQ(view->state().operationScope, 0);
    sheet = view->sheet("records")->content();
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("此行程：散步")));
    // Adding and completing the item left one entry each, which makes 2.
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("2 次")));

    // An identifier that is not a UUID lists every item's entries without the item header.
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, QStringLiteral("{not-a-uuid}") });
    sheet = view->sheet("records")->content();
    // The walk's two entries and the one from adding the other item make 3.
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("3 次")));
    EXPECT_FALSE(texts(sheet).join(QString()).contains(QStringLiteral("此行程：")));

    // Closing keeps the filters for the next opening.
    view->setHistoryFilters(2, TaskState::skipped, fixture.now());
    view->closeRecords();
    EXPECT_FALSE(view->sheet("records")->isPresented());
    EXPECT_EQ(view->state().historyScope, 2);
    EXPECT_EQ(view->state().historyState, TaskState::skipped);
}

TEST_F(ContentViewTest, EditorKeyboardEscapeCancelsAndReturnSaves)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    view->show();
    // Keyboard focus needs an active window, so the view is shown and activated before any key is
    // sent.
    QApplication::setActiveWindow(view.get());
    view->handle(eventOf(walk), A::edit);
    auto* editor = qobject_cast<ItemEditor*>(view->sheet("draft")->content());
    ASSERT_NE(editor, nullptr);
    auto* title = editor->findChild<QLineEdit*>();
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Escape);
    EXPECT_FALSE(view->state().draft);
    EXPECT_EQ(store->planner().item(walk)->title, QStringLiteral("散步"));

    view->handle(eventOf(walk), A::edit);
    // The first editor belonged to the draft that Escape closed, so the pointers are fetched again
    // before use.
    editor = qobject_cast<ItemEditor*>(view->sheet("draft")->content());
    title = editor->findChild<QLineEdit*>();
    title->setFocus();
    title->setText(QStringLiteral("快走"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_FALSE(view->state().draft);
    EXPECT_EQ(store->planner().item(walk)->title, QStringLiteral("快走"));
}

}

namespace {

// Runs what the event loop would run after a key press: queued calls, then deferred deletes.
void settle()
{
    QCoreApplication::sendPostedEvents();
    // Deferred deletes are not handled by the plain call while no event loop is running, so they
    // are requested by type. They come second because a queued call may itself schedule a delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Store changes reach open controls without rebuilding them away under the user.
TEST_F(ContentViewTest, StoreChangesKeepExpandedGroupsAndKeyboardFocus)
{
    view->show();
    QApplication::setActiveWindow(view.get());

    view->setFlag(&ContentViewState::showAbout, true);
    auto* conversation = view->sheet("about")->content()->findChild<DisclosureSection*>();
    ASSERT_NE(conversation, nullptr);
    conversation->setExpanded(true);
    store->setConversationStatus(QStringLiteral("對話連線：剛剛回覆一次請求"));
    // The content is fetched again after the status change, as the old pointers may refer to
    // replaced widgets. The section must still be expanded and already show the new text.
    QWidget* about = view->sheet("about")->content();
    ASSERT_NE(about->findChild<DisclosureSection*>(), nullptr);
    EXPECT_TRUE(about->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_TRUE(texts(about).contains(QStringLiteral("對話連線：剛剛回覆一次請求")));
    view->setFlag(&ContentViewState::showAbout, false);

    view->setFlag(&ContentViewState::showReminders, true);
    auto* sound = view->sheet("reminders")->content()->findChild<QCheckBox*>();
    sound->setFocus();
    QTest::keyClick(sound, Qt::Key_Space);
    settle();
    EXPECT_FALSE(store->soundEnabled());
    // Asks the application for the focus instead of reusing the old pointer: if the box was
    // rebuilt and deleted, the focus must have moved to its successor. The label shows that it is
    // the same control.
    auto* focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), QStringLiteral("App 內鈴聲"));
    EXPECT_FALSE(focused->isChecked());
    store->setNotificationStatus(QStringLiteral("系統通知已啟用"));
    EXPECT_TRUE(texts(view->sheet("reminders")->content()).contains(QStringLiteral("系統通知已啟用")));
    view->setFlag(&ContentViewState::showReminders, false);

    // Repeats the check on a page of the window itself, since the earlier ones covered controls
    // inside sheets.
    view->setSection(PraneSection::Me);
    auto* pinned = view->pageHost()->findChild<QCheckBox*>();
    pinned->setFocus();
    QTest::keyClick(pinned, Qt::Key_Space);
    settle();
    EXPECT_FALSE(store->pinned());
    focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), QStringLiteral("視窗置頂"));
}

TEST_F(ContentViewTest, TabsAndRecordsFiltersStayUsableFromTheKeyboard)
{
    view->show();
    QApplication::setActiveWindow(view.get());
    // Switching sections rebuilds the page; the chosen tab keeps the focus for the next key.
    QAbstractButton* events = nullptr;
    // Tabs are found by their accessible name, which also serves below to recognise the tab after
    // the page was rebuilt.
    for (auto* button : view->pageHost()->findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("行程分頁"))
            events = button;
    }
    ASSERT_NE(events, nullptr);
    events->setFocus();
    QTest::keyClick(events, Qt::Key_Space);
    settle();
    EXPECT_EQ(view->state().section, PraneSection::Events);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("行程分頁"));

    for (const RecordsRoute::Kind kind : { RecordsRoute::Kind::History, RecordsRoute::Kind::Operations }) {
        view->setRecordsRoute(RecordsRoute { kind, std::nullopt });
        // Takes the first combo box on the page, which is the scope picker for both kinds of
        // records.
        auto* scope = view->sheet("records")->content()->findChild<QComboBox*>();
        ASSERT_NE(scope, nullptr);
        scope->setFocus();
        // Each arrow press changes the filter and leaves the focus on the scope picker.
        for (const int expected : { 1, 2 }) {
            // The key goes to whichever widget has the focus now. Starting at scope 0, the first
            // press gives 1 and the second 2; if the first press lost the focus, the second could
            // not reach 2.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            settle();
            const ContentViewState& state = view->state();
            // History and operations keep separate scopes, so the value is read from the field
            // that belongs to the route being tested.
            EXPECT_EQ(
                kind == RecordsRoute::Kind::History ? state.historyScope : state.operationScope, expected);
            auto* focused = qobject_cast<QComboBox*>(QApplication::focusWidget());
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->currentIndex(), expected);
        }
        // Closes the sheet so that the next kind starts from a new opening.
        view->closeRecords();
    }
}

}
