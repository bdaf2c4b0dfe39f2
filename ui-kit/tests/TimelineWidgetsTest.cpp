/*
 * Drives the timeline, its detail sheet, the quick arrangement settings, the environment ticket
 * and the digit text as live widgets, checking what they show and what they report. Timeline tests
 * go through a fixture that pins the clock, shows the widget and records what its callbacks
 * receive; a test then acts, turns the event loop so that posted work runs, and finds buttons and
 * texts by their wording. Settings tests work on a store with its own temporary file, so draft,
 * store and file can be compared. Theme, reduced motion and active window are shared by the whole
 * process, so the test that changes the theme puts it back.
 */
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/quick/QuickArrangementSettings.h"
#include "ui-kit/timeline/EventDetailSheet.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/TabularDigitsText.h"

#include "ui-kit/lists/LazyColumn.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PreferencesNotification.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"
#include "ui-kit/widgets/SelectableText.h"

#include "testing/TestEnvironment.h"

#include "ui-kit/widgets/DisclosureSection.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QTimeZone widgetZone("Asia/Taipei");
// Expected texts below are counted from this Sunday at 09:05; an offset of 600, for instance, must
// read 09:15.
const Date widgetNow = Date::fromDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5), widgetZone));

// Leaves shared, ended and status at their defaults. The rawID becomes part of the id the tests
// compare: "a" gives "personal/a".
TimelineEvent personalRow(QString rawID, double offset, QString title = QStringLiteral("散步"))
{
    TimelineEvent event;
    event.rawID = std::move(rawID);
    event.title = std::move(title);
    event.date = widgetNow.addingSeconds(offset);
    event.companion = QStringLiteral("自己");
    event.focusEligible = true;
    event.actions
        = { TimelineAction::edit, TimelineAction::complete, TimelineAction::skip, TimelineAction::history };
    return event;
}

// Matches the text or the object name exactly and skips hidden buttons, so a button inside a
// collapsed section is not found. Returns null when nothing matches, and with duplicates the first
// in child order.
template <typename Button> Button* buttonTitled(QWidget* root, const QString& title)
{
    for (Button* button : root->findChildren<Button*>()) {
        if (button->isVisible() && (button->text() == title || button->objectName() == title))
            return button;
    }
    return nullptr;
}

// Compares labelText() instead of text(). Null means no visible button has that label, which one
// test uses to prove a button absent.
PraneButton* praneButton(QWidget* root, const QString& title)
{
    for (PraneButton* button : root->findChildren<PraneButton*>()) {
        if (button->isVisible() && button->labelText() == title)
            return button;
    }
    return nullptr;
}

// The whole text must match, not a part of it. Visible is meant in Qt's sense, shown along with
// its parents, so a widget scrolled out of view can still count.
bool showsText(QWidget* root, const QString& text)
{
    const auto texts = root->findChildren<PraneText*>();
    return std::any_of(texts.begin(), texts.end(),
        [&](PraneText* item) { return item->isVisible() && item->text() == text; });
}

// The callbacks capture this, so a fixture has to stay where it was built. The timeline is
// declared last and therefore destroyed first, while the list and counter its callbacks write to
// still exist.
struct TimelineFixture {
    QList<std::pair<TimelineEvent, TimelineAction>> actions;
    int created = 0;
    std::unique_ptr<EventTimeline> timeline;

    TimelineFixture(TimelineEvents events, bool homeOnly)
    {
        ReduceMotion::setEnabled(true);
        // The action callback reads the timeline member, which is set only once make_unique
        // returns, so it relies on no action being reported during construction.
        timeline = std::make_unique<EventTimeline>(
            std::move(events), QString(), homeOnly, nullptr, [this] { ++created; },
            [this](const TimelineEvent& event, TimelineAction action) {
                // The sheet has closed by the time the owner hears of the choice.
                EXPECT_FALSE(timeline->detailSheet()->isPresented());
                actions.append({ event, action });
            });
        // Set before show(), so the first layout and paint already use the pinned time and zone.
        timeline->setClock([] { return widgetNow; }, Calendar(widgetZone));
        timeline->resize(480, 700);
        timeline->show();
        prane::testing::turnEventLoop(3);
    }
    // Asks the sheet for its content on each call instead of keeping a pointer, as a test may
    // close the sheet and open it again.
    QWidget* sheet() const { return timeline->detailSheet()->content(); }
};

}

TEST(EventTimelineWidget, ActionReachesTheOwnerOnceAfterTheSheetCloses)
{
    TimelineFixture fixture({ personalRow("a", 600) }, false);
    fixture.timeline->openDetail(fixture.timeline->events().first());
    ASSERT_TRUE(fixture.sheet());
    QStringList titles;
    for (PraneButton* button : fixture.sheet()->findChildren<PraneButton*>())
        titles.append(button->labelText());
    // The first four labels follow the order of the event's own actions. 重排接下來 matches none of
    // them: the sheet offers replanning in addition.
    EXPECT_EQ(titles, QStringList({ "只調整這件事", "標記完成", "略過", "查看操作紀錄", "重排接下來" }));
    // In the timeline's zone, whatever the system's is.
    EXPECT_TRUE(showsText(fixture.sheet(), QStringLiteral("2026年12月13日 09:15")));
    prane::testing::turnEventLoop(3);
    // Each at its label's own width, not stretched across the sheet.
    for (PraneButton* button : fixture.sheet()->findChildren<PraneButton*>())
        EXPECT_EQ(button->width(), button->sizeHint().width()) << button->labelText().toStdString();

    praneButton(fixture.sheet(), "標記完成")->click();
    prane::testing::turnEventLoop(3);
    // Counted after the loop has turned, so a second report arriving late would be caught too.
    ASSERT_EQ(fixture.actions.size(), 1);
    EXPECT_EQ(fixture.actions[0].first.id(), "personal/a");
    EXPECT_EQ(fixture.actions[0].second, TimelineAction::complete);

    fixture.timeline->openDetail(fixture.timeline->events().first());
    buttonTitled<QPushButton>(fixture.sheet(), "關閉")->click();
    prane::testing::turnEventLoop(3);
    EXPECT_FALSE(fixture.timeline->detailSheet()->isPresented());
    // Still the one action from before: closing with 關閉 reports nothing to the owner.
    EXPECT_EQ(fixture.actions.size(), 1);
}

// Tab and Backtab in the detail sheet stop only on what is shown in it, from the first press.
// A screen reader names each event's button by its title, when and its state, on both forms, and the
// countdown in the name follows the minutes.
TEST(EventTimelineWidget, EventButtonsSayTitleTimeAndState)
{
    for (const bool homeOnly : { true, false }) {
        // The clock below reads this variable by reference, so it is declared before the fixture
        // and outlives the timeline that holds the clock.
        Date now = widgetNow;
        TimelineFixture fixture({ personalRow("a", 600, QStringLiteral("寫信")) }, homeOnly);
        fixture.timeline->setClock([&now] { return now; }, Calendar(widgetZone));
        prane::testing::turnEventLoop(3);
        // Collects the names of visible widgets with the button role whose name starts with the
        // event's title, which leaves out the timeline's other buttons. It is a function because
        // the names are read again after the clock moves.
        const auto spoken = [&] {
            QStringList names;
            for (auto* button : fixture.timeline->findChildren<QAbstractButton*>()) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
                if (button->isVisible() && accessible->role() == QAccessible::Button
                    && accessible->text(QAccessible::Name).startsWith(QStringLiteral("寫信")))
                    names << accessible->text(QAccessible::Name);
            }
            return names;
        };
        ASSERT_EQ(spoken().size(), 1) << homeOnly;
        const QStringList parts = spoken().first().split(QStringLiteral("，"));
        // Title, time, countdown and companion, joined by the full-width comma. The split works
        // only because the title 寫信 has no such comma in it.
        ASSERT_EQ(parts.size(), 4) << spoken().first().toStdString();
        EXPECT_EQ(parts[1], QStringLiteral("今天 09:15"));
        EXPECT_FALSE(parts[2].isEmpty());
        // The spoken countdown must also be on screen, either as a text of its own or after the
        // companion.
        EXPECT_TRUE(showsText(fixture.timeline.get(), parts[2])
            || showsText(fixture.timeline.get(), QStringLiteral("自己 · ") + parts[2]))
            << parts[2].toStdString();
        EXPECT_EQ(parts[3], QStringLiteral("自己"));
        if (homeOnly) {
            // Moves the time to 09:10, so the event is five minutes away instead of ten.
            // clockMoved() tells the timeline, and the wait then allows the name time to change.
            now = widgetNow.addingSeconds(5 * 60);
            fixture.timeline->clockMoved();
            QTRY_VERIFY_WITH_TIMEOUT(
                spoken().size() == 1 && spoken().first().split(QStringLiteral("，"))[2] != parts[2], 30000);
        }
    }
}

TEST(EventTimelineWidget, TabInTheDetailSheetStopsOnlyOnWhatIsShown)
{
    TimelineFixture fixture({ personalRow("a", 600) }, false);
    // QApplication::focusWidget() is null unless one of the application's windows is active, so
    // the key presses below depend on this.
    QApplication::setActiveWindow(fixture.timeline.get());
    fixture.timeline->openDetail(fixture.timeline->events().first());
    prane::testing::runPostedEvents();
    ASSERT_TRUE(fixture.sheet());
    for (const Qt::Key key : { Qt::Key_Tab, Qt::Key_Backtab }) {
        // Each key goes to whatever has the focus at that moment, so the eight presses walk a
        // chain. A stop on a hidden widget or one outside the sheet fails at the press that
        // reached it.
        for (int press = 0; press < 8; ++press) {
            QWidget* from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr) << press;
            QTest::keyClick(from, key);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << press;
            EXPECT_TRUE(focus->isVisible()) << press << " " << focus->metaObject()->className();
            EXPECT_TRUE(fixture.sheet()->isAncestorOf(focus))
                << press << " " << focus->metaObject()->className();
        }
    }
}

// Of a long list whose events are made when read, the timeline makes those its rows on screen show
// (and the replanning candidate), in time order, whatever the list's length.
TEST(EventTimelineWidget, ALongListMakesOnlyTheEventsItShows)
{
    constexpr int count = 20000;
    // Latest first, so that the timeline sorts them.
    const auto offset = [](qsizetype index) { return 60.0 * double(count - index); };
    // An outline carries the date without an event being made, which is what lets the list be
    // sorted cheaply. It uses the same offset as the maker below, so an event's place agrees with
    // its own date.
    QList<TimelineEvents::Outline> outlines;
    for (qsizetype index = 0; index < count; ++index)
        outlines.append({ widgetNow.addingSeconds(offset(index)), false, false, true, true });
    int made = 0;
    // Runs only when an event is read; the counter shows how many of the 20000 that was.
    const TimelineEvents events(outlines, [&made, offset](qsizetype index) {
        ++made;
        return personalRow(QStringLiteral("E%1").arg(index), offset(index));
    });
    TimelineFixture fixture(events, false);
    auto* column = fixture.timeline->findChild<LazyColumn*>();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->model()->rowCount(), count + 1) << "the header and every event";
    ASSERT_TRUE(column->rowWidget(1));
    // Row 0 is the header, so row 1 is the first event, and after sorting that is the one with the
    // highest index.
    EXPECT_EQ(column->rowWidget(1)->objectName(), QStringLiteral("personal/E%1").arg(count - 1));
    EXPECT_GT(made, 1);
    EXPECT_LT(made, 60);

    // A list that shares every event but the earliest changes that row alone and makes no other.
    TimelineEvents::Places shared;
    // A null place means the event has to be made anew; every other place is taken over from the
    // first list. Only index 19999, the row at the top, is null.
    for (qsizetype index = 0; index < count; ++index)
        shared.push_back(index == count - 1 ? nullptr : events.share(index));
    // Reset so that the count covers the new list alone. Its maker gives everything it makes the
    // title 跑步, which is how the changed row is recognised on screen.
    made = 0;
    const TimelineEvents next(
        outlines,
        [&made, offset](qsizetype index) {
            ++made;
            return personalRow(QStringLiteral("E%1").arg(index), offset(index), QStringLiteral("跑步"));
        },
        std::move(shared));
    fixture.timeline->setEvents(next);
    EXPECT_TRUE(prane::testing::waitUntil([&] { return showsText(fixture.timeline.get(), QStringLiteral("跑步")); }));
    // Rereading the changed event a few times is allowed; making the other visible rows again
    // would pass this limit.
    EXPECT_LT(made, 5);
}

TEST(EventTimelineWidget, OpenSheetFollowsTheOwnersEvents)
{
    TimelineFixture fixture({ personalRow("a", 600), personalRow("b", 900) }, false);
    fixture.timeline->openDetail(fixture.timeline->events().first());
    // A new object with the same rawID. The open sheet has to match it by id, stay presented and
    // take over the new title.
    fixture.timeline->setEvents({ personalRow("a", 600, QStringLiteral("改過的標題")), personalRow("b", 900) });
    prane::testing::turnEventLoop(3);
    ASSERT_TRUE(fixture.timeline->detailSheet()->isPresented());
    EXPECT_TRUE(showsText(fixture.sheet(), "改過的標題"));

    // The event shown is gone from the list, so the sheet closes by itself, and that must not
    // reach the owner as an action.
    fixture.timeline->setEvents({ personalRow("b", 900) });
    prane::testing::turnEventLoop(3);
    EXPECT_FALSE(fixture.timeline->detailSheet()->isPresented());
    EXPECT_TRUE(fixture.actions.isEmpty());
}

TEST(EventTimelineWidget, EmptyListTextKeepsItsRoomAndFollowsTheTheme)
{
    TimelineFixture fixture({}, false);
    auto* empty = fixture.timeline->findChild<QWidget*>(QStringLiteral("emptyList"));
    ASSERT_NE(empty, nullptr);
    auto* line = empty->findChild<PraneText*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("目前沒有安排。"));
    EXPECT_EQ(line->geometry().top(), 24);
    EXPECT_EQ(empty->height() - line->geometry().bottom() - 1, 24);

    // A theme change while on screen repaints the page in the new paper. What is painted is
    // checked, not a palette: with the application's style sheet installed, the list's viewport
    // keeps a palette of its own that it never paints.
    const auto paintedPaper = [&] {
        // Two pixels in from the corner lies within the 24 pixel margin above the text, so the
        // colour read is the paper and not a letter.
        const QPoint inside = empty->mapTo(fixture.timeline.get(), QPoint(2, 2));
        return fixture.timeline->grab().toImage().pixelColor(inside);
    };
    auto& theme = PersonalAppearance::shared();
    // The appearance is shared by all tests in the process, so its colours are copied here and
    // applied again below. That restore is also the second theme change checked.
    const QString accent = theme.accent();
    const QString background = theme.background();
    theme.applySynced(QStringLiteral("A6C8B3"), QStringLiteral("202629"));
    prane::testing::turnEventLoop(3);
    EXPECT_EQ(PraneStyle::paper(), QColor(QStringLiteral("#202629")));
    EXPECT_EQ(paintedPaper(), PraneStyle::paper());
    theme.applySynced(accent, background);
    prane::testing::turnEventLoop(3);
    EXPECT_EQ(paintedPaper(), PraneStyle::paper());
}

// At the window's width the finished shared events show "title · status" whole, wrapping a long
// title onto more lines inside the row rather than cutting it.
TEST(EventTimelineWidget, EndedSharedEventsShowTheirWholeText)
{
    QList<TimelineEvent> events;
    for (const QString& title : { QStringLiteral("看電影"),
             QStringLiteral("和小安一起去河濱公園野餐，然後看電影、逛夜市，最後散步回家") }) {
        // The list's size at that moment numbers the events, giving ended-0 and ended-1 and so two
        // distinct ids.
        TimelineEvent event = personalRow(QStringLiteral("ended-%1").arg(events.size()), -86400, title);
        event.shared = true;
        event.ended = true;
        event.status = QStringLiteral("已結束");
        events.append(event);
    }
    TimelineFixture fixture(events, false);
    // Narrower than the fixture's 480, and set before the section opens, so the long title has to
    // wrap at this width.
    fixture.timeline->resize(440, 700);
    auto* group = fixture.timeline->findChild<DisclosureSection*>(QStringLiteral("endedShared"));
    ASSERT_NE(group, nullptr);
    // The buttons sit inside the section's content, so they become visible only once it is
    // expanded.
    group->setExpanded(true);
    prane::testing::turnEventLoop(3);
    const QList<QPushButton*> buttons = group->content()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    for (int index = 0; index < 2; ++index) {
        // Relies on the buttons being found in the order of the events: index 0 is the short
        // title, index 1 the long one.
        QPushButton* button = buttons[index];
        const QString whole = events[index].title + QStringLiteral(" · 已結束");
        EXPECT_EQ(button->text(), whole);
        EXPECT_EQ(button->accessibleName(), whole);
        ASSERT_TRUE(prane::testing::waitUntil([&] { return button->isVisible(); }, 5000));
        const QRect inTimeline(button->mapTo(fixture.timeline.get(), QPoint()), button->size());
        EXPECT_LE(inTimeline.right(), 440) << index;
        // Room for every line of the text at the width given.
        const int textWidth = button->width() - (button->sizeHint().width()
                                                    - button->fontMetrics().size(Qt::TextSingleLine, whole).width());
        // The hint's width less that of the text on one line is the button's own padding, and the
        // rest of the actual width is left for text. With a hint of 120 and a text of 96 the
        // padding is 24, so a button 400 wide has 376 for its lines.
        const TextFit fit = PraneText::fit(whole, button->font(), textWidth, 0, 1, 0);
        EXPECT_FALSE(fit.truncated) << index;
        EXPECT_GE(button->height(), int(fit.height)) << index;
    }
    // The short button stays at the width it needs instead of filling the row, and the long one
    // grows in height.
    EXPECT_LT(buttons[0]->width(), buttons[1]->width());
    EXPECT_GT(buttons[1]->height(), buttons[0]->height());
}

TEST(EventTimelineWidget, ReplanButtonReportsTheFirstCandidateWithoutASheet)
{
    TimelineFixture fixture({ personalRow("late", 900), personalRow("early", 60) }, false);
    praneButton(fixture.timeline.get(), "重排")->click();
    prane::testing::turnEventLoop(3);
    EXPECT_FALSE(fixture.timeline->detailSheet()->isPresented());
    ASSERT_EQ(fixture.actions.size(), 1);
    // The candidate is the first event in the list as handed over, at 09:20, although the other
    // one falls earlier, at 09:06.
    EXPECT_EQ(fixture.actions[0].first.id(), "personal/late");
    EXPECT_EQ(fixture.actions[0].second, TimelineAction::replan);

    TimelineFixture empty({}, true);
    // With nothing to replan the button is absent, while the one for creating an event still works
    // and calls the other callback.
    EXPECT_EQ(praneButton(empty.timeline.get(), "重排"), nullptr);
    praneButton(empty.timeline.get(), "＋ 安排一件事")->click();
    EXPECT_EQ(empty.created, 1);
}

// The companion line stands level with the avatar and the icon beside it.
TEST(EventDetailSheetWidget, CompanionLineIsLevelWithItsAvatar)
{
    for (const bool shared : { false, true }) {
        TimelineEvent event = personalRow(QStringLiteral("a"), 600);
        event.shared = shared;
        event.companion = QStringLiteral("alice");
        // Set by the factory below when the sheet asks for an avatar, so the null check further
        // down also proves that the factory was called in this round.
        QWidget* avatar = nullptr;
        EventDetailSheet sheet(event, widgetNow, widgetZone, [&](const TimelineEvent&) {
            avatar = new QWidget;
            avatar->setFixedSize(44, 44);
            return avatar;
        });
        sheet.resize(460, 700);
        sheet.show();
        prane::testing::turnEventLoop(3);
        const QString line = shared ? QStringLiteral("與alice一起") : QStringLiteral("自己的安排");
        PraneText* text = nullptr;
        for (PraneText* candidate : sheet.findChildren<PraneText*>())
            text = candidate->text() == line ? candidate : text;
        ASSERT_NE(text, nullptr) << shared;
        ASSERT_NE(avatar, nullptr);
        // Wrapped text is drawn from the top of its box: the box is the text's own height.
        EXPECT_EQ(text->height(), text->heightForWidth(text->width())) << shared;
        // Both centres are mapped into the sheet's coordinates, since the two widgets may have
        // different parents. One pixel of tolerance covers the rounding of centres to whole
        // pixels.
        const int textCentre = text->mapTo(&sheet, text->rect().center()).y();
        EXPECT_NEAR(textCentre, avatar->mapTo(&sheet, avatar->rect().center()).y(), 1) << shared;
    }
}

// The sheet opens on the item's title, and Tab reads every line about the item before its actions.
TEST(EventDetailSheetWidget, OpensOnTheTitleAndTabReadsEveryLine)
{
    TimelineEvent event = personalRow(QStringLiteral("a"), 600);
    EventDetailSheet sheet(event, widgetNow, widgetZone, {});
    sheet.resize(460, 700);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    // As the sheet that presents it does.
    sheet.setFocus();
    // Giving the sheet itself the focus must pass it on to a text, namely the title.
    auto* opened = qobject_cast<SelectableText*>(QApplication::focusWidget());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->text(), event.title);
    QStringList read;
    // Stops at the first PraneButton, where the actions begin; the limit of 12 ends the walk if
    // none is reached. Other kinds of focus stops are stepped over without being recorded.
    for (int step = 0; step < 12; ++step) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (qobject_cast<PraneButton*>(focus))
            break;
        if (auto* text = qobject_cast<SelectableText*>(focus))
            read << text->text();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // An assertion, because the reads by position below need the list to be long enough.
    ASSERT_GE(read.size(), 5);
    EXPECT_EQ(read.first(), event.title);
    EXPECT_EQ(read.at(1), TimelineClock::dateTimeText(event.date, widgetZone));
    EXPECT_TRUE(read.contains(QStringLiteral("自己的安排")));
    EXPECT_TRUE(read.contains(event.statusText(widgetNow)));
}

// The header's 取消 is the platform's button, as every other sheet's header button.
TEST(QuickArrangementSettingsWidget, HeaderCancelIsTheSheetsHeaderButton)
{
    // The sheet is given the store by reference, so the store is declared first and outlives it.
    QuickArrangements store(prane::testing::makeTemporaryFolder() + "/quick-arrangements.json");
    QuickArrangementSettings sheet(store);
    QPushButton* cancel = nullptr;
    for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("取消"))
            cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    // An ordinary button under the same application style serves as the measure, so the test does
    // not depend on fixed pixel sizes or font names.
    const QPushButton done(QStringLiteral("完成"));
    EXPECT_EQ(cancel->sizeHint().height(), done.sizeHint().height());
    EXPECT_EQ(cancel->font(), done.font());
}

TEST(QuickArrangementSettingsWidget, NewItemFieldTakesTheTyping)
{
    QuickArrangements store(prane::testing::makeTemporaryFolder() + "/quick-arrangements.json");
    QuickArrangementSettings sheet(store);
    sheet.resize(460, 700);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    auto* group = sheet.findChild<DisclosureSection*>();
    ASSERT_NE(group, nullptr);
    // The button for adding an item is inside the section, and praneButton() finds only visible
    // ones.
    group->setExpanded(true);
    prane::testing::turnEventLoop(3);
    PraneButton* add = praneButton(&sheet, QStringLiteral("＋ 新增項目"));
    ASSERT_NE(add, nullptr);
    // A copy from before the key press; comparing item counts with it shows where the new item
    // went.
    const QList<QuickCategory> before = sheet.draft();
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Return);
    qsizetype category = 0;
    // The button found does not say which category it belongs to, so this looks for the first one
    // whose item count changed. Reaching the end means nothing was added, which the assertion
    // below reports.
    while (category < before.size() && sheet.draft()[category].items.size() == before[category].items.size())
        ++category;
    ASSERT_LT(category, before.size());
    const qsizetype added = sheet.draft()[category].items.size() - 1;
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    // The new field has the focus already and is named after the item's position: if the category
    // now has five items, the field is item/4.
    EXPECT_EQ(field->objectName(), QStringLiteral("item/%1").arg(added));
    QTest::keyClicks(field, QStringLiteral("tea"));
    // The typing reaches the draft straight away, without Return or a change of focus.
    EXPECT_EQ(sheet.draft()[category].items.at(added), QStringLiteral("tea"));
}

TEST(QuickArrangementSettingsWidget, EditsTheDraftUntilSaved)
{
    const QString path = prane::testing::makeTemporaryFolder() + "/quick-arrangements.json";
    QuickArrangements store(path);
    QuickArrangementSettings sheet(store);
    // Connected before any edit, so the later counts cover everything the sheet does from the
    // start.
    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);
    sheet.resize(460, 700);
    sheet.show();
    prane::testing::turnEventLoop(3);
    for (const QString& title : { QStringLiteral("＋ 新增類別"), QStringLiteral("儲存快速內容") }) {
        PraneButton* button = praneButton(&sheet, title);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->width(), button->sizeHint().width()) << title.toStdString();
    }

    // Deleting takes two steps. Declining leaves all 7 categories; confirming drops the draft to 6
    // while the store keeps 7, since nothing has been saved.
    sheet.requestDelete(sheet.draft().first().id);
    sheet.declineDelete();
    EXPECT_EQ(sheet.draft().size(), 7);
    sheet.requestDelete(sheet.draft().first().id);
    sheet.confirmDelete();
    EXPECT_EQ(sheet.draft().size(), 6);
    EXPECT_EQ(store.categories().size(), 7);

    // Goes from 6 to the limit of 12; the further call after the loop must change nothing.
    while (sheet.canAddCategory())
        sheet.addCategory();
    EXPECT_EQ(sheet.draft().size(), 12);
    sheet.addCategory();
    EXPECT_EQ(sheet.draft().size(), 12);

    // The six added categories have no names yet, so the save is refused: there is an error line,
    // but no file and no notification.
    sheet.save();
    EXPECT_EQ(sheet.errorLine(), QString("類別與項目不能空白或重複。最多 12 個類別，每類 24 個項目。"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(posted.size(), 0);

    // Indexes 6 to 11 are the six just added. The spaces around each name are there to test
    // trimming.
    for (int index = 6; index < 12; ++index)
        sheet.setName(index, QStringLiteral(" 新%1 ").arg(index));
    // The first category has nothing above it, so this call must leave the order alone, while
    // moving item 1 up swaps it with item 0.
    sheet.moveCategoryUp(sheet.draft().first().id);
    sheet.moveItemUp(0, 1);
    EXPECT_EQ(sheet.draft()[0].items.mid(0, 2), QStringList({ "午餐", "早餐" }));
    sheet.save();
    // One notification in all, from the save that succeeded.
    EXPECT_EQ(posted.size(), 1);
    ASSERT_EQ(store.categories().size(), 12);
    // The store holds the trimmed name, while the draft keeps what was typed, spaces included.
    EXPECT_EQ(store.categories()[6].name, "新6");
    EXPECT_EQ(sheet.draft()[6].name, " 新6 ");
}

TEST(QuickArrangementSettingsWidget, StoreThatFailedToLoadCannotBeSaved)
{
    const QString path = prane::testing::makeTemporaryFolder() + "/quick-arrangements.json";
    // Written before the store is created, since the store reads the file on loading and has to
    // fail on it.
    prane::testing::writeFile(path, "not json");
    QuickArrangements store(path);
    QuickArrangementSettings sheet(store);
    EXPECT_TRUE(sheet.draft().isEmpty());
    EXPECT_FALSE(sheet.canSave());
    EXPECT_EQ(sheet.errorLine(), QString("快速內容讀取失敗，原檔已保留，暫停修改。"));
    // Whatever these calls do to the empty draft, the save has to leave the unreadable file
    // exactly as it was.
    sheet.addCategory();
    sheet.setName(0, QStringLiteral("工作"));
    sheet.save();
    EXPECT_EQ(prane::testing::readFile(path), "not json");
}

TEST(EnvironmentTicketWidget, ShowsTheStoreAndHandsItTheLoader)
{
    class NoProvider : public LocationProvider {
    public:
        LocationAuthorization authorizationStatus() const override
        {
            return LocationAuthorization::restricted;
        }
        void requestWhenInUseAuthorization() override { }
        void requestLocation() override { }
    };
    class NoGeocoder : public Geocoder {
    public:
        QCoro::Task<QList<Placemark>> reverseGeocode(QGeoCoordinate) override { co_return {}; }
    };
    // Declared before both tickets, which keep its address, so it is destroyed after them.
    LocalEnvironment environment(std::make_unique<NoProvider>(), std::make_unique<NoGeocoder>());
    ReduceMotion::setEnabled(true);

    EnvironmentTicket first(nullptr, &environment);
    first.setClock([] { return widgetNow; }, widgetZone);
    EXPECT_EQ(EnvironmentTicket::subtitleText(widgetNow, widgetZone), "12月13日 星期日");
    // 09:05 plus 14:54:59 is 23:59:59, which still reads 23:59 because seconds are dropped, not
    // rounded. One second more is midnight, and the subtitle moves to the next day.
    EXPECT_EQ(EnvironmentTicket::titleText(widgetNow.addingSeconds(14 * 3600 + 54 * 60 + 59), widgetZone), "23:59");
    EXPECT_EQ(
        EnvironmentTicket::subtitleText(widgetNow.addingSeconds(14 * 3600 + 55 * 60), widgetZone), "12月14日 星期一");
    EXPECT_EQ(EnvironmentTicket::detailText(environment.place(), environment.weather()),
        "尚未選擇地點\n天氣尚未載入\n設定地點 ↗");

    EnvironmentTicket second(
        [](double, double) -> QCoro::Task<QString> { co_return QStringLiteral("晴"); }, &environment);
    second.resize(420, 700);
    second.show();
    first.resize(420, 700);
    // The ticket shown last decides which loader the environment uses. This one has none, so
    // choosing a city gives the sign-in text even though the other ticket has a loader.
    first.show();
    prane::testing::turnEventLoop(3);
    environment.chooseCity(QStringLiteral("臺北"), 25.03, 121.56);
    EXPECT_EQ(environment.weather(), "登入後可讀取天氣");

    // Hiding and showing the second ticket makes it the latest again and hands over its loader.
    // The city is then chosen once more to start a load, and the loop turns so that it can finish.
    second.hide();
    second.show();
    environment.chooseCity(QStringLiteral("臺北"), 25.03, 121.56);
    prane::testing::turnEventLoop(3);
    EXPECT_EQ(environment.weather(), "晴");

    second.openSettings();
    QWidget* sheet = second.settingsSheet()->content();
    ASSERT_TRUE(sheet);
    praneButton(sheet, "臺中")->click();
    prane::testing::turnEventLoop(3);
    // Choosing a city keeps the settings open, which is also why the content pointer taken above
    // can still be used below.
    EXPECT_TRUE(second.settingsSheet()->isPresented());
    EXPECT_EQ(environment.place(), "臺中（手動）");
    EXPECT_EQ(sheet->findChild<PraneText*>("environmentStatus")->text(), "臺中（手動） · 晴");
    EXPECT_TRUE(second.ticket()->findChildren<PraneText*>().size() > 0);
}

TEST(TabularDigitsText, DigitsTakeEqualCells)
{
    const QFont font = PraneFont::iansui(64);
    // The reference width for any time of this shape: narrow digits such as 1 must take as much
    // room as wide ones, or a running clock would shift sideways.
    const qreal width = TabularDigitsText::naturalWidth("00:00", font);
    for (const char* text : { "11:11", "08:55", "23:59", "17:47" })
        EXPECT_DOUBLE_EQ(TabularDigitsText::naturalWidth(QString::fromLatin1(text), font), width) << text;

    TabularDigitsText clock(font, {});
    clock.setText("08:55");
    // Read as the label it paints.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&clock)->role(), QAccessible::StaticText);
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(&clock)->text(QAccessible::Name), QStringLiteral("08:55"));
    clock.setMinimumScale(0.6);
    // Half the width would need a scale of 0.5, which the minimum raises to 0.6. With a natural
    // width of 200, a box of 100 gives 0.6, one of 160 gives 0.8, and one of 210 gives 1, as the
    // text never grows beyond its own size.
    clock.resize(int(width / 2), 80);
    EXPECT_DOUBLE_EQ(clock.currentScale(), 0.6);
    clock.resize(int(width * 0.8), 80);
    // The box is cut to whole pixels, so the scale can fall slightly below 0.8; hence a tolerance
    // here and exact values in the other two checks.
    EXPECT_NEAR(clock.currentScale(), 0.8, 0.01);
    clock.resize(int(width) + 10, 80);
    EXPECT_DOUBLE_EQ(clock.currentScale(), 1);
}
