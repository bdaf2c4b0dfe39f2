/*
 * Checks the pickers and the appearance sheet on two levels: models driven directly, and widgets
 * driven by clicks, keys and accessible actions. The pickers share one path: opening copies the
 * bound value into a draft, the wheels report rows into that draft, and confirming writes it back
 * while cancelling drops it. Many checks therefore compare the bound value before and after
 * confirming. The appearance tests change a theme shared by the whole process, so they save its
 * two colours first and put them back at the end.
 */
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/pickers/EventPresets.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/sheets/PersonalAppearanceView.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PreferencesNotification.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "testing/Announcements.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// A fixed zone keeps the expected times independent of the machine's own, and this one has the
// clock changes the daylight saving test needs.
const QTimeZone pickerNewYork("America/New_York");

// Reads the time as New York wall time unless offsetHours is given; then the offset settles the
// instant. That is needed where a wall time is ambiguous: 2026-11-01 01:30 with -4 is the first of
// the two, 05:30 UTC. Because 0 selects New York, it cannot be used to ask for UTC.
Date pickerAt(int year, int month, int day, int hour, int minute, int second = 0, int offsetHours = 0)
{
    if (offsetHours != 0)
        return Date::fromDateTime(
            QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(offsetHours * 3600)));
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second), pickerNewYork));
}

struct PickerFixture {
    // Must stay above model: members are initialised in declaration order and the model's binding
    // refers to this one. Tests read it to see what the model has written.
    Date bound;
    PlanningTimePickerModel model;
    PickerFixture(Date boundTime, Date now)
        : bound(boundTime)
        , model(
              Binding<Date>::over(bound), now, [] { return Date(0); }, [] { return Calendar(pickerNewYork); })
    {
    }
};

}

TEST(PlanningTimePicker, WheelsEditTheDraftOnly)
{
    const Date now = pickerAt(2026, 12, 14, 8, 0);
    struct Case {
        const char* name;
        Date bound;
        TimeComponent component;
        int value;
        // Where the wheels stand after opening and before the edit. Day counts from today, 0, to
        // tomorrow, 1.
        int expectedDay, expectedHour, expectedMinute;
        Date expectedDraft;
    };
    // The second case in full: the 17th lies beyond the day wheel, so the wheel stands at 1,
    // tomorrow. Setting the hour to 8 builds the draft from what the wheels show, which gives the
    // 15th at 08:20:00, with both the later day and the 37 seconds gone. In the first case the
    // minute going from 59 to 0 does not carry into the hour.
    const Case cases[] = {
        { "minute of tomorrow 23:59", pickerAt(2026, 12, 15, 23, 59), TimeComponent::Minute, 0, 1, 23, 59,
            pickerAt(2026, 12, 15, 23, 0) },
        { "hour of a later day moves it to tomorrow", pickerAt(2026, 12, 17, 14, 20, 37), TimeComponent::Hour, 8, 1,
            14, 20, pickerAt(2026, 12, 15, 8, 20) },
        { "today at an earlier time", pickerAt(2026, 12, 15, 7, 0), TimeComponent::Day, 0, 1, 7, 0,
            pickerAt(2026, 12, 14, 7, 0) },
        { "minute drops the seconds", pickerAt(2026, 12, 14, 14, 20, 37), TimeComponent::Minute, 21, 0, 14, 20,
            pickerAt(2026, 12, 14, 14, 21) },
    };
    for (const Case& c : cases) {
        PickerFixture f(c.bound, now);
        f.model.toggleField();
        EXPECT_EQ(f.model.draftComponent(TimeComponent::Day), c.expectedDay) << c.name;
        EXPECT_EQ(f.model.draftComponent(TimeComponent::Hour), c.expectedHour) << c.name;
        EXPECT_EQ(f.model.draftComponent(TimeComponent::Minute), c.expectedMinute) << c.name;
        f.model.setDraftComponent(c.component, c.value);
        EXPECT_EQ(f.model.draft(), c.expectedDraft) << c.name;
        // The edit has reached the draft but not the bound date; only confirm() below writes it.
        EXPECT_EQ(f.bound, c.bound) << c.name;
        f.model.confirm();
        EXPECT_EQ(f.bound, c.expectedDraft) << c.name;
        EXPECT_FALSE(f.model.expanded());
    }
}

TEST(PlanningTimePicker, ConfirmUntouchedKeepsSecondsAndCancelWritesNothing)
{
    // Seconds and a fraction that no wheel shows. Confirming without an edit has to keep them,
    // although setting any wheel in the cases above drops the seconds.
    const Date bound = pickerAt(2026, 12, 14, 14, 20, 37).addingSeconds(0.25);
    PickerFixture f(bound, pickerAt(2026, 12, 14, 8, 0));
    f.model.toggleField();
    f.model.confirm();
    EXPECT_EQ(f.bound, bound);
    f.model.toggleField();
    f.model.setDraftComponent(TimeComponent::Hour, 9);
    f.model.cancel();
    EXPECT_EQ(f.bound, bound);
    // Opening again starts from the bound date, so the hour 9 of the cancelled draft is forgotten.
    f.model.toggleField();
    EXPECT_EQ(f.model.draft(), bound);
}

TEST(PlanningTimePicker, LabelsAndQuickOffsets)
{
    PickerFixture f(pickerAt(2026, 12, 14, 9, 5), pickerAt(2026, 12, 14, 8, 0));
    EXPECT_EQ(f.model.dayText(), QStringLiteral("今天"));
    EXPECT_EQ(f.model.timeText(), QStringLiteral("09:05"));
    PickerFixture later(pickerAt(2026, 12, 16, 9, 5), pickerAt(2026, 12, 14, 8, 0));
    EXPECT_EQ(later.model.dayText(), QStringLiteral("2026年12月16日"));

    PickerFixture late(pickerAt(2026, 12, 14, 9, 5), pickerAt(2026, 12, 14, 23, 30, 10));
    // Counted in minutes from now, not from the bound 09:05, and written at once without
    // confirm(): 23:30:10 plus 60 minutes is 00:30:10 on the 15th. The label then says 明天, because
    // the day is compared with now.
    late.model.applyQuickOffset(60);
    EXPECT_EQ(late.bound, pickerAt(2026, 12, 15, 0, 30, 10));
    EXPECT_EQ(late.model.dayText(), QStringLiteral("明天"));
    EXPECT_EQ(late.model.timeText(), QStringLiteral("00:30"));

    EXPECT_EQ(PlanningTimePickerModel::quickOffsetLabel(15), QStringLiteral("15 分鐘後"));
    EXPECT_EQ(PlanningTimePickerModel::quickOffsetLabel(60), QStringLiteral("1 小時後"));
    EXPECT_EQ(PlanningTimePickerModel::minuteLabels().at(5), QStringLiteral("05"));
}

TEST(PlanningTimePicker, DaylightSavingGapAndRepeatedHour)
{
    // 2026-03-08: 02:00-03:00 does not exist in New York; 2026-11-01: 01:00-02:00 occurs twice.
    PickerFixture spring(pickerAt(2026, 3, 8, 2 - 1, 30), pickerAt(2026, 3, 8, 0, 10));
    spring.model.toggleField();
    spring.model.setDraftComponent(TimeComponent::Hour, 2);
    // 02:30 is missing on this day, so the draft lands on the end of the gap, 03:00 at offset -4.
    // The wheels follow the draft: the hour reads 3 although 2 was set, and the minute goes from
    // 30 to 0.
    EXPECT_EQ(spring.model.draft(), pickerAt(2026, 3, 8, 3, 0, 0, -4));
    EXPECT_EQ(spring.model.draftComponent(TimeComponent::Hour), 3);
    EXPECT_EQ(spring.model.draftComponent(TimeComponent::Minute), 0);

    PickerFixture fall(pickerAt(2026, 11, 1, 0, 30), pickerAt(2026, 11, 1, 0, 10));
    fall.model.toggleField();
    fall.model.setDraftComponent(TimeComponent::Hour, 1);
    // Of the two 01:30s the earlier is taken, still on summer time at -4; the later one would be
    // at -5.
    EXPECT_EQ(fall.model.draft(), pickerAt(2026, 11, 1, 1, 30, 0, -4));
}

TEST(PlanningTimePicker, OpeningPlacesWheelsWithoutWriting)
{
    ReduceMotion::setEnabled(true);
    Date bound = pickerAt(2026, 12, 14, 9, 5);
    int writes = 0;
    // A binding made of a getter and a setter, so that writes can be counted even when they would
    // store the same value.
    PlanningTimePicker picker({ [&] { return bound; },
                                  [&](const Date& value) {
                                      ++writes;
                                      bound = value;
                                  } },
        pickerAt(2026, 12, 14, 8, 0), nullptr, {}, [] { return Calendar(pickerNewYork); });
    picker.resize(420, 400);
    picker.show();
    // Attached before the field is opened, to catch a report made while the wheels are being
    // placed. Such a report would enter the draft as if the user had turned the wheel.
    QSignalSpy hourReports(picker.wheel(TimeComponent::Hour), &SnapWheel::rowChosen);
    QTest::mouseClick(picker.field(), Qt::LeftButton);
    EXPECT_EQ(picker.wheel(TimeComponent::Hour)->selection(), 9);
    EXPECT_EQ(picker.wheel(TimeComponent::Minute)->selection(), 5);
    EXPECT_EQ(hourReports.count(), 0);
    EXPECT_EQ(writes, 0);
    // Each wheel's title stands centred over it.
    for (PraneText* title : picker.findChildren<PraneText*>()) {
        // The position in this list doubles as the TimeComponent value, so the order has to match
        // the enum. Other texts in the picker give -1 and are skipped.
        const QStringList titles { QStringLiteral("日期"), QStringLiteral("時"), QStringLiteral("分") };
        const int column = int(titles.indexOf(title->text()));
        if (column < 0)
            continue;
        const SnapWheel* wheel = picker.wheel(TimeComponent(column));
        EXPECT_NEAR(title->geometry().center().x(), wheel->geometry().center().x(), 1) << column;
    }

    picker.wheel(TimeComponent::Minute)->setFocus();
    // Moves the minute from 5 to 6 in the draft only, which is why writes is still 0 and the date
    // becomes 09:06 after confirming.
    QTest::keyClick(picker.wheel(TimeComponent::Minute), Qt::Key_Down);
    EXPECT_EQ(writes, 0);
    QTest::mouseClick(picker.confirmButton(), Qt::LeftButton);
    EXPECT_EQ(bound, pickerAt(2026, 12, 14, 9, 6));
}

TEST(PlanningTimePicker, WheelsStepThroughTheirAccessibleActions)
{
    Date bound = pickerAt(2026, 12, 14, 23, 58);
    PlanningTimePicker picker(
        Binding<Date>::over(bound), pickerAt(2026, 12, 14, 8, 0), nullptr, {}, [] { return Calendar(pickerNewYork); });
    picker.resize(420, 400);
    picker.show();
    QTest::mouseClick(picker.field(), Qt::LeftButton);

    // Each step goes through the wheel's own report into the draft, clamped at both ends.
    const struct {
        TimeComponent wheel;
        const char* action; // "+" increment, "-" decrement
        int steps;
        const char* value;
    } cases[] = {
        { TimeComponent::Minute, "+", 1, "59" },
        { TimeComponent::Minute, "+", 1, "59" },
        { TimeComponent::Minute, "-", 3, "56" },
        { TimeComponent::Hour, "+", 2, "23" },
        { TimeComponent::Day, "-", 1, "今天" },
        { TimeComponent::Day, "+", 2, "明天" },
    };
    // The rows build on each other, since one picker runs through them all. The minute goes from
    // 58 to 59, stays there, then drops three to 56; the hour stays at 23; the day stays at 今天 and
    // then stops at 明天 after two steps. Reordering the rows changes the expected values.
    for (const auto& step : cases) {
        QAccessibleInterface* wheel = QAccessible::queryAccessibleInterface(picker.wheel(step.wheel));
        ASSERT_NE(wheel, nullptr);
        ASSERT_NE(wheel->actionInterface(), nullptr);
        ASSERT_NE(wheel->valueInterface(), nullptr);
        const QString action = *step.action == '+' ? QAccessibleActionInterface::increaseAction()
                                                   : QAccessibleActionInterface::decreaseAction();
        EXPECT_TRUE(wheel->actionInterface()->actionNames().contains(action));
        for (int i = 0; i < step.steps; ++i)
            wheel->actionInterface()->doAction(action);
        EXPECT_EQ(wheel->text(QAccessible::Value), QString::fromUtf8(step.value)) << step.value;
        // A screen reader reads the label as the wheel's text, as of a spin box's field.
        ASSERT_NE(wheel->textInterface(), nullptr);
        EXPECT_EQ(wheel->textInterface()->text(0, wheel->textInterface()->characterCount()),
            QString::fromUtf8(step.value));
        // The numeric value is the same number the draft holds, so a step that moved the wheel
        // without reaching the draft would show here.
        EXPECT_EQ(wheel->valueInterface()->currentValue().toInt(), picker.model().draftComponent(step.wheel));
    }
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(picker.wheel(TimeComponent::Minute))->text(QAccessible::Name),
        QStringLiteral("分"));
    QTest::mouseClick(picker.confirmButton(), Qt::LeftButton);
    // The sum of the steps above: the 15th at 23:56, written only now.
    EXPECT_EQ(bound, pickerAt(2026, 12, 15, 23, 56));
}

// An open wheel takes Escape before a sheet's own Escape shortcut (the item editor's cancel); closed,
// it leaves the key to the sheet.
TEST(PlanningTimePicker, EscapeClosesAnOpenWheelBeforeTheSheetsShortcut)
{
    QWidget sheet;
    auto* layout = new QVBoxLayout(&sheet);
    Date bound = pickerAt(2026, 3, 10, 9, 0);
    auto* picker = new PlanningTimePicker(
        Binding<Date>::over(bound), bound, &sheet, {}, [] { return Calendar(pickerNewYork); });
    layout->addWidget(picker);
    int cancelled = 0;
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &sheet);
    // Lets the shortcut fire while the focus is on the picker's field or a wheel inside the sheet.
    // That makes it a real rival for the key.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, [&] { ++cancelled; });
    sheet.show();
    sheet.activateWindow();
    // Keyboard focus and shortcuts depend on the active window, so the keys below have to wait for
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    picker->field()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker->field(), Qt::Key_Space);
    ASSERT_TRUE(picker->model().expanded());
    picker->wheel(TimeComponent::Minute)->setFocus(Qt::TabFocusReason);
    // Puts a changed minute into the draft first. The bound date staying at 09:00 then shows that
    // Escape cancels the wheel and does not confirm it.
    QTest::keyClick(picker->wheel(TimeComponent::Minute), Qt::Key_Down);
    QTest::keyClick(picker->wheel(TimeComponent::Minute), Qt::Key_Escape);
    EXPECT_FALSE(picker->model().expanded());
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(bound, pickerAt(2026, 3, 10, 9, 0));
    // The focus goes back to the field instead of being lost with the closed wheel, so the next
    // Escape starts inside the sheet and reaches its shortcut.
    EXPECT_EQ(QApplication::focusWidget(), picker->field());
    QTest::keyClick(picker->field(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

TEST(SnapWheel, AdjustClampsAndTapPicks)
{
    SnapWheel wheel(PlanningTimePickerModel::minuteLabels(), QFont());
    wheel.resize(80, 132);
    QSignalSpy reports(&wheel, &SnapWheel::rowChosen);
    wheel.setSelection(59);
    // A step past the end stays on the last row but is still reported, so the listener gets 59
    // again. The step below 0 behaves the same way.
    wheel.adjust(true);
    EXPECT_EQ(reports.takeLast().at(0).toInt(), 59);
    wheel.setSelection(0);
    wheel.adjust(false);
    EXPECT_EQ(reports.takeLast().at(0).toInt(), 0);
    // The wheel is 132 high, so row 0 stands at the middle, 66. The click at 110 is 44 below that
    // and picks the next row, 1.
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, QPoint(40, 110));
    EXPECT_EQ(reports.takeLast().at(0).toInt(), 1);
    // A tap only reports its row. The wheel's own value stays at 00 until its owner answers with
    // setSelection().
    EXPECT_EQ(wheel.accessibleValue(), QStringLiteral("00"));
}

// A wheel is read by its name and its value, the label, once: nothing else repeats the label.
TEST(SnapWheel, IsReadByNameAndValueOnce)
{
    SnapWheel wheel(PlanningTimePickerModel::minuteLabels(), QFont());
    wheel.setAccessibleName(QStringLiteral("分"));
    // A second row shows that the value is read anew after a change. From 10 upwards the label
    // equals the plain number; smaller rows carry a leading zero and would not match
    // QString::number().
    for (const int row : { 10, 11 }) {
        wheel.setSelection(row);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&wheel);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("分"));
        EXPECT_EQ(face->text(QAccessible::Value), QString::number(row));
        EXPECT_EQ(face->text(QAccessible::Description), QString());
    }
}

// A sheet scrolled by the mouse wheel carries a time wheel under the pointer: the wheel turns only
// once the pointer moved onto it, or while it has focus; otherwise the event goes on to the sheet.
TEST(SnapWheel, TakesTheMouseWheelOnlyWhenPointedAtOrFocused)
{
    SnapWheel wheel(PlanningTimePickerModel::minuteLabels(), QFont());
    wheel.resize(80, 132);
    wheel.show();
    wheel.setSelection(10);
    const QPoint middle = wheel.rect().center();
    // Sends one notch downwards and tells whether the wheel kept the event. Not accepted means
    // that it is left for the widget around the wheel.
    const auto turn = [&] {
        QWheelEvent event(middle, wheel.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&wheel, &event);
        return event.isAccepted();
    };

    // The event's position lies on the wheel, but no mouse move came before it, as when the sheet
    // scrolls under a resting pointer.
    EXPECT_FALSE(turn());
    EXPECT_EQ(wheel.centreRow(), 10);

    QMouseEvent move(QEvent::MouseMove, QPointF(middle), QPointF(wheel.mapToGlobal(middle)), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&wheel, &move);
    EXPECT_TRUE(turn());
    EXPECT_EQ(wheel.centreRow(), 11);

    // Leaving takes back what the move allowed. Focus alone then suffices, and the wheel goes from
    // 11 to 12, since the refused turn in between moved nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&wheel, &leave);
    EXPECT_FALSE(turn());
    QApplication::setActiveWindow(&wheel);
    wheel.setFocus();
    ASSERT_TRUE(wheel.hasFocus());
    EXPECT_TRUE(turn());
    EXPECT_EQ(wheel.centreRow(), 12);
}

TEST(ChoiceWheel, DraftReachesTheSelectionOnlyWhenItIsAValue)
{
    const QList<Choice> choices { { QStringLiteral("小明"), QStringLiteral("a") },
        { QStringLiteral("小華"), QStringLiteral("b") }, { QStringLiteral("小美"), QStringLiteral("c") } };
    QString selection = QStringLiteral("b");
    ChoiceWheelModel model(QStringLiteral("選擇參與者"), choices, Binding<QString>::over(selection));
    EXPECT_EQ(model.fieldText(), QStringLiteral("小華"));
    model.tapField();
    model.positionChanged(QStringLiteral("c"));
    // Drops the draft "c", so opening again below starts at "b", the selection.
    model.cancel();
    EXPECT_EQ(selection, QStringLiteral("b"));
    model.tapField();
    EXPECT_EQ(model.draft(), QStringLiteral("b"));
    model.tapRow(QStringLiteral("a"));
    model.confirm();
    EXPECT_EQ(selection, QStringLiteral("a"));

    // A selection that is not among the choices shows the placeholder. Confirming while no row is
    // settled, given here as nullopt, closes without replacing it by some valid choice.
    selection = QStringLiteral("gone");
    EXPECT_EQ(model.fieldText(), QStringLiteral("選擇參與者"));
    model.tapField();
    model.positionChanged(std::nullopt);
    model.confirm();
    EXPECT_EQ(selection, QStringLiteral("gone"));

    QString none;
    ChoiceWheelModel empty(QStringLiteral("分享範圍"), {}, Binding<QString>::over(none));
    // With no choices there is nothing to draft, yet the field can still be opened and confirmed;
    // it closes and keeps its placeholder.
    empty.tapField();
    empty.confirm();
    EXPECT_FALSE(empty.expanded());
    EXPECT_EQ(empty.fieldText(), QStringLiteral("分享範圍"));
}

TEST(ChoiceWheel, UnmatchedSelectionOpensAtTheStartWithoutReporting)
{
    QString selection = QStringLiteral("gone");
    ChoiceWheel wheel(QStringLiteral("選擇參與者"),
        { { QStringLiteral("小明"), QStringLiteral("a") }, { QStringLiteral("小華"), QStringLiteral("b") } },
        Binding<QString>::over(selection));
    wheel.resize(360, 300);
    wheel.show();
    QSignalSpy reports(wheel.wheel(), &SnapWheel::rowChosen);
    QTest::mouseClick(wheel.field(), Qt::LeftButton);
    // The wheel has to stand somewhere, so it shows row 0, but this is not a choice: without a
    // report, confirming leaves "gone" in place. Opening and closing the field thus never changes
    // a stored value that has no match.
    EXPECT_EQ(wheel.wheel()->centreRow(), 0);
    EXPECT_EQ(reports.count(), 0);
    QTest::mouseClick(wheel.confirmButton(), Qt::LeftButton);
    EXPECT_EQ(selection, QStringLiteral("gone"));
    QTest::mouseClick(wheel.field(), Qt::LeftButton);
    // Steps on from the row shown, 0, to row 1, so confirming writes "b" and not "a".
    wheel.wheel()->adjust(true);
    QTest::mouseClick(wheel.confirmButton(), Qt::LeftButton);
    EXPECT_EQ(selection, QStringLiteral("b"));
}

TEST(EventPresets, ShownCategoryAndPickedTitle)
{
    const QList<EventPresets::Preset> presets { { QStringLiteral("食"),
                                                    { QStringLiteral("早餐"), QStringLiteral("午餐") } },
        { QStringLiteral("空"), {} } };
    // An index outside the list, above or below, gives no titles, just as a category without any
    // does.
    EXPECT_EQ(EventPresets::shownTitles(presets, 0).size(), 2);
    EXPECT_TRUE(EventPresets::shownTitles(presets, 1).isEmpty());
    EXPECT_TRUE(EventPresets::shownTitles(presets, 5).isEmpty());
    EXPECT_TRUE(EventPresets::shownTitles(presets, -1).isEmpty());

    QString title = QStringLiteral("自己寫的");
    // Shows its own presets, not the short list above, which serves only shownTitles().
    EventPresets view(Binding<QString>::over(title));
    ASSERT_FALSE(view.categoryChips().isEmpty());
    EXPECT_TRUE(view.categoryChips().first()->isChecked());
    QTest::mouseClick(view.categoryChips().at(2), Qt::LeftButton);
    // The titles of the clicked category appear on the next turn of the event loop; without it
    // titleChips() could not be relied on below.
    QApplication::processEvents();
    EXPECT_EQ(view.category(), 2);
    EXPECT_TRUE(view.categoryChips().at(2)->isChecked());
    // The view is never shown here, so the chip gets a size of its own for the click at its middle
    // to land on.
    view.titleChips().first()->resize(100, 44);
    QTest::mouseClick(view.titleChips().first(), Qt::LeftButton);
    EXPECT_EQ(title, view.titleChips().first()->accessibleName());
}

// One of many: radio buttons to assistive technology, chosen by Space, a tap or any action, the chip
// keeping its place and the focus.
TEST(EventPresets, CategoryChipsAreRadioButtonsThatStay)
{
    QString title;
    EventPresets view(Binding<QString>::over(title));
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_GE(view.categoryChips().size(), 3);
    // Kept to compare with the list after a choice: equal pointers show that the chips were not
    // rebuilt, which would have cost them the focus.
    const QList<QAbstractButton*> chips = view.categoryChips();
    // Reads the state as assistive technology does and returns all checked rows, so that two
    // checked chips or none would fail as well as a wrong one.
    const auto checked = [&] {
        QList<int> on;
        for (qsizetype i = 0; i < chips.size(); ++i) {
            QAccessibleInterface* chip = QAccessible::queryAccessibleInterface(chips[i]);
            EXPECT_EQ(chip->role(), QAccessible::RadioButton);
            if (chip->state().checked)
                on << int(i);
        }
        return on;
    };
    EXPECT_EQ(checked(), QList<int> { 0 });

    chips[1]->setFocus();
    QTest::keyClick(chips[1], Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(view.categoryChips(), chips);
    EXPECT_TRUE(chips[1]->hasFocus());
    EXPECT_EQ(view.category(), 1);
    EXPECT_EQ(checked(), QList<int> { 1 });

    for (const QString& action :
        { QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction() }) {
        // Each action gets a chip that is not yet chosen: category 1 is current, toggling goes to
        // 2 and pressing then goes to 0.
        const int target = action == QAccessibleActionInterface::toggleAction() ? 2 : 0;
        QAccessible::queryAccessibleInterface(chips[target])->actionInterface()->doAction(action);
        EXPECT_EQ(view.category(), target) << action.toStdString();
        EXPECT_EQ(checked(), QList<int> { target }) << action.toStdString();
    }
}

// The titles of a newly chosen category follow the chips in the Tab order, in screen order, before
// the control that comes after the presets.
TEST(EventPresets, NewTitlesFollowTheChipsInTheTabOrder)
{
    QString title;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    column->addWidget(field);
    auto* view = new EventPresets(Binding<QString>::over(title));
    column->addWidget(view);
    auto* after = new QLineEdit;
    column->addWidget(after);
    window.resize(400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_GE(view->categoryChips().size(), 3);

    // Follows the focus chain once round, from the first field back to itself. The chain also
    // holds hidden widgets and ones that Tab skips, so both are left out.
    const auto tabOrder = [&] {
        QList<QWidget*> order;
        QWidget* widget = field;
        do {
            if (widget->isVisible() && widget->focusPolicy() & Qt::TabFocus)
                order << widget;
            widget = widget->nextInFocusChain();
        } while (widget != field);
        return order;
    };
    // Starts away from the initial category 0 and comes back to it last, so each click is a real
    // change that brings new titles.
    for (const int category : { 1, 2, 0 }) {
        SCOPED_TRACE(category);
        view->categoryChips().at(category)->click();
        // The new titles show on the next turn of the event loop.
        QApplication::processEvents();
        ASSERT_FALSE(view->titleChips().isEmpty());
        QList<QWidget*> expected { field };
        for (QAbstractButton* chip : view->categoryChips())
            expected << chip;
        for (QAbstractButton* chip : view->titleChips())
            expected << chip;
        expected << after;
        EXPECT_EQ(tabOrder(), expected);
    }
}

TEST(PersonalAppearanceView, ThemeWritesAccentThenBackgroundAndDoneOnlyCloses)
{
    auto& theme = PersonalAppearance::shared();
    const QString accent = theme.accent();
    const QString background = theme.background();
    ReduceMotion::setEnabled(true);
    QWidget window;
    // The modal creates the view when it is presented, so it is only known from then on. QPointer
    // turns null should the view be destroyed.
    QPointer<PersonalAppearanceView> view;
    BottomModal modal(
        new QWidget, [&] { return view = new PersonalAppearanceView; }, &window);
    modal.resize(600, 700);
    modal.setPresented(true);
    ASSERT_TRUE(view);

    QStringList order;
    QObject::connect(
        &theme, &PersonalAppearance::accentChanged, &window, [&] { order << QStringLiteral("accent"); });
    QObject::connect(&theme, &PersonalAppearance::backgroundChanged, &window,
        [&] { order << QStringLiteral("background"); });
    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);
    view->themeButtons().at(2)->click();
    EXPECT_EQ(theme.accent(), QStringLiteral("345F79"));
    EXPECT_EQ(theme.background(), QStringLiteral("EEF4F6"));
    EXPECT_EQ(order, (QStringList { QStringLiteral("accent"), QStringLiteral("background") }));
    view->themeButtons().at(2)->click();
    // Two clicks with two posts each, one for the accent and one for the background. The second
    // click posts again although both colours are already set.
    EXPECT_EQ(posted.count(), 4);

    // The alpha of 128 is dropped; the accent holds red, green and blue only.
    PersonalAppearanceView::pickAccent(QColor(255, 0, 0, 128));
    EXPECT_EQ(theme.accent(), QStringLiteral("FF0000"));
    // Clears the posts of the choices above, so that a write made by closing would be counted on
    // its own.
    posted.clear();
    view->doneButton()->click();
    EXPECT_FALSE(modal.isPresented());
    EXPECT_EQ(posted.count(), 0);
    EXPECT_EQ(PersonalAppearanceView::themeColumns(440 - 48, 8), 2);
    EXPECT_EQ(PersonalAppearanceView::themeColumns(100, 8), 1);
    theme.applySynced(accent, background);
}

// The theme in use is read as checked, and each colour well says the colour it holds.
TEST(PersonalAppearanceView, SaysWhichThemeIsChosenAndWhatColoursTheWellsHold)
{
    auto& theme = PersonalAppearance::shared();
    const QString accent = theme.accent();
    const QString background = theme.background();
    PersonalAppearanceView view;
    const auto checked = [&] {
        QList<int> on;
        for (qsizetype i = 0; i < view.themeButtons().size(); ++i) {
            if (QAccessible::queryAccessibleInterface(view.themeButtons()[i])->state().checked)
                on << int(i);
        }
        return on;
    };
    // Finds the wells by the 自訂 that starts their names. The names carry the current colour after
    // it, so they are collected again at each check.
    const auto wellNames = [&] {
        QStringList names;
        for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
            const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
            if (name.startsWith(QStringLiteral("自訂")))
                names << name;
        }
        return names;
    };
    view.themeButtons().at(2)->click();
    EXPECT_EQ(checked(), QList<int> { 2 });
    // A second press keeps it the chosen one.
    view.themeButtons().at(2)->click();
    EXPECT_EQ(checked(), QList<int> { 2 });
    EXPECT_EQ(wellNames(),
        (QStringList { QStringLiteral("自訂主色，#345F79"), QStringLiteral("自訂底色，#EEF4F6") }));
    // This accent belongs to no preset, so no theme is checked any more and only the first well's
    // name changes.
    PersonalAppearanceView::pickAccent(QColor(255, 0, 0));
    EXPECT_EQ(checked(), QList<int> {});
    EXPECT_EQ(wellNames().value(0), QStringLiteral("自訂主色，#FF0000"));
    theme.applySynced(accent, background);
}

// Tab reads the sheet as the eye does: 完成, the presets row by row, then the two wells.
TEST(PersonalAppearanceView, TabFollowsTheReadingOrder)
{
    ReduceMotion::setEnabled(true);
    QWidget window;
    window.resize(600, 900);
    QPointer<PersonalAppearanceView> view;
    BottomModal modal(
        new QWidget, [&] { return view = new PersonalAppearanceView; }, &window);
    modal.resize(600, 900);
    window.show();
    modal.setPresented(true);
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->doneButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> visited { view->doneButton() };
    // One step for each preset and two for the wells. Each key goes to whichever widget has the
    // focus by then, so a wrong turn shows up in the rest of the list.
    for (qsizetype step = 0; step < view->themeButtons().size() + 2; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    QStringList names;
    for (QWidget* widget : visited)
        names << widget->accessibleName();
    QStringList expected { QStringLiteral("完成") };
    for (const AppearancePreset& preset : PersonalAppearance::presets())
        expected << preset.name;
    expected << QStringLiteral("自訂主色") << QStringLiteral("自訂底色");
    // 完成 names itself by its text.
    names.first() = view->doneButton()->text();
    EXPECT_EQ(names, expected);
    for (qsizetype index = 1; index < visited.size(); ++index) {
        // Positions are mapped into the view, since the widgets may have different parents. Each
        // must lie lower than the one before, or level with it and further right.
        const QPoint before = visited[index - 1]->mapTo(view, QPoint());
        const QPoint at = visited[index]->mapTo(view, QPoint());
        EXPECT_TRUE(at.y() > before.y() || (at.y() == before.y() && at.x() > before.x())) << index;
    }
}

TEST(PersonalAppearanceView, OpeningAColourChooserWritesNothing)
{
    auto& theme = PersonalAppearance::shared();
    const QString accent = theme.accent();
    const QString background = theme.background();
    // Not a colour on purpose: a chooser that wrote back the colour it opened with would have to
    // replace this text, so finding it unchanged shows that nothing was written.
    theme.applySynced(QStringLiteral("zzz"), background);
    PersonalAppearanceView view;
    QAbstractButton* well = nullptr;
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("自訂主色"))
            well = button;
    }
    ASSERT_TRUE(well);
    // The sample primary button is disabled but drawn as a live one on this paper.
    for (PraneButton* button : view.findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("安排一件事")) {
            EXPECT_FALSE(button->isEnabled());
            EXPECT_FALSE(button->dimmedWhenDisabled());
        }
    }

    QSignalSpy posted(&LocalNotificationCenter::defaultCenter(), &LocalNotificationCenter::posted);
    well->click();
    // Opening it a second time must write nothing either.
    well->click();
    EXPECT_EQ(theme.accent(), QStringLiteral("zzz"));
    EXPECT_EQ(posted.count(), 0);
    // The chooser is a window of its own, so it is looked for among the top-level widgets and
    // closed before the next test.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QColorDialog"))
            top->close();
    }
    theme.applySynced(accent, background);
}

// The time field's name carries the time it holds, and a preset, which keeps the focus, says the new
// time as it sets it.
TEST(PlanningTimePicker, TheFieldSaysItsTimeAndAPresetAnnouncesTheNewOne)
{
    ReduceMotion::setEnabled(true);
    // Set up before the picker, to collect what is announced from here on.
    prane::testing::Announcements announcements;
    Date bound = pickerAt(2026, 12, 14, 9, 5);
    QWidget window;
    auto* picker = new PlanningTimePicker(Binding<Date>::over(bound), pickerAt(2026, 12, 14, 8, 0), &window, {},
        [] { return Calendar(pickerNewYork); });
    window.show();
    EXPECT_EQ(picker->field()->accessibleName(), QStringLiteral("選擇提醒時間，今天 09:05"));

    PraneButton* preset = nullptr;
    for (auto* button : picker->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("30 分鐘後"))
            preset = button;
    }
    ASSERT_NE(preset, nullptr);
    preset->setFocus();
    preset->click();
    // 30 minutes from the now given above, 08:00, and not from the bound 09:05.
    EXPECT_EQ(picker->field()->accessibleName(), QStringLiteral("選擇提醒時間，今天 08:30"));
    EXPECT_EQ(announcements.said(), QStringList({ QStringLiteral("提醒時間改為今天 08:30") }));
    EXPECT_EQ(window.focusWidget(), preset);

    // Chosen on the wheels, the field says the new time once it takes focus back.
    picker->field()->click();
    // setSelection() moves the wheel without reporting, so the signal is emitted by hand to bring
    // the row into the draft, as a user's turn would. Only the day changes; 08:30 stays from the
    // preset.
    picker->wheel(TimeComponent::Day)->setSelection(1);
    Q_EMIT picker->wheel(TimeComponent::Day)->rowChosen(1);
    picker->confirmButton()->click();
    EXPECT_EQ(picker->field()->accessibleName(), QStringLiteral("選擇提醒時間，明天 08:30"));
}
