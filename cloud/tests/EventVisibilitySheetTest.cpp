// The event visibility sheet over the real profile services client and the service double.
#include "cloud/composer/EventVisibilitySheet.h"
#include "cloud/profile/ProfileServices.h"
#include "cloud/tests/SignedInClient.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include "testing/TestEnvironment.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace prane;

namespace {

using Fault = prane::testing::CloudServiceDouble::Fault;
using Object = AccountJSON::Object;

// The case of the letters matters: a test below opens the sheet with the upper-case form of this
// id and finds no record.
const QString eventID = QStringLiteral("5d0c2f8e-6a7b-4c1d-9e2f-3a4b5c6d7e8f");

// open() puts the sheet into a new modal and returns once it has loaded; writes() then tells what
// was sent to the service since that call.
class EventVisibilitySheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReduceMotion::setEnabled(true);
        // A fatal failure in SetUp() keeps GoogleTest from running the test body, so no test goes
        // on without the service.
        ASSERT_TRUE(service.start());
        client = prane::testing::signedInClient(service, subject);
        profile = std::make_unique<ProfileServices>(client.get());
    }
    void TearDown() override { ReduceMotion::setEnabled(false); }

    // Opens the sheet for `id` in a bottom sheet and waits until it has read the configuration.
    void open(const QString& id)
    {
        // Drops the requests a test made to prepare its data, so that writes() covers only what
        // the sheet causes.
        service.clearRequests();
        bool loaded = false;
        // A test may open the sheet twice; the earlier modal goes first, and on the first call
        // this deletes a null pointer, which does nothing.
        delete modal;
        modal = new BottomModal(
            new QWidget,
            [this, id, &loaded] {
                sheet = new EventVisibilitySheet(profile.get(), id);
                QObject::connect(sheet, &EventVisibilitySheet::loaded, [&loaded] { loaded = true; });
                return sheet.data();
            },
            &window);
        window.resize(500, 700);
        modal->resize(500, 700);
        window.show();
        modal->setPresented(true);
        ASSERT_TRUE(QTest::qWaitFor([&loaded] { return loaded; }, 10000));
    }

    QList<prane::testing::CloudServiceDouble::RecordedRequest> writes() const
    {
        QList<prane::testing::CloudServiceDouble::RecordedRequest> result;
        for (const auto& request : service.requests()) {
            if (request.method != "GET")
                result.append(request);
        }
        return result;
    }

    const QString subject = QStringLiteral("visibility-subject");
    // Members are destroyed in reverse order, so the window goes before profile, profile before
    // the client it was built on, and the client before the service.
    prane::testing::CloudServiceDouble service;
    std::unique_ptr<AccountClient> client;
    std::unique_ptr<ProfileServices> profile;
    QWidget window;
    BottomModal* modal = nullptr;
    QPointer<EventVisibilitySheet> sheet;
};

TEST_F(EventVisibilitySheetTest, ShowsTheStoredPrivacyAndSavesItWithTheRecordsVersion)
{
    // The preparation runs in order: create the event, load the profile services, then mark the
    // event private. The sheet should therefore open with its checkbox set.
    service.changeEvent(subject, eventID, Object { { QStringLiteral("title"), QStringLiteral("散步") } });
    prane::testing::await(profile->load());
    ASSERT_TRUE(prane::testing::await(profile->setVisibility(eventID, true)));

    open(eventID);
    EXPECT_TRUE(sheet->privateToggle()->isChecked());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->messageLine()->isVisible());

    // "取消" closes without a request.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(modal->isPresented());
    EXPECT_TRUE(writes().isEmpty());

    open(eventID);
    ASSERT_TRUE(sheet->privateToggle()->isChecked());
    sheet->privateToggle()->click();
    EXPECT_FALSE(sheet->isPrivate());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The closed sheet marks the end of the save, so the request log is read only after it.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !modal->isPresented(); }, 10000));
    const auto sent = writes();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].target, "/v1/events/" + eventID.toLatin1() + "/visibility");
    // Parsing the body first makes its formatting irrelevant. The version is compared as the text
    // "2", while is_private has to be a real boolean.
    EXPECT_EQ(AccountJSON::parse(sent[0].body),
        AccountJSON(
            Object { { QStringLiteral("is_private"), false }, { QStringLiteral("base_version"), "2" } }));
    EXPECT_EQ(service.event(subject, eventID).kind(), AccountJSON::Kind::object);
    // The fallback is the opposite of the expected value, so a missing or non-boolean flag fails
    // the check as well.
    EXPECT_FALSE(
        profile->visibility(eventID)->value(QStringLiteral("is_private")).boolValue().value_or(true));
}

// While the service is writing, saving again is disabled: one click, one write.
TEST_F(EventVisibilitySheetTest, SavingIsDisabledWhileTheServiceIsBusy)
{
    service.changeEvent(subject, eventID, Object { { QStringLiteral("title"), QStringLiteral("散步") } });
    open(eventID);
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    sheet->privateToggle()->click();
    // Holds the PUT at the service until releaseHeld(), so the busy state lasts long enough to be
    // examined.
    service.addFault(prane::testing::serviceFault(Fault::Kind::hold, "PUT", "/visibility$", 200));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return service.heldCount() == 1; }, 10000));
    ASSERT_TRUE(profile->isBusy());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // A click on the disabled button must send nothing, which the count of one write at the end
    // confirms.
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);

    service.releaseHeld();
    ASSERT_TRUE(prane::testing::waitUntil([&] { return !modal->isPresented(); }, 10000));
    EXPECT_FALSE(profile->isBusy());
    EXPECT_EQ(writes().size(), 1);
    EXPECT_TRUE(profile->visibility(eventID)->value(QStringLiteral("is_private")).boolValue().value_or(false));
}

// The refusal comes without a write to the service: the sheet shows why, stays open and keeps the
// user's choice in the checkbox.
TEST_F(EventVisibilitySheetTest, WithoutARecordSavingIsRefusedAndTheSheetStays)
{
    // The upper-case text of our files is not the service's record of the event.
    service.changeEvent(subject, eventID, Object { { QStringLiteral("title"), QStringLiteral("散步") } });
    open(eventID.toUpper());
    EXPECT_FALSE(sheet->privateToggle()->isChecked());
    sheet->privateToggle()->click();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The streamed text makes a timeout report the message that was shown instead.
    ASSERT_TRUE(prane::testing::waitUntil([&] { return sheet->messageLine()->text() == QStringLiteral("請先同步這件安排，再設定可見範圍。"); }, 10000)) << (sheet->messageLine()->text()).toStdString();
    EXPECT_TRUE(sheet->messageLine()->isVisible());
    EXPECT_TRUE(modal->isPresented());
    EXPECT_TRUE(sheet->privateToggle()->isChecked());
    EXPECT_TRUE(writes().isEmpty());
}

TEST_F(EventVisibilitySheetTest, ANonBooleanRecordReadsPublicAndNoConfigurationDisablesSaving)
{
    // A complete record except that is_private is the text "true" and not a boolean. It has to
    // read as public, and since a configuration did arrive, saving stays enabled.
    Fault document = prane::testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 200);
    document.body = AccountJSON(
        Object { { QStringLiteral("visibility"),
            AccountJSON::Array { Object { { QStringLiteral("event_id"), eventID },
                { QStringLiteral("privacy_version"), "3" }, { QStringLiteral("is_private"), "true" } } } } })
                        .toJson();
    service.addFault(document);
    open(eventID);
    EXPECT_FALSE(sheet->privateToggle()->isChecked());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);

    service.addFault(
        prane::testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 404, "NOT_ENABLED"));
    open(eventID);
    // The earlier open() had loaded a configuration; the 404 has to leave none behind, and without
    // one the sheet cannot save.
    EXPECT_TRUE(profile->configuration().isNull());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->messageLine()->text(), QStringLiteral("這個服務尚未啟用照片與行程分享，原資料保留。"));
    EXPECT_TRUE(writes().isEmpty());
}

}
