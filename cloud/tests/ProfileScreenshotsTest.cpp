// Renders the preference status and the avatar views in their main states into build/screenshots
// for the look review.
#include "cloud/preferences/AccountPreferences.h"
#include "cloud/profile/AvatarEditor.h"
#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/AvatarPhoto.h"
#include "cloud/preferences/PreferenceSyncStatus.h"
#include "cloud/profile/ProfileServices.h"

#include "cloud/tests/SignedInClient.h"
#include "platform/UserDefaults.h"
#include "testing/Screenshots.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/quick/QuickArrangements.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PreferencesNotification.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;
    using testing::ScreenshotCase;

    QImage photo(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, height);
        sky.setColorAt(0, QColor(0x8E, 0xC5, 0xE8));
        sky.setColorAt(1, QColor(0xF6, 0xE7, 0xC1));
        // A new QImage has undefined pixels, so this fill must cover the whole rectangle before
        // anything else is drawn.
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(0xE8, 0x9B, 0x3C));
        painter.setPen(Qt::NoPen);
        // Both radii come from the height, which keeps the sun round in a wide image: at 1200 by
        // 800 it is centred on (600, 360) with radius 176.
        painter.drawEllipse(QPointF(width * 0.5, height * 0.45), height * 0.22, height * 0.22);
        painter.fillRect(QRectF(0, height * 0.75, width, height * 0.25), QColor(0x5B, 0x8C, 0x5A));
        return image;
    }

    TEST(Screenshots, PreferenceSyncStatus)
    {
        ApplicationStyle::install();
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        const QString folder = testing::makeTemporaryFolder(QStringLiteral("preference-shots"));
        // The store below receives pointers to these objects, so they are declared before it and
        // are destroyed after it.
        UserDefaults defaults(QStringLiteral("test.preference-shots"));
        QuickArrangements quick(folder + QStringLiteral("/quick-arrangements.json"));
        PersonalAppearance appearance(defaults);
        auto client = testing::signedInClient(service, QStringLiteral("shots"));
        AccountPreferences store(client.get(),
            { &quick, &appearance, &defaults, &LocalNotificationCenter::defaultCenter(),
                folder + QStringLiteral("/account-preferences") });
        testing::await(store.sync());
        // Checking the text first makes sure the shot really shows the synced state and not some
        // earlier one.
        ASSERT_EQ(store.status(), QStringLiteral("快速內容與配色已同步至帳號。"));
        const QSize size(420, 120);
        testing::expectScreenshotWritten({ QStringLiteral("preferences"), QStringLiteral("status"), size,
            [&] { return new PreferenceSyncStatus(&store); } });

        // The fault has to be in place before the change is recorded, because it answers the PUT
        // that this change causes.
        service.addFault(
            testing::serviceFault(Fault::Kind::reply, "PUT", "^preferences$", 409, "VERSION_CONFLICT"));
        // The accent changes with notifications suppressed, so the explicit recordLocalChange call
        // is what brings the change to the store. Suppression ends right after the one change.
        appearance.setSuppressNotification(true);
        appearance.setAccent(QStringLiteral("345F79"));
        appearance.setSuppressNotification(false);
        testing::await(store.recordLocalChange());
        // The conflict must have reached the store before the widget is built, or the second shot
        // would repeat the plain status.
        ASSERT_TRUE(store.conflict());
        testing::expectScreenshotWritten({ QStringLiteral("preferences"), QStringLiteral("conflict"), QSize(420, 200),
            [&] { return new PreferenceSyncStatus(&store); } });
    }

    TEST(Screenshots, Avatars)
    {
        ApplicationStyle::install();
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        auto client = testing::signedInClient(service, QStringLiteral("avatar-shots"));
        const QString own = client->session()->user.id;
        ProfileServices profile(client.get());
        testing::await(profile.load());

        // Wraps one avatar in a parent widget. The avatar and the layout belong to the stage and
        // go with it, and the stretch keeps the avatar at the left instead of centring it in the
        // spare width.
        const auto row = [&](const QString& userID, const QString& name) {
            auto* stage = new QWidget;
            auto* layout = new QHBoxLayout(stage);
            layout->addWidget(new AvatarImage(&profile, userID, name, stage));
            layout->addStretch();
            return stage;
        };
        const QSize small(120, 64);
        // This must come before the upload below: the signed-in user has no picture yet, so the
        // avatar falls back to the name.
        testing::expectScreenshotWritten({ QStringLiteral("avatar"), QStringLiteral("letter"), small,
            [&] { return row(own, QStringLiteral("小明")); } });
        // The cat takes two UTF-16 units, so the shot shows whether the first character is taken
        // whole.
        testing::expectScreenshotWritten({ QStringLiteral("avatar"), QStringLiteral("emoji"), small,
            [&] { return row(QString(), QStringLiteral("🐱貓")); } });

        const QSize editorSize(420, 460);
        testing::expectScreenshotWritten({ QStringLiteral("avatar-editor"), QStringLiteral("empty"), editorSize,
            [&] { return new AvatarEditor(&profile, own); } });
        testing::expectScreenshotWritten({ QStringLiteral("avatar-editor"), QStringLiteral("crop"), QSize(420, 640), [&] {
                           auto* editor = new AvatarEditor(&profile, own);
                           const QString path
                               = testing::makeTemporaryFolder(QStringLiteral("shot")) + "/p.jpg";
                           // The wide photo is encoded and written to disk first, because the
                           // editor imports from a path. The zoom is set after the import, when
                           // there is a photo for it to act on.
                           testing::writeFile(path, AvatarPhoto::jpeg(photo(1200, 800)));
                           editor->importPhoto(path);
                           editor->setZoom(1.4);
                           return editor;
                       } });
        testing::expectScreenshotWritten({ QStringLiteral("avatar-editor"), QStringLiteral("error"), editorSize, [&] {
                           auto* editor = new AvatarEditor(&profile, own);
                           // The test home is not a picture file, so importing it brings up the
                           // error state.
                           editor->importPhoto(testing::testHome());
                           return editor;
                       } });

        // The upload changes the state for every shot that follows, so the letter and empty-editor
        // cases have to be taken before it.
        ASSERT_TRUE(
            testing::await(profile.uploadAvatar(AvatarPhoto::jpeg(photo(300, 300)), QUuid::createUuid())));
        ASSERT_TRUE(profile.images().contains(own));
        // The picture is decoded off the main thread: the shot waits for it.
        QWidget* shown = nullptr;
        // The factory lambda stores its new widget in shown before this condition reads it. Each
        // later shot must assign shown again, or the wait would look at the previous widget.
        const auto pictureShown = [&] {
            const auto* avatar = shown->findChild<AvatarImage*>();
            return avatar && !avatar->picture().isNull();
        };
        testing::expectScreenshotWritten({ QStringLiteral("avatar"), QStringLiteral("picture"), small,
            [&] { return shown = row(own, QStringLiteral("我")); }, pictureShown });
        testing::expectScreenshotWritten({ QStringLiteral("avatar-editor"), QStringLiteral("remove"), editorSize,
            [&] { return shown = new AvatarEditor(&profile, own); }, pictureShown });

        // Holding the DELETE keeps the removal unfinished, which leaves the profile busy for as
        // long as the shot takes.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "DELETE", "^profile/avatar"));
        QObject context;
        // The removal is connected, not awaited: awaiting it here would block, since the reply is
        // released further down.
        QCoro::connect(profile.removeAvatar(), &context, [](bool) {});
        // One held request proves that the removal has reached the service, so the busy state is
        // no matter of timing.
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        testing::expectScreenshotWritten({ QStringLiteral("avatar-editor"), QStringLiteral("busy"), editorSize,
            [&] { return new AvatarEditor(&profile, own); } });
        service.releaseHeld();
        // Waits for the write to end before the profile, the client and the service go out of
        // scope.
        ASSERT_TRUE(testing::waitUntil([&] { return !profile.isBusy(); }));
    }

}
}
