#include "app/ContentView.h"
#include "DeskStoreFixture.h"
#include "app/ItemEditor.h"
#include "app/pages/TimelinePage.h"
#include "app/sheets/AboutSheet.h"
#include "app/sheets/AccountSheet.h"
#include "app/sheets/AppearanceSheet.h"
#include "app/sheets/DraftSheet.h"
#include "app/sheets/QuickSettingsSheet.h"
#include "app/sheets/RecordsSheet.h"
#include "app/sheets/RemindersSheet.h"
#include "app/sheets/ReplanningSheet.h"
#include "app/sheets/SharingSheet.h"
#include "app/sheets/VisibilitySheet.h"
#include "cloud/composer/EventComposer.h"
#include "testing/Screenshots.h"
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/TabularDigitsText.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"
#include "ui-kit/widgets/SelectableText.h"
#include "wire/UuidText.h"

#include "testing/Announcements.h"
#include "testing/TestEnvironment.h"

#include <QApplication>

#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QDir>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

const Date morning = DeskStoreFixture::morning(); // 2030-01-01 09:00 Taipei

using A = TimelineAction;

// The window over a real store on a temporary data file.
class ContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = fixture.makeStore();
        view = std::make_unique<ContentView>(store.get(), [this] { ++hidden; });
        view->resize(440, 800);
    }

    QUuid add(const QString& title, Date at)
    {
        const qsizetype before = store->planner().items.size();
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
            ItemEditor::saveItemClosure(store.get(), std::nullopt, title, QString(), at, store->clock())));
        EXPECT_EQ(store->planner().items.size(), before + 1);
        return store->planner().items.last().id;
    }

    TimelineEvent eventOf(const QUuid& id) { return view->timelineEvent(*store->planner().item(id)); }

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
    const WindowSheet* sheets[] = { view->sheet<VisibilitySheet>(), view->sheet<SharingSheet>(),
        view->sheet<QuickSettingsSheet>(), view->sheet<DraftSheet>(), view->sheet<AccountSheet>(),
        view->sheet<RecordsSheet>(), view->sheet<RemindersSheet>(), view->sheet<ReplanningSheet>(),
        view->sheet<AppearanceSheet>(), view->sheet<AboutSheet>() };
    for (const WindowSheet* sheet : sheets) {
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(sheet->isPresented());
    }
}

// The home card's clock and the timeline's minute counts read the store's clock, which here runs
// apart from the system clock and is renewed only by its tick: their texts turn on the first tick
// that passes the minute, never a minute late.
TEST_F(ContentViewTest, ClockTextsTurnOnTheStoresFirstTickPastTheMinute)
{
    add(QStringLiteral("散步"), morning.addingSeconds(75)); // 09:01:15
    fixture.advance(59.6);
    store->tick();
    view->show();
    prane::testing::runPostedEvents();
    auto* environment = view->findChild<EnvironmentTicket*>();
    ASSERT_NE(environment, nullptr);
    const auto clockText = [&] { return environment->ticket()->titleText()->text(); };
    const auto rowShows = [&](const QString& status) {
        const QList<PraneText*> texts = view->page()->findChildren<PraneText*>();
        return std::any_of(texts.begin(), texts.end(), [&](const PraneText* text) {
            return text->isVisible() && text->text().startsWith(QStringLiteral("自己 · ") + status);
        });
    };
    EXPECT_EQ(clockText(), QStringLiteral("09:00"));
    EXPECT_TRUE(rowShows(QStringLiteral("待提醒")));

    struct Step {
        double seconds;
        const char* clock;
        const char* status;
    };
    // From 09:00:59.6: the clock's minute, the item's time, the clock's minute again, the first
    // minute counted from the item's time (09:02:15), a tick between minutes, a clock set back.
    const Step steps[] = {
        { 0.5, "09:01", "待提醒" },
        { 15.0, "09:01", "剛到時間" },
        { 45.0, "09:02", "剛到時間" },
        { 15.0, "09:02", "已過 1 分鐘" },
        { 30.0, "09:02", "已過 1 分鐘" },
        { 30.0, "09:03", "已過 2 分鐘" },
        { -60.0, "09:02", "已過 1 分鐘" },
    };
    for (const Step& step : steps) {
        fixture.advance(step.seconds);
        store->tick();
        EXPECT_EQ(clockText(), QString::fromUtf8(step.clock)) << fixture.now().secondsSince(morning);
        EXPECT_TRUE(rowShows(QString::fromUtf8(step.status)))
            << fixture.now().secondsSince(morning) << " " << step.status;
    }
}

// A new system zone, set as timedatectl sets it, turns the header clock, the timeline's times and an
// open editor's time into the new zone at once, on the same page.
TEST_F(ContentViewTest, ClockTextsFollowAZoneChangeWithoutASectionSwitch)
{
    const QString zoneFile
        = prane::testing::makeTemporaryFolder(QStringLiteral("zone")) + QStringLiteral("/localtime");
    prane::testing::linkZoneFile(zoneFile, QStringLiteral("Asia/Taipei"));
    view.reset();
    store.reset();
    DeskStoreEnvironment environment = fixture.environment();
    environment.calendar = nullptr;
    environment.zone = { zoneFile, QByteArray() };
    store = std::make_unique<DeskStore>(fixture.dataFile, false, std::function<Date()>(), environment);
    view = std::make_unique<ContentView>(store.get(), [] {});
    view->resize(440, 800);
    const QUuid walk = add(QStringLiteral("散步"), morning.addingSeconds(2 * 3600));
    ItemEditor editor(store.get(), *store->planner().item(walk));
    view->show();
    prane::testing::runPostedEvents();
    QWidget* page = view->page();
    auto* environmentTicket = view->findChild<EnvironmentTicket*>();
    ASSERT_NE(environmentTicket, nullptr);
    const auto clockText = [&] { return environmentTicket->ticket()->titleText()->text(); };
    // The focus card's time is drawn with tabular digits, the list's as plain text.
    const auto pageShows = [&](const QString& value) {
        const auto shows = [&](const auto* text) { return text->isVisible() && text->text() == value; };
        const QList<PraneText*> texts = view->page()->findChildren<PraneText*>();
        const QList<TabularDigitsText*> digits = view->page()->findChildren<TabularDigitsText*>();
        return std::any_of(texts.begin(), texts.end(), shows)
            || std::any_of(digits.begin(), digits.end(), shows);
    };
    EXPECT_EQ(clockText(), QStringLiteral("09:00"));
    EXPECT_TRUE(pageShows(QStringLiteral("11:00")));
    EXPECT_EQ(editor.timeText(), QStringLiteral("11:00"));

    prane::testing::linkZoneFile(zoneFile, QStringLiteral("America/Los_Angeles"));
    EXPECT_TRUE(prane::testing::waitUntil([&] { return clockText() == QStringLiteral("17:00"); }))
        << clockText().toStdString();
    prane::testing::runPostedEvents();
    EXPECT_TRUE(pageShows(QStringLiteral("19:00")));
    EXPECT_FALSE(pageShows(QStringLiteral("11:00")));
    EXPECT_EQ(editor.timeText(), QStringLiteral("19:00"));
    EXPECT_EQ(view->page(), page);
    EXPECT_EQ(view->findChild<EnvironmentTicket*>(), environmentTicket);
}

TEST_F(ContentViewTest, TimelineActionsChangeThePlannerOrOpenSheets)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    const QUuid read = add(QStringLiteral("讀書"), fixture.now().addingSeconds(7200));
    const Planner before = store->planner();

    TimelineEvent broken = eventOf(walk);
    broken.rawID = QStringLiteral("not-a-uuid");
    for (const TimelineAction action : TimelineActions::allCases())
        view->handle(broken, action);
    for (const TimelineAction action : { A::accept, A::decline, A::cancel })
        view->handle(eventOf(walk), action);
    EXPECT_EQ(store->planner(), before);
    EXPECT_FALSE(view->state().draft);

    view->setOperationFilters(1, fixture.now());
    view->handle(eventOf(walk), A::history);
    EXPECT_EQ(view->state().operationScope, 0);
    ASSERT_TRUE(view->state().recordsRoute);
    EXPECT_EQ(view->state().recordsRoute->id(), QStringLiteral("operations/") + UuidText::upper(walk));
    EXPECT_TRUE(view->sheet<RecordsSheet>()->isPresented());

    view->handle(eventOf(read), A::edit);
    ASSERT_TRUE(view->state().draft);
    EXPECT_EQ(view->state().draft->item->id, read);
    EXPECT_NE(qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content()), nullptr);

    view->handle(eventOf(walk), A::complete);
    EXPECT_EQ(store->planner().item(walk)->state, TaskState::completed);
    EXPECT_EQ(store->planner().activities.last().source, ActivitySource::user);
    // Completing again is refused by the planner core and reaches the error alert.
    view->handle(eventOf(walk), A::complete);
    ASSERT_TRUE(store->error());
    EXPECT_TRUE(store->error()->startsWith(QStringLiteral("儲存未完成：")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->errorAlert()->isVisible(); }, 20000));
    EXPECT_EQ(view->errorAlert()->text(), QStringLiteral("需要留意"));
    EXPECT_EQ(view->errorAlert()->informativeText(), *store->error());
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
    EXPECT_FALSE(view->state().draft->item);
    EXPECT_FALSE(view->state().draft->friendID);
    EXPECT_TRUE(view->sheet<DraftSheet>()->isPresented());

    // Saving in the composer adds the item through the store and closes the sheet.
    auto* composer = qobject_cast<EventComposer*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(composer, nullptr);
    composer->titleField()->insert(QStringLiteral("倒垃圾"));
    composer->mainButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->state().draft; }, 20000));
    ASSERT_EQ(store->planner().items.size(), 1);
    EXPECT_EQ(store->planner().items[0].title, QStringLiteral("倒垃圾"));
    EXPECT_FALSE(view->state().draft);
    EXPECT_FALSE(view->sheet<DraftSheet>()->isPresented());

    view->openEditor();
    const QUuid first = view->state().draft->id;
    view->openEditor(QStringLiteral("friend-1"));
    EXPECT_NE(view->state().draft->id, first);
    EXPECT_EQ(view->state().draft->friendID, QStringLiteral("friend-1"));
}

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
    EXPECT_FALSE(checked->startsWith(QStringLiteral("儲存未完成：")));
    EXPECT_TRUE(view->savePersonalEvent(QStringLiteral("  "), QString(), later, false, false));
    EXPECT_EQ(view->savePersonalEvent(QString(120, QLatin1Char('a')), QString(), later, false, false),
        std::nullopt);
    EXPECT_EQ(store->planner().items.size(), 2);
    EXPECT_FALSE(store->error());

    // A store that never read its data file refuses: its text comes back and leaves no error behind.
    DeskStoreFixture broken;
    prane::testing::writeFile(broken.dataFile, "not json");
    auto unread = broken.makeStore();
    ASSERT_FALSE(unread->readable());
    unread->setError(std::nullopt);
    ContentView other(unread.get(), [] {});
    const std::optional<QString> refused
        = other.savePersonalEvent(QStringLiteral("喝水"), QString(), later, false, false);
    EXPECT_EQ(refused, QStringLiteral("原始資料讀取失敗，請先從選單開啟資料夾檢查；App 不會覆寫檔案。"));
    EXPECT_FALSE(unread->error());
    QFile data(broken.dataFile);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), QByteArray("not json"));
}

TEST_F(ContentViewTest, StopChimeRecordsStoppedRingingOnlyForRingingItems)
{
    // Nothing playing: only the sound stops.
    view->stopChime();
    EXPECT_TRUE(store->planner().activities.isEmpty());

    const QUuid due = add(QStringLiteral("吃藥"), fixture.now().addingSeconds(-60));
    store->tick();
    ASSERT_TRUE(store->sounding());
    ASSERT_EQ(store->planner().item(due)->state, TaskState::ringing);
    const qsizetype entries = store->planner().activities.size();

    PraneButton* banner = nullptr;
    for (PraneButton* button : view->pageHost()->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
            banner = button;
    }
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisibleTo(view.get()));
    banner->click();
    EXPECT_FALSE(store->sounding());
    EXPECT_FALSE(banner->isVisibleTo(view.get()));
    EXPECT_EQ(store->planner().item(due)->state, TaskState::ringing);
    ASSERT_EQ(store->planner().activities.size(), entries + 1);
    EXPECT_EQ(store->planner().activities.last().action, QStringLiteral("停止鈴聲"));

    // The preview chime carries no items: stopping it writes nothing.
    store->startSound({});
    ASSERT_TRUE(store->sounding());
    view->stopChime();
    EXPECT_EQ(store->planner().activities.size(), entries + 1);
}

// Snoozing or completing from a detail sheet opened with the mouse leaves the keyboard on the item's
// row, or on the row nearest where it was, never on a silent stop or back at the header; with or
// without motion.
TEST_F(ContentViewTest, AfterAnActionFromTheDetailSheetTheKeyboardStaysOnTheTimeline)
{
    prane::testing::Announcements announcements;
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    for (const bool reduceMotion : { true, false }) {
        ReduceMotion::setEnabled(reduceMotion);
        const QUuid due = add(QStringLiteral("吃藥"), fixture.now().addingSeconds(-60));
        store->tick();
        const QString key = QStringLiteral("personal/") + UuidText::upper(due);
        const auto row = [&] { return view->page()->findChild<QWidget*>(key); };
        for (const TimelineAction action : { A::snooze, A::complete }) {
            const std::string what = TimelineActions::rawValue(action).toStdString();
            ASSERT_TRUE(prane::testing::waitUntil([&] { return row() && row()->isVisible(); }, 5000)) << what;
            // Opened with the mouse while the keyboard rests on the header, as at the start.
            auto* header = view->findChild<PranePageHeader*>();
            header->addButton()->setFocus(Qt::TabFocusReason);
            QTest::mouseClick(row(), Qt::LeftButton);
            QAbstractButton* button = nullptr;
            ASSERT_TRUE(prane::testing::waitUntil(
                [&] {
                    button = view->findChild<QAbstractButton*>(TimelineActions::rawValue(action));
                    return button && button->isVisible() && button->isEnabled();
                },
                5000))
                << what;
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Space);
            QWidget* focus = nullptr;
            EXPECT_TRUE(prane::testing::waitUntil(
                [&] {
                    focus = QApplication::focusWidget();
                    return !view->findChild<QAbstractButton*>(TimelineActions::rawValue(action)) && focus
                        && (focus->focusPolicy() & Qt::TabFocus) && focus->isVisible();
                },
                5000))
                << what << " " << reduceMotion << " " << (focus ? focus->metaObject()->className() : "none");
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(focus->objectName().startsWith(QStringLiteral("personal/"))) << what;
            EXPECT_FALSE(header->isAncestorOf(focus)) << what;
            if (action == A::snooze) {
                EXPECT_EQ(focus, row()) << what;
            }
            // The focus moved on: what the action did is said.
            EXPECT_EQ(announcements.said().value(announcements.said().size() - 1),
                action == A::snooze ? QStringLiteral("已延後 5 分鐘「吃藥」。") : QStringLiteral("已標記完成「吃藥」。"))
                << what;
        }
    }
    ReduceMotion::setEnabled(false);
}

// The composer's main save says what it saved once the keyboard is back on the header's button, not
// before the sheet gives it back: a screen reader reading the focus drops a notice a focus move follows.
TEST_F(ContentViewTest, TheMainSaveIsSaidOnceTheKeyboardIsBack)
{
    prane::testing::Announcements announcements;
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    PraneButton* add = view->findChild<PranePageHeader*>()->addButton();
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Space);
    EventComposer* composer = nullptr;
    ASSERT_TRUE(prane::testing::waitUntil(
        [&] {
            composer = view->findChild<EventComposer*>();
            return composer && composer->titleField()->hasFocus();
        },
        5000));
    composer->titleField()->setText(QStringLiteral("洗衣"));
    qsizetype saidAtLastMove = -1;
    QObject::connect(qApp, &QApplication::focusChanged, view.get(),
        [&](QWidget*, QWidget*) { saidAtLastMove = announcements.said().size(); });
    composer->mainButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(composer->mainButton(), Qt::Key_Space);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !announcements.said().isEmpty(); }, 5000));
    EXPECT_EQ(announcements.said(), QStringList { QStringLiteral("已安排「洗衣」。") });
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<PranePageHeader*>()->addButton());
    EXPECT_EQ(saidAtLastMove, 0);
}

// The stop gives the keyboard back where it was before the ringing took it, or to the row of the
// item that rang when that place is gone, and then says that the ringing stopped.
TEST_F(ContentViewTest, StoppingTheRingingGivesTheKeyboardBack)
{
    prane::testing::Announcements announcements;
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    auto* header = view->findChild<PranePageHeader*>();
    for (const bool placeGone : { false, true }) {
        const QUuid due = add(placeGone ? QStringLiteral("澆花") : QStringLiteral("吃藥"), fixture.now().addingSeconds(-60));
        store->tick();
        ASSERT_TRUE(store->sounding()) << placeGone;
        QWidget* before = header->addButton();
        if (placeGone) {
            before = new QPushButton(QStringLiteral("暫時"), view->page());
            before->show();
        }
        before->setFocus(Qt::TabFocusReason);
        view->presentRinging();
        QAbstractButton* stop = nullptr;
        for (PraneButton* button : view->pageHost()->findChildren<PraneButton*>()) {
            if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
                stop = button;
        }
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(prane::testing::waitUntil([&] { return stop->hasFocus(); }, 5000)) << placeGone;
        QWidget* expected = before;
        if (placeGone) {
            delete before;
            expected = view->page()->findChild<QWidget*>(QStringLiteral("personal/") + UuidText::upper(due));
            ASSERT_NE(expected, nullptr);
        }
        QTest::keyClick(stop, Qt::Key_Space);
        EXPECT_TRUE(prane::testing::waitUntil([&] { return QApplication::focusWidget() == expected; }, 5000))
            << placeGone << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        EXPECT_TRUE(prane::testing::waitUntil(
            [&] { return announcements.said().value(announcements.said().size() - 1) == QStringLiteral("已停止鈴聲。"); },
            5000))
            << placeGone;
    }
}

// The banner's focus ring lies whole inside the page's scroll area, its top edge too.
TEST_F(ContentViewTest, TheRingingBannersFocusRingIsWhole)
{
    FocusRing::install();
    store->startSound({ add(QStringLiteral("吃藥"), fixture.now().addingSeconds(600)) });
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QWidget* banner = nullptr;
    for (PraneButton* button : view->pageScroll()->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
            banner = button;
    }
    ASSERT_NE(banner, nullptr);
    banner->setFocus(Qt::TabFocusReason);
    FocusRing* ring = FocusRing::current();
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->control(), banner);
    const QRectF drawn
        = ring->outline().adjusted(-FocusRing::reach, -FocusRing::reach, FocusRing::reach, FocusRing::reach);
    EXPECT_TRUE(QRectF(ring->rect()).contains(drawn));
    QWidget* viewport = view->pageScroll()->viewport();
    EXPECT_TRUE(viewport->rect().contains(QRect(ring->mapTo(viewport, QPoint()), ring->size())));
}

TEST_F(ContentViewTest, SettingsTogglesCallTheStoreOnlyOnRealChanges)
{
    view->setSection(PraneSection::Me);
    auto* pinned = view->pageHost()->findChild<QCheckBox*>();
    ASSERT_NE(pinned, nullptr);
    EXPECT_TRUE(pinned->isChecked());
    EXPECT_TRUE(store->pinned());
    pinned->setChecked(false);
    EXPECT_FALSE(store->pinned());

    view->setFlag(&ContentViewState::showReminders, true);
    auto* sound = view->sheet<RemindersSheet>()->content()->findChild<QCheckBox*>();
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->isChecked());
    sound->setChecked(false);
    EXPECT_FALSE(store->soundEnabled());
    // Closing through "完成" clears the flag.
    view->sheet<RemindersSheet>()->content()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(view->state().showReminders);
}

// However short the window, the editor's two buttons stay in view below its scrolling form.
TEST_F(ContentViewTest, TheEditorsButtonsStayInViewInAShortWindow)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    ItemEditor editor(store.get(), *store->planner().item(walk));
    for (const int height : { 420, 560, 900 }) {
        editor.resize(420, height);
        editor.show();
        prane::testing::runPostedEvents();
        for (const QString& title : { QStringLiteral("取消"), QStringLiteral("儲存變更") }) {
            const auto buttons = editor.findChildren<PraneButton*>();
            // The time picker has a "取消" of its own, shown only while it is open.
            const auto found = std::find_if(buttons.begin(), buttons.end(), [&](PraneButton* button) {
                return button->labelText() == title && button->isVisibleTo(&editor);
            });
            ASSERT_NE(found, buttons.end());
            const QRect shown((*found)->mapTo(&editor, QPoint(0, 0)), (*found)->size());
            EXPECT_TRUE(editor.rect().contains(shown)) << title.toStdString() << " at height " << height;
            EXPECT_TRUE((*found)->isVisible());
        }
        if (height == 560) {
            QDir().mkpath(prane::testing::screenshotFolder());
            EXPECT_TRUE(editor.grab().save(
                prane::testing::screenshotFolder() + QStringLiteral("/item-editor-short.png")));
        }
    }
}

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
    auto* editor = qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->title(), QStringLiteral("散步"));

    editor->setTitle(QStringLiteral(" "));
    editor->save();
    EXPECT_EQ(editor->validation(), QStringLiteral("儲存未完成：請填寫行程名稱。"));
    EXPECT_FALSE(store->error());
    editor->setTitle(QStringLiteral("快走"));
    EXPECT_TRUE(editor->validation()); // title edits leave the message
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

    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
    QWidget* sheet = view->sheet<RecordsSheet>()->content();
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("1 筆行程 · 依最後安排日期分組")));
    QStringList titles;
    for (const SelectableText* label : sheet->findChildren<SelectableText*>())
        titles << label->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("散步")));
    EXPECT_FALSE(titles.contains(QStringLiteral("讀書"))); // still pending

    // The card's button opens the item's log on all dates, whatever scope was chosen before.
    view->setOperationFilters(1, fixture.now());
    view->showOperations(*store->planner().item(walk));
    EXPECT_EQ(view->state().operationScope, 0);
    sheet = view->sheet<RecordsSheet>()->content();
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("此行程：散步")));
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("2 次")));

    // An identifier that is not a UUID lists every item's entries without the item header.
    view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, QStringLiteral("{not-a-uuid}") });
    sheet = view->sheet<RecordsSheet>()->content();
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("3 次")));
    EXPECT_FALSE(texts(sheet).join(QString()).contains(QStringLiteral("此行程：")));

    // Closing keeps the filters for the next opening.
    view->setHistoryFilters(2, TaskState::skipped, fixture.now());
    view->closeRecords();
    EXPECT_FALSE(view->sheet<RecordsSheet>()->isPresented());
    EXPECT_EQ(view->state().historyScope, 2);
    EXPECT_EQ(view->state().historyState, TaskState::skipped);
}

TEST_F(ContentViewTest, EditorKeyboardEscapeCancelsAndReturnSaves)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(600));
    view->show();
    QApplication::setActiveWindow(view.get());
    view->handle(eventOf(walk), A::edit);
    auto* editor = qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content());
    ASSERT_NE(editor, nullptr);
    auto* title = editor->findChild<QLineEdit*>();
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Escape);
    EXPECT_FALSE(view->state().draft);
    EXPECT_EQ(store->planner().item(walk)->title, QStringLiteral("散步"));

    view->handle(eventOf(walk), A::edit);
    editor = qobject_cast<ItemEditor*>(view->sheet<DraftSheet>()->content());
    title = editor->findChild<QLineEdit*>();
    title->setFocus();
    title->setText(QStringLiteral("快走"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_FALSE(view->state().draft);
    EXPECT_EQ(store->planner().item(walk)->title, QStringLiteral("快走"));
}

}

namespace {

// Store changes reach open controls without rebuilding them away under the user.
TEST_F(ContentViewTest, StoreChangesKeepExpandedGroupsAndKeyboardFocus)
{
    view->show();
    QApplication::setActiveWindow(view.get());

    view->setFlag(&ContentViewState::showAbout, true);
    auto* conversation = view->sheet<AboutSheet>()->content()->findChild<DisclosureSection*>();
    ASSERT_NE(conversation, nullptr);
    conversation->setExpanded(true);
    store->setConversationStatus(QStringLiteral("對話連線：剛剛回覆一次請求"));
    QWidget* about = view->sheet<AboutSheet>()->content();
    ASSERT_NE(about->findChild<DisclosureSection*>(), nullptr);
    EXPECT_TRUE(about->findChild<DisclosureSection*>()->isExpanded());
    EXPECT_TRUE(texts(about).contains(QStringLiteral("對話連線：剛剛回覆一次請求")));
    view->setFlag(&ContentViewState::showAbout, false);

    view->setFlag(&ContentViewState::showReminders, true);
    auto* sound = view->sheet<RemindersSheet>()->content()->findChild<QCheckBox*>();
    sound->setFocus();
    QTest::keyClick(sound, Qt::Key_Space);
    prane::testing::runPostedEvents();
    EXPECT_FALSE(store->soundEnabled());
    auto* focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), QStringLiteral("App 內鈴聲"));
    EXPECT_FALSE(focused->isChecked());
    store->setNotificationStatus(QStringLiteral("系統通知已啟用"));
    EXPECT_TRUE(texts(view->sheet<RemindersSheet>()->content()).contains(QStringLiteral("系統通知已啟用")));
    view->setFlag(&ContentViewState::showReminders, false);

    view->setSection(PraneSection::Me);
    auto* pinned = view->pageHost()->findChild<QCheckBox*>();
    pinned->setFocus();
    QTest::keyClick(pinned, Qt::Key_Space);
    prane::testing::runPostedEvents();
    EXPECT_FALSE(store->pinned());
    focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(), QStringLiteral("視窗置頂"));

    // A status shows in its row in place: the page keeps its scroll and the focus stays.
    QWidget* settings = view->page();
    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->maximum() > 0; }, 5000));
    bar->setValue(bar->maximum());
    const int position = bar->value();
    store->setNotificationStatus(QStringLiteral("系統通知未啟用"));
    prane::testing::runPostedEvents();
    EXPECT_EQ(bar->value(), position);
    EXPECT_EQ(QApplication::focusWidget(), focused);
    QStringList subtitles;
    for (const PraneSettingsRow* row : settings->findChildren<PraneSettingsRow*>()) {
        if (row->title() == QStringLiteral("提醒與聲音"))
            subtitles << row->subtitle();
    }
    EXPECT_EQ(subtitles, QStringList { QStringLiteral("系統通知未啟用") });
}

TEST_F(ContentViewTest, TabsAndRecordsFiltersStayUsableFromTheKeyboard)
{
    view->show();
    QApplication::setActiveWindow(view.get());
    // Switching sections rebuilds the page; the chosen tab keeps the focus for the next key.
    QAbstractButton* events = nullptr;
    for (auto* button : view->pageHost()->findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == QStringLiteral("行程分頁"))
            events = button;
    }
    ASSERT_NE(events, nullptr);
    events->setFocus();
    QTest::keyClick(events, Qt::Key_Space);
    prane::testing::runPostedEvents();
    EXPECT_EQ(view->state().section, PraneSection::Events);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("行程分頁"));

    for (const RecordsRoute::Kind kind : { RecordsRoute::Kind::History, RecordsRoute::Kind::Operations }) {
        view->setRecordsRoute(RecordsRoute { kind, std::nullopt });
        auto* scope = view->sheet<RecordsSheet>()->content()->findChild<QComboBox*>();
        ASSERT_NE(scope, nullptr);
        scope->setFocus();
        // Each arrow press changes the filter and leaves the focus on the scope picker.
        for (const int expected : { 1, 2 }) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            prane::testing::runPostedEvents();
            const ContentViewState& state = view->state();
            EXPECT_EQ(
                kind == RecordsRoute::Kind::History ? state.historyScope : state.operationScope, expected);
            auto* focused = qobject_cast<QComboBox*>(QApplication::focusWidget());
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->currentIndex(), expected);
        }
        view->closeRecords();
    }
}

}

namespace {

// The timeline follows the planner row by row: the focused row is the same control afterwards and
// the page has not scrolled, with nothing put back after the change.
TEST_F(ContentViewTest, PlannerChangesKeepTheFocusedTimelineRowAndTheScroll)
{
    QList<QUuid> ids;
    for (int index = 0; index < 12; ++index)
        ids << add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(600 * (index + 1)));
    view->show();
    QApplication::setActiveWindow(view.get());
    view->setSection(PraneSection::Events);
    auto* page = qobject_cast<TimelinePage*>(view->page());
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->maximum() > 200; }, 5000));
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();

    const auto rowOf = [&](const QUuid& id) {
        return page->timeline()->findChild<QWidget*>(
            QString(QStringLiteral("personal/") + UuidText::upper(id)));
    };
    QWidget* row = rowOf(ids[6]);
    ASSERT_NE(row, nullptr);
    row->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), row);

    // A new item from an agent's request, an edit of another row, and a row that leaves the list.
    ASSERT_TRUE(store->mutate(QStringLiteral("codex"), SyncRecording::on,
        ItemEditor::saveItemClosure(store.get(), std::nullopt, QStringLiteral("代理新增"), QString(),
            fixture.now().addingSeconds(600 * 20), store->clock())));
    ASSERT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
        ItemEditor::saveItemClosure(store.get(), ids[2], QStringLiteral("改過的名稱"), QString(),
            fixture.now().addingSeconds(600 * 3), store->clock())));
    view->handle(eventOf(ids[0]), A::complete);
    prane::testing::runPostedEvents();

    EXPECT_EQ(rowOf(ids[6]), row);
    EXPECT_EQ(QApplication::focusWidget(), row);
    EXPECT_EQ(bar->value(), position);
    EXPECT_EQ(rowOf(ids[0]), nullptr);
    QWidget* added = rowOf(store->planner().items[12].id);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->isVisibleTo(page));
    // The edited row shows its new title in its own new control.
    ASSERT_NE(rowOf(ids[2]), nullptr);
    EXPECT_TRUE(texts(rowOf(ids[2])).contains(QStringLiteral("改過的名稱")));
}

}

namespace {

QRect rectIn(const QWidget* widget, const QWidget* ancestor)
{
    return { widget->mapTo(ancestor, QPoint(0, 0)), widget->size() };
}

// Every sheet takes the whole window as its area, wherever the view that presents it sits: the
// ticket's place sheet and a row's detail sheet stand where a window-wide sheet stands, over a
// backdrop that covers the window, with everything beneath them disabled until they close.
TEST_F(ContentViewTest, SheetsFromTheTicketAndFromARowCoverTheWindow)
{
    ReduceMotion::setEnabled(true);
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    view->show();
    QApplication::setActiveWindow(view.get());
    prane::testing::runPostedEvents();
    const QRectF expected = sheetPanelGeometry(QSizeF(view->size()));
    const auto coversTheWindow = [&](BottomModal* modal) {
        ASSERT_TRUE(modal->isPresented());
        SheetPanel* panel = modal->panel();
        EXPECT_EQ(rectIn(panel->parentWidget(), view.get()), view->rect());
        EXPECT_EQ(QRectF(rectIn(panel, view.get())), expected);
        EXPECT_FALSE(view->pageHost()->isEnabled());
        EXPECT_TRUE(modal->content()->isEnabled());
        EXPECT_TRUE(modal->content()->isVisible());
    };

    auto* ticket = view->findChild<QWidget*>(QStringLiteral("environmentTicket"));
    ASSERT_NE(ticket, nullptr);
    ASSERT_LT(ticket->height(), 400);
    QTest::mouseClick(ticket, Qt::LeftButton);
    auto* environment = view->findChild<EnvironmentTicket*>();
    ASSERT_NE(environment, nullptr);
    coversTheWindow(environment->settingsSheet());
    // A tap on the dimmed header closes the sheet; nothing beneath reacts.
    QTest::mouseClick(
        environment->settingsSheet()->panel()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(environment->settingsSheet()->isPresented());
    EXPECT_TRUE(view->pageHost()->isEnabled());
    EXPECT_FALSE(view->state().draft);

    view->setSection(PraneSection::Events);
    prane::testing::runPostedEvents();
    auto* page = qobject_cast<TimelinePage*>(view->page());
    ASSERT_NE(page, nullptr);
    auto* row = page->timeline()->findChild<QWidget*>(QStringLiteral("personal/") + UuidText::upper(walk));
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Space);
    coversTheWindow(page->timeline()->detailSheet());
    // Tab and Backtab stop only on what the sheet shows, from the first press on.
    for (const Qt::Key key : { Qt::Key_Tab, Qt::Key_Backtab }) {
        for (int press = 0; press < 8; ++press) {
            QTest::keyClick(QApplication::focusWidget(), key);
            const QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(focus->isVisible() && !focus->visibleRegion().isEmpty())
                << press << " " << focus->metaObject()->className() << " "
                << focus->objectName().toStdString();
            EXPECT_TRUE(page->timeline()->detailSheet()->panel()->isAncestorOf(focus))
                << press << " " << focus->metaObject()->className();
        }
    }
    // Escape closes it and the keyboard focus is back on the row that opened it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(page->timeline()->detailSheet()->isPresented());
    EXPECT_TRUE(view->pageHost()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), row);
    ReduceMotion::setEnabled(false);
}

// Titles up to the 120-character limit, long Latin words without spaces included, wrap inside their
// rows at every window width: no row, no list header and no page is wider than the page's viewport,
// and every row's arrow stays inside it.
TEST_F(ContentViewTest, LongTitlesNeverWidenARowAtAnyWindowWidth)
{
    const QString titles[] = {
        QString(16, QChar(0x5B57)),
        QString(120, QChar(0x6F22)),
        QString(120, QLatin1Char('W')),
        QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis") + QString(40, QChar(0x8A9E))
            + QStringLiteral("supercalifragilisticexpialidocious"),
    };
    QList<QUuid> ids;
    for (const QString& title : titles)
        ids << add(title, fixture.now().addingSeconds(600 * (ids.size() + 1)));
    view->setSection(PraneSection::Events);
    view->show();
    for (const int width : { 390, 410, 440, 540 }) {
        // Tall enough that every row is on screen, and so built.
        view->resize(width, 1600);
        prane::testing::runPostedEvents();
        QApplication::processEvents();
        QWidget* viewport = view->pageScroll()->viewport();
        const QRect visible = viewport->rect();
        EXPECT_LE(view->pageScroll()->widget()->width(), viewport->width()) << width;
        auto* page = qobject_cast<TimelinePage*>(view->page());
        ASSERT_NE(page, nullptr);
        for (QWidget* shown : page->timeline()->findChildren<QWidget*>()) {
            if (!shown->isVisible())
                continue;
            const QRect area = rectIn(shown, viewport);
            EXPECT_GE(area.left(), 0) << width << " " << shown->metaObject()->className();
            EXPECT_LE(area.right(), visible.right()) << width << " " << shown->metaObject()->className();
        }
        // The title shows in full: wrapped, never cut.
        const auto titlesFit = [&] {
            for (const QUuid& id : ids) {
                QWidget* row = page->timeline()->findChild<QWidget*>(
                    QStringLiteral("personal/") + UuidText::upper(id));
                if (!row)
                    return false;
                for (const PraneText* text : row->findChildren<PraneText*>()) {
                    if (text->currentFit().truncated || text->height() < text->heightForWidth(text->width()))
                        return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(titlesFit()) << width;
    }
}

// With the ringing banner and the getting-started card shown, the home and events pages scroll as
// a whole: no inner scroll area takes a slice of the page, and scrolling the page reaches every row.
TEST_F(ContentViewTest, PageWithBannerAndCardScrollsAsOne)
{
    QList<QUuid> ids;
    for (int index = 0; index < 10; ++index)
        ids << add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(600 * (index + 1)));
    store->startSound({ ids[0] });
    view->show();
    prane::testing::runPostedEvents();
    QScrollArea* scroll = view->pageScroll();
    for (const PraneSection section : { PraneSection::Home, PraneSection::Events }) {
        view->setSection(section);
        prane::testing::runPostedEvents();
        auto* card = view->page()->findChild<GettingStartedCard*>();
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isVisible());
        QWidget* banner = nullptr;
        for (PraneButton* button : scroll->findChildren<PraneButton*>()) {
            if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
                banner = button;
        }
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
        for (QScrollArea* inner : scroll->widget()->findChildren<QScrollArea*>())
            EXPECT_FALSE(inner->isVisibleTo(scroll->widget()));

        QScrollBar* bar = scroll->verticalScrollBar();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->maximum() > 0; }, 5000));
        // Rows are built as they come into view, and the page's end follows their measured heights.
        const auto lastRow = [&] {
            return view->page()->findChild<QWidget*>(QStringLiteral("personal/") + UuidText::upper(ids.last()));
        };
        EXPECT_TRUE(prane::testing::waitUntil(
            [&] {
                bar->setValue(bar->maximum());
                return lastRow() && scroll->viewport()->rect().contains(rectIn(lastRow(), scroll->viewport()));
            },
            5000));
        bar->setValue(0);
        EXPECT_TRUE(scroll->viewport()->rect().contains(rectIn(banner, scroll->viewport())));
    }
}

}

namespace {

// Return and keypad Enter act on what has the keyboard focus: a timeline row opens its sheet, the
// header's sketched button opens the editor.
TEST_F(ContentViewTest, EnterActivatesTheFocusedRowOrButton)
{
    ReduceMotion::setEnabled(true);
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    view->setSection(PraneSection::Events);
    view->show();
    QApplication::setActiveWindow(view.get());
    prane::testing::runPostedEvents();
    auto* page = qobject_cast<TimelinePage*>(view->page());
    ASSERT_NE(page, nullptr);
    auto* row = page->timeline()->findChild<QWidget*>(QStringLiteral("personal/") + UuidText::upper(walk));
    ASSERT_NE(row, nullptr);
    for (const auto& [key, modifiers] : { std::pair { Qt::Key_Return, Qt::KeyboardModifiers() },
             std::pair { Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier) } }) {
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, key, modifiers);
        ASSERT_TRUE(page->timeline()->detailSheet()->isPresented()) << key;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_FALSE(page->timeline()->detailSheet()->isPresented()) << key;
    }

    PraneButton* add = view->findChild<PranePageHeader*>()->addButton();
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(view->state().draft.has_value());
    ReduceMotion::setEnabled(false);
}

// Tab goes through the header, then the page top to bottom, then the section bar, also when the page
// was built after the bar; Backtab goes the same way back.
TEST_F(ContentViewTest, TabFollowsTheReadingOrder)
{
    const QUuid walk = add(QStringLiteral("散步"), fixture.now().addingSeconds(3600));
    add(QStringLiteral("買菜"), fixture.now().addingSeconds(7200));
    view->show();
    QApplication::setActiveWindow(view.get());
    view->setSection(PraneSection::Me);
    view->setSection(PraneSection::Home);
    prane::testing::runPostedEvents();
    QWidget* header = view->findChild<PranePageHeader*>();
    QWidget* bar = view->findChild<PraneNavigation*>();
    QWidget* content = view->pageScroll()->widget();
    QWidget* first = view->findChild<PranePageHeader*>()->addButton();
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> order { first };
    for (int step = 0; step < 200; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
        order.append(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), first);
    const auto regionOf = [&](QWidget* widget) {
        return header->isAncestorOf(widget) ? 0 : content->isAncestorOf(widget) ? 1 : bar->isAncestorOf(widget) ? 2 : -1;
    };
    QList<int> regions;
    for (QWidget* widget : order)
        regions.append(regionOf(widget));
    EXPECT_TRUE(std::is_sorted(regions.begin(), regions.end())) << regions.size();
    EXPECT_EQ(regions.count(-1), 0);
    EXPECT_EQ(regions.count(2), 4);
    // The page's rows are on the way, top to bottom.
    const auto rowAt = [&](const QString& prefix) {
        for (qsizetype index = 0; index < order.size(); ++index) {
            if (order[index]->objectName().startsWith(prefix))
                return index;
        }
        return qsizetype(-1);
    };
    EXPECT_GT(rowAt(QStringLiteral("personal/") + UuidText::upper(walk)), 0);
    for (qsizetype index = 1; index < order.size(); ++index) {
        if (regions[index] == 1 && regions[index - 1] == 1) {
            EXPECT_LE(order[index - 1]->mapTo(content, QPoint()).y(), order[index]->mapTo(content, QPoint()).y())
                << index;
        }
    }

    // Backtab from the first tab comes back to the page's last control.
    const qsizetype firstTab = regions.indexOf(2);
    ASSERT_GT(firstTab, 0);
    order[firstTab]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(order[firstTab], Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), order[firstTab - 1]);
}

// Each section keeps its own page position; a ringing banner opening above the page does not move
// what the user was reading, nor does a sheet opening and closing.
TEST_F(ContentViewTest, EachSectionKeepsItsOwnScrollPosition)
{
    ReduceMotion::setEnabled(true);
    for (int index = 0; index < 14; ++index)
        add(QStringLiteral("事項 %1").arg(index), fixture.now().addingSeconds(3600 + 60 * index));
    view->show();
    QApplication::setActiveWindow(view.get());
    prane::testing::runPostedEvents();
    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->maximum() > 300; }));
    bar->setValue(300);

    view->setSection(PraneSection::Events);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->maximum() > 120; }));
    bar->setValue(120);
    view->setSection(PraneSection::Me);
    EXPECT_EQ(bar->value(), 0);
    view->setSection(PraneSection::Home);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->value() == 300; })) << bar->value();
    view->setSection(PraneSection::Events);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->value() == 120; })) << bar->value();

    // What the user was reading stays where it was when the banner opens above the page: the page
    // scrolls on by the banner's height.
    QWidget* page = view->page();
    const int reading = bar->value();
    // A store change rebuilds rows in place: the page comes back to where the user was.
    add(QStringLiteral("吃藥"), fixture.now().addingSeconds(3 * 3600));
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->value() == reading; })) << bar->value();
    const int before = bar->value();
    store->startSound({});
    ASSERT_TRUE(store->sounding());
    QWidget* banner = nullptr;
    for (PraneButton* button : view->pageHost()->findChildren<PraneButton*>()) {
        if (button->labelText() == QStringLiteral("提醒響鈴中 · 停止鈴聲"))
            banner = button->parentWidget();
    }
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return bar->value() == before + banner->height(); }))
        << reading << " " << before << " " << bar->value() << " " << banner->height();
    const int position = bar->value();
    view->setFlag(&ContentViewState::showAbout, true);
    prane::testing::runPostedEvents();
    view->setFlag(&ContentViewState::showAbout, false);
    prane::testing::runPostedEvents();
    EXPECT_EQ(bar->value(), position);

    // A row's own sheet, opened and closed from the keyboard.
    auto* timeline = qobject_cast<TimelinePage*>(page)->timeline();
    QWidget* row = nullptr;
    for (QWidget* candidate : timeline->findChildren<QWidget*>()) {
        const QRect inView(candidate->mapTo(view->pageScroll()->viewport(), QPoint()), candidate->size());
        if (candidate->objectName().startsWith(QStringLiteral("personal/")) && candidate->isVisible()
            && view->pageScroll()->viewport()->rect().contains(inView))
            row = candidate;
    }
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(timeline->detailSheet()->isPresented());
    prane::testing::runPostedEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    prane::testing::runPostedEvents();
    EXPECT_EQ(bar->value(), position);
    ReduceMotion::setEnabled(false);
}

}
