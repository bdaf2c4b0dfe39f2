// The shared space's preference store and profile services on the signed-in client.
#include "cloud/SharedSpace.h"

#include "cloud/AccountPreferences.h"
#include "cloud/ProfileServices.h"
#include "cloud/tests/SignedInClient.h"
#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;

    TEST(SharedSpace, RefreshSyncsThePreferencesAndSurvivesSignOut)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        auto client = testing::signedInClient(service, QStringLiteral("space-subject"));
        service.clearRequests();

        auto space = std::make_unique<SharedSpace>(client.get());
        ASSERT_TRUE(space->preferences() && space->service());
        testing::await(space->refresh());
        ASSERT_FALSE(testing::requestLines(service).isEmpty());
        EXPECT_EQ(testing::requestLines(service).first(), QStringLiteral("GET preferences"));
        EXPECT_EQ(space->preferences()->status(), QStringLiteral("快速內容與配色已同步至帳號。"));

        // Sign-out drops the space while the preference sync waits for the service.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^preferences$"));
        bool done = false;
        QObject context;
        QCoro::connect(space->refresh(), &context, [&] { done = true; });
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        space.reset();
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }

}
}
