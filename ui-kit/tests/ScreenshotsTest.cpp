// Renders each view of the kit in its main states into build/screenshots for the look review.
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/pickers/EventPresets.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/sheets/PersonalAppearanceView.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneMascot.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"

#include "testing/Screenshots.h"

#include <QBoxLayout>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::ScreenshotCase;

namespace {

// The name becomes part of each picture's state; the colours are hex digits without a leading
// hash, in the form handed to applySynced.
struct Theme {
    const char* name;
    const char* accent;
    const char* background;
};

// Every entry renders the complete set of cases again, so one more theme adds a picture for each
// case.
const Theme themes[] = { { "default", "A9D3B4", "F6EFE1" }, { "dark", "A6C8B3", "202629" } };

// A paper-coloured page that follows the theme, holding the view with margins.
QWidget* onPaper(QWidget* view, int margin = 16, bool fill = false)
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    PraneStyle::followTheme(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(margin, margin, margin, margin);
    // With fill, the view takes all the height inside the margins. Otherwise it keeps its own
    // height at the top and the stretch below takes the rest.
    layout->addWidget(view, fill ? 1 : 0);
    if (!fill)
        layout->addStretch();
    return page;
}

QWidget* buttons()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // Two rows with the same four buttons, regular first and compact second, so the sizes can be
    // compared directly.
    for (const bool compact : { false, true }) {
        auto* row = new QHBoxLayout;
        auto* primary = new PraneButton(ButtonLook::Primary, QStringLiteral("選好時間"));
        primary->setCompact(compact);
        auto* quiet = new PraneButton(ButtonLook::Quiet, QStringLiteral("取消"));
        quiet->setCompact(compact);
        auto* disabled = new PraneButton(ButtonLook::Primary, QStringLiteral("安排一件事"));
        disabled->setCompact(compact);
        disabled->setEnabled(false);
        auto* symbol = new PraneButton(ButtonLook::Primary, QStringLiteral("安排"));
        symbol->setSymbol(QStringLiteral("plus"));
        symbol->setCompact(compact);
        for (auto* button : { primary, quiet, disabled, symbol })
            row->addWidget(button);
        row->addStretch();
        layout->addLayout(row);
    }
    return box;
}

QWidget* tickets()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    // The line break in the last text makes this ticket show a detail of two lines.
    layout->addWidget(new SectionTicket(PraneSection::Home, QStringLiteral("09:30"),
        QStringLiteral("今天 · 週三"), QStringLiteral("下一件事 · 18:00 準備出門\n還有 3 件安排")));
    layout->addWidget(new SectionTicket(PraneSection::Events, QStringLiteral("接下來的安排，一件一件慢慢來"),
        QStringLiteral("今天與明天"), QString()));
    return box;
}

// Builds a small page as the host, so that the picture shows the sheet together with what it
// covers.
QWidget* sheetOver(bool presented)
{
    auto* host = new QWidget;
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->addWidget(
        new PranePageHeader(QStringLiteral("首頁"), QString(), QStringLiteral("安排"), [] {}));
    hostLayout->addWidget(new SectionTicket(PraneSection::Home, QStringLiteral("09:30"),
        QStringLiteral("今天"), QStringLiteral("接下來，還沒有安排。")));
    hostLayout->addStretch();
    // The content is built when the sheet is presented, not here, so the builder captures nothing
    // from this function.
    auto* modal = new BottomModal(host, [] {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(24, 12, 24, 24);
        layout->addWidget(new PraneText(QStringLiteral("快速安排設定"), PraneFont::size22()));
        layout->addWidget(new PraneText(QStringLiteral("儲存設定後生效，既有行程不會被刪除。"),
            PraneFont::size12(), [] { return PraneStyle::secondaryInk(); }));
        layout->addStretch();
        layout->addWidget(new PraneButton(ButtonLook::Primary, QStringLiteral("儲存快速內容")));
        return content;
    });
    // Set before presenting, so the panel stands at its final place at full opacity when the
    // picture is taken. It is not switched back, so cases rendered later have it too.
    ReduceMotion::setEnabled(true);
    modal->setPresented(presented);
    // No margin and full height let the sheet use the whole picture. For a host of 500 by 600,
    // sheetPanelGeometry gives a panel 564 high starting at 36; margins of 16 would shrink the
    // host to 468 by 568.
    return onPaper(modal, 0, true);
}

QWidget* settingsRows()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new PraneSettingsRow(QStringLiteral("個人配色"),
        QStringLiteral("把今天，換成喜歡的顏色。"), QStringLiteral("paintpalette"), [] {}));
    layout->addWidget(new PraneSettingsRow(QStringLiteral("查看操作紀錄"),
        QStringLiteral("依安排時間，由新到舊。"), QStringLiteral("list.bullet.rectangle"), [] {}));
    return box;
}

QWidget* navigation(PraneSection selected)
{
    // On the heap because the bar's getter and setter share it long after this function has
    // returned.
    auto* selection = new PraneSection(selected);
    auto* bar = new PraneNavigation(
        { [selection] { return *selection; }, [selection](const PraneSection& s) { *selection = s; } });
    // QObject emits destroyed from its own destructor, after the bar's destructor has run, so the
    // bar's code can no longer read the selection when it is freed.
    QObject::connect(bar, &QObject::destroyed, [selection] { delete selection; });
    auto* page = onPaper(new QWidget, 0);
    // onPaper has already ended the layout with a stretch, so adding the bar after it puts the bar
    // at the bottom of the page.
    page->layout()->addWidget(bar);
    return page;
}

// The page's margins of 16 on both sides leave 448 for the card in the wide picture of 480, and
// 268 in the narrow one of 300.
QWidget* gettingStarted(int width)
{
    Q_UNUSED(width);
    // Both callbacks are empty because nothing presses the buttons in a still picture.
    return new GettingStartedCard(
        QStringLiteral("先安排今天的第一件事"),
        QStringLiteral("有想做的事，再把時間留給它。普蘭會在時間到時提醒你，直到你處理它。"),
        QStringLiteral("安排第一件事"), QStringLiteral("稍後再說"), [] {}, [] {});
}

QWidget* timePicker(bool open)
{
    // A pinned clock and zone, so the picture is the same whenever it is taken.
    const QTimeZone taipei("Asia/Taipei");
    const Date now = Date::fromDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5), taipei));
    // Static so that the variable under the binding outlives this call, as the picker does. It is
    // set once, to 10:05, and shared by the open and closed pictures of both themes.
    static Date bound = now.addingSeconds(3600);
    auto* picker = new PlanningTimePicker(
        Binding<Date>::over(bound), now, nullptr, [now] { return now; },
        [taipei] { return Calendar(taipei); });
    // Opened through its field, as a user would, so the picture shows the state a real click leads
    // to.
    if (open)
        picker->field()->click();
    return picker;
}

QWidget* choiceWheel(bool open)
{
    // The middle of the three choices, so the open wheel has a neighbour to show on either side.
    // Static for the same reason as the picker's date.
    static QString selection = QStringLiteral("b");
    auto* wheel = new ChoiceWheel(QStringLiteral("選擇參與者"),
        { { QStringLiteral("小明"), QStringLiteral("a") }, { QStringLiteral("小華"), QStringLiteral("b") },
            { QStringLiteral("小美 & 阿傑"), QStringLiteral("c") } },
        Binding<QString>::over(selection));
    if (open)
        wheel->field()->click();
    return wheel;
}

QWidget* eventPresets()
{
    // Must outlive the returned view, which is bound to it; both themes use the same variable.
    static QString title;
    return new EventPresets(Binding<QString>::over(title));
}

QWidget* appearanceSheet()
{
    // An empty page serves as host, since the sheet's content is the subject here.
    auto* modal = new BottomModal(onPaper(new QWidget, 0), [] { return new PersonalAppearanceView; });
    modal->setPresented(true);
    return onPaper(modal, 0, true);
}

}

TEST(Screenshots, KitViews)
{
    // Comes before any view is built, so that all of them are made under the installed style.
    ApplicationStyle::install();
    // A named local, so it lasts until the test ends and covers both themes.
    const prane::testing::PinnedTimeZone zone;
    auto& appearance = PersonalAppearance::shared();
    // Copies of the shared appearance's values, taken before the loop overwrites them and put back
    // after it, so later tests in the same process find the colours they had.
    const QString accent = appearance.accent();
    const QString background = appearance.background();
    for (const Theme& theme : themes) {
        // Applied before the cases are rendered. The table below holds functions rather than
        // widgets, so each view is built only when its turn comes, under this theme.
        appearance.applySynced(QLatin1String(theme.accent), QLatin1String(theme.background));
        const QString suffix = QLatin1String(theme.name);
        // Each case gives the view, the state, the picture's size and a builder. Views shown more
        // than once differ in state: getting-started becomes default-wide and default-narrow, then
        // dark-wide and dark-narrow.
        const ScreenshotCase cases[] = {
            { QStringLiteral("buttons"), suffix, { 520, 150 }, [] { return onPaper(buttons()); } },
            { QStringLiteral("section-tickets"), suffix, { 520, 400 }, [] { return onPaper(tickets()); } },
            { QStringLiteral("page-header"), suffix, { 520, 90 },
                [] {
                    return onPaper(
                        new PranePageHeader(QStringLiteral("首頁"), QString(), QStringLiteral("安排"), [] {}),
                        0);
                } },
            { QStringLiteral("navigation"), suffix + QStringLiteral("-friends"), { 480, 80 },
                [] { return navigation(PraneSection::Friends); } },
            { QStringLiteral("settings-rows"), suffix, { 420, 220 }, [] { return onPaper(settingsRows()); } },
            { QStringLiteral("mascot"), suffix, { 160, 140 }, [] { return onPaper(new PraneMascot(96)); } },
            { QStringLiteral("getting-started"), suffix + QStringLiteral("-wide"), { 480, 300 },
                [] { return onPaper(gettingStarted(480)); } },
            { QStringLiteral("getting-started"), suffix + QStringLiteral("-narrow"), { 300, 380 },
                [] { return onPaper(gettingStarted(300)); } },
            { QStringLiteral("bottom-sheet"), suffix + QStringLiteral("-shown"), { 500, 600 },
                [] { return sheetOver(true); } },
            { QStringLiteral("time-picker"), suffix + QStringLiteral("-closed"), { 420, 160 },
                [] { return onPaper(timePicker(false)); } },
            { QStringLiteral("time-picker"), suffix + QStringLiteral("-open"), { 420, 420 },
                [] { return onPaper(timePicker(true)); } },
            { QStringLiteral("choice-wheel"), suffix + QStringLiteral("-open"), { 380, 300 },
                [] { return onPaper(choiceWheel(true)); } },
            { QStringLiteral("event-presets"), suffix, { 420, 320 }, [] { return onPaper(eventPresets()); } },
            { QStringLiteral("appearance-sheet"), suffix, { 520, 760 }, [] { return appearanceSheet(); } },
        };
        for (const ScreenshotCase& shot : cases) {
            const QString path = prane::testing::renderScreenshot(shot);
            // Checks only that a picture was written, not how it looks. A failed expectation does
            // not leave the test, so the remaining cases still render and the colours are still
            // restored.
            EXPECT_TRUE(QFileInfo(path).isFile())
                << shot.view.toStdString() << "-" << shot.state.toStdString();
        }
    }
    appearance.applySynced(accent, background);
}
