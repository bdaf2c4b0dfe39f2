// The window's sheets as a user meets them: quick clicks, the clock they plan against, where export
// starts.
#include "DeskStoreFixture.h"
#include "app/ContentView.h"
#include "app/ItemEditor.h"
#include "app/PlannerExportDialog.h"
#include "app/sheets/DraftSheet.h"
#include "app/sheets/ReplanningSheet.h"
#include "cloud/composer/EventComposer.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/timeline/ReplanningView.h"
#include "ui-kit/widgets/PraneButton.h"
#include "wire/UuidText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

// What a desktop delivers for a double click: press, release, the double-click press, release.
// (QTest::mouseDClick alone sends only the third.)
void doubleClick(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// The window shown over a store whose clock the test moves by hand (2030, far from the wall clock).
class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = fixture.makeStore();
        view = std::make_unique<ContentView>(store.get(), [] {});
        view->resize(440, 800);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override { ReduceMotion::setEnabled(false); }

    QUuid add(const QString& title, double secondsAhead)
    {
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
            ItemEditor::saveItemClosure(store.get(), std::nullopt, title, QString(),
                store->clock().addingSeconds(secondsAhead), store->clock())));
        return store->planner().items.last().id;
    }
    TimelineEvent eventOf(const QUuid& id) { return view->timelineEvent(*store->planner().item(id)); }
    // Waits until a sheet has risen, then scrolls the button into its view as a user would.
    void reach(WindowSheet* sheet, QWidget* button)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->modal()->panel()->graphicsEffect(); }, 20000));
        for (QWidget* parent = button->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent))
                scroll->ensureWidgetVisible(button);
        }
        QApplication::processEvents();
    }
    // Waits until the draft sheet has slid away and dropped its content.
    void waitUntilClosed(WindowSheet* sheet)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->modal()->panel()->content(); }, 20000));
    }

    DeskStoreFixture fixture;
    std::unique_ptr<DeskStore> store;
    std::unique_ptr<ContentView> view;
};

}

TEST_F(WindowInputTest, DoubleClickOnSaveMakesOneItem)
{
    // With the sheet's slide: the second click arrives while the closing sheet is still on screen.
    ReduceMotion::setEnabled(false);
    view->openEditor();
    auto* composer = qobject_cast<EventComposer*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(composer, nullptr);
    composer->titleField()->insert(QStringLiteral("倒垃圾"));
    reach(view->sheet<DraftSheet>(), composer->mainButton());
    ASSERT_TRUE(composer->mainButton()->isEnabled());
    doubleClick(composer->mainButton());
    EXPECT_FALSE(view->state().draft);
    waitUntilClosed(view->sheet<DraftSheet>());
    ASSERT_EQ(store->planner().items.size(), 1);
    EXPECT_EQ(store->planner().items[0].title, QStringLiteral("倒垃圾"));

    // The item editor's save as well.
    const QUuid id = store->planner().items[0].id;
    view->handle(eventOf(id), TimelineAction::edit);
    auto* editor = qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(editor, nullptr);
    editor->setTitle(QStringLiteral("倒垃圾和回收"));
    const qsizetype entries = store->planner().activities.size();
    PraneButton* save = nullptr;
    for (auto* button : editor->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("儲存變更"))
            save = button;
    }
    ASSERT_NE(save, nullptr);
    reach(view->sheet<DraftSheet>(), save);
    doubleClick(save);
    waitUntilClosed(view->sheet<DraftSheet>());
    EXPECT_EQ(store->planner().activities.size(), entries + 1);
}

TEST_F(WindowInputTest, PickersFollowTheStoreClock)
{
    ReduceMotion::setEnabled(true);
    const QUuid walk = add(QStringLiteral("散步"), 3600);
    const Date now = store->clock();
    const auto quarterHourLater = [](PlanningTimePicker* picker) {
        picker->quickButton(0)->click();
        return picker;
    };

    // The composer starts five minutes after the store's clock, and its picker counts from it.
    view->openEditor();
    auto* composer = qobject_cast<EventComposer*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->date(), now.addingSeconds(300));
    PlanningTimePicker* picker = quarterHourLater(composer->findChild<PlanningTimePicker*>());
    EXPECT_EQ(composer->date(), now.addingSeconds(900));
    EXPECT_EQ(picker->model().dayText(), QStringLiteral("今天"));
    view->sheet<DraftSheet>()->modal()->setPresented(false);

    view->handle(eventOf(walk), TimelineAction::edit);
    auto* editor = qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(editor, nullptr);
    // Open while the store's clock moves on: the offsets count from its time now.
    fixture.advance(60);
    store->tick();
    picker = quarterHourLater(editor->timePicker());
    EXPECT_EQ(editor->resolvedDate(), now.addingSeconds(960));
    EXPECT_EQ(picker->model().dayText(), QStringLiteral("今天"));
    view->sheet<DraftSheet>()->modal()->setPresented(false);

    // The replanning rows, their checks included, run on the store's clock as it moves.
    fixture.advance(540);
    view->handle(eventOf(walk), TimelineAction::replan);
    auto* replanning = qobject_cast<ReplanningView*>(view->sheet<ReplanningSheet>()->content());
    ASSERT_NE(replanning, nullptr);
    const QString row = QStringLiteral("personal/") + UuidText::upper(walk);
    ASSERT_NE(replanning->picker(row), nullptr);
    picker = quarterHourLater(replanning->picker(row));
    EXPECT_EQ(replanning->changes()[0].date, now.addingSeconds(1500));
    EXPECT_EQ(picker->model().dayText(), QStringLiteral("今天"));
    EXPECT_EQ(picker->model().timeText(), QStringLiteral("09:25"));
    replanning->pressPrimary();
    EXPECT_FALSE(replanning->error());
    EXPECT_TRUE(replanning->isReviewing());
    replanning->pressPrimary();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->state().replanningDraft; }, 20000));
    EXPECT_EQ(store->planner().item(walk)->scheduledAt, now.addingSeconds(1500));
}

TEST(PlannerExportDialog, StartsInTheDocumentsFolderOrHome)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Only ever inside the test's own throwaway home.
    ASSERT_TRUE(QDir::homePath().contains(QStringLiteral("divavozaz-test-")));
    ASSERT_TRUE(documents.startsWith(QDir::homePath() + QLatin1Char('/')));
    QDir(documents).removeRecursively();
    EXPECT_EQ(PlannerExportDialog::startFolder(), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(PlannerExportDialog::startFolder(), documents);
}

// The export dialog belongs to the window, so the desktop keeps it above the window, a pinned one too.
TEST_F(WindowInputTest, ExportDialogBelongsToTheWindow)
{
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, view.get(), [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        closer.stop();
        parent = dialog->parentWidget();
        transientParent = dialog->windowHandle()->transientParent();
        dialog->reject();
    });
    closer.start(10);
    PlannerExportDialog::run(*store, view->window());
    EXPECT_EQ(parent, view->window());
    EXPECT_EQ(transientParent, view->window()->windowHandle());
}
