#include "ConnectionFixture.h"
#include "app/ItemEditor.h"
#include "app/account/DesktopGettingStarted.h"
#include "app/account/OnboardingGuide.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QCoreApplication>

#include <limits>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Stored records come from the defaults, which anything may have written: a version that is no
// whole number within qint64 is refused rather than cast.
TEST(OnboardingGuide, DecodeRefusesVersionsOutsideTheIntegerRange)
{
    const auto decoded = [](const char* version) {
        return OnboardingProgress::decode(QByteArray(R"({"firstEventHandled":true,"reminderChoiceHandled":false,"version":)")
            + version + "}");
    };
    for (const char* refused : { "1e300", "-1e300", "9223372036854775808", "1.5", "1e400" })
        EXPECT_EQ(decoded(refused), std::nullopt) << refused;
    EXPECT_EQ(decoded("1"), (OnboardingProgress { 1, true, false }));
    EXPECT_EQ(decoded("-9223372036854775808")->version, std::numeric_limits<qint64>::min());

    // The same rule evaluated while compiling, where a cast out of range is an error rather than
    // whatever the processor makes of it: a check that casts first does not compile.
    constexpr auto version = [](double value) {
        const auto progress = OnboardingProgress::fromMembers(value, true, false);
        return progress ? std::optional<qint64>(progress->version) : std::nullopt;
    };
    static_assert(version(1) == 1);
    static_assert(version(-9223372036854775808.0) == std::numeric_limits<qint64>::min());
    static_assert(version(9223372036854774784.0) == 9223372036854774784);
    static_assert(!version(9223372036854775808.0));
    static_assert(!version(1e300) && !version(-1e300) && !version(1.5) && !version(-0.5));
    static_assert(!version(std::numeric_limits<double>::infinity()));
    static_assert(!version(std::numeric_limits<double>::quiet_NaN()));
    static_assert(!OnboardingProgress::fromMembers(1, std::nullopt, false));
}

TEST(OnboardingGuide, StepsHaveTextRawValues)
{
    const std::pair<OnboardingStep, QString> steps[] = {
        { OnboardingStep::waitingForSync, QStringLiteral("waitingForSync") },
        { OnboardingStep::firstEvent, QStringLiteral("firstEvent") },
        { OnboardingStep::reminderChoice, QStringLiteral("reminderChoice") },
        { OnboardingStep::done, QStringLiteral("done") },
    };
    for (const auto& [step, text] : steps) {
        EXPECT_EQ(OnboardingSteps::rawValue(step), text);
        EXPECT_EQ(OnboardingSteps::fromRawValue(text), step);
    }
    for (const QString& refused : { QStringLiteral("Done"), QStringLiteral(" done"), QString() })
        EXPECT_EQ(OnboardingSteps::fromRawValue(refused), std::nullopt);
}

TEST(OnboardingGuide, StepsFollowThePlannerAndTheStoredRecord)
{
    DeskStoreFixture fixture;
    UserDefaults& defaults = *fixture.defaults;
    const auto local = std::optional(QStringLiteral("local"));

    OnboardingGuide guide(QStringLiteral("ns"), defaults, true);
    guide.update(std::nullopt, local, true, true, false);
    EXPECT_EQ(guide.step(), OnboardingStep::waitingForSync);
    // Nothing synced, no items, no batches: keep waiting and store nothing.
    guide.update(local, local, false, false, false);
    EXPECT_EQ(guide.step(), OnboardingStep::waitingForSync);
    EXPECT_FALSE(defaults.object(OnboardingGuide::key(QStringLiteral("ns"), *local, *local)).isValid());

    guide.update(local, local, true, false, false);
    EXPECT_EQ(guide.step(), OnboardingStep::firstEvent);
    guide.update(local, local, true, true, false);
    EXPECT_EQ(guide.step(), OnboardingStep::reminderChoice);
    guide.markReminderChoiceHandled();
    EXPECT_EQ(guide.step(), OnboardingStep::done);
    // Restart begins the identity again, and the fresh record is what a new guide reads.
    guide.restart();
    EXPECT_EQ(guide.step(), OnboardingStep::firstEvent);
    EXPECT_EQ(OnboardingProgress::decode(
                  defaults.object(OnboardingGuide::key(QStringLiteral("ns"), *local, *local)).toByteArray()),
        OnboardingProgress());
    guide.update(local, local, true, true, false);
    guide.markReminderChoiceHandled();

    // The record survives into a new guide for the same identity, not into another identity.
    OnboardingGuide again(QStringLiteral("ns"), defaults, true);
    again.update(local, local, false, false, false);
    EXPECT_EQ(again.step(), OnboardingStep::done);
    again.update(QStringLiteral("user"), QStringLiteral("generation"), false, false, false);
    EXPECT_EQ(again.step(), OnboardingStep::waitingForSync);
    // Without an identity there is nothing to restart.
    again.update(std::nullopt, std::nullopt, true, false, false);
    again.restart();
    EXPECT_EQ(again.step(), OnboardingStep::waitingForSync);

    // A record of another version is never overwritten.
    const QString key = OnboardingGuide::key(QStringLiteral("other"), *local, *local);
    defaults.setValue(
        key, QByteArray(R"({"firstEventHandled":true,"reminderChoiceHandled":false,"version":2})"));
    OnboardingGuide future(QStringLiteral("other"), defaults, true);
    future.update(local, local, true, true, true);
    EXPECT_EQ(future.step(), OnboardingStep::done);
    future.markReminderChoiceHandled();
    EXPECT_EQ(OnboardingProgress::decode(defaults.object(key).toByteArray())->version, 2);

    EXPECT_TRUE(OnboardingGuide::key(QStringLiteral("ns"), *local, *local)
                    .startsWith(QStringLiteral("DivavOzaz.onboarding.v1.")));
    EXPECT_EQ(OnboardingGuide::key(QStringLiteral("ns"), *local, *local).size(), 24 + 64);
}

TEST(DesktopGettingStarted, LocalBuildLeadsFromFirstItemToReminderChoice)
{
    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    int created = 0;
    DesktopGettingStarted page(
        store.get(), [&] { ++created; }, [] {}, nullptr, fixture.defaults.get());
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::firstItem);
    page.findChild<GettingStartedCard*>()->actionButton()->click();
    EXPECT_EQ(created, 1);

    store->setError(QStringLiteral("儲存未完成：x"));
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::none);
    store->setError(std::nullopt);

    EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
        ItemEditor::saveItemClosure(store.get(), std::nullopt, QStringLiteral("喝水"), QString(),
            fixture.now().addingSeconds(600), store->clock())));
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::reminder);
    // The isolated store may not use system notifications: "知道了" only marks the choice.
    ASSERT_FALSE(store->notificationsAllowed());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page.findChild<GettingStartedCard*>()->actionButton()->click();
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::none);
    EXPECT_FALSE(store->error());
}

// The card titled `title` once the page shows it (a card added to a shown page appears on the next
// pass of the event loop), or null.
GettingStartedCard* shownCard(const DesktopGettingStarted& page, const QString& title)
{
    GettingStartedCard* shown = nullptr;
    waitUntil([&] {
        for (GettingStartedCard* card : page.findChildren<GettingStartedCard*>()) {
            if (card->isVisibleTo(&page) && card->titleText()->text() == title)
                shown = card;
        }
        return shown != nullptr;
    });
    return shown;
}

// A cloud build on the real connection against the service double: welcome, sign-in, the link
// card, import, the wait for the first sync, the first-item card, and back to welcome on sign-out.
TEST(DesktopGettingStarted, LeadsFromWelcomeThroughLinkAndFirstSyncToTheFirstItem)
{
    CloudServiceDouble service;
    ASSERT_TRUE(startAtMorning(service));
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    desk.open();
    int settingsOpened = 0;
    DesktopGettingStarted page(
        desk.store.get(), [] {}, [&] { ++settingsOpened; }, nullptr, desk.fixture.defaults.get());
    using Card = DesktopGettingStarted::Card;

    // Shown: the connection is configured, then the page refreshes.
    page.show();
    ASSERT_TRUE(waitUntil([&] { return desk.account->isConfigured(); }));
    EXPECT_EQ(page.card(), Card::welcome);
    GettingStartedCard* welcome = shownCard(page, QStringLiteral("安排今天與明天，兩台裝置接著用。"));
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->skipButton()->labelText(), QStringLiteral("先只用這台電腦"));
    welcome->actionButton()->click();
    EXPECT_EQ(settingsOpened, 1);

    QCoro::waitFor(desk.account->startSignIn());
    ASSERT_TRUE(desk.account->signedIn()) << desk.account->message().toStdString();
    EXPECT_EQ(page.card(), Card::link);
    EXPECT_NE(shownCard(page, QStringLiteral("連上你的手機行程。")), nullptr);

    // Linked but not yet synced: the guide waits and nothing is stored for the account.
    desk.account->setPaused(true);
    QCoro::waitFor(desk.account->importLocalPlanner());
    ASSERT_TRUE(desk.planner().cloud.has_value()) << desk.account->message().toStdString();
    EXPECT_NE(desk.store->cloudStatus(), QStringLiteral("已同步至帳號"));
    EXPECT_EQ(page.card(), Card::none);
    EXPECT_EQ(page.guide()->step(), OnboardingStep::waitingForSync);

    desk.account->setPaused(false);
    desk.sync();
    ASSERT_EQ(desk.store->cloudStatus(), QStringLiteral("已同步至帳號"));
    EXPECT_EQ(page.card(), Card::firstItem);
    EXPECT_NE(shownCard(page, QStringLiteral("先留下一件小事。")), nullptr);
    // The record belongs to the account's identity: its user and data generation.
    const DesktopCloudState& cloud = *desk.planner().cloud;
    QString nameSpace = desk.store->filePath();
    nameSpace.prepend(QStringLiteral("app.divavozaz.connection."));
    EXPECT_EQ(
        OnboardingProgress::decode(
            desk.fixture.defaults->object(OnboardingGuide::key(nameSpace, cloud.userID, cloud.generation))
                .toByteArray()),
        OnboardingProgress());

    desk.add(QStringLiteral("喝水"));
    EXPECT_EQ(page.card(), Card::reminder);

    // Signed out: the guide has no identity, and a planner with items shows no welcome.
    QCoro::waitFor(desk.account->signOut());
    ASSERT_FALSE(desk.account->signedIn());
    EXPECT_EQ(page.guide()->step(), OnboardingStep::waitingForSync);
    EXPECT_EQ(page.card(), Card::none);
}

}

// Dismissing the link card keeps the planner local: the guide runs on the local identity although
// signed in, and the choice belongs to this data file only.
TEST(DesktopGettingStarted, DismissedLinkRunsTheGuideLocallyForThisDataFileOnly)
{
    CloudServiceDouble service;
    ASSERT_TRUE(startAtMorning(service));
    CloudManifest manifest(service.baseAddress());
    Device desk(QStringLiteral("alice"));
    ASSERT_TRUE(desk.signIn()) << desk.account->message().toStdString();
    UserDefaults& defaults = *desk.fixture.defaults;
    DesktopGettingStarted page(
        desk.store.get(), [] {}, [] {}, nullptr, &defaults);
    page.show();
    GettingStartedCard* link = shownCard(page, QStringLiteral("連上你的手機行程。"));
    ASSERT_NE(link, nullptr);
    link->skipButton()->click();
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::firstItem);
    EXPECT_TRUE(desk.account->signedIn());

    // Another data file of the same build welcomes again.
    DeskStoreFixture other;
    DeskStoreEnvironment environment = other.environment();
    environment.defaults = &defaults;
    DeskStore otherStore(other.dataFile, false, std::function<Date()>(), environment);
    EXPECT_EQ(DesktopGettingStarted(
                  &otherStore, [] {}, [] {}, nullptr, &defaults)
                  .card(),
        DesktopGettingStarted::Card::welcome);
}
