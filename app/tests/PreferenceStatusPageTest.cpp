// The settings page shows the preference status of the signed-in account's shared space.
#include "ConnectionFixture.h"

#include "app/ContentView.h"
#include "cloud/preferences/AccountPreferences.h"
#include "cloud/preferences/PreferenceSyncStatus.h"
#include "cloud/collaboration/SharedSpace.h"
#include "testing/Screenshots.h"

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // Follows the status widget through a whole session: it appears after sign-in, reports a
    // finished sync, and goes away at sign-out while the view stays open.
    TEST(SettingsPreferenceStatus, ShownWhileASharedSpaceExists)
    {
        CloudServiceDouble service;
        ASSERT_TRUE(startAtMorning(service));
        CloudManifest manifest(service.baseAddress());
        Device desk(QStringLiteral("alice"));
        ASSERT_TRUE(desk.signIn()) << desk.account->message().toStdString();
        ASSERT_NE(desk.account->sharedSpace(), nullptr);
        // Declared after the device, so it is destroyed before the store it points to.
        ContentView view(desk.store.get(), [] {});
        view.resize(440, 800);
        view.setSection(PraneSection::Me);
        ASSERT_TRUE(waitUntil([&] { return view.findChild<PreferenceSyncStatus*>() != nullptr; }));

        QCoro::waitFor(desk.account->sharedSpace()->refresh());
        // Looks the widget up again on every poll and does not keep a pointer, since the view may
        // rebuild its children in between.
        ASSERT_TRUE(waitUntil([&] {
            const auto* status = view.findChild<PreferenceSyncStatus*>();
            return status && status->statusText() == QStringLiteral("快速內容與配色已同步至帳號。");
        }));

        // The me page of a signed-in window, for the look review.
        {
            // Holds the time zone for this block alone, so the picture does not depend on the
            // machine's zone.
            PinnedTimeZone zone;
            ASSERT_TRUE(desk.account->sharedSpace()->ready());
            // The view is made inside the callback, separate from the one under test. An empty
            // result means that no picture came out.
            EXPECT_FALSE(renderScreenshot(
                { QStringLiteral("window"), QStringLiteral("me-signed-in"), QSize(440, 800),
                    [&]() -> QWidget* {
                        auto* me = new ContentView(desk.store.get(), [] {});
                        me->setSection(PraneSection::Me);
                        return me;
                    } }).isEmpty());
        }

        QCoro::waitFor(desk.account->signOut());
        ASSERT_EQ(desk.account->sharedSpace(), nullptr);
        // The shared space is already gone at this point, but the view may drop the widget later,
        // from the event loop, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return view.findChild<PreferenceSyncStatus*>() == nullptr; }));
    }

}
}
