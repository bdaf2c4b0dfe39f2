/*
 * Checks the onboarding steps at two levels: first the guide alone against stored defaults, then
 * the page that turns the state of a store into a card. Each test builds its own fixture. Within a
 * test the order matters, because every update, saved item or click starts from the state that the
 * lines before it left.
 */
#include "DeskStoreFixture.h"
#include "DivavOzazMacBeta/DesktopGettingStarted.h"
#include "DivavOzazMacBeta/ItemEditor.h"
#include "DivavOzazMacBeta/OnboardingGuide.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/PraneButton.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::DeskStoreFixture;

namespace {

TEST(OnboardingGuide, StepsFollowThePlannerAndTheStoredRecord)
{
    DeskStoreFixture fixture;
    UserDefaults& defaults = *fixture.defaults;
    const auto local = std::optional(QStringLiteral("local"));

    OnboardingGuide guide(QStringLiteral("ns"), defaults, true);
    // Without a user identity the guide waits, even though the flags already report a sync and an
    // item.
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

    // The record survives into a new guide for the same identity, not into another identity.
    OnboardingGuide again(QStringLiteral("ns"), defaults, true);
    // With all three flags false the first guide waited, so done can only come from the stored
    // record here.
    again.update(local, local, false, false, false);
    EXPECT_EQ(again.step(), OnboardingStep::done);
    again.update(QStringLiteral("user"), QStringLiteral("generation"), false, false, false);
    EXPECT_EQ(again.step(), OnboardingStep::waitingForSync);

    // A record of another version is never overwritten.
    const QString key = OnboardingGuide::key(QStringLiteral("other"), *local, *local);
    defaults.setValue(
        key, QByteArray(R"({"firstEventHandled":true,"reminderChoiceHandled":false,"version":2})"));
    OnboardingGuide future(QStringLiteral("other"), defaults, true);
    future.update(local, local, true, true, true);
    // The version 2 record counts as done, although it says itself that the reminder choice is not
    // handled.
    EXPECT_EQ(future.step(), OnboardingStep::done);
    future.markReminderChoiceHandled();
    EXPECT_EQ(OnboardingProgress::decode(defaults.object(key).toByteArray())->version, 2);

    EXPECT_TRUE(OnboardingGuide::key(QStringLiteral("ns"), *local, *local)
                    .startsWith(QStringLiteral("DivavOzaz.onboarding.v1.")));
    // The prefix counts 24 characters, which leaves exactly 64 for the part that varies with
    // namespace and identity.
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

    // Saving one item through the store is enough to move the page to its next card; nothing tells
    // the page directly.
    EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), true, false,
        ItemEditor::saveItemClosure(store.get(), std::nullopt, QStringLiteral("喝水"), QString(),
            fixture.now().addingSeconds(600), store->clock())));
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::reminder);
    // The isolated store may not use system notifications: "知道了" only marks the choice.
    ASSERT_FALSE(store->notificationsAllowed());
    // No event loop runs here, so a card waiting for deleteLater would still be a child of the
    // page, and findChild could return it instead of the current one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page.findChild<GettingStartedCard*>()->actionButton()->click();
    EXPECT_EQ(page.card(), DesktopGettingStarted::Card::none);
    EXPECT_FALSE(store->error());
}

}
