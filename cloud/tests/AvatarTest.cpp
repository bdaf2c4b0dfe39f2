// Avatar views: the photo's reading, decoding and crop, the fallback letter, and the editor against
// the service double.
#include "account/WorkerThread.h"
#include "cloud/profile/AvatarEditor.h"
#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/AvatarPhoto.h"
#include "cloud/profile/ProfileServices.h"

#include "cloud/tests/SignedInClient.h"
#include "testing/HeldWorkerPool.h"
#include "testing/LoopProbe.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PraneButton.h"
#include "wire/UuidText.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace prane {
namespace {

    using testing::Fault;
    using Object = AccountJSON::Object;

    // The orientation goes into a JPEG as metadata while the pixels are stored as given, so a
    // reader sees the picture upright only after applying it. The buffer has to be open for
    // writing before the writer uses it. A failed write is recorded as a test failure, and
    // whatever bytes were written are still returned.
    QByteArray encoded(const QImage& image, const char* format,
        QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setTransformation(transformation);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return bytes;
    }

    // QImage leaves its pixels uninitialised, so the fill is what gives the picture a defined
    // content. The format has no alpha, so a JPEG loses nothing by not storing any.
    QImage filled(int width, int height, QColor colour = Qt::darkGreen)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    // Asks for a temporary folder at each call and returns the full path of the file written
    // there. The bytes need not be a picture: the tests for limits and failures write plain text
    // under a picture's name.
    QString photoFile(const QByteArray& bytes, const QString& name = QStringLiteral("photo.jpg"))
    {
        const QString path = testing::makeTemporaryFolder(QStringLiteral("photo")) + u'/' + name;
        testing::writeFile(path, bytes);
        return path;
    }

    TEST(AvatarPhoto, CropSquaresFollowZoomAndPosition)
    {
        struct Case {
            double zoom, x, y;
            QRectF expected;
        };
        // The square's side is the shorter side divided by the zoom, and x and y share out the
        // room left over. For 1000 x 600 at zoom 1 the side is 600, so x 0.5 gives (1000 - 600) *
        // 0.5 = 200. At zoom 2 the side is 300 and y 1 puts the top at 600 - 300 = 300. At zoom 3
        // the side is 200 and x 1 puts the left edge at 800.
        const Case cases[] = {
            { 1, 0.5, 0.5, QRectF(200, 0, 600, 600) },
            { 2, 0, 1, QRectF(0, 300, 300, 300) },
            { 3, 1, 0, QRectF(800, 0, 200, 200) },
        };
        for (const Case& row : cases) {
            EXPECT_EQ(AvatarPhoto::cropRect(QSize(1000, 600), row.zoom, row.x, row.y), row.expected);
            // The picture cut out must have the rectangle's own size: crop does not scale it to a
            // fixed side.
            EXPECT_EQ(AvatarPhoto::crop(filled(1000, 600), row.zoom, row.x, row.y).size(),
                row.expected.size().toSize());
        }
    }

    TEST(AvatarPhoto, WorkingPictureIsUprightAndAtMost1600)
    {
        // The longer side is brought to 1600 and the other follows: 4000 x 3000 times 0.4 is 1600
        // x 1200. The next picture is already below the limit and must not be enlarged.
        EXPECT_EQ(AvatarPhoto::decode(encoded(filled(4000, 3000), "jpeg"))->size(), QSize(1600, 1200));
        EXPECT_EQ(AvatarPhoto::decode(encoded(filled(1000, 600), "png"))->size(), QSize(1000, 600));

        // Stored sideways with its orientation saying "turn a quarter clockwise": the left half
        // (red) ends up on top.
        QImage sideways = filled(2000, 1000, Qt::blue);
        // The painter is a temporary that ends with this statement, so the painting is finished
        // before the picture is encoded.
        QPainter(&sideways).fillRect(0, 0, 1000, 1000, Qt::red);
        const std::optional<QImage> upright
            = AvatarPhoto::decode(encoded(sideways, "jpeg", QImageIOHandler::TransformationRotate90));
        ASSERT_TRUE(upright);
        // Turned, 2000 x 1000 becomes 1000 x 2000, and the limit of 1600 then makes it 800 x 1600.
        // A decoder that ignored the orientation would give 1600 x 800.
        EXPECT_EQ(upright->size(), QSize(800, 1600));
        // One point is in the upper half and one in the lower. The bound is 200 and not the full
        // 255 because JPEG changes colours slightly.
        EXPECT_GT(QColor(upright->pixel(400, 200)).red(), 200);
        EXPECT_GT(QColor(upright->pixel(400, 1400)).blue(), 200);

        EXPECT_FALSE(AvatarPhoto::decode("plain text, not a picture"));
        // The small PNG stays whole at the front and filler follows it up to one byte past the
        // limit, so it is the length that decides here and not the content.
        QByteArray oversize = encoded(filled(10, 10), "png");
        oversize.resize(AvatarPhoto::largestPhoto + 1);
        EXPECT_FALSE(AvatarPhoto::decode(oversize));
    }

    TEST(AvatarPhoto, OnlyRegularFilesUpToTheLimitAreRead)
    {
        // Both files have the default name and stay apart by their folders. The link further down
        // points to this one after the larger one has been written.
        const QString exact = photoFile(QByteArray(AvatarPhoto::largestPhoto, 'x'));
        // The limit itself is still allowed. These bytes are no picture, which shows that read
        // leaves the format to decode. A refused read would count as size 0 here and fail the
        // comparison.
        EXPECT_EQ(AvatarPhoto::read(exact).value_or(QByteArray()).size(), AvatarPhoto::largestPhoto);
        const QString over = photoFile(QByteArray(AvatarPhoto::largestPhoto + 1, 'x'));
        EXPECT_FALSE(AvatarPhoto::read(over));

        // A link is followed to its file.
        const QString link
            = testing::makeTemporaryFolder(QStringLiteral("link")) + QStringLiteral("/photo.png");
        ASSERT_TRUE(QFile::link(exact, link));
        EXPECT_TRUE(AvatarPhoto::read(link));

        // A FIFO without a writer is refused at once instead of blocking.
        const QString fifo
            = testing::makeTemporaryFolder(QStringLiteral("fifo")) + QStringLiteral("/photo.jpg");
        // An ordinary open for reading waits on a FIFO until some process opens it for writing, so
        // a reader that opened first and checked later would hang the test here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(AvatarPhoto::read(fifo));
        // This device gives bytes without end, so reading it until the end would never finish. It
        // is refused, like the folder and the missing file below.
        EXPECT_FALSE(AvatarPhoto::read(QStringLiteral("/dev/zero")));
        EXPECT_FALSE(AvatarPhoto::read(testing::testHome()));
        EXPECT_FALSE(AvatarPhoto::read(testing::testHome() + QStringLiteral("/missing.jpg")));
    }

    TEST(AvatarImage, FallbackLetterIsOneWholeCharacter)
    {
        // An empty name falls back to the word for "me", which is also what the tests below pass
        // as the name of the user's own avatar.
        EXPECT_EQ(AvatarImage::fallbackLetter(QString()), QStringLiteral("我"));
        EXPECT_EQ(AvatarImage::fallbackLetter(QStringLiteral("Amy")), QStringLiteral("A"));
        EXPECT_EQ(AvatarImage::fallbackLetter(QStringLiteral("小明")), QStringLiteral("小"));
        // Three emoji held together by two zero-width joiners: 3 * 2 + 2 = 8 UTF-16 units that are
        // drawn as one character. Taking the first QChar would leave half a surrogate pair, and
        // taking the first code point would leave one person of the three.
        const QString family = QStringLiteral("👩‍👩‍👧");
        EXPECT_EQ(AvatarImage::fallbackLetter(family + QStringLiteral("家")), family);
        // A plain e followed by a combining accent, two code points for one visible letter. Both
        // must be kept, or the accent is lost.
        const QString accented = QStringLiteral("e\u0301");
        EXPECT_EQ(AvatarImage::fallbackLetter(accented + QStringLiteral("va")), accented);

        // Stored bytes decode at the circle's size; bytes that are no picture decode to nothing.
        EXPECT_EQ(AvatarImage::decode(encoded(filled(3000, 1500), "jpeg"), 44).height(), 44);
        EXPECT_TRUE(AvatarImage::decode("no picture", 44).isNull());
    }

    TEST(AvatarImage, PicturesDeclaringASideBeyondTheLimitAreNotDecoded)
    {
        // The limit is inclusive and holds for width and height separately. The other side is only
        // 8, so a refused row is refused for its one long side and not for its area.
        const int limit = AvatarImage::largestSide;
        const std::pair<QSize, bool> cases[] = {
            { QSize(limit, 8), true },
            { QSize(8, limit), true },
            { QSize(limit + 1, 8), false },
            { QSize(8, limit + 1), false },
        };
        for (const auto& [size, decoded] : cases) {
            // One bit per pixel keeps even the longest of these pictures small to build and
            // encode.
            QImage picture(size, QImage::Format_Mono);
            picture.fill(0);
            EXPECT_EQ(!AvatarImage::decode(encoded(picture, "png"), 44).isNull(), decoded) << size.width();
        }
    }

    // A signed-in user with a loaded profile and an editor on it, talking to a service double of
    // its own. The editor is never shown, so the tests ask for visibility with isVisibleTo,
    // relative to the editor.
    class AvatarEditorTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // A failed assertion in SetUp makes the test body be skipped, so the tests can use the
            // pointers below without checking them.
            ASSERT_TRUE(service.start());
            client = testing::signedInClient(service, subject);
            profile = std::make_unique<ProfileServices>(client.get());
            // The profile is loaded before the editor is built on it, and the requests made so far
            // are dropped at the end, so that each test counts its own requests from zero.
            testing::await(profile->load());
            editor = std::make_unique<AvatarEditor>(profile.get(), client->session()->user.id);
            service.clearRequests();
        }

        // The upload identifiers in the order the service received them, taken from every recorded
        // PUT whatever its address. Each such body must be JSON with a textual upload_id, since
        // the value is dereferenced without a check.
        QStringList uploadIDs() const
        {
            QStringList ids;
            for (const auto& request : service.requests())
                if (request.method == "PUT")
                    ids.append(*AccountJSON::parse(request.body)[QStringLiteral("upload_id")].stringValue());
            return ids;
        }

        const QString subject = QStringLiteral("avatar-subject");
        // The order of these members matters. The profile is given a plain pointer to the client
        // and the editor one to the profile; members are destroyed in reverse, so the editor goes
        // first and the service last.
        testing::CloudServiceDouble service;
        std::unique_ptr<AccountClient> client;
        std::unique_ptr<ProfileServices> profile;
        std::unique_ptr<AvatarEditor> editor;
    };

    TEST_F(AvatarEditorTest, TheUploadIdentifierChangesOnlyWithTheCrop)
    {
        // The identifier is followed through an import, two refused saves, a change of zoom and an
        // accepted save.
        const QUuid atStart = editor->uploadID();
        editor->importPhoto(photoFile(encoded(filled(1000, 600), "jpeg")));
        ASSERT_TRUE(editor->isCropping());
        const QUuid afterImport = editor->uploadID();
        EXPECT_NE(afterImport, atStart);
        // The import starts at zoom 1, where a 1000 x 600 photo gives a square of its shorter
        // side, 600.
        EXPECT_EQ(editor->currentCrop().size(), QSize(600, 600));

        // A refusal keeps crop mode and the identifier.
        Fault conflict
            = testing::serviceFault(Fault::Kind::reply, "PUT", "^profile/avatar$", 409, "VERSION_CONFLICT");
        // The first two uploads are answered with the conflict; the third finds no fault left and
        // is handled by the double itself.
        conflict.count = 2;
        service.addFault(conflict);
        testing::await(editor->save());
        EXPECT_TRUE(editor->isCropping());
        testing::await(editor->save());
        // The zoom is what changes the crop: 600 / 2 = 300. This must also bring a new identifier,
        // because the third upload sends another picture.
        editor->setZoom(2);
        EXPECT_EQ(editor->currentCrop().size(), QSize(300, 300));
        testing::await(editor->save());
        const QStringList ids = uploadIDs();
        ASSERT_EQ(ids.size(), 3);
        // The body carries the identifier in capitals, so the comparison uses the same spelling.
        // The first two uploads send the same crop and share one identifier.
        EXPECT_EQ(ids[0], UuidText::upper(afterImport));
        EXPECT_EQ(ids[0], ids[1]);
        EXPECT_NE(ids[1], ids[2]);
        // The editor still has the identifier of the upload just accepted: a success ends crop
        // mode but does not by itself make a new one.
        EXPECT_EQ(ids[2], UuidText::upper(editor->uploadID()));

        // Accepted: back to avatar mode, and the store holds the picture.
        EXPECT_FALSE(editor->isCropping());
        EXPECT_FALSE(profile->images().value(client->session()->user.id).isEmpty());
        // An editor that was never shown has no visible children, so isVisible would be false
        // either way. isVisibleTo tells whether the button would show if the editor did.
        EXPECT_EQ(editor->removeButton()->isVisibleTo(editor.get()), true);
    }

    // The save button that held the focus hides with the crop once the picture is saved: the sheet
    // keeps the focus and still closes on Escape.
    TEST(AvatarEditorSheet, EscapeStillClosesTheSheetAfterASave)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        auto client = testing::signedInClient(service, QStringLiteral("avatar-sheet"));
        ProfileServices profile(client.get());
        testing::await(profile.load());
        // A static setting that outlives this test, hence the matching call at its end.
        ReduceMotion::setEnabled(true);
        QWidget window;
        // Null until the sheet has called the builder below, which must have happened by the time
        // setPresented(true) returns. A QPointer also goes back to null if the editor is
        // destroyed.
        QPointer<AvatarEditor> editor;
        auto* modal = new BottomModal(
            new QWidget,
            [&]() -> QWidget* { return editor = new AvatarEditor(&profile, client->session()->user.id); },
            &window);
        window.resize(440, 800);
        modal->resize(440, 800);
        window.show();
        // Keyboard focus belongs to the active window. Without this setFocus would have no effect
        // that focusWidget could report.
        QApplication::setActiveWindow(&window);
        modal->setPresented(true);
        ASSERT_TRUE(editor);
        editor->importPhoto(photoFile(encoded(filled(800, 600), "jpeg")));
        ASSERT_TRUE(editor->isCropping());
        // The button is looked up by its visible label, so a change of that text has to be made
        // here too.
        PraneButton* saveButton = nullptr;
        for (PraneButton* button : editor->findChildren<PraneButton*>())
            if (button->labelText() == QStringLiteral("儲存大頭貼"))
                saveButton = button;
        ASSERT_NE(saveButton, nullptr);
        saveButton->setFocus();
        // Pressing the key on the focused button starts the save as a user would. The test has no
        // task to await for it, so it waits for crop mode to end.
        QTest::keyClick(saveButton, Qt::Key_Space);
        ASSERT_TRUE(testing::waitUntil([&] { return !editor->isCropping(); }));
        // Lets events posted when the save ended run before the focus is looked at.
        testing::runPostedEvents();

        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus->isVisible()) << focus->metaObject()->className();
        // The key goes to the widget that now has the focus and not to the sheet itself. A key
        // press that a widget leaves unhandled passes to its parent, and that is how it has to
        // reach the sheet.
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(modal->isPresented());
        ReduceMotion::setEnabled(false);
    }

    TEST_F(AvatarEditorTest, FailuresShowTheirLineAndKeepThePicture)
    {
        // One byte too many, so the import already fails at reading. A failure reported from
        // outside through importFailed must show the same line.
        editor->importPhoto(photoFile(QByteArray(AvatarPhoto::largestPhoto + 1, 'x')));
        EXPECT_EQ(editor->error(), AvatarPhoto::readFailedText());
        editor->importFailed();
        EXPECT_EQ(editor->error(), AvatarPhoto::readFailedText());

        editor->importPhoto(photoFile(encoded(filled(800, 800), "png"), QStringLiteral("a.png")));
        ASSERT_TRUE(editor->isCropping());
        // Kept to compare with after the failed import. QImage compares by content, so an equal
        // picture passes even if it is another copy.
        const QImage before = editor->workingPicture();
        // This file can be read but not decoded, which gives the other error line. The earlier
        // picture and its crop mode must survive it.
        editor->importPhoto(photoFile("just some text", QStringLiteral("b.png")));
        EXPECT_EQ(editor->error(), AvatarPhoto::decodeFailedText());
        EXPECT_EQ(editor->workingPicture(), before);
        EXPECT_TRUE(editor->isCropping());

        // Leaving the crop also clears the error that the failed import left behind.
        editor->cancelCrop();
        EXPECT_FALSE(editor->isCropping());
        EXPECT_FALSE(editor->error());
    }

    // A crop whose JPEG passes the upload limit is refused before any request; crop mode stays.
    TEST_F(AvatarEditorTest, ACropTooLargeToUploadIsRefusedWithoutARequest)
    {
        // Noise does not compress: 1600 square at the upload quality is far beyond 1 MiB.
        QImage noise(AvatarPhoto::workingSide, AvatarPhoto::workingSide, QImage::Format_RGB32);
        // A fixed start gives the same noise in every run.
        quint32 state = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                // A linear congruential step; the unsigned product wraps at 32 bits, which serves
                // as its modulus.
                state = state * 1664525u + 1013904223u;
                // The top byte makes the pixel opaque and the upper 24 bits of the state become
                // its colour. The low 8 bits are dropped because in such a generator they repeat
                // after at most 256 steps, and a regular pattern would compress.
                line[x] = 0xff000000u | (state >> 8);
            }
        }
        editor->importPhoto(photoFile(encoded(noise, "png"), QStringLiteral("noise.png")));
        ASSERT_TRUE(editor->isCropping());
        // The premise of the test: if the quality or the limit changes so that this crop fits, the
        // test stops here instead of reporting a missing refusal.
        ASSERT_GT(AvatarPhoto::jpeg(editor->currentCrop()).size(), AvatarPhoto::largestUpload);

        testing::await(editor->save());
        EXPECT_EQ(editor->error(), QStringLiteral("圖片仍太大，請選擇較小的圖片。"));
        EXPECT_TRUE(editor->isCropping());
        EXPECT_TRUE(uploadIDs().isEmpty());
    }

    TEST_F(AvatarEditorTest, RemoveShowsOnlyForAnAvatarAndBusyDisablesEverything)
    {
        // Only the JSON value true counts as having an avatar. The text "true", the number 1, null
        // and false all leave the button hidden.
        const std::pair<const char*, AccountJSON> cases[] = {
            { "true", true },
            { "false", false },
            { "null", AccountJSON() },
            { "text", "true" },
            { "number", 1 },
        };
        for (const auto& [name, hasAvatar] : cases) {
            // The answer takes the place of the double's own profile document for the next load,
            // and the editor must follow that load without being rebuilt.
            Fault fault = testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 200);
            fault.body = AccountJSON(Object { { QStringLiteral("avatar"),
                                         Object { { QStringLiteral("version"), "1" },
                                             { QStringLiteral("has_avatar"), hasAvatar } } } })
                             .toJson();
            service.addFault(fault);
            testing::await(profile->load());
            EXPECT_EQ(editor->removeButton()->isVisibleTo(editor.get()), hasAvatar == AccountJSON(true))
                << name;
        }
        // Services that were never loaded know of no avatar, so an editor on them offers nothing
        // to remove.
        ProfileServices unloaded(client.get());
        AvatarEditor fresh(&unloaded, client->session()->user.id);
        EXPECT_FALSE(fresh.removeButton()->isVisibleTo(&fresh));

        // The removal is kept waiting at the service, which makes the busy state last long enough
        // to be checked.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "DELETE", "^profile/avatar"));
        // The last row above left the button hidden. This document brings it back, so there is
        // something to click.
        Fault document = testing::serviceFault(Fault::Kind::reply, "GET", "^profile-services$", 200);
        document.body = R"({"avatar":{"version":"1","has_avatar":true}})";
        service.addFault(document);
        testing::await(profile->load());
        editor->removeButton()->click();
        // Once the service holds the request, the removal is surely under way and has no answer
        // yet.
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        EXPECT_FALSE(editor->isEnabled());
        service.releaseHeld();
        // The release only lets the answer go out. The client still has to receive it, so the test
        // waits for the busy state to end before it expects an enabled editor.
        ASSERT_TRUE(testing::waitUntil([&] { return !profile->isBusy(); }));
        EXPECT_TRUE(editor->isEnabled());
    }

    // What a screen reader reads: each crop slider by its label, and an avatar without a name as the
    // user's own, as its letter shows.
    TEST_F(AvatarEditorTest, SlidersAndAvatarsHaveTheirSpokenNames)
    {
        editor->importPhoto(photoFile(encoded(filled(400, 300), "png")));
        ASSERT_TRUE(editor->isCropping());
        // findChildren follows the order in which the sliders were added, so the list checks their
        // order as well as their names: zoom, sideways, up and down.
        QStringList names;
        for (QSlider* slider : editor->findChildren<QSlider*>())
            names.append(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Name));
        EXPECT_EQ(names, (QStringList { QStringLiteral("放大"), QStringLiteral("左右位置"), QStringLiteral("上下位置") }));

        for (const auto& [name, spoken] : { std::pair { QString(), QStringLiteral("我的頭像") },
                 std::pair { QStringLiteral("小明"), QStringLiteral("小明的頭像") } }) {
            // The name is given once to the constructor and once through setName, and both must be
            // spoken alike. The second view starts under another name, so one spoken name kept
            // from construction would be noticed.
            AvatarImage image(nullptr, QString(), name);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(&image)->text(QAccessible::Name), spoken);
            AvatarImage renamed(nullptr, QString(), QStringLiteral("某人"));
            renamed.setName(name);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(&renamed)->text(QAccessible::Name), spoken);
        }
    }

    using AvatarImageTest = AvatarEditorTest;

    // A huge picture is refused by its declared size, a large one decoded once, whether painted
    // again or asked for again.
    TEST_F(AvatarImageTest, LargePicturesAreDecodedOnceOrRefusedBySize)
    {
        const QString own = client->session()->user.id;
        struct Case {
            const char* name;
            QImage picture;
            bool shown;
        };
        // RGB rows are decoded a row at a time straight to the small size, within any allocation
        // limit but at a cost that grows with the declared size: only that size keeps the first
        // picture from being decoded.
        const int hugeSide = AvatarImage::largestSide + 400;
        QImage huge(hugeSide, hugeSide, QImage::Format_RGB888);
        huge.fill(Qt::darkBlue);
        QImage large(AvatarImage::largestSide, AvatarImage::largestSide, QImage::Format_RGB888);
        large.fill(Qt::darkGreen);
        QPainter(&large).fillRect(0, 0, AvatarImage::largestSide / 2, AvatarImage::largestSide, Qt::red);
        const Case cases[] = { { "huge", huge, false }, { "large", large, true } };
        for (const Case& row : cases) {
            const QByteArray image = encoded(row.picture, "png");
            Fault answer = testing::serviceFault(Fault::Kind::reply, "GET", "^profiles/[^/]+/avatar$", 200);
            answer.body
                = AccountJSON(Object { { QStringLiteral("image"), QString::fromLatin1(image.toBase64()) } })
                      .toJson();
            // One answer for the view's own request when it is shown, one for loadAvatar further
            // down.
            answer.count = 2;
            service.addFault(answer);

            AvatarImage avatar(profile.get(), own, QStringLiteral("我"));
            // The view gets its show event and can paint, but no window appears on the screen.
            avatar.setAttribute(Qt::WA_DontShowOnScreen);
            avatar.show();
            // The store holds the encoded bytes as they came, for the refused picture too. The
            // size is judged later, by the view.
            ASSERT_TRUE(testing::waitUntil([&] { return profile->images().value(own) == image; }))
                << row.name;
            // repaint paints at once instead of merging with other requests, so these are three
            // separate paints around the start of a decode.
            for (int paint = 0; paint < 3; ++paint)
                avatar.repaint();
            ASSERT_TRUE(testing::waitUntil([&] { return !avatar.isDecoding(); })) << row.name;
            EXPECT_EQ(!avatar.picture().isNull(), row.shown) << row.name;
            if (row.shown) {
                // The side is given in logical pixels, so a screen with ratio 1.5 needs one and a
                // half times as many, rounded up so that the circle is never short of a pixel.
                EXPECT_EQ(avatar.picture().height(), qCeil(AvatarImage::side * avatar.devicePixelRatioF()));
            }

            // The same bytes again, and more paints: nothing is decoded again.
            testing::await(profile->loadAvatar(own));
            avatar.repaint();
            // Checked straight after the paint without running the loop, so a decode started by
            // that paint would still be seen.
            EXPECT_FALSE(avatar.isDecoding()) << row.name;
            // Removes what may be left of this row's answer, so the next row gets its own picture.
            service.clearFaults();
        }
    }

    // A photo's reply is parsed, and its picture decoded, on workers: while none is free the
    // window's loop turns on and the letter shows; once one is, the picture shows at the circle's
    // size.
    TEST(AvatarImage, APhotosReplyAndPictureAreDecodedOffTheWindowsThread)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        // Declared before the client, whose wire counts into it by reference, so it outlives that
        // wire.
        int avatarReplies = 0;
        const AccountWire network = AccountWires::makeDefault();
        const auto client = testing::signedInClient(service, QStringLiteral("photo-subject"),
            UuidText::upper(QUuid::createUuid()),
            [network, &avatarReplies](AccountWireRequest request) -> QCoro::Task<AccountWireResponse> {
                // Read before the request is moved into the network call; afterwards its address
                // may be gone.
                const bool avatar = request.url.path().endsWith(QLatin1String("/avatar"));
                auto sending = network(std::move(request));
                AccountWireResponse response = co_await std::move(sending);
                // Counts once the whole reply is here but before the client gets to see it, so the
                // test can tell a reply that has arrived from one that has been parsed. The bool
                // adds 1 for an avatar and 0 for other addresses.
                avatarReplies += avatar;
                co_return response;
            });
        ProfileServices profile(client.get());
        const QString own = client->session()->user.id;
        // A photo's worth of detail, so that its text runs past a megabyte.
        QImage photo(1200, 1200, QImage::Format_RGB32);
        // A fixed seed keeps the size of the JPEG the same from run to run.
        QRandomGenerator random(44);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = random.generate() | 0xFF000000u;
        }
        const QByteArray jpeg = encoded(photo, "jpeg");
        // Base64 turns 3 bytes into 4 characters. The reply holds this text and a little more, so
        // it too reaches the size from which the test expects the parse to wait for a worker.
        ASSERT_GE(jpeg.toBase64().size(), AccountClient::largeReplyBytes);
        Fault answer = testing::serviceFault(Fault::Kind::reply, "GET", "^profiles/[^/]+/avatar$", 200);
        answer.body
            = AccountJSON(Object { { QStringLiteral("image"), QString::fromLatin1(jpeg.toBase64()) } })
                  .toJson();
        answer.count = 1;
        service.addFault(answer);
        testing::LoopProbe loop;

        // The reply has come; its parse waits for a worker while the loop turns.
        auto workers = std::make_unique<testing::HeldWorkerPool>(workerPool());
        AvatarImage first(&profile, own, QStringLiteral("我"));
        first.setAttribute(Qt::WA_DontShowOnScreen);
        first.show();
        ASSERT_TRUE(testing::waitUntil([&] { return avatarReplies == 1; }));
        // The turns show that the window's thread is not blocked. The missing image then shows
        // that the parse is still waiting, even though the reply is already here.
        ASSERT_TRUE(loop.waitForTurns(5));
        EXPECT_FALSE(profile.images().contains(own));
        workers->release();
        ASSERT_TRUE(testing::waitUntil([&] { return profile.images().value(own) == jpeg; }));
        ASSERT_TRUE(testing::waitUntil([&] { return !first.picture().isNull(); }));

        // A new view of the same bytes: its decode waits for a worker while the loop turns.
        workers = std::make_unique<testing::HeldWorkerPool>(workerPool());
        AvatarImage second(&profile, own, QStringLiteral("我"));
        second.setAttribute(Qt::WA_DontShowOnScreen);
        second.show();
        second.repaint();
        ASSERT_TRUE(loop.waitForTurns(5));
        // The store already has the bytes, so the decode is all that is pending: it has been asked
        // for, and no picture may appear before a worker is free.
        EXPECT_TRUE(second.isDecoding());
        EXPECT_TRUE(second.picture().isNull());
        workers->release();
        ASSERT_TRUE(testing::waitUntil([&] { return !second.picture().isNull(); }));
        EXPECT_EQ(second.picture().height(), qCeil(AvatarImage::side * second.devicePixelRatioF()));
    }

    // While shown the avatar asks again 15 seconds after each answer; another user is asked for at
    // once and the first user's round stops.
    TEST_F(AvatarImageTest, RefreshesEveryFifteenSecondsAndRestartsForAnotherUser)
    {
        const QString own = client->session()->user.id;
        const QString other = UuidText::lower(QUuid::createUuid());
        // The two users are told apart by address alone, so equal identifiers would mix up the
        // counts.
        ASSERT_NE(other, own);
        // Counts the avatar requests for one user. Matching the end of the target leaves out
        // whatever path comes before it, and the fixture cleared the list, so the count starts at
        // zero.
        const auto asked = [&](const QString& id) {
            int count = 0;
            for (const auto& request : service.requests())
                count += request.method == "GET" && request.target.endsWith(("/profiles/" + id + "/avatar").toUtf8());
            return count;
        };
        QElapsedTimer clock;
        clock.start();
        AvatarImage avatar(profile.get(), own, QStringLiteral("我"));
        avatar.setAttribute(Qt::WA_DontShowOnScreen);
        avatar.show();
        ASSERT_TRUE(testing::waitUntil([&] { return asked(own) == 1; }));

        avatar.setUserID(other);
        ASSERT_TRUE(testing::waitUntil([&] { return asked(other) == 1; }));
        const qint64 restartedAt = clock.elapsed();
        // The clock started before the first request, so this much time at most passed between the
        // two. Being below one interval, the second user was not left waiting for the first user's
        // timer.
        EXPECT_LT(restartedAt, AvatarImage::refreshMilliseconds);

        // The wait allows four intervals, a minute at 15 seconds each, so a slow machine does not
        // fail the test.
        ASSERT_TRUE(testing::waitUntil([&] { return asked(other) == 2; }, 4 * AvatarImage::refreshMilliseconds));
        // Observed by polling: allow the poll's slack below the interval.
        EXPECT_GE(clock.elapsed() - restartedAt, AvatarImage::refreshMilliseconds - 500);
        // A whole interval has passed since the change, so a round still running for the first
        // user would have asked again by now.
        EXPECT_EQ(asked(own), 1);
    }

}
}
