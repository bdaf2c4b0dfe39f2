// Renders the main window's pages and sheets into build/screenshots for the look review, at the
// window's size on a 1920 by 1080 and on a 1366 by 768 screen, light and dark.
#include "ConnectionFixture.h"
#include "DeskStoreFixture.h"
#include "app/ContentView.h"
#include "app/ItemEditor.h"
#include "app/pages/TimelinePage.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/friends/FriendsPage.h"
#include "cloud/profile/AvatarEditor.h"
#include "testing/Screenshots.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "wire/UuidText.h"

#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;
using prane::testing::ScreenshotCase;

namespace {

// A planner with a pending, a ringing, a completed and a skipped item.
struct Planned {
    // Must stay ahead of the store, whose initialiser calls it. Members are destroyed in reverse,
    // so the store also goes before the fixture that made it.
    DeskStoreFixture fixture;
    std::unique_ptr<DeskStore> store = fixture.makeStore();
    // In the order of the table in the constructor: 0 is the report still to come, 1 the ringing
    // item, 2 the completed one, 3 the skipped one and 4 the long title.
    QList<QUuid> ids;

    Planned()
    {
        // Offsets are seconds from the fixture's current time: 5400 is an hour and a half ahead,
        // -120 two minutes ago. The last title ends in a long word without a break, to show how a
        // row copes with it.
        const struct {
            const char* title;
            const char* note;
            double offset;
        } items[] = { { "整理週報", "寄給小組", 5400 }, { "吃維他命", "", -120 },
            { "晨跑", "河濱 5 公里", -5400 }, { "回覆信件", "", -1800 },
            { "整理本週專案進度報告並寄給小組所有成員Supercalifragilisticexpialidocious", "", 9000 } };
        for (const auto& item : items) {
            // Saves through the closure of the item editor, so the items are built the way the
            // editor builds them. No existing item is passed, which makes it a new one.
            store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
                ItemEditor::saveItemClosure(store.get(), std::nullopt, QString::fromUtf8(item.title),
                    QString::fromUtf8(item.note), fixture.now().addingSeconds(item.offset), store->clock()));
            // Relies on a newly saved item being last in the planner, so it has to be read before
            // the next one is saved.
            ids << store->planner().items.last().id;
        }
        // Runs when the five items are in place and before two of the past ones are finished,
        // leaving the item of two minutes ago as the one still ringing.
        store->tick();
        // True skips the item and false completes it, each as a recorded change of its own.
        const auto finish = [this](const QUuid& id, bool skip) {
            store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
                [this, id, skip](Planner& planner) { store->finishEdit(planner, id, skip); });
        };
        finish(ids[2], false);
        finish(ids[3], true);
        store->startSound({ ids[1] });
    }
};

// Built on the first call and kept until the process ends. Cases using it share one store, so
// whatever one of them changes there is seen by those rendered after it.
Planned& planned()
{
    static Planned instance;
    return instance;
}

// The view is made inside the closure, so a case can be rendered several times and gets a new view
// each time. The set-up runs before the view is handed over, which is why cases that need a
// finished layout put that part off with a timer. A size left out is invalid, and the renderer
// then fills in the screen's.
ScreenshotCase shot(const char* state, std::function<void(ContentView*)> setUp, QSize size = {})
{
    return { QStringLiteral("window"), QLatin1String(state), size, [setUp] {
                auto* view = new ContentView(planned().store.get(), [] {});
                setUp(view);
                return view;
            } };
}

// The window's content on the two common screens: its own 440 by 800 where that fits, and on a
// 1366 by 768 laptop as tall as the screen leaves it below a panel and the title bar.
const struct {
    const char* name;
    QSize content;
} windowScreens[] = { { "1920x1080", { 440, 800 } }, { "1366x768", { 440, 720 } } };

// Each case on each screen (a case with a size of its own once, at that size), in the light theme,
// then in a dark one with "-dark" after its state: window-<screen>-<state>[-dark].png.
template <std::size_t count> void renderInBothThemes(const ScreenshotCase (&cases)[count])
{
    auto& appearance = PersonalAppearance::shared();
    // The appearance is shared by the whole process, so the colours in force are noted here and
    // put back at the end. The light pass applies none of its own and uses these.
    const QString accent = appearance.accent();
    const QString background = appearance.background();
    for (const bool dark : { false, true }) {
        if (dark)
            appearance.applySynced(QStringLiteral("A6C8B3"), QStringLiteral("202629"));
        for (const auto& screen : windowScreens) {
            // Taken by value, because name and size are changed below and the next screen and
            // theme need the case untouched. A case without its own size gives four pictures, one
            // with its own size gives two.
            for (ScreenshotCase shot : cases) {
                // A fixed size would look the same on both screens, so it is drawn for the first
                // one only and carries that screen's name.
                if (shot.size.isValid() && screen.content != windowScreens[0].content)
                    continue;
                // On the laptop screen in the dark pass, "window" and "home" become
                // "window-1366x768" and "home-dark".
                shot.view += u'-' + QLatin1String(screen.name);
                if (!shot.size.isValid())
                    shot.size = screen.content;
                if (dark)
                    shot.state += QStringLiteral("-dark");
                const QString path = prane::testing::renderScreenshot(shot);
                // A missing picture is noted without ending the function, so the remaining cases
                // are still drawn and the colours are restored.
                EXPECT_TRUE(QFileInfo(path).isFile()) << screen.name << " " << shot.state.toStdString();
            }
        }
    }
    // Undoes the dark pass, so tests run later in the same process start from the colours found at
    // the beginning.
    appearance.applySynced(accent, background);
}

TEST(Screenshots, WindowPagesAndSheets)
{
    ApplicationStyle::install();
    const prane::testing::PinnedTimeZone zone;
    // A process-wide switch, turned off again once the pictures are done.
    ReduceMotion::setEnabled(true);
    // The first use of the shared planner in this test, placed after the style and the time zone
    // are set up so that its items are made under both.
    Planned& data = planned();
    // Despite its name this is the weekly report, the pending item an hour and a half ahead. It is
    // copied because the set-ups below run later, once per picture, and must not depend on the
    // planner's list staying where it is.
    const PlanItem walk = *data.store->planner().item(data.ids[0]);
    const ScreenshotCase cases[] = {
        shot("home", [](ContentView*) {}),
        shot("events", [](ContentView* view) { view->setSection(PraneSection::Events); }),
        shot("friends", [](ContentView* view) { view->setSection(PraneSection::Friends); }),
        shot("me", [](ContentView* view) { view->setSection(PraneSection::Me); }),
        shot("editor",
            [walk](ContentView* view) { view->handle(view->timelineEvent(walk), TimelineAction::edit); }),
        shot("history",
            [](ContentView* view) {
                // Scope 0 and no state let both the completed and the skipped item appear; the
                // filter for completed items alone would hide one of them. The filters are set
                // before the page is opened.
                view->setHistoryFilters(0, std::nullopt, view->state().historyDate);
                view->setRecordsRoute(RecordsRoute { RecordsRoute::Kind::History, std::nullopt });
            }),
        shot("operations", [](ContentView* view) { view->showAllOperations(); }),
        shot("operations-item",
            [walk](ContentView* view) { view->handle(view->timelineEvent(walk), TimelineAction::history); }),
        shot("reminders", [](ContentView* view) { view->setFlag(&ContentViewState::showReminders, true); }),
        shot("about", [](ContentView* view) { view->setFlag(&ContentViewState::showAbout, true); }),
        shot("account", [](ContentView* view) { view->openAccount(); }),
        shot("replanning",
            [walk](ContentView* view) { view->handle(view->timelineEvent(walk), TimelineAction::replan); }),
        shot("appearance", [](ContentView* view) { view->setFlag(&ContentViewState::showAppearance, true); }),
        shot("quick-settings",
            [](ContentView* view) { view->setFlag(&ContentViewState::showQuickSettings, true); }),
        shot("place-sheet",
            [](ContentView* view) {
                // The place sheet is opened through the ticket found in this case's own view.
                if (auto* ticket = view->findChild<EnvironmentTicket*>())
                    ticket->openSettings();
            }),
        shot("detail-sheet",
            [walk](ContentView* view) {
                // The section comes first, because the page asked for next is the one the view is
                // showing.
                view->setSection(PraneSection::Events);
                if (auto* page = qobject_cast<TimelinePage*>(view->page()))
                    page->timeline()->openDetail(view->timelineEvent(walk));
            }),
        shot(
            "events-narrow", [](ContentView* view) { view->setSection(PraneSection::Events); }, { 410, 800 }),
        shot("events-wide", [](ContentView* view) { view->setSection(PraneSection::Events); }, { 540, 800 }),
        shot("new-item", [](ContentView* view) { view->openEditor(); }),
        shot("home-focus",
            [](ContentView* view) {
                // The ring on the header's primary button and on the first row, once laid out (an
                // offscreen stage takes no focus, so the ring is shown as keyboard focus would).
                QTimer::singleShot(0, view, [view] {
                    for (auto* button : view->findChildren<PraneButton*>()) {
                        // Buttons of another look are passed over, and the loop ends at the first
                        // match so that a single button gets the ring.
                        if (button->look() == ButtonLook::Primary) {
                            FocusRing::showAround(button);
                            break;
                        }
                    }
                });
            }),
        shot("me-focus",
            [](ContentView* view) {
                view->setSection(PraneSection::Me);
                // A timer of zero fires when the event loop next runs, after this set-up has
                // returned. Naming the view as context drops the call if the view is gone by then.
                QTimer::singleShot(0, view, [view] {
                    if (auto* row = view->findChild<PraneSettingsRow*>())
                        FocusRing::showAround(row);
                });
            }),
        shot("events-scrolled",
            [](ContentView* view) {
                view->setSection(PraneSection::Events);
                // Once the page is laid out: its end, with the long title.
                QTimer::singleShot(0, view, [view] {
                    // A scroll bar cannot go past its maximum, which depends on the height of the
                    // laid-out content. Read too early, it could still be 0 and the page would
                    // stay at the top.
                    QScrollBar* bar = view->pageScroll()->verticalScrollBar();
                    bar->setValue(bar->maximum());
                });
            }),
    };
    renderInBothThemes(cases);
    ReduceMotion::setEnabled(false);
}

// The account sheet, the invitation page and the profile editor of a linked account with a friend.
TEST(Screenshots, SignedInAccountSheets)
{
    ApplicationStyle::install();
    const prane::testing::PinnedTimeZone zone;
    ReduceMotion::setEnabled(true);
    prane::testing::CloudServiceDouble service;
    // Ends the test if the service does not start, since what follows needs its address and its
    // answers.
    ASSERT_TRUE(prane::testing::startAtMorning(service));
    prane::testing::CloudManifest manifest(service.baseAddress());
    prane::testing::Device desk(QStringLiteral("alice"));
    desk.link();
    desk.sync();
    // The friendship is made on the service after the device has synced, so the device learns of
    // it only through the refresh below. The friend cards depend on that.
    service.befriend(QStringLiteral("alice"), QStringLiteral("bob"), true, true);
    SharedSpace* space = desk.account->sharedSpace();
    // Checked before use, as the refresh and two of the cases work with this pointer directly.
    ASSERT_NE(space, nullptr);
    // Blocks until the refresh has finished, while events go on being handled, so the pictures
    // start with the friend already loaded.
    QCoro::waitFor(space->refresh());

    DeskStore* store = desk.store.get();
    // The counterpart of shot for the linked account's store. It takes no size, so its cases are
    // drawn on both screens, and it can carry a condition that tells when the view is ready for
    // its picture.
    const auto windowShot = [store](const char* state, std::function<void(ContentView*)> setUp,
                                std::function<bool()> ready = {}) {
        return ScreenshotCase { QStringLiteral("window"), QLatin1String(state), {},
            [store, setUp] {
                auto* view = new ContentView(store, [] {});
                setUp(view);
                return view;
            },
            std::move(ready) };
    };
    const QString photo
        = prane::testing::makeTemporaryFolder(QStringLiteral("photo")) + QStringLiteral("/photo.png");
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(QColor(0x5B, 0x8C, 0x6E));
    // Without the file the import has nothing to crop, and the condition of the avatar case could
    // not come true.
    ASSERT_TRUE(picture.save(photo));
    // Turns null by itself when the editor is destroyed along with its view, so the next picture
    // does not see the old one. The closures below hold it by reference, so it has to be declared
    // before them and outlast the rendering.
    QPointer<AvatarEditor> cropping;
    const ScreenshotCase cases[] = {
        windowShot("home-linked", [](ContentView*) {}),
        windowShot("events-linked", [](ContentView* view) { view->setSection(PraneSection::Events); }),
        windowShot("friends-linked", [](ContentView* view) { view->setSection(PraneSection::Friends); }),
        windowShot("me-linked", [](ContentView* view) { view->setSection(PraneSection::Me); }),
        windowShot("composer", [](ContentView* view) { view->openEditor(); }),
        windowShot("sharing", [](ContentView* view) { view->setFlag(&ContentViewState::showSharing, true); }),
        windowShot("friend-sheet",
            [](ContentView* view) {
                view->setSection(PraneSection::Friends);
                // The list is checked for being empty before its first card is taken. A click on
                // the first plain button inside that card opens the friend's sheet.
                if (auto* page = view->findChild<FriendsPage*>(); page && !page->cards().isEmpty())
                    if (auto* open = page->cards().first()->findChild<PlainButton*>())
                        open->click();
            }),
        windowShot(
            "avatar-crop",
            [space, photo, &cropping](ContentView* view) {
                // The editor has to be presented before the search below, which finds it as a
                // child of the view.
                ProfileEditor::present(view, space)->setPresented(true);
                if (auto* editor = view->findChild<ProfileEditor*>()) {
                    cropping = editor->avatarEditor();
                    cropping->importPhoto(photo);
                }
            },
            [&cropping] { return cropping && cropping->isCropping(); }),
        windowShot("account-linked", [](ContentView* view) { view->openAccount(); }),
        windowShot("invitations",
            [](ContentView* view) {
                view->setSection(PraneSection::Friends);
                if (auto* page = view->findChild<FriendsPage*>())
                    page->inviteSheet()->setPresented(true);
            }),
        windowShot("profile-editor",
            [space](ContentView* view) { ProfileEditor::present(view, space)->setPresented(true); }),
    };
    renderInBothThemes(cases);
    ReduceMotion::setEnabled(false);
}

}
