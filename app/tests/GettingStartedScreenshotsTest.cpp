// Renders the getting-started page's cards into build/screenshots for the look review.
#include "ConnectionFixture.h"
#include "account/KeychainSessionVault.h"
#include "app/ItemEditor.h"
#include "app/account/DesktopGettingStarted.h"
#include "platform/NotificationCenter.h"
#include "testing/MemoryKeychain.h"
#include "testing/PrivateBus.h"
#include "testing/Screenshots.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/ApplicationStyle.h"

#include <QFileInfo>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

const QSize pageSize { 440, 300 };

// The case carries a builder, not a finished widget. The lambda copies only the two pointers, so
// the store and defaults must outlive the rendering.
ScreenshotCase pageShot(const char* state, DeskStore* store, UserDefaults* defaults)
{
    return { QStringLiteral("getting-started"), QLatin1String(state), pageSize, [store, defaults] {
                auto* page = new DesktopGettingStarted(
                    store, [] {}, [] {}, nullptr, defaults);
                // The page starts without a parent; adding it to the stage's layout reparents it,
                // so deleting the returned stage deletes the page too.
                auto* stage = new QWidget;
                auto* layout = new QVBoxLayout(stage);
                layout->setContentsMargins(0, 16, 0, 0);
                layout->addWidget(page);
                // The stretch takes the height left over, keeping the card at the top under its 16
                // pixel margin instead of letting it fill all 300.
                layout->addStretch(1);
                return stage;
            } };
}

// A temporary page on the same store and defaults is asked for its card first, so a wrong state
// fails under its own name and not just as an odd picture. Both checks are non-fatal, and later
// shots still run.
void render(const ScreenshotCase& shot, DesktopGettingStarted::Card expected, DeskStore* store,
    UserDefaults* defaults)
{
    EXPECT_EQ(DesktopGettingStarted(
                  store, [] {}, [] {}, nullptr, defaults)
                  .card(),
        expected)
        << shot.state.toStdString();
    const QString path = renderScreenshot(shot);
    EXPECT_TRUE(QFileInfo(path).isFile()) << shot.state.toStdString();
}

// The item is set 600 seconds, ten minutes, after the given time. Having an item is what moves the
// guide from the first-item card to the reminder card.
void addFirstItem(DeskStore& store, const Date& now)
{
    EXPECT_TRUE(store.mutate(QStringLiteral("mac_app"), SyncRecording::on,
        ItemEditor::saveItemClosure(
            &store, std::nullopt, QStringLiteral("喝水"), QString(), now.addingSeconds(600), store.clock())));
}

}

TEST(Screenshots, GettingStartedCards)
{
    ApplicationStyle::install();
    // Held in a named variable so the pinned zone lasts until the test ends.
    const PinnedTimeZone zone;
    ReduceMotion::setEnabled(true);
    using Card = DesktopGettingStarted::Card;
    {
        // This scope ends the service double and its manifest before the local stores below are
        // created.
        CloudServiceDouble service;
        ASSERT_TRUE(startAtMorning(service));
        CloudManifest manifest(service.baseAddress());

        Device welcome(QStringLiteral("alice"));
        welcome.open();
        QCoro::waitFor(welcome.account->configure());
        render(pageShot("welcome", welcome.store.get(), welcome.fixture.defaults.get()), Card::welcome,
            welcome.store.get(), welcome.fixture.defaults.get());

        // A stored session behind a locked keyring.
        Device locked(QStringLiteral("dave"));
        // Both lambdas capture the shared pointer by value, so the refusing keychain stays alive
        // and every vault built for this device uses it.
        auto keyring = std::make_shared<MemoryKeychain>();
        keyring->refuses = true;
        keyring->refusal = KeychainBackend::Status::locked;
        locked.adjust = [keyring](DesktopConnectionEnvironment& environment) {
            environment.vault = [keyring](const QString& name) {
                return std::make_unique<KeychainSessionVault>(name, keyring);
            };
        };
        locked.open();
        QCoro::waitFor(locked.account->configure());
        render(pageShot("keychain-locked", locked.store.get(), locked.fixture.defaults.get()),
            Card::keychainLocked, locked.store.get(), locked.fixture.defaults.get());

        Device link(QStringLiteral("bob"));
        link.open();
        // Signing in without linking the planner is the state that brings up the link card.
        ASSERT_TRUE(link.signIn());
        render(pageShot("link", link.store.get(), link.fixture.defaults.get()), Card::link, link.store.get(),
            link.fixture.defaults.get());

        Device first(QStringLiteral("carol"));
        first.link();
        first.sync();
        // A linked planner that has not synced leaves the guide waiting with no card, so the
        // finished sync is confirmed before the shot.
        ASSERT_EQ(first.store->cloudStatus(), QStringLiteral("已同步至帳號"));
        render(pageShot("first-item", first.store.get(), first.fixture.defaults.get()), Card::firstItem,
            first.store.get(), first.fixture.defaults.get());
    }

    // A local build: the store that may use system notifications offers them; the isolated one does not.
    {
        DeskStoreFixture fixture;
        PrivateBus bus;
        // Declared before the store, which gets its address through the environment, so the center
        // is destroyed after the store.
        NotificationCenter center { bus.connect(QStringLiteral("center")) };
        DeskStoreEnvironment environment = fixture.environment();
        environment.notifications = &center;
        DeskStore store(fixture.dataFile, true, std::function<Date()>(), environment);
        addFirstItem(store, fixture.now());
        render(pageShot("reminder", &store, fixture.defaults.get()), Card::reminder, &store,
            fixture.defaults.get());
    }
    {
        DeskStoreFixture fixture;
        auto store = fixture.makeStore();
        addFirstItem(*store, fixture.now());
        // Both reminder cases expect the same card value, so the check cannot tell them apart. The
        // difference shows only in the pictures, which need separate state names.
        render(pageShot("reminder-isolated", store.get(), fixture.defaults.get()), Card::reminder,
            store.get(), fixture.defaults.get());
    }
    // The switch is static and would otherwise stay on for tests that run later in this process.
    ReduceMotion::setEnabled(false);
}
