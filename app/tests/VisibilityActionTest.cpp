// The "visibility" action of a timeline row opens the visibility sheet on the account's own record
// of the item.
#include "ConnectionFixture.h"

#include "app/ContentView.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/composer/EventVisibilitySheet.h"
#include "cloud/profile/ProfileServices.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PraneButton.h"
#include "wire/UuidText.h"

#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // Takes one synced item through the sheet and checks the result on both sides: the single PUT
    // the service recorded and the copy the profile services keep. The item must be synced first,
    // since the sheet works on the service's record of it. Planner ids are UUIDs, so each lookup
    // at the service converts them to lower-case text.
    TEST(VisibilityAction, SavesThePrivacyOfTheSyncedItemUnderItsLowerCaseId)
    {
        CloudServiceDouble service;
        ASSERT_TRUE(startAtMorning(service));
        CloudManifest manifest(service.baseAddress());
        ReduceMotion::setEnabled(true);
        Device desk(QStringLiteral("alice"));
        desk.link();
        const QUuid walk = desk.add(QStringLiteral("散步"));
        desk.sync();
        ASSERT_FALSE(service.event(desk.subject, UuidText::lower(walk)).isNull());
        ASSERT_NE(desk.account->sharedSpace(), nullptr);

        ContentView view(desk.store.get(), [] {});
        view.resize(440, 800);
        view.show();
        // Drops the requests of linking and syncing, so the PUT counted below can only come from
        // the sheet.
        service.clearRequests();
        view.handle(view.timelineEvent(*desk.planner().item(walk)), TimelineAction::visibility);
        auto* sheet = view.findChild<EventVisibilitySheet*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->eventID(), UuidText::lower(walk));
        ProfileServices* profile = desk.account->sharedSpace()->profileServices();
        // Saving is possible only after a wait, so the toggle is read and clicked once the button
        // is enabled.
        ASSERT_TRUE(waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
        EXPECT_FALSE(sheet->privateToggle()->isChecked());

        sheet->privateToggle()->click();
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !view.state().visibilityEvent; }))
            << profile->message().toStdString();
        QList<CloudServiceDouble::RecordedRequest> puts;
        for (const auto& request : service.requests())
            if (request.method == "PUT")
                puts.append(request);
        ASSERT_EQ(puts.size(), 1);
        EXPECT_EQ(puts[0].target, "/v1/events/" + UuidText::lower(walk).toLatin1() + "/visibility");
        // The version goes out as the text "1", not as a number.
        EXPECT_EQ(AccountJSON::parse(puts[0].body),
            AccountJSON(AccountJSON::Object {
                { QStringLiteral("is_private"), true }, { QStringLiteral("base_version"), "1" } }));
        EXPECT_EQ(profile->visibility(UuidText::lower(walk))->value(QStringLiteral("is_private")),
            AccountJSON(true));
        // The switch is static and would otherwise stay on for later tests in this process.
        ReduceMotion::setEnabled(false);
    }

}
}
