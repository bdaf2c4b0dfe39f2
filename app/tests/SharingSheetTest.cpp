// The window's sharing sheet follows the connection's shared space.
#include "ConnectionFixture.h"

#include "app/ContentView.h"
#include "app/sheets/SharingSheet.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/SharingSettingsPage.h"

namespace prane {
namespace {

    TEST(SharingSheet, ShowsTheSharingPageWhileTheConnectionHasASpace)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        testing::CloudManifest manifest(service.baseAddress());
        testing::Device desk(QStringLiteral("sharing-sheet"));
        desk.link();
        ASSERT_NE(desk.account->sharedSpace(), nullptr);

        ContentView view(desk.store.get(), [] {});
        view.setFlag(&ContentViewState::showSharing, true);
        // The same pointer is read again after sign-out, so the sheet object has to survive the
        // loss of its page.
        SharingSheet* sheet = view.sheet<SharingSheet>();
        ASSERT_TRUE(sheet->isPresented());
        // qobject_cast gives null both for missing content and for content of another type. The
        // check after sign-out therefore says that the sharing page is gone, not what stands in
        // its place.
        EXPECT_TRUE(qobject_cast<SharingSettingsPage*>(sheet->content()));

        // Signed out while it shows: the sheet stays, without the page.
        QCoro::waitFor(desk.account->signOut());
        ASSERT_EQ(desk.account->sharedSpace(), nullptr);
        EXPECT_TRUE(sheet->isPresented());
        EXPECT_FALSE(qobject_cast<SharingSettingsPage*>(sheet->content()));
    }

}
}
