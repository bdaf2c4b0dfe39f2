/*
 * Drives the event composer through its widgets, mostly inside a bottom sheet, and checks what it
 * hands to its save callback and what it shows afterwards. ComposerFixture presents the sheet on a
 * fixed clock and records each save; the callback waits 20 ms and then replies with the fixture's
 * answer, where an empty one means saved and a text means refused. A test types and clicks, may
 * look at the form while the save is still running, then calls settle() before it reads the
 * recorded calls, the composer and the sheet. The layout test uses a bare composer, since it only
 * measures the footer buttons.
 */
#include "cloud/composer/EventComposer.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include "testing/Announcements.h"
#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace prane;
using namespace std::chrono_literals;

namespace {

// The arguments of one save as the composer passed them, so that a test can check both how many
// saves ran and what each carried.
struct SaveCall {
    QString title;
    QString note;
    Date date;
    bool allowPast;
    bool isPrivate;
};

// A composer in a bottom sheet over a window, saving through a host that answers after a short wait.
struct ComposerFixture {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    BottomModal* modal = nullptr;
    // Turns null when the composer is destroyed, which settle() allows for, as a finished save can
    // close the sheet.
    QPointer<EventComposer> composer;
    QList<SaveCall> calls;
    // Empty accepts the save, a text refuses it and becomes the composer's error. It is read when
    // the callback's wait ends, not when the save starts, so a test can still set it while a save
    // is running.
    std::optional<QString> answer;
    // A fixed reading, so that dates derived from it compare exactly: the untouched composer is
    // expected at 800000300.
    Date now { 800000000 };
    QString friendID;

    explicit ComposerFixture(QString presetFriend = {})
        : friendID(std::move(presetFriend))
    {
        ReduceMotion::setEnabled(true);
        auto* host = new QWidget;
        // The modal takes a function that makes the content, and composer is set only when that
        // function runs. The tests use composer as soon as this constructor returns.
        modal = new BottomModal(
            host,
            [this] {
                composer = new EventComposer(
                    nullptr, nullptr, friendID, {},
                    [this](QString title, QString note, Date date, bool allowPast,
                        bool isPrivate) -> QCoro::Task<std::optional<QString>> {
                        // Recorded before the wait, so a save counts once it has started, whether
                        // it is later accepted or refused.
                        calls.append({ title, note, date, allowPast, isPrivate });
                        // Keeps saving() true across turns of the event loop, which leaves a test
                        // time to click, type or press Escape meanwhile.
                        co_await QCoro::sleepFor(20ms);
                        // QCoro moves from what co_return names: hand it a copy.
                        std::optional<QString> result = answer;
                        co_return result;
                    },
                    [](SharedSpace*) {});
                composer->setClock([this] { return now; });
                return composer.data();
            },
            window.get());
        window->resize(600, 900);
        modal->resize(600, 900);
        window->show();
        // Comes after window->show(), because isVisible() is true only for a widget whose
        // ancestors are shown as well.
        modal->setPresented(true);
    }

    // Inserts at the cursor instead of replacing, so calls add up: "  " and then "a" give "  a".
    // No key events are sent; tests that need them use QTest::keyClicks.
    void type(const QString& text)
    {
        composer->titleField()->setFocus();
        composer->titleField()->insert(text);
    }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Until the running save, if any, has finished.
    void settle()
    {
        // The null check comes first because the composer may be gone once its save has closed the
        // sheet. A timeout here ends only settle(): the test is marked as failed but goes on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !composer || !composer->saving(); }, 5000));
        QTest::qWait(10);
    }
};

TEST(EventComposer, OpensEmptyFiveMinutesAheadWithSavingDisabled)
{
    ComposerFixture f;
    // The window's focusWidget() names the focused child even when the window is not the active
    // one, which hasFocus() would require.
    EXPECT_EQ(f.window->focusWidget(), f.composer->titleField());
    EXPECT_TRUE(f.composer->title().isEmpty());
    EXPECT_EQ(f.composer->date(), f.now.addingSeconds(300));
    EXPECT_FALSE(f.composer->mainButton()->isEnabled());
    EXPECT_FALSE(f.composer->saveAndNextButton()->isEnabled());
    EXPECT_FALSE(f.composer->pastToggle()->isVisible());
    EXPECT_FALSE(f.composer->privateToggle()->isVisible());

    // Blanks alone count as no title, although a title that has other characters is saved with its
    // blanks untouched, as the next test shows.
    f.type(QStringLiteral("  "));
    EXPECT_FALSE(f.composer->mainButton()->isEnabled());
    f.type(QStringLiteral("a"));
    EXPECT_TRUE(f.composer->mainButton()->isEnabled());
    EXPECT_TRUE(f.composer->saveAndNextButton()->isEnabled());

    // Signed out, the chooser offers only the user and says how to invite.
    f.click(f.composer->participantsButton());
    const auto hints = f.composer->findChildren<PraneText*>();
    EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [](PraneText* text) {
        return text->isVisible()
            && text->text() == QStringLiteral("登入後即可邀請好友，自己的安排仍可保存。");
    }));
}

TEST(EventComposer, SaveRunsOnceAndClosesTheSheet)
{
    ComposerFixture f;
    f.type(QStringLiteral(" 洗澡 "));
    f.composer->details()->setExpanded(true);
    f.composer->noteField()->insertPlainText(QStringLiteral("帶毛巾"));
    f.click(f.composer->mainButton());
    EXPECT_TRUE(f.composer->saving());
    EXPECT_FALSE(f.composer->closeButton()->isEnabled());
    EXPECT_TRUE(f.modal->isBusy());
    // Called directly, this bypasses the disabled button, so the composer itself has to ignore a
    // second save; otherwise calls would hold two entries.
    f.composer->save(false);
    f.settle();

    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_EQ(f.calls[0].title, QStringLiteral(" 洗澡 "));
    EXPECT_EQ(f.calls[0].note, QStringLiteral("帶毛巾"));
    EXPECT_EQ(f.calls[0].date, f.now.addingSeconds(300));
    EXPECT_FALSE(f.calls[0].allowPast);
    EXPECT_FALSE(f.calls[0].isPrivate);
    EXPECT_FALSE(f.modal->isPresented());
}

TEST(EventComposer, EscapeClosesUnlessSavingAndReturnDoesNothing)
{
    ComposerFixture f;
    f.type(QStringLiteral("a"));
    QTest::keyClick(f.composer->titleField(), Qt::Key_Return);
    EXPECT_TRUE(f.calls.isEmpty());
    EXPECT_TRUE(f.modal->isPresented());

    f.click(f.composer->mainButton());
    QTest::keyClick(f.composer, Qt::Key_Escape);
    EXPECT_TRUE(f.modal->isPresented());
    // Set while the save is still waiting, so this same save is refused. That keeps the sheet open
    // for the last Escape, which has to work again once saving is over.
    f.answer = QStringLiteral("無法保存安排，請重試。");
    f.settle();
    ASSERT_TRUE(f.modal->isPresented());
    QTest::keyClick(f.composer->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(f.modal->isPresented());
}

// The open time wheel has its own "取消": Escape there closes the wheel, not the sheet with what was typed.
TEST(EventComposer, EscapeWithTheTimeWheelOpenClosesOnlyTheWheel)
{
    ComposerFixture f;
    f.type(QStringLiteral("洗澡"));
    auto* picker = f.composer->findChild<PlanningTimePicker*>();
    ASSERT_NE(picker, nullptr);
    // The date that has to remain after each Escape, although the Down key below moves the hour
    // wheel every time.
    const Date chosen = f.composer->date();
    const QList<QWidget*> focuses { picker->field(), picker->wheel(TimeComponent::Hour),
        picker->quickButton(0) };
    for (QWidget* focus : focuses) {
        picker->field()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker->field(), Qt::Key_Space);
        ASSERT_TRUE(picker->model().expanded());
        focus->setFocus(Qt::TabFocusReason);
        // Sent to the hour wheel wherever the focus is, so that every round has moved the wheel
        // before Escape is pressed.
        QTest::keyClick(picker->wheel(TimeComponent::Hour), Qt::Key_Down);
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(f.modal->isPresented()) << focus->metaObject()->className();
        EXPECT_FALSE(picker->model().expanded());
        EXPECT_EQ(f.composer->title(), QStringLiteral("洗澡"));
        EXPECT_EQ(f.composer->date(), chosen);
        // The field stays visible and keeps the focus; a wheel or quick button that disappears on
        // closing has to hand the focus back to the field.
        EXPECT_EQ(f.window->focusWidget(), focus->isVisible() ? focus : picker->field());
    }
    // Closed, the wheel leaves Escape to the sheet.
    QTest::keyClick(picker->field(), Qt::Key_Escape);
    EXPECT_FALSE(f.modal->isPresented());
}

// After this kind of save the title, the note and the past-time confirmation are cleared, but the
// chosen date stays, here 60 seconds before the clock, and is not moved to five minutes ahead
// again.
TEST(EventComposer, SaveAndNextKeepsTheSheetForTheNextItem)
{
    ComposerFixture f;
    f.composer->setDate(f.now.addingSeconds(-60));
    f.composer->pastToggle()->setChecked(true);
    f.type(QStringLiteral("吃藥"));
    f.composer->details()->setExpanded(true);
    f.composer->noteField()->insertPlainText(QStringLiteral("飯後"));
    f.click(f.composer->saveAndNextButton());
    f.settle();

    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_TRUE(f.calls[0].allowPast);
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_EQ(f.composer->savedMessage(), QStringLiteral("已安排「吃藥」，接著記下一件。"));
    EXPECT_EQ(f.composer->messageLine()->text(), f.composer->savedMessage());
    EXPECT_TRUE(f.composer->title().isEmpty());
    EXPECT_TRUE(f.composer->titleField()->text().isEmpty());
    EXPECT_TRUE(f.composer->note().isEmpty());
    EXPECT_FALSE(f.composer->allowPast());
    EXPECT_FALSE(f.composer->pastToggle()->isChecked());
    EXPECT_EQ(f.composer->date(), f.now.addingSeconds(-60));
    EXPECT_FALSE(f.composer->mainButton()->isEnabled());
}

namespace {

// Counts the widgets whose enabled state changes, each of which assistive technology is told of.
struct EnabledChanges : QObject {
    // A filter on the application sees the events of all objects in its thread, so no widget has
    // to be registered.
    EnabledChanges() { qApp->installEventFilter(this); }
    ~EnabledChanges() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt sends this event to each widget whose effective state changes, children of a disabled
        // parent included, so disabling the whole form would add one for every widget in it.
        count += event->type() == QEvent::EnabledChange ? 1 : 0;
        return false;
    }
    int count = 0;
};

}

// A save is said, not only shown; while it runs the form takes no input, without every field's
// state going and coming back (a screen reader drops what comes with such a flood).
TEST(EventComposer, SavesAreSaidWithoutAFloodAndTheFormIsHeldMeanwhile)
{
    ComposerFixture f;
    // Both observers are made after the fixture, so what happens while the sheet opens is not
    // counted.
    prane::testing::Announcements announcements;
    EnabledChanges changes;
    f.type(QStringLiteral("吃藥"));
    f.click(f.composer->saveAndNextButton());
    ASSERT_TRUE(f.composer->saving());
    // Typed while saving: held off.
    QTest::keyClicks(f.composer->titleField(), QStringLiteral("x"));
    EXPECT_EQ(f.composer->titleField()->text(), QStringLiteral("吃藥"));
    f.settle();
    EXPECT_EQ(announcements.said(), QStringList({ QStringLiteral("已安排「吃藥」，接著記下一件。") }));
    // The two save buttons and the close button, each off and on again.
    EXPECT_LE(changes.count, 6);
    EXPECT_EQ(f.window->focusWidget(), f.composer->titleField());
    QTest::keyClicks(f.composer->titleField(), QStringLiteral("walk"));
    EXPECT_EQ(f.composer->titleField()->text(), QStringLiteral("walk"));

    announcements.clear();
    f.click(f.composer->mainButton());
    f.settle();
    EXPECT_FALSE(f.modal->isPresented());
    EXPECT_EQ(announcements.said(), QStringList({ QStringLiteral("已安排「walk」。") }));
}

TEST(EventComposer, RefusalKeepsTheFormAndTheNextSaveClearsIt)
{
    ComposerFixture f;
    f.answer = QStringLiteral("這個時間已經過了，請確認要保留這項安排。");
    f.type(QStringLiteral("散步"));
    f.click(f.composer->mainButton());
    f.settle();
    EXPECT_TRUE(f.modal->isPresented());
    EXPECT_EQ(f.composer->error(), f.answer);
    EXPECT_EQ(f.composer->messageLine()->text(), *f.answer);
    EXPECT_TRUE(f.composer->messageLine()->isVisible());
    EXPECT_EQ(f.composer->title(), QStringLiteral("散步"));
    EXPECT_TRUE(f.composer->mainButton()->isEnabled());

    f.answer.reset();
    f.click(f.composer->mainButton());
    // Checked while the retry is still waiting: the old error goes when a save starts, not when it
    // succeeds.
    EXPECT_FALSE(f.composer->error());
    f.settle();
    EXPECT_FALSE(f.modal->isPresented());
}

// The refusal asks for the past-time confirmation: in a short window that checkbox is below the fold,
// so the refused save scrolls it into view and gives it the keyboard focus.
TEST(EventComposer, RefusalBringsThePastTimeConfirmationIntoView)
{
    ComposerFixture f;
    f.window->resize(440, 560);
    f.answer = QStringLiteral("這個時間已經過了，請確認要保留這項安排。");
    f.type(QStringLiteral("吃藥"));
    f.composer->setDate(f.now.addingSeconds(-900));
    // Lets the resize and the newly visible checkbox be laid out; positions measured before that
    // could be out of date.
    QApplication::processEvents();
    QScrollArea* scroll = f.composer->formScroll();
    QCheckBox* toggle = f.composer->pastToggle();
    ASSERT_TRUE(toggle->isVisible());
    const auto inView = [&] {
        const QRect area(toggle->mapTo(scroll->viewport(), QPoint(0, 0)), toggle->size());
        return scroll->viewport()->rect().contains(area);
    };
    // Guards the premise: with the checkbox in view from the start, the scroll check below would
    // prove nothing.
    ASSERT_FALSE(inView());
    f.click(f.composer->mainButton());
    f.settle();
    EXPECT_EQ(f.composer->error(), f.answer);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return inView(); }, 5000));
    EXPECT_TRUE(toggle->hasFocus());
}

TEST(EventComposer, PastToggleFollowsTheChosenTimeAndKeepsItsValue)
{
    ComposerFixture f;
    // A chosen time equal to the clock already counts as past.
    f.composer->setDate(f.now);
    EXPECT_TRUE(f.composer->pastToggle()->isVisible());
    f.composer->pastToggle()->setChecked(true);
    f.composer->setDate(f.now.addingSeconds(600));
    EXPECT_FALSE(f.composer->pastToggle()->isVisible());
    EXPECT_TRUE(f.composer->allowPast());
    // Time passing alone brings it back once the chosen time comes, on a clock that runs apart
    // from the system's as the scenario clock does.
    const double offset = -3 * 86400.0 - 20.5;
    f.composer->setClock([offset] { return Date::now().addingSeconds(offset); });
    // This is 1.5 seconds ahead of the composer's clock but about three days behind the system's.
    // A composer that compared with the system time would show the checkbox at once and fail the
    // next check.
    f.composer->setDate(Date::now().addingSeconds(offset + 1.5));
    EXPECT_FALSE(f.composer->pastToggle()->isVisible());
    EXPECT_TRUE(prane::testing::waitUntil([&f] { return f.composer->pastToggle()->isVisible(); }, 10000));
}

TEST(EventComposer, PresetFriendWithoutSpaceCannotPropose)
{
    ComposerFixture f(QStringLiteral("f1"));
    f.type(QStringLiteral("吃飯"));
    // These pointers are used again after the friend is cleared, so the button has to change the
    // text of its two labels and not replace them.
    const auto texts = f.composer->participantsButton()->findChildren<PraneText*>();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0]->text(), QStringLiteral("與好友一起"));
    EXPECT_EQ(texts[1]->text(), QStringLiteral("變更"));
    EXPECT_EQ(f.composer->mainButton()->labelText(), QStringLiteral("邀請好友參與"));
    EXPECT_FALSE(f.composer->mainButton()->isEnabled());
    EXPECT_FALSE(f.composer->saveAndNextButton()->isVisible());
    f.composer->setDate(f.now);
    // The confirmation belongs to personal events: here it stays hidden although the chosen time
    // equals the clock.
    EXPECT_FALSE(f.composer->pastToggle()->isVisible());

    // A save that slips through ends quietly.
    f.composer->save(false);
    f.settle();
    EXPECT_TRUE(f.calls.isEmpty());
    EXPECT_FALSE(f.composer->error());
    EXPECT_TRUE(f.modal->isPresented());

    // Back to the personal mode.
    f.composer->setFriendID(QString());
    EXPECT_EQ(texts[0]->text(), QStringLiteral("參與者：自己"));
    EXPECT_EQ(texts[1]->text(), QStringLiteral("＋ 邀請好友"));
    EXPECT_TRUE(f.composer->saveAndNextButton()->isVisible());
    // The title has survived the change of mode. The chosen time still equals the clock and is not
    // confirmed, so an unconfirmed past time does not disable the button by itself.
    EXPECT_TRUE(f.composer->mainButton()->isEnabled());
}

}

TEST(EventComposerLayout, FooterButtonsShareARowOrStackWhenNarrow)
{
    const struct {
        int width;
        bool inRow;
        int gap;
    } cases[] = { { 460, true, 12 }, { 200, false, 8 } };
    for (const auto& c : cases) {
        EventComposer composer(nullptr, nullptr, {}, {}, {}, {});
        composer.resize(c.width, 670);
        composer.show();
        QApplication::processEvents();
        const QRect main = composer.mainButton()->geometry();
        const QRect next = composer.saveAndNextButton()->geometry();
        if (c.inRow) {
            // QRect::right() is the last pixel inside the rectangle, hence the extra 1: a button
            // over pixels 0 to 99 and the next one from 112 give 112 - 99 - 1 = 12.
            EXPECT_EQ(next.left() - main.right() - 1, c.gap) << c.width;
            EXPECT_EQ(next.center().y(), main.center().y()) << c.width;
        } else {
            EXPECT_EQ(next.left(), main.left()) << c.width;
            // bottom() is inclusive in the same way: 43 and a top of 52 give 52 - 43 - 1 = 8.
            EXPECT_EQ(next.top() - main.bottom() - 1, c.gap) << c.width;
        }
    }
}
