// Renders the timeline views, the quick arrangement settings and the environment ticket in their main
// states into build/screenshots for the look review.
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/quick/QuickArrangementSettings.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/ReplanningView.h"
#include "ui-kit/widgets/DisclosureSection.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"

#include "testing/Screenshots.h"
#include "testing/TestEnvironment.h"

#include <QBoxLayout>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::ScreenshotCase;

namespace {

// Both the fixed zone and the fixed moment feed every view that takes a clock here, so a rendered
// countdown or date does not depend on when or where the test runs.
const QTimeZone shotZone("Asia/Taipei");
const Date shotNow = Date::fromDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5), shotZone));

// The offset is in seconds from shotNow, and the shared flag alone decides companion, status and
// actions. For example, 2 * 3600 with shared set gives 11:05 the same day, 小安, 已接受 and only the
// cancel action, while an unshared event has an empty status and five actions.
TimelineEvent sample(QString rawID, double offset, QString title, bool shared = false)
{
    TimelineEvent event;
    event.rawID = std::move(rawID);
    event.title = std::move(title);
    event.note = QStringLiteral("記得帶水壺，走河濱那一段。");
    event.date = shotNow.addingSeconds(offset);
    event.shared = shared;
    event.companion = shared ? QStringLiteral("小安") : QStringLiteral("自己");
    event.status = shared ? QStringLiteral("已接受") : QString();
    event.focusEligible = true;
    event.actions = shared ? QList<TimelineAction> { TimelineAction::cancel }
                           : QList<TimelineAction> { TimelineAction::edit, TimelineAction::complete,
                                 TimelineAction::snooze, TimelineAction::skip, TimelineAction::history };
    return event;
}

// Mixes the row kinds: walk at 08:55 is past but not marked ended, meeting and laundry lie ahead,
// and dinner is a finished shared event from the day before. Keep the ended one last, because the
// list-ended case copies events.last() to get a second finished event.
QList<TimelineEvent> samples()
{
    TimelineEvent ended = sample("dinner", -86400, QStringLiteral("和小安吃晚餐"), true);
    ended.ended = true;
    ended.status = QStringLiteral("已結束");
    return {
        sample("walk", -600, QStringLiteral("散步")),
        sample("meeting", 2 * 3600, QStringLiteral("和小安討論週末行程"), true),
        sample("laundry", 26 * 3600, QStringLiteral("收衣服")),
        ended,
    };
}

// Adding the view to the layout makes it a child of the page, so whoever deletes the returned page
// deletes the view too. The page itself has no parent here.
QWidget* onTimelinePaper(QWidget* view)
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    PraneStyle::followTheme(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return page;
}

EventTimeline* timeline(QList<TimelineEvent> events, bool homeOnly, bool withSheet = false)
{
    // Both callbacks do nothing, as no case acts on a choice; the generic one accepts whatever
    // arguments the timeline passes.
    auto* view = new EventTimeline(
        std::move(events), QString(), homeOnly, nullptr, [] {}, [](auto&&...) {});
    view->setClock([] { return shotNow; }, Calendar(shotZone));
    // Needs at least one event, since the sheet opens on the first. It comes after setClock so
    // that the pinned time is already in place when the sheet opens.
    if (withSheet)
        view->openDetail(view->events().first());
    return view;
}

QWidget* replanning(bool reviewing)
{
    auto* view = new ReplanningView(ReplanningDraft(samples()), {});
    view->setClock([] { return shotNow; }, Calendar(shotZone));
    // Moves row 1 to 12:05 in both states, so the edit shot has a changed row as well.
    view->setRowDate(1, shotNow.addingSeconds(3 * 3600));
    if (reviewing) {
        // The skip has to come before pressPrimary: both changes are made while the draft is still
        // being edited, and the press then leads on to the review.
        view->setRowSkip(0, true);
        view->pressPrimary();
    }
    return view;
}

// Reports restricted and ignores both requests, so the environment gets no position or prompt from
// the machine the test runs on.
class QuietProvider : public LocationProvider {
public:
    LocationAuthorization authorizationStatus() const override { return LocationAuthorization::restricted; }
    void requestWhenInUseAuthorization() override { }
    void requestLocation() override { }
};

class QuietGeocoder : public Geocoder {
public:
    QCoro::Task<QList<Placemark>> reverseGeocode(QGeoCoordinate) override { co_return {}; }
};

// Created on first use and kept for the whole process, so the tickets of both themes can hold its
// address without anyone tracking its lifetime.
LocalEnvironment& environment()
{
    static LocalEnvironment* store
        = new LocalEnvironment(std::make_unique<QuietProvider>(), std::make_unique<QuietGeocoder>());
    return *store;
}

QWidget* ticket(bool withSheet)
{
    auto* view = new EnvironmentTicket(
        [](double, double) -> QCoro::Task<QString> {
            // Finishes without suspending and gives the same two lines for any coordinates, so no
            // network is involved.
            co_return QStringLiteral("多雲時晴\n18°C，降雨機率 20%");
        },
        &environment());
    view->setClock([] { return shotNow; }, shotZone);
    if (withSheet)
        view->openSettings();
    return view;
}

QuickArrangements& quickStore()
{
    // One store on a temporary file serves all the settings shots; none of them saves, so each
    // sheet starts from the same content.
    static QuickArrangements* store
        = new QuickArrangements(prane::testing::makeTemporaryFolder() + "/quick-arrangements.json");
    return *store;
}

}

TEST(Screenshots, TimelineViews)
{
    ApplicationStyle::install();
    const prane::testing::PinnedTimeZone zone;
    ReduceMotion::setEnabled(true);
    auto& appearance = PersonalAppearance::shared();
    // Copies of the current colours, taken before the loop replaces them, for the restore at the
    // end.
    const QString accent = appearance.accent();
    const QString background = appearance.background();
    const struct {
        const char* name;
        const char* accent;
        const char* background;
    } themes[] = { { "default", "A9D3B4", "F6EFE1" }, { "dark", "A6C8B3", "202629" } };
    for (const auto& theme : themes) {
        // Must precede the rendering below: the cases hold only functions that build a view when
        // called, so each view is built under this theme.
        appearance.applySynced(QLatin1String(theme.accent), QLatin1String(theme.background));
        const QString suffix = QLatin1String(theme.name);
        const ScreenshotCase cases[] = {
            { "event-timeline", suffix + "-home", { 440, 560 },
                [] { return onTimelinePaper(timeline(samples(), true)); } },
            { "event-timeline", suffix + "-home-empty", { 440, 400 },
                [] { return onTimelinePaper(timeline({}, true)); } },
            { "event-timeline", suffix + "-list", { 440, 620 },
                [] { return onTimelinePaper(timeline(samples(), false)); } },
            { "event-timeline", suffix + "-list-ended", { 440, 620 },
                [] {
                    QList<TimelineEvent> events = samples();
                    TimelineEvent movie = events.last();
                    // The copy keeps the shared and ended flags of dinner; its own rawID keeps the
                    // two finished events apart, and the long title forces wrapping.
                    movie.rawID = QStringLiteral("movie");
                    movie.title = QStringLiteral("和小安一起去河濱公園野餐，然後看電影、逛夜市，最後散步回家");
                    events.append(movie);
                    EventTimeline* view = timeline(events, false);
                    if (auto* ended = view->findChild<DisclosureSection*>(QStringLiteral("endedShared")))
                        ended->setExpanded(true);
                    return onTimelinePaper(view);
                } },
            { "event-timeline", suffix + "-list-empty", { 440, 300 },
                [] { return onTimelinePaper(timeline({}, false)); } },
            { "event-timeline", suffix + "-detail", { 480, 700 },
                [] { return onTimelinePaper(timeline(samples(), false, true)); } },
            { "replanning", suffix + "-edit", { 480, 650 }, [] { return onTimelinePaper(replanning(false)); } },
            { "replanning", suffix + "-review", { 480, 650 }, [] { return onTimelinePaper(replanning(true)); } },
            { "replanning", suffix + "-empty", { 480, 400 },
                [] { return onTimelinePaper(new ReplanningView(QList<TimelineEvent> {}, {})); } },
            { "environment-ticket", suffix, { 420, 220 }, [] { return onTimelinePaper(ticket(false)); } },
            { "environment-ticket", suffix + "-settings", { 460, 700 },
                [] { return onTimelinePaper(ticket(true)); } },
            { "quick-arrangement-settings", suffix, { 460, 700 },
                [] { return onTimelinePaper(new QuickArrangementSettings(quickStore())); } },
            { "quick-arrangement-settings", suffix + "-expanded", { 460, 700 },
                [] {
                    auto* sheet = new QuickArrangementSettings(quickStore());
                    // Takes the first section found and does not check for null, so this case
                    // depends on the sheet having one.
                    sheet->findChild<DisclosureSection*>()->setExpanded(true);
                    return onTimelinePaper(sheet);
                } },
        };
        for (const ScreenshotCase& shot : cases) {
            const QString path = prane::testing::renderScreenshot(shot);
            // Only the file's existence is tested; the look is left to a person. An expectation
            // rather than an assertion lets the remaining shots render and the colours below be
            // put back.
            EXPECT_TRUE(QFileInfo(path).isFile())
                << shot.view.toStdString() << "-" << shot.state.toStdString();
        }
    }
    appearance.applySynced(accent, background);
}
