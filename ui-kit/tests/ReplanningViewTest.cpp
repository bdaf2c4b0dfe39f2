/*
 * Drives a replanning sheet from row edits through review to a save, checking errors, row state
 * and whether the sheet is still up after each step. The fixture presents the view inside a
 * BottomModal with two events and a pinned clock. Its save operation is a coroutine that records
 * the submitted changes, then waits until the test supplies the result. A test therefore presses
 * the primary button, looks at the busy state, answers, and turns the event loop before checking
 * the outcome.
 */
#include "ui-kit/timeline/ReplanningView.h"

#include "testing/TestEnvironment.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/pickers/SnapWheel.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QTimeZone sheetZone("Asia/Taipei");
// 09:05 in sheetZone. Offsets count from here: 600 is 09:15, 1800 is 09:35, 3600 is 10:05 and 7200
// is 11:05.
const Date sheetNow = Date::fromDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5), sheetZone));

TimelineEvent personalAt(QString rawID, double offset)
{
    TimelineEvent event;
    // The view's lookups take this ID with a prefix: "a" is found as "personal/a".
    event.rawID = std::move(rawID);
    event.title = QStringLiteral("收衣服");
    event.date = sheetNow.addingSeconds(offset);
    event.focusEligible = true;
    event.actions = { TimelineAction::edit };
    return event;
}

// A save held open until the test answers it.
class PendingSave : public QObject {
    Q_OBJECT
public:
    // One entry per save started, appended before the coroutine suspends, so a test can inspect it
    // while the save is still open.
    QList<QList<PlanChange>> calls;
    std::optional<QString> reply;
    void answer(std::optional<QString> message)
    {
        // Stored before the signal, because emitting may resume the coroutine, which returns this
        // value. An empty optional means success; a string is the error to show.
        reply = std::move(message);
        Q_EMIT answered();
    }
    ReplanningView::SaveOperation operation()
    {
        // The changes come by value so they live in the coroutine's frame. The captured pointer
        // does not: it is read through the lambda object after resuming, so that object must
        // outlive the suspended save.
        return [this](QList<PlanChange> changes) -> QCoro::Task<std::optional<QString>> {
            calls.append(changes);
            // The signal is not remembered. An answer sent before a save waits here would leave
            // that save suspended until the next one.
            co_await qCoro(this, &PendingSave::answered);
            co_return reply;
        };
    }
Q_SIGNALS:
    void answered();
};

// Members are destroyed in reverse order, so the window takes the modal and its view down while
// the save they may call still exists.
struct ReplanningSheetFixture {
    PendingSave save;
    QWidget window;
    BottomModal* modal;
    ReplanningDraft draft { { personalAt("b", 3600), personalAt("a", 600) } };

    ReplanningSheetFixture()
    {
        // Without animation, a few turns of the event loop are enough for the sheet to open or
        // close.
        ReduceMotion::setEnabled(true);
        modal = new BottomModal(
            new QWidget,
            [this] {
                auto* view = new ReplanningView(draft, save.operation());
                view->setClock([] { return sheetNow; }, Calendar(sheetZone));
                return view;
            },
            &window);
        window.resize(480, 700);
        modal->resize(480, 700);
        window.show();
        // Presenting runs the builder above, so view() has a view to return only from here on.
        modal->setPresented(true);
        prane::testing::turnEventLoop(4);
    }
    ReplanningView* view() const { return qobject_cast<ReplanningView*>(modal->content()); }
};

}

TEST(ReplanningViewWidget, ReviewThenSaveClosesTheSheet)
{
    ReplanningSheetFixture fixture;
    ReplanningView* view = fixture.view();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->changes().size(), 2);
    // The draft was given b first, yet row 0 is a, the earlier event. Row indexes below follow
    // this order.
    EXPECT_EQ(view->changes()[0].id(), "personal/a");

    // Untouched rows are listed in changes() but do not count as adjustments, so review is
    // refused.
    view->pressPrimary();
    EXPECT_EQ(view->error(), QString("請調整 1 至 20 件安排。"));
    EXPECT_FALSE(view->isReviewing());

    // One minute before the pinned now, 09:04, is refused as past.
    view->setRowDate(0, sheetNow.addingSeconds(-60));
    view->pressPrimary();
    EXPECT_EQ(view->error(), QString("請把修改的時間設在接下來的今天或明天，或選擇今天先不做。"));

    view->setRowDate(0, sheetNow.addingSeconds(1800));
    view->setRowSkip(1, true);
    view->pressPrimary();
    EXPECT_TRUE(view->isReviewing());
    EXPECT_FALSE(view->error());
    // The first press only opens the review; saving takes a second one.
    EXPECT_TRUE(fixture.save.calls.isEmpty());
    prane::testing::turnEventLoop(4);
    QStringList lines;
    for (PraneText* text : view->findChildren<PraneText*>()) {
        if (text->isVisible())
            lines.append(text->text());
    }
    EXPECT_TRUE(lines.contains("2026年12月13日 09:15 → 2026年12月13日 09:35"));
    EXPECT_TRUE(lines.contains("略過 · 今天先不做"));

    view->pressPrimary();
    EXPECT_TRUE(view->isSaving());
    ASSERT_EQ(fixture.save.calls.size(), 1);
    EXPECT_EQ(fixture.save.calls[0].size(), 2);
    // Busy: a tap on the backdrop leaves the sheet up.
    EXPECT_TRUE(fixture.modal->isBusy());

    // A failed save keeps the review and its choices, so the next press can retry them.
    fixture.save.answer(QStringLiteral("儲存未完成：磁碟已滿"));
    prane::testing::turnEventLoop(4);
    EXPECT_TRUE(fixture.modal->isPresented());
    EXPECT_TRUE(view->isReviewing());
    EXPECT_FALSE(view->isSaving());
    EXPECT_FALSE(fixture.modal->isBusy());
    EXPECT_EQ(view->error(), QString("儲存未完成：磁碟已滿"));
    EXPECT_EQ(view->changes()[1].skip, true);

    // No event loop turn separates press and answer, so the press itself must bring the new save
    // to its wait.
    view->pressPrimary();
    fixture.save.answer(std::nullopt);
    prane::testing::turnEventLoop(4);
    EXPECT_FALSE(fixture.modal->isPresented());
}

TEST(ReplanningViewWidget, ContinueEditingKeepsTheRows)
{
    ReplanningSheetFixture fixture;
    ReplanningView* view = fixture.view();
    view->setRowDate(1, sheetNow.addingSeconds(7200));
    view->pressPrimary();
    ASSERT_TRUE(view->isReviewing());
    view->continueEditing();
    EXPECT_FALSE(view->isReviewing());
    EXPECT_EQ(view->changes()[1].date, sheetNow.addingSeconds(7200));
    // Moved back to where it was: nothing left to change.
    view->setRowDate(1, sheetNow.addingSeconds(3600));
    // Changes are measured against the original time: 10:05 to 11:05 and back to 10:05 counts as
    // none.
    view->pressPrimary();
    EXPECT_EQ(view->error(), QString("請調整 1 至 20 件安排。"));
    view->cancel();
    prane::testing::turnEventLoop(4);
    EXPECT_FALSE(fixture.modal->isPresented());
    EXPECT_TRUE(fixture.save.calls.isEmpty());
}

TEST(ReplanningViewWidget, AnotherRowsCheckboxKeepsAnOpenPickersDraft)
{
    ReplanningSheetFixture fixture;
    ReplanningView* view = fixture.view();
    // Row "a" open with a minute turned but not confirmed.
    PlanningTimePicker* open = view->picker("personal/a");
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open->field(), Qt::LeftButton);
    ASSERT_TRUE(open->model().expanded());
    open->wheel(TimeComponent::Minute)->choose(40);
    const Date draft = open->model().draft();
    // Turning the wheel alters only the picker's draft; the row keeps 09:15 until the confirm
    // button is clicked.
    EXPECT_EQ(view->changes()[0].date, sheetNow.addingSeconds(600));

    // Row "b" put aside from its own check box, which keeps the keyboard focus.
    QWidget* other = view->entry("personal/b");
    ASSERT_NE(other, nullptr);
    auto* skip = other->findChild<QCheckBox*>();
    ASSERT_NE(skip, nullptr);
    skip->setFocus();
    QTest::keyClick(skip, Qt::Key_Space);
    prane::testing::turnEventLoop(4);
    EXPECT_TRUE(view->changes()[1].skip);
    // A skipped row has no picker, but its entry widget stays the same object, which is what lets
    // the check box keep its focus.
    EXPECT_EQ(view->picker("personal/b"), nullptr);
    EXPECT_EQ(view->entry("personal/b"), other);
    EXPECT_EQ(fixture.window.focusWidget(), skip);
    EXPECT_EQ(view->picker("personal/a"), open);
    EXPECT_TRUE(open->model().expanded());
    EXPECT_EQ(open->model().draft(), draft);

    // Ticked off again, the row gets a fresh picker; the open one is still the same.
    QTest::keyClick(skip, Qt::Key_Space);
    prane::testing::turnEventLoop(4);
    EXPECT_FALSE(view->changes()[1].skip);
    ASSERT_NE(view->picker("personal/b"), nullptr);
    EXPECT_FALSE(view->picker("personal/b")->model().expanded());
    EXPECT_EQ(view->picker("personal/a"), open);
    QTest::mouseClick(open->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(view->changes()[0].date, draft);
}

#include "ReplanningViewTest.moc"
