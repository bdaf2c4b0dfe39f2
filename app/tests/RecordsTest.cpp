/*
 * Drives the sheet that shows finished items and the operation log, and checks its rows, texts,
 * keyboard handling and spoken messages. Changes go in through the store or the view's action
 * handler, a records route opens one of the two pages, and the tests then compare the row model,
 * the widgets built for it and the planner itself. The model lists every row while widgets exist
 * only for rows near the visible part, so tests that need a widget show the window and wait for
 * it. Changes made while a page is open are followed by a run of posted events before the page is
 * read.
 */
#include "DeskStoreFixture.h"
#include "app/ContentView.h"
#include "app/ItemEditor.h"
#include "app/sheets/HistoryRecords.h"
#include "app/sheets/OperationRecords.h"
#include "app/sheets/RecordsParts.h"
#include "app/sheets/RecordsSheet.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SelectableText.h"
#include "wire/UuidText.h"

#include "testing/Announcements.h"
#include "testing/TestEnvironment.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

using A = TimelineAction;

// The texts a widget shows, labels and painted texts alike, in tree order.
QStringList shownTexts(const QWidget* root)
{
    // The result is a list of whole texts, so a contains() on it matches one complete label and
    // not a part of one.
    QStringList result;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (const auto* text = qobject_cast<const PraneText*>(widget))
            result << text->text();
        else if (const auto* label = qobject_cast<const QLabel*>(widget))
            result << label->text();
    }
    // findChildren returns descendants only, so the root's own text is put in front here. This is
    // done for a PraneText root; a root that is a plain QLabel adds nothing.
    if (const auto* text = qobject_cast<const PraneText*>(root))
        result.prepend(text->text());
    return result;
}

// The records sheet over a real store on a temporary data file, in a window of the usual size.
class RecordsTest : public ::testing::Test {
protected:
    // The view works on a raw pointer to the store, so the store is made first and has to outlive
    // the view.
    void SetUp() override
    {
        store = fixture.makeStore();
        view = std::make_unique<ContentView>(store.get(), [] {});
        view->resize(440, 800);
    }

    // Saves a new item through the editor's own closure, with no existing id given, and takes the
    // last item of the planner as the one just added. The save is only expected, not asserted:
    // after a failed one the id returned would belong to an older item.
    QUuid add(const QString& title, Date at, const QString& note = QString())
    {
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
            ItemEditor::saveItemClosure(store.get(), std::nullopt, title, note, at, store->clock())));
        return store->planner().items.last().id;
    }
    // Goes through the view's handler for timeline events instead of changing the store directly.
    // The id has to be in the planner, since the item is dereferenced unchecked.
    void act(const QUuid& id, TimelineAction action)
    {
        view->handle(view->timelineEvent(*store->planner().item(id)), action);
    }

    // Null when the sheet has no content or shows the other page. The page is looked up again at
    // each call, so a test can tell whether a change replaced it.
    HistoryRecords* history() const
    {
        QWidget* content = view->sheet<RecordsSheet>()->content();
        return content ? content->findChild<HistoryRecords*>() : nullptr;
    }
    OperationRecords* operations() const
    {
        QWidget* content = view->sheet<RecordsSheet>()->content();
        return content ? content->findChild<OperationRecords*>() : nullptr;
    }
    // The rows' keys in the list's order.
    static QStringList keys(const RecordsList* list)
    {
        // Day headings and the "empty" placeholder are rows with keys too, so a position in this
        // result is also the row number in the list.
        QStringList result;
        for (const RecordsRow& row : list->rowsModel()->rows())
            result << row.key();
        return result;
    }
    // Finds the row number by key and asks for its widget. A null result for a listed key means
    // that the row is not built at the moment, as happens when it is scrolled out of view.
    static QWidget* rowOf(const RecordsList* list, const QString& key)
    {
        return list->rowWidget(int(keys(list).indexOf(key)));
    }
    // Shows the window with the personal records open and returns the finished item's card.
    QWidget* openCardOf(const QUuid& id)
    {
        // Rows are built for what is on screen, so the window has to be shown, and it is made
        // active so that widgets in it can take the keyboard focus.
        view->show();
        QApplication::setActiveWindow(view.get());
        view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
        const QString key = QStringLiteral("item/") + UuidText::upper(id);
        // The card may be built only after the event loop has run, hence the wait of up to five
        // seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return rowOf(history()->list(), key) != nullptr; }, 5000));
        return rowOf(history()->list(), key);
    }

    // Members are destroyed in reverse order: the view goes first, then the store it points to,
    // then the fixture that made the store.
    DeskStoreFixture fixture;
    std::unique_ptr<DeskStore> store;
    std::unique_ptr<ContentView> view;
};

QString itemKey(const QUuid& id) { return QStringLiteral("item/") + UuidText::upper(id); }

TEST_F(RecordsTest, HistoryGroupsFinishedItemsByDayUnderItsFilters)
{
    // The test needs at least three hours left in the fixture's day: "late" lies 10800 seconds
    // ahead and is expected under today's heading.
    const Date now = fixture.now();
    const QUuid early = add(QStringLiteral("早上散步"), now.addingSeconds(600));
    const QUuid late = add(QStringLiteral("晚上讀書"), now.addingSeconds(3 * 3600));
    const QUuid tomorrow = add(QStringLiteral("明天整理"), now.addingSeconds(86400));
    const QUuid skipped = add(QStringLiteral("略過的事"), now.addingSeconds(1200));
    // This item is never finished, so it must not turn up under any filter, not even the one for
    // all states.
    add(QStringLiteral("還在等"), now.addingSeconds(1800));
    // Completed in an order unlike the schedule, "late" before "early", so a list sorted by the
    // time of completion would fail the cases below.
    for (const QUuid& id : { late, early, tomorrow })
        act(id, A::complete);
    act(skipped, A::skip);

    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
    RecordsList* list = history()->list();
    const Calendar calendar = store->calendar();
    // A day's key is the start of that day in seconds, written in fixed notation without decimals.
    // The default number format would round to six digits and give different days the same key.
    const auto dayKey = [&](Date at) {
        return QStringLiteral("day/")
            + QString::number(calendar.startOfDay(at).secondsSinceReferenceDate(), 'f', 0);
    };
    const QString today = dayKey(now);
    const QString nextDay = dayKey(now.addingSeconds(86400));

    // A scope of 0 takes all dates and 1 takes the day passed along with it; a state of nullopt
    // takes every finished state.
    struct Case {
        int scope;
        std::optional<TaskState> state;
        QStringList keys;
        QString summary;
    };
    // The summary counts items, not rows. The second case has six rows, two headings and four
    // cards, and says 4; within today the cards follow their offsets of 600, 1200 and 10800
    // seconds.
    const Case cases[] = {
        // Latest day first; inside a day by scheduled time.
        { 0, TaskState::completed, { nextDay, itemKey(tomorrow), today, itemKey(early), itemKey(late) },
            QStringLiteral("3 筆行程 · 依最後安排日期分組") },
        { 0, std::nullopt,
            { nextDay, itemKey(tomorrow), today, itemKey(early), itemKey(skipped), itemKey(late) },
            QStringLiteral("4 筆行程 · 依最後安排日期分組") },
        { 1, TaskState::completed, { today, itemKey(early), itemKey(late) },
            QStringLiteral("2 筆行程 · 依最後安排日期分組") },
        { 0, TaskState::missed, { QStringLiteral("empty") },
            QStringLiteral("0 筆行程 · 依最後安排日期分組") },
    };
    for (const Case& test : cases) {
        view->setHistoryFilters(test.scope, test.state, now);
        EXPECT_EQ(keys(list), test.keys) << test.scope;
        EXPECT_TRUE(shownTexts(history()).contains(test.summary)) << test.summary.toStdString();
    }
    // The last case matched nothing, so row 0 is now the placeholder, and its message must be the
    // only text in it.
    ASSERT_NE(list->rowWidget(0), nullptr);
    EXPECT_EQ(shownTexts(list->rowWidget(0)), QStringList { QStringLiteral("目前日期與狀態篩選沒有結果。") });

    // The rows on screen are the cards and headings the filters give, with their texts.
    view->setHistoryFilters(0, TaskState::completed, now);
    // The row widgets are fetched after the filter has been set again, because the last case left
    // the list with the placeholder alone.
    QWidget* heading = rowOf(list, today);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(shownTexts(heading),
        QStringList { TimelineClock::dateText(calendar.startOfDay(now), calendar.timeZone()) });
    QWidget* card = rowOf(list, itemKey(early));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("早上散步")));
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("已標記完成")));
}

// The list builds what is on screen, and a planner change updates it in place: no page, list or
// shown row is built again, and the new entry is there at the top.
TEST_F(RecordsTest, AnEntryAddedWhileOpenAppearsWithoutARebuild)
{
    // Each add records one entry in the log, so 60 items give 60 rows, with "事項 59" at the top and
    // "事項 0" at the bottom.
    for (int index = 0; index < 60; ++index)
        add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(600 * (index + 1)));
    view->show();
    view->showAllOperations();
    QWidget* content = view->sheet<RecordsSheet>()->content();
    OperationRecords* page = operations();
    RecordsList* list = page->list();
    ASSERT_EQ(list->rowsModel()->rowCount(), 60);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !list->builtRows().isEmpty(); }, 5000));
    // Far fewer rows built than listed.
    EXPECT_LT(list->builtRows().size(), 30);
    // Kept to compare by pointer later: after the insertion the very same widget must stand at row
    // 1.
    QWidget* newest = list->rowWidget(0);
    ASSERT_NE(newest, nullptr);

    // A model reset would make the list drop its rows and build them again, so the count has to
    // stay at zero through the insertion.
    int resets = 0;
    QObject::connect(list->rowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    const QUuid added = add(QStringLiteral("代理新增"), fixture.now().addingSeconds(7200));
    prane::testing::runPostedEvents();
    EXPECT_EQ(view->sheet<RecordsSheet>()->content(), content);
    EXPECT_EQ(operations(), page);
    EXPECT_EQ(resets, 0);
    ASSERT_EQ(list->rowsModel()->rowCount(), 61);
    EXPECT_EQ(list->rowsModel()->row(0).entry().itemID, added);
    ASSERT_NE(list->rowWidget(0), nullptr);
    EXPECT_TRUE(shownTexts(list->rowWidget(0)).contains(QStringLiteral("代理新增")));
    EXPECT_EQ(list->rowWidget(1), newest);
    EXPECT_TRUE(shownTexts(page).contains(QStringLiteral("61 次")));

    // The last entry is reached by scrolling, built as it comes into view.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    prane::testing::runPostedEvents();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return list->rowWidget(60) != nullptr; }, 5000));
    // Scrolling to the end also lets go of the rows at the top, which keeps the number of widgets
    // bounded in a long log.
    EXPECT_EQ(list->rowWidget(0), nullptr);
    EXPECT_TRUE(shownTexts(list->rowWidget(60)).contains(QStringLiteral("事項 0")));
}

// Entries read from the file stay undecoded while the log follows a change: only the rows built
// read them.
TEST_F(RecordsTest, TheLogDecodesOnlyTheEntriesItShows)
{
    for (int index = 0; index < 60; ++index)
        add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(600 * (index + 1)));
    // The view is dropped before the store it points to. The new store then reads the entries from
    // the data file, whereas the old one held entries it had created itself.
    view.reset();
    store.reset();
    store = fixture.makeStore();
    view = std::make_unique<ContentView>(store.get(), [] {});
    view->resize(440, 800);
    view->show();
    view->showAllOperations();
    RecordsList* list = operations()->list();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !list->builtRows().isEmpty(); }, 5000));
    add(QStringLiteral("代理新增"), fixture.now().addingSeconds(7200));
    prane::testing::runPostedEvents();
    ASSERT_EQ(list->rowsModel()->rowCount(), 61);
    // The history keeps the oldest entry first while the list shows the newest first, so entry 0
    // here is row 60 of the 61 listed.
    const History& history = store->planner().activities;
    // The oldest entry, at the far end of the log.
    EXPECT_EQ(list->rowWidget(60), nullptr);
    EXPECT_FALSE(history.entry(0).isDecoded());
}

// What the user opened or selected in a card, and an open filter picker, stay across saves, an
// agent's create and an item starting to ring.
TEST_F(RecordsTest, ACardKeepsItsOpenDetailAndSelectionAcrossPlannerChanges)
{
    const QUuid walk
        = add(QStringLiteral("散步到河邊"), fixture.now().addingSeconds(600), QStringLiteral("帶水"));
    act(walk, A::complete);
    QWidget* card = openCardOf(walk);
    ASSERT_NE(card, nullptr);
    RecordsList* list = history()->list();
    auto* details = card->findChild<DisclosureSection*>();
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isExpanded());
    QTest::mouseClick(details->toggle(), Qt::LeftButton);
    EXPECT_TRUE(details->isExpanded());
    // The first SelectableText in the card is its title. Selecting three characters from index 2
    // of "散步到河邊" gives "到河邊", the text expected further down.
    auto* title = card->findChild<SelectableText*>();
    ASSERT_EQ(title->text(), QStringLiteral("散步到河邊"));
    title->setSelection(2, 3);

    auto* scope = history()->findChild<QComboBox*>();
    scope->showPopup();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return scope->view()->isVisible(); }, 5000));

    // A save from the window, an agent's create, and an item that starts to ring.
    const QUuid soon = add(QStringLiteral("馬上響"), fixture.now().addingSeconds(60));
    // Recorded under another author than the window's own "mac_app", so that the page is also
    // tried with a change that did not come from its user.
    ASSERT_TRUE(store->mutate(QStringLiteral("codex"), SyncRecording::on,
        ItemEditor::saveItemClosure(store.get(), std::nullopt, QStringLiteral("代理新增"), QString(),
            fixture.now().addingSeconds(7200), store->clock())));
    // The clock moves past the item due after 60 seconds but not to the one due after 7200, so the
    // tick makes just the first one ring.
    fixture.advance(120);
    store->tick();
    ASSERT_EQ(store->planner().item(soon)->state, TaskState::ringing);
    prane::testing::runPostedEvents();

    EXPECT_TRUE(scope->view()->isVisible());
    scope->hidePopup();
    // Looked up again by key, because what has to last is the open detail and the selection, not
    // necessarily the same widget.
    QWidget* after = rowOf(list, itemKey(walk));
    ASSERT_NE(after, nullptr);
    ASSERT_NE(after->findChild<DisclosureSection*>(), nullptr);
    EXPECT_TRUE(after->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_EQ(after->findChild<SelectableText*>()->selectedText(), QStringLiteral("到河邊"));

    // A card built again for a changed value keeps them too.
    list->rowsModel()->dataChanged(list->rowsModel()->index(1), list->rowsModel()->index(1));
    // Row 0 is the day heading and row 1 the only finished item, so the signal announces a change
    // of exactly this card.
    QWidget* rebuilt = rowOf(list, itemKey(walk));
    ASSERT_NE(rebuilt, nullptr);
    // A different widget proves that the card was really built anew, and that the two checks below
    // see state carried over to it.
    EXPECT_NE(rebuilt, after);
    EXPECT_TRUE(rebuilt->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_EQ(rebuilt->findChild<SelectableText*>()->selectedText(), QStringLiteral("到河邊"));
}

TEST_F(RecordsTest, ASelectedTextIsCopied)
{
    const QUuid walk
        = add(QStringLiteral("散步"), fixture.now().addingSeconds(600), QStringLiteral("記得帶傘"));
    act(walk, A::complete);
    QWidget* card = openCardOf(walk);
    ASSERT_NE(card, nullptr);
    card->findChild<DisclosureSection*>()->setExpanded(true);

    SelectableText* note = nullptr;
    // A card holds several selectable texts, the title among them, so the note is picked by its
    // content.
    for (SelectableText* label : card->findChildren<SelectableText*>()) {
        if (label->text() == QStringLiteral("記得帶傘"))
            note = label;
    }
    ASSERT_NE(note, nullptr);
    // The note has to be visible before it is given the focus, or the key press below would not
    // find it ready to copy.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return note->isVisible(); }, 5000));
    note->setFocus();
    note->setSelection(2, 2);
    // Emptied first, so that text left from earlier cannot satisfy the check. Two characters from
    // index 2 of "記得帶傘" are "帶傘".
    QApplication::clipboard()->clear();
    QTest::keyClick(note, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("帶傘"));
}

// The operation log opened from a card takes Escape at once.
TEST_F(RecordsTest, EscapeClosesTheLogRightAfterACardOpensIt)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    act(walk, A::complete);
    QWidget* card = openCardOf(walk);
    ASSERT_NE(card, nullptr);
    QAbstractButton* open = nullptr;
    for (auto* button : card->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("查看操作紀錄"))
            open = button;
    }
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    prane::testing::runPostedEvents();
    ASSERT_NE(operations(), nullptr);

    // Escape is sent to whichever widget really holds the focus. Sending it straight to the sheet
    // would pass even if the focus had stayed on the card that was replaced.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QWidget* content = view->sheet<RecordsSheet>()->modal()->content();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(focus == content || content->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Escape);
    // Closing has to clear the route in the view's state as well as hide the sheet; the two are
    // checked separately.
    EXPECT_FALSE(view->state().recordsRoute);
    EXPECT_FALSE(view->sheet<RecordsSheet>()->isPresented());
}

// Tab moves from the filters through the cards on screen and on into the ones below.
TEST_F(RecordsTest, TabWalksTheCardsInOrder)
{
    QList<QUuid> ids;
    for (int index = 0; index < 30; ++index) {
        ids << add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(600 * (index + 1)));
        act(ids.last(), A::complete);
    }
    view->show();
    QApplication::setActiveWindow(view.get());
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
    RecordsList* list = history()->list();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !list->builtRows().isEmpty(); }, 5000));
    // Thirty cards and at least one day heading make 31 rows or more, so fewer than 31 built means
    // that part of the list is still to come.
    EXPECT_LT(list->builtRows().size(), 31);

    // From the list, Tab reaches each card's lines, its detail toggle and its button, card after card.
    list->setFocus();
    QStringList reached;
    // The bound only keeps a focus loop from running forever. A card takes several Tab stops, so
    // the walk may end before the last card.
    for (int step = 0; step < 150; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        prane::testing::runPostedEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // isAncestorOf is false for the list itself, so the walk also ends if the focus returns to
        // the list and not just when it leaves for another widget.
        if (!list->isAncestorOf(focus))
            break;
        // A QToolButton is a QAbstractButton too, so it is excluded by type; what remains is noted
        // by its accessible name.
        if (auto* button = qobject_cast<QAbstractButton*>(focus);
            button && !qobject_cast<QToolButton*>(focus))
            reached << button->accessibleName();
    }
    // Items were added in the order of their times, so the ids are already in card order as long
    // as the five hours they span stay within one day.
    QStringList expected;
    for (const QUuid& id : ids)
        expected << QStringLiteral("查看 ") + store->planner().item(id)->title
                + QStringLiteral(" 的操作紀錄");
    // Only a prefix is compared below, and an empty walk would match it trivially, so at least 20
    // cards must have been reached.
    ASSERT_GE(reached.size(), 20);
    EXPECT_EQ(reached, expected.mid(0, reached.size()));
}

}

// A screen reader hears each filter by its label, a labelled-by relation as Qt reads combo boxes on
// Linux, with its value, and the lists as what they hold; a change of filter is followed by what it
// finds.
TEST_F(RecordsTest, FiltersAndListsSayWhatTheyAreAndWhatTheyFind)
{
    const QUuid done = add(QStringLiteral("早上散步"), fixture.now().addingSeconds(600));
    act(done, A::complete);
    view->show();
    prane::testing::Announcements announcements;
    // Reads the pickers through the accessibility interface, as a screen reader would: for each
    // one, the names of the objects related to it as labels.
    const auto labelsOf = [](QWidget* root) {
        QStringList labels;
        for (QComboBox* picker : root->findChildren<QComboBox*>()) {
            const auto relations
                = QAccessible::queryAccessibleInterface(picker)->relations(QAccessible::Label);
            for (const auto& [label, relation] : relations)
                labels << label->text(QAccessible::Name);
        }
        return labels;
    };
    QApplication::setActiveWindow(view.get());
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
    // Opened, the sheet puts the keyboard on its named list.
    EXPECT_TRUE(prane::testing::waitUntil([&] { return QApplication::focusWidget() == history()->list(); }));
    EXPECT_EQ(labelsOf(history()),
        (QStringList { QStringLiteral("安排日期，全部日期"), QStringLiteral("行程狀態，已標記完成") }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(history()->list())->text(QAccessible::Name),
        QStringLiteral("個人行程紀錄"));
    // Opening the page must add no message of its own, which also means that the messages compared
    // below come from the two filter changes alone.
    EXPECT_TRUE(announcements.said().isEmpty());

    QList<QComboBox*> pickers = history()->findChildren<QComboBox*>();
    ASSERT_EQ(pickers.size(), 2);
    // The pickers come in tree order, the date first and the state second. The entry is found by
    // its text, so the test does not depend on its position.
    pickers[1]->setCurrentIndex(pickers[1]->findText(QStringLiteral("已略過")));
    EXPECT_EQ(labelsOf(history()),
        (QStringList { QStringLiteral("安排日期，全部日期"), QStringLiteral("行程狀態，已略過") }));
    pickers[1]->setCurrentIndex(pickers[1]->findText(QStringLiteral("全部狀態")));
    // Each choice is said with the value chosen, then what it shows.
    EXPECT_EQ(announcements.said(),
        (QStringList { QStringLiteral("已略過：0 筆行程。目前日期與狀態篩選沒有結果。"),
            QStringLiteral("全部狀態：1 筆行程") }));

    announcements.clear();
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, std::nullopt });
    EXPECT_EQ(labelsOf(operations()), QStringList { QStringLiteral("操作日期，全部日期") });
    QComboBox* scope = operations()->findChild<QComboBox*>();
    scope->setCurrentIndex(1);
    EXPECT_EQ(labelsOf(operations()), QStringList { QStringLiteral("操作日期，今天") });
    ASSERT_EQ(announcements.said().size(), 1);
    // Only the start and the end of the message are checked; the number of operations between them
    // is left open.
    EXPECT_TRUE(announcements.said().first().startsWith(QStringLiteral("今天："))
        && announcements.said().first().endsWith(QStringLiteral(" 次操作")))
        << announcements.said().first().toStdString();
}

// The open log follows every change as the query lists the entries: new ones on top, and an entry
// recorded before those shown (the clock set back), one gone from the history or a day moving on
// under "today" put in their place.
TEST_F(RecordsTest, TheLogFollowsChangesInTheQuerysOrder)
{
    // The clock moves on by a minute after each add, so the eight entries have distinct recording
    // times, from 0 to 420 seconds.
    for (int index = 0; index < 8; ++index) {
        add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(3600 * (index + 1)));
        fixture.advance(60);
    }
    view->show();
    view->showAllOperations();
    OperationRecords* page = operations();
    RecordsList* list = page->list();
    const auto recordEdit = [this](const std::function<void(Planner&)>& edit) {
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::off, edit));
    };
    // The changes build on one another, each starting from the log and the clock the previous one
    // left, so their order matters.
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        { "an entry added", [&] { add(QStringLiteral("新的"), fixture.now().addingSeconds(7200)); } },
        { "an entry recorded before the newest",
            [&] {
                // The clock stands at 480 seconds here and goes back to -1320, earlier than all
                // nine entries so far, so the new entry does not belong on top.
                fixture.advance(-1800);
                add(QStringLiteral("較早"), fixture.now().addingSeconds(7200));
            } },
        { "an entry gone", [&] { recordEdit([](Planner& planner) { planner.activities.removeAt(2); }); } },
        { "two entries added",
            [&] {
                // Brings the clock to 2280 seconds, past every recorded entry. Both adds run
                // before posted events are handled, so the page has to cope with two new entries
                // at once.
                fixture.advance(3600);
                add(QStringLiteral("再一個"), fixture.now().addingSeconds(7200));
                add(QStringLiteral("又一個"), fixture.now().addingSeconds(7300));
            } },
        { "today chosen", [&] { view->setOperationFilters(1, fixture.now()); } },
        { "an entry added today", [&] { add(QStringLiteral("今天"), fixture.now().addingSeconds(7200)); } },
        { "the next day",
            [&] {
                // No entry is added or removed here: "today" itself moves on. Nothing has been
                // recorded on the new day yet, so the list falls back to its placeholder.
                fixture.advance(86400);
                store->tick();
            } },
        { "an entry added the next day",
            [&] { add(QStringLiteral("隔天"), fixture.now().addingSeconds(7200)); } },
    };
    for (const auto& change : changes) {
        change.apply();
        prane::testing::runPostedEvents();
        // The page has to be the same object after each change, which rules out passing by
        // building it again.
        ASSERT_EQ(operations(), page) << change.change;
        // Reads the scope from the view's state, so the query below is limited to a day only once
        // "today" has been chosen.
        const std::optional<Date> day
            = view->state().operationScope == 1 ? std::optional(fixture.now()) : std::nullopt;
        QStringList expected;
        for (const Activity& entry : store->planner().historyEntries(std::nullopt, day, store->calendar()))
            expected << QStringLiteral("entry/") + UuidText::upper(entry.id);
        if (expected.isEmpty())
            expected << QStringLiteral("empty");
        EXPECT_EQ(keys(list), expected) << change.change;
        // The placeholder is a row but not an entry, so it is taken off the count: a list of just
        // "empty" gives 1 - 1, and the page must say "0 次".
        EXPECT_TRUE(shownTexts(page).contains(
            QString::number(expected.size() - (expected.first() == QStringLiteral("empty")))
            + QStringLiteral(" 次")))
            << change.change;
    }
}
