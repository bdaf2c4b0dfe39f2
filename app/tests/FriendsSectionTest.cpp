// The friends section shows the friends page while signed in with a shared space; arranging with a
// friend opens the composer for that friend on the events section.
#include "ConnectionFixture.h"

#include "app/ContentView.h"
#include "app/pages/SignedOutFriendsPage.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/FriendsPage.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // A friendship is made on the service double alone and reaches the desk through a shared-space
    // refresh. The test then clicks from the friend's card through its sheet to the composer
    // draft, and finally signs out to see the page replaced.
    TEST(FriendsSection, ArrangingOpensTheComposerForTheFriendAfterTheSheetCloses)
    {
        CloudServiceDouble service;
        ASSERT_TRUE(startAtMorning(service));
        CloudManifest manifest(service.baseAddress());
        Device desk(QStringLiteral("alice"));
        ASSERT_TRUE(desk.signIn()) << desk.account->message().toStdString();
        ContentView view(desk.store.get(), [] {});
        view.resize(440, 820);
        view.show();
        view.setSection(PraneSection::Friends);
        // The returned id is kept because the draft must carry this same value at the end of the
        // click path.
        const QString friendship
            = service.befriend(QStringLiteral("alice"), QStringLiteral("bob"), false, false);
        QCoro::waitFor(desk.account->sharedSpace()->refresh());
        FriendsPage* page = nullptr;
        // Each poll looks the page up again and stores it through the captured reference.
        // Requiring exactly one card also makes the later cards()[0] valid.
        ASSERT_TRUE(waitUntil([&] {
            page = view.findChild<FriendsPage*>();
            return page && page->isVisible() && page->cards().size() == 1;
        }));

        // The section and draft are read straight after the click with no wait, so closing the
        // sheet must not leave an animation running.
        ReduceMotion::setEnabled(true);
        page->cards()[0]->findChild<PlainButton*>()->click();
        ASSERT_TRUE(page->friendSheet()->isPresented());
        PraneButton* arrange = nullptr;
        // The button is found by its label, so changing that text leaves the pointer null and
        // stops the test at the assertion.
        for (auto* button : page->friendSheet()->content()->findChildren<PraneButton*>()) {
            if (button->labelText() == QStringLiteral("邀請一起安排"))
                arrange = button;
        }
        ASSERT_NE(arrange, nullptr);
        arrange->click();
        ReduceMotion::setEnabled(false);
        EXPECT_EQ(view.state().section, PraneSection::Events);
        ASSERT_TRUE(view.state().draft.has_value());
        EXPECT_EQ(view.state().draft->friendID, std::optional<QString>(friendship));

        view.setSection(PraneSection::Friends);
        QCoro::waitFor(desk.account->signOut());
        // A null findChild means the old page has left the view's object tree, not merely been
        // hidden.
        EXPECT_TRUE(waitUntil([&] {
            return view.findChild<FriendsPage*>() == nullptr
                && view.findChild<SignedOutFriendsPage*>() != nullptr;
        }));
    }

}
}
