#include "DeskStoreFixture.h"
#include "app/AppDelegate.h"
#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/MainWindow.h"
#include "app/ScenarioClock.h"
#include "app/WindowPlacement.h"
#include "app/ItemEditor.h"
#include "app/pages/TimelinePage.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "wire/UuidText.h"
#include "testing/Announcements.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/widgets/PraneButton.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// A main bundle with the given manifest, and the settings of its identifier, for one test.
class MainBundle {
public:
    explicit MainBundle(const QByteArray& manifest)
        : folder(prane::testing::makeTemporaryFolder(QStringLiteral("bundle")))
    {
        prane::testing::writeFile(folder + QStringLiteral("/Info.json"), manifest);
        Bundle::setMain(Bundle(folder));
        UserDefaults::resetStandard();
    }
    ~MainBundle()
    {
        Bundle::resetMain();
        UserDefaults::resetStandard();
    }

    QString folder;
};

QStringList titlesOf(const QMenu* menu)
{
    QStringList titles;
    for (const QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-")
                                         : action->text() + action->shortcut().toString());
    return titles;
}

}

TEST(AppDelegate, RefusedLaunchWritesTheReasonAndCreatesNothing)
{
    const MainBundle bundle(R"({"CFBundleIdentifier":"app.divavozaz.desk"})");
    const QString dataFile = prane::testing::makeTemporaryFolder() + QStringLiteral("/data/planner.json");

    AppDelegate delegate;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(delegate.launchApplication({ QStringLiteral("divavozaz"), QStringLiteral("--data-file"),
        dataFile, QStringLiteral("--smoke-test") }));
    EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStderr()),
        QStringLiteral("隔離測試需要 QA App 與明確的 --data-file；已停止啟動。\n"));
    EXPECT_EQ(delegate.exitStatus(), 2);
    EXPECT_EQ(delegate.store(), nullptr);
    EXPECT_EQ(delegate.window(), nullptr);
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dataFile).absolutePath()));
}

TEST(AppDelegate, LaunchShowsWindowTrayItemAndMenus)
{
    const MainBundle bundle(R"({"CFBundleIdentifier":"app.divavozaz.desk.qa"})");
    const QString dataFile = prane::testing::makeTemporaryFolder() + QStringLiteral("/planner.json");

    AppDelegate delegate;
    ASSERT_TRUE(delegate.launchApplication(
        { QStringLiteral("divavozaz-qa"), QStringLiteral("--data-file"), dataFile }));
    MainWindow* window = delegate.window();
    DeskStore* store = delegate.store();
    ASSERT_TRUE(window && store && delegate.statusItem());
    EXPECT_EQ(store->filePath(), dataFile);
    EXPECT_FALSE(store->notificationsAllowed()) << "a QA build outside staging runs isolated";
    EXPECT_NE(delegate.scenarioClock(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("普蘭測試"));
    // Qt adds the application's name to a title that does not end with it.
    EXPECT_TRUE(window->windowTitle().endsWith(QGuiApplication::applicationDisplayName()));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(440, 800));
    EXPECT_TRUE(window->isPinned()) << "pinned reads true when never written";

    EXPECT_EQ(titlesOf(delegate.statusMenu()),
        (QStringList { QStringLiteral("顯示普蘭Ctrl+1"), QStringLiteral("-"), QStringLiteral("開啟資料夾"),
            QStringLiteral("匯出所有紀錄…"), QStringLiteral("-"), QStringLiteral("結束普蘭Ctrl+Q") }));
    const QList<QAction*> bar = window->menuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->menu(), delegate.statusMenu()) << "the status menu stays reachable without a tray";
    EXPECT_EQ(bar[1]->text(), QStringLiteral("編輯"));
    EXPECT_EQ(titlesOf(bar[1]->menu()),
        (QStringList { QStringLiteral("復原Ctrl+Z"), QStringLiteral("剪下Ctrl+X"),
            QStringLiteral("拷貝Ctrl+C"), QStringLiteral("貼上Ctrl+V"), QStringLiteral("全選Ctrl+A") }));
    EXPECT_EQ(delegate.statusItem()->menu(), delegate.statusMenu());

    // The tooltip follows saved changes; pinning follows the setting at once.
    EXPECT_EQ(delegate.statusItem()->toolTip(), QStringLiteral("普蘭 · 0 件待辦（右鍵開啟選單）"));
    for (int minutes : { 10, 20 }) {
        ASSERT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on, [&](Planner& planner) {
            store->saveItem(planner, std::nullopt, QStringLiteral("寫信"), QString(),
                store->clock().addingSeconds(minutes * 60), store->clock());
        }));
    }
    EXPECT_EQ(delegate.statusItem()->toolTip(), QStringLiteral("普蘭 · 2 件待辦（右鍵開啟選單）"));
    store->togglePinned();
    EXPECT_FALSE(window->isPinned());
    EXPECT_TRUE(window->isVisible());

    // The Edit menu acts on the focused widget.
    auto* field = new QLineEdit(QStringLiteral("買牛奶"), window->centralWidget());
    field->show();
    window->activateWindow();
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    {
        bar[1]->menu()->actions().last()->trigger();
        EXPECT_EQ(field->selectedText(), QStringLiteral("買牛奶"));
    }

    // Closing only hides; a left click on the tray item toggles the window.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(UserDefaults::standard().stringValue(QStringLiteral("DivavOzaz.main")).has_value());
    delegate.statusClicked(StatusItem::Button::left);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Hidden where a tray host shows the item; without one the window goes to the taskbar instead.
    delegate.statusClicked(StatusItem::Button::left);
    if (delegate.statusItem()->isShownInTray())
        EXPECT_FALSE(window->isVisible());
    else
        EXPECT_TRUE(window->isMinimized());
}

TEST(AppDelegate, WindowTitleAndFirstPlacement)
{
    EXPECT_EQ(MainWindow::titleFor(false, false), QStringLiteral("普蘭"));
    EXPECT_EQ(MainWindow::titleFor(true, false), QStringLiteral("普蘭測試"));
    EXPECT_EQ(MainWindow::titleFor(true, true), QStringLiteral("普蘭 Staging"));
    EXPECT_EQ(MainWindow::titleFor(false, true), QStringLiteral("普蘭 Staging"));
    EXPECT_EQ(WindowPlacement::firstCorner(QRect(0, 25, 1440, 875)), QPoint(1002, 25));
}

// Frames are the outer corner and the content's size; the decoration is a title bar of 22 and a
// border of 1 unless a row says otherwise. A screen with less room than the minimum size gets a
// window of the screen's size.
TEST(AppDelegate, WindowFitsTheAvailableAreaDownToItsMinimumSizeOrTheScreen)
{
    const QSize minimum = MainWindow::minimumContentSize;
    const QMargins decorated(1, 22, 1, 1);
    struct Row {
        const char* what;
        QRect available;
        QRect frame;
        QSize minimum;
        QMargins decoration;
        QRect fitted;
    };
    const Row rows[] = {
        { "1366x768, first placement", QRect(0, 0, 1366, 768), QRect(928, 0, 440, 800), minimum, decorated,
            QRect(924, 0, 440, 745) },
        { "1366x768, not decorated yet", QRect(0, 0, 1366, 768), QRect(928, 0, 440, 800), minimum, {},
            QRect(926, 0, 440, 768) },
        { "1920x1080, first placement", QRect(0, 0, 1920, 1080), QRect(1482, 0, 440, 800), minimum, decorated,
            QRect(1478, 0, 440, 800) },
        { "a frame that fits stays", QRect(0, 0, 1920, 1080), QRect(300, 200, 500, 700), minimum, decorated,
            QRect(300, 200, 500, 700) },
        { "kept at y 20 on a laptop", QRect(0, 0, 1366, 768), QRect(900, 20, 440, 800), minimum, decorated,
            QRect(900, 0, 440, 745) },
        { "below a top panel", QRect(0, 28, 1366, 740), QRect(900, 20, 440, 800), minimum, decorated,
            QRect(900, 28, 440, 717) },
        { "off the left and bottom", QRect(0, 0, 1920, 1080), QRect(-200, 900, 440, 800), minimum, decorated,
            QRect(0, 257, 440, 800) },
        { "on a second screen", QRect(1920, 0, 1366, 768), QRect(3000, 100, 440, 800), minimum, decorated,
            QRect(2844, 0, 440, 745) },
        { "shorter than the minimum: the screen's height, at the top", QRect(0, 0, 1024, 600),
            QRect(500, 50, 440, 800), minimum, decorated, QRect(500, 0, 440, 577) },
        { "narrower than the minimum: the screen's width", QRect(0, 0, 400, 900), QRect(100, 10, 440, 800),
            minimum, decorated, QRect(0, 10, 398, 800) },
        { "1920x1080 at scale 2, under a panel", QRect(0, 0, 960, 526), QRect(522, 0, 440, 800), minimum,
            decorated, QRect(518, 0, 440, 503) },
        { "a kept frame above a screen too short", QRect(0, 0, 960, 526), QRect(100, -300, 410, 620), minimum,
            {}, QRect(100, 0, 410, 526) },
        { "another minimum, wider than the frame", QRect(0, 0, 1366, 768), QRect(900, 0, 440, 800),
            QSize(460, 700), decorated, QRect(900, 0, 460, 745) },
    };
    for (const Row& row : rows)
        EXPECT_EQ(WindowPlacement::fit(row.frame, row.available, row.minimum, row.decoration), row.fitted)
            << row.what;
}

// On a screen with less room than the minimum size the window takes the screen's size and its
// content, which keeps its own minimum, scrolls; on a larger screen the minimum comes back.
TEST(AppDelegate, WindowContentScrollsOnAScreenTooSmallForIt)
{
    UserDefaults defaults(QFileInfo(prane::testing::makeTemporaryFolder()).fileName());
    MainWindow window(defaults);
    auto* content = new QWidget;
    content->setMinimumSize(390, 550);
    auto* bottom = new QPushButton(QStringLiteral("底部"), content);
    bottom->setGeometry(10, 500, 80, 40);
    window.setContent(content);
    window.fitInto(QRect(500, 50, 440, 800), QRect(0, 0, 960, 500), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(440, 500));
    EXPECT_EQ(window.minimumSize(), QSize(410, 500));
    auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 5000));
    EXPECT_EQ(content->height(), 550);
    // The keyboard reaching the bottom scrolls it into view.
    bottom->setFocus(Qt::TabFocusReason);
    const QRect shown(bottom->mapTo(scroll->viewport(), QPoint()), bottom->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));

    window.fitInto(QRect(500, 50, 440, 800), QRect(0, 0, 1366, 900), {});
    EXPECT_EQ(window.minimumSize(), MainWindow::minimumContentSize);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() == 0; }, 5000));
}

// On 1920x1080 at scale 2 under a panel the planner's window has one scroll area, the page's: the
// window adds none around it, and the keyboard reaching the section bar leaves the header in place.
TEST(AppDelegate, TheShortestWindowScrollsOnlyItsPage)
{
    prane::testing::DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    UserDefaults defaults(QFileInfo(prane::testing::makeTemporaryFolder()).fileName());
    MainWindow window(defaults);
    auto* content = new ContentView(store.get(), [] {});
    window.setContent(content);
    window.fitInto(QRect(522, 0, 440, 800), QRect(0, 0, 960, 526), QMargins(0, 23, 0, 0));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(window.height(), 503);
    auto* outer = qobject_cast<QScrollArea*>(window.centralWidget());
    ASSERT_NE(outer, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(outer->verticalScrollBar()->maximum(), 0) << content->height() << " " << outer->viewport()->height();

    auto* header = content->findChild<PranePageHeader*>();
    ASSERT_NE(header, nullptr);
    const QPoint headerAt = header->mapTo(&window, QPoint());
    QWidget* tab = content->findChild<PraneTabButton*>();
    ASSERT_NE(tab, nullptr);
    tab->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(header->mapTo(&window, QPoint()), headerAt);
    EXPECT_TRUE(window.rect().contains(QRect(tab->mapTo(&window, QPoint()), tab->size())));
}

namespace {

    // The vertical scroll bars the user sees in the window (not under a sheet) that can scroll now.
    int scrollingBars(const QWidget& window)
    {
        int count = 0;
        for (QScrollBar* bar : window.findChildren<QScrollBar*>()) {
            if (bar->orientation() != Qt::Vertical || !bar->isVisible() || bar->maximum() == 0)
                continue;
            const QWidget* seen = window.childAt(bar->mapTo(&window, bar->rect().center()));
            if (seen && (seen == bar || bar->isAncestorOf(seen)))
                ++count;
        }
        return count;
    }

    // The innermost scroll area around `widget`, if any.
    QScrollArea* scrollAreaAround(QWidget* widget)
    {
        for (QWidget* at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(at))
                return area;
        return nullptr;
    }

}

// On 1366x768 at scale 2 under a panel (683x357 for the window) the home page, the composer and a
// row's detail sheet each scroll in one area, and the keyboard walking the composer with Tab always
// stands inside the window and its scroll area's view, from "關閉" at the top round to it again.
TEST(AppDelegate, AtScaleTwoEachPageAndSheetScrollsInOneArea)
{
    // Sheets stand in place at once: a walk that began while one still slid in (on a busy machine)
    // would find it below the window.
    ReduceMotion::setEnabled(true);
    prane::testing::DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    for (int hour = 1; hour <= 8; ++hour)
        ASSERT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
            ItemEditor::saveItemClosure(store.get(), std::nullopt, QStringLiteral("事情%1").arg(hour), QString(),
                fixture.now().addingSeconds(600 * hour), store->clock())));
    UserDefaults defaults(QFileInfo(prane::testing::makeTemporaryFolder()).fileName());
    MainWindow window(defaults);
    auto* content = new ContentView(store.get(), [] {});
    window.setContent(content);
    window.fitInto(QRect(0, 0, 440, 800), QRect(0, 0, 683, 357), QMargins(0, 23, 0, 0));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* outer = qobject_cast<QScrollArea*>(window.centralWidget());
    ASSERT_NE(outer, nullptr);

    // The home page.
    EXPECT_TRUE(prane::testing::waitUntil([&] { return scrollingBars(window) == 1; }))
        << "home: " << scrollingBars(window);
    EXPECT_EQ(outer->verticalScrollBar()->maximum(), 0) << "home";

    // The composer: one area, and Tab from the title round the sheet.
    content->openEditor();
    QLineEdit* title = nullptr;
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] {
            title = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return title && title->isVisible();
        }));
    EXPECT_TRUE(prane::testing::waitUntil([&] { return scrollingBars(window) == 1; }))
        << "composer: " << scrollingBars(window);
    EXPECT_EQ(outer->verticalScrollBar()->maximum(), 0) << "composer";
    const auto closeButton = [] {
        const QWidget* focus = QApplication::focusWidget();
        return focus && focus->accessibleName() == QStringLiteral("關閉");
    };
    QTest::keyClick(title, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(closeButton()) << "Shift+Tab from the title reaches 關閉 first";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), title) << "Tab from 關閉 goes to the title";
    // Where the keyboard stands is in the window and in the view of every scroll area around it.
    const auto inView = [&](QWidget* focus, const std::string& where) {
        const QRect at(focus->mapTo(&window, QPoint()), focus->size());
        EXPECT_TRUE(window.rect().contains(at)) << where << " " << focus->metaObject()->className();
        for (QScrollArea* area = scrollAreaAround(focus); area; area = scrollAreaAround(area)) {
            const QRect seen(focus->mapTo(area->viewport(), QPoint()), focus->size());
            EXPECT_TRUE(area->viewport()->rect().contains(seen)
                || (seen.height() > area->viewport()->height() && area->viewport()->rect().intersects(seen)))
                << where << " " << focus->metaObject()->className() << " out of its area's view";
        }
    };
    int steps = 0;
    do {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        inView(focus, "step " + std::to_string(steps));
    } while (!closeButton() && ++steps < 60);
    EXPECT_TRUE(closeButton()) << "Tab from the last control comes round to 關閉";
    // And on to the title, scrolled back into view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), title);
    inView(title, "the title after 關閉");
    const QPointer<QLineEdit> composerTitle(title);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !composerTitle || !composerTitle->isVisible(); }));

    // A row's detail sheet.
    content->setSection(PraneSection::Events);
    TimelinePage* page = nullptr;
    QWidget* row = nullptr;
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] {
            // Rows are built as the page scrolls to them.
            QScrollBar* pageBar = content->pageScroll()->verticalScrollBar();
            pageBar->setValue(pageBar->value() + 40);
            page = qobject_cast<TimelinePage*>(content->page());
            row = page ? page->timeline()->findChild<QWidget*>(
                      QStringLiteral("personal/") + UuidText::upper(store->planner().items.last().id))
                       : nullptr;
            return row && row->isVisible();
        }));
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(page->timeline()->detailSheet()->isPresented());
    EXPECT_TRUE(prane::testing::waitUntil([&] { return scrollingBars(window) <= 1; }))
        << "detail sheet: " << scrollingBars(window);
    EXPECT_EQ(outer->verticalScrollBar()->maximum(), 0) << "detail sheet";
}

TEST(AppDelegate, WindowFrameIsKeptAsSoonAsItChanges)
{
    UserDefaults defaults(QFileInfo(prane::testing::makeTemporaryFolder()).fileName());
    MainWindow window(defaults);
    window.place();
    window.show();
    window.move(window.pos() + QPoint(-40, 30));
    window.resize(420, 700);
    QApplication::processEvents();

    // Kept without a hide or a quit in between, as when the session ends the process.
    // The outer corner and the content's size.
    EXPECT_EQ(defaults.stringValue(QString::fromLatin1(MainWindow::frameAutosaveName)),
        MainWindow::frameText(QRect(window.frameGeometry().topLeft(), window.size())));

    // The next window goes back to the same corner at the same size.
    MainWindow next(defaults);
    next.place();
    EXPECT_EQ(next.pos(), window.pos());
    EXPECT_EQ(next.size(), window.size());
}

TEST(AppDelegate, FrameTextIsReadBackOrRefused)
{
    EXPECT_EQ(MainWindow::frameFromText(MainWindow::frameText(QRect(-20, 40, 440, 800))).value_or(QRect()),
        QRect(-20, 40, 440, 800));
    for (const QString& text : { QString(), QStringLiteral("1 2 3"), QStringLiteral("1 2 3 x"),
             QStringLiteral("1 2 0 800"), QStringLiteral("1 2 3 4 5") })
        EXPECT_FALSE(MainWindow::frameFromText(text).has_value()) << text.toStdString();
}

// On Wayland the window's own corner is meaningless (the compositor reports none): the corner kept
// before, or the first placement, stays with the window's new size.
TEST(AppDelegate, FrameKeptWhereTheCompositorPlacesWindows)
{
    const QRect window(-3, -30, 420, 700);
    const QPoint first(1002, 25);
    const struct {
        std::optional<QRect> kept;
        bool clientPlaces;
        QRect expected;
    } cases[] = {
        { QRect(300, 200, 440, 800), true, window },
        { std::nullopt, true, window },
        { QRect(300, 200, 440, 800), false, QRect(300, 200, 420, 700) },
        { std::nullopt, false, QRect(first, window.size()) },
    };
    for (const auto& each : cases)
        EXPECT_EQ(MainWindow::frameToKeep(window, each.kept, first, each.clientPlaces), each.expected)
            << each.clientPlaces << ' ' << each.kept.has_value();
}

// An item that falls due brings the window forward, says which item rings, and leaves the keyboard
// on the ringing banner's first action, one key from stopping the sound.
TEST(AppDelegate, AnAlarmSaysWhatRingsAndFocusesTheBanner)
{
    const MainBundle bundle(R"({"CFBundleIdentifier":"app.divavozaz.desk.qa"})");
    const QString dataFile = prane::testing::makeTemporaryFolder() + QStringLiteral("/planner.json");
    prane::testing::Announcements announcements;

    AppDelegate delegate;
    ASSERT_TRUE(delegate.launchApplication(
        { QStringLiteral("divavozaz-qa"), QStringLiteral("--data-file"), dataFile }));
    MainWindow* window = delegate.window();
    DeskStore* store = delegate.store();
    ASSERT_TRUE(window && store && delegate.scenarioClock());
    ASSERT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on, [&](Planner& planner) {
        store->saveItem(planner, std::nullopt, QStringLiteral("吃藥"), QString(),
            store->clock().addingSeconds(600), store->clock());
    }));
    window->close();
    ASSERT_FALSE(window->isVisible());

    ScenarioClock& clock = *delegate.scenarioClock();
    clock.setAnchor(clock.anchor().addingSeconds(700));
    store->tick();
    ASSERT_TRUE(store->sounding());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(announcements.said(), QStringList { QStringLiteral("提醒響鈴中：吃藥") });
    EXPECT_TRUE(prane::testing::waitUntil([] {
        const auto* focused = qobject_cast<PraneButton*>(QApplication::focusWidget());
        return focused && focused->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲");
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(store->sounding());
}
