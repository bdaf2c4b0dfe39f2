/*
 * Lets the user pick a picture, crop it with three sliders and upload it, or remove the current
 * avatar. A chosen file runs through importPhoto() and decodePhoto() into m_image; the sliders
 * change m_zoom, m_x and m_y, and from these four currentCrop() derives the image that the preview
 * paints and save() encodes. refresh() brings the widgets into line with the fields and the
 * service, so code that changes m_image or m_error has to end with it. m_uploadID is renewed with
 * the picture or the crop and goes out with the upload.
 */
#include "cloud/profile/AvatarEditor.h"

#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/AvatarPhoto.h"
#include "cloud/profile/ProfileServices.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/FileDialogSetup.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace prane {

namespace {

    // Sliders hold whole numbers, so 0 to 1000 stands for a fraction from 0 to 1. One step is
    // 0.001 of a position, or 0.002 of the zoom, which runs from 1 to 3.
    constexpr int sliderSteps = 1000;
    constexpr int previewHeight = 200;

    // The crop, scaled to fit 200 pixels high and clipped to a circle, centred in its row.
    class CropPreview : public QWidget {
    public:
        // The crop is asked for at each paint rather than stored, so whoever changes the picture
        // or its crop must call update() on this widget.
        explicit CropPreview(std::function<QImage()> crop, QWidget* parent = nullptr)
            : QWidget(parent)
            , m_crop(std::move(crop))
        {
            setFixedHeight(previewHeight);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            const QImage crop = m_crop();
            if (crop.isNull())
                return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // A square crop in a row 400 wide becomes 200 by 200 with its left edge at 100; in a
            // row 150 wide it shrinks to 150 by 150 with its top at 25.
            const QSizeF size
                = QSizeF(crop.size()).scaled(QSizeF(width(), previewHeight), Qt::KeepAspectRatio);
            const QRectF target(
                QPointF((width() - size.width()) / 2, (previewHeight - size.height()) / 2), size);
            QPainterPath circle;
            circle.addEllipse(target);
            // A clip affects only what is drawn after it, so it has to come before drawImage().
            painter.setClipPath(circle);
            painter.drawImage(target, crop);
        }

    private:
        std::function<QImage()> m_crop;
    };

    QSlider* makeSlider(QWidget* parent)
    {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setRange(0, sliderSteps);
        return slider;
    }

    QWidget* labelled(const QString& label, QSlider* slider, QWidget* parent)
    {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(label, row);
        text->setTextFormat(Qt::PlainText);
        text->setFont(PraneFont::size12());
        // The shared minimum width lines up the sliders of stacked rows, as long as no label needs
        // more than this.
        text->setMinimumWidth(64);
        // The label names the slider for a screen reader too.
        text->setBuddy(slider);
        layout->addWidget(text);
        layout->addWidget(slider, 1);
        return row;
    }

    // The inverse of the zoom slider's handler: zoom 1 gives 0, 1.5 gives 250 and 3 gives 1000.
    int zoomPosition(double zoom) { return qRound((zoom - 1.0) / 2.0 * sliderSteps); }
    int unitPosition(double value) { return qRound(value * sliderSteps); }

}

AvatarEditor::AvatarEditor(ProfileServices* service, QString userID, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_userID(std::move(userID))
{
    auto* layout = new QVBoxLayout(this);
    // Flush with the fields it stands among.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop);

    auto* title = new PraneText(
        QStringLiteral("大頭貼"), PraneFont::size17(), [] { return PraneStyle::ink(); }, this);
    layout->addWidget(title);

    // Crop mode.
    m_cropPanel = new QWidget(this);
    auto* crop = new QVBoxLayout(m_cropPanel);
    crop->setContentsMargins(0, 0, 0, 0);
    crop->setSpacing(12);
    m_preview = new CropPreview([this] { return currentCrop(); }, m_cropPanel);
    crop->addWidget(m_preview);
    m_zoomSlider = makeSlider(m_cropPanel);
    m_xSlider = makeSlider(m_cropPanel);
    m_ySlider = makeSlider(m_cropPanel);
    crop->addWidget(labelled(QStringLiteral("放大"), m_zoomSlider, m_cropPanel));
    crop->addWidget(labelled(QStringLiteral("左右位置"), m_xSlider, m_cropPanel));
    crop->addWidget(labelled(QStringLiteral("上下位置"), m_ySlider, m_cropPanel));
    // Position 250 gives 1.0 + 2.0 * 250 / 1000 = 1.5. The field is handed over by reference, so
    // one sliderMoved() serves all three sliders.
    connect(m_zoomSlider, &QSlider::valueChanged, this,
        [this](int value) { sliderMoved(m_zoom, 1.0 + 2.0 * value / sliderSteps); });
    connect(m_xSlider, &QSlider::valueChanged, this,
        [this](int value) { sliderMoved(m_x, double(value) / sliderSteps); });
    connect(m_ySlider, &QSlider::valueChanged, this,
        [this](int value) { sliderMoved(m_y, double(value) / sliderSteps); });
    m_save = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存大頭貼"), m_cropPanel);
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    crop->addWidget(m_save);
    auto* cancel = new QPushButton(QStringLiteral("取消裁切"), m_cropPanel);
    connect(cancel, &QPushButton::clicked, this, &AvatarEditor::cancelCrop);
    crop->addWidget(cancel, 0, Qt::AlignLeft);
    layout->addWidget(m_cropPanel);

    // Avatar mode.
    m_avatarPanel = new QWidget(this);
    auto* avatar = new QVBoxLayout(m_avatarPanel);
    avatar->setContentsMargins(0, 0, 0, 0);
    avatar->setSpacing(12);
    m_avatarImage = new AvatarImage(service, m_userID, QStringLiteral("我"), m_avatarPanel);
    avatar->addWidget(m_avatarImage, 0, Qt::AlignLeft);
    auto* choose = new PraneButton(ButtonLook::Quiet, QStringLiteral("選擇／更換照片"), m_avatarPanel);
    connect(choose, &QAbstractButton::clicked, this, &AvatarEditor::chooseFile);
    avatar->addWidget(choose);
    m_remove = new QPushButton(QStringLiteral("移除大頭貼"), m_avatarPanel);
    m_remove->setProperty("destructive", true);
    // The outcome isn't read here; the editor changes when the service emits one of the signals
    // connected further down.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (QPointer<ProfileServices> service = m_service)
            [](QPointer<ProfileServices> service) -> QCoro::Task<> { co_await service->removeAvatar(); }(
                                                      service);
    });
    avatar->addWidget(m_remove, 0, Qt::AlignLeft);
    layout->addWidget(m_avatarPanel);

    m_errorLine = new PraneText(
        QString(), PraneFont::size12(), [] { return PraneStyle::ink(); }, this);
    layout->addWidget(m_errorLine);
    m_messageLine = new PraneText(
        QString(), PraneFont::size12(), [] { return PraneStyle::ink(); }, this);
    layout->addWidget(m_messageLine);
    layout->addWidget(new PraneText(
        QStringLiteral("照片會裁切為方形並以圓形顯示。本人與有效好友可查看，與行程分享權限分開。"),
        PraneFont::size12(), [] { return PraneStyle::secondaryInk(); }, this));

    // The editor also works without a service: refresh() then treats it as idle, with no avatar
    // and no message.
    if (m_service) {
        connect(m_service, &ProfileServices::busyChanged, this, &AvatarEditor::refresh);
        connect(m_service, &ProfileServices::messageChanged, this, &AvatarEditor::refresh);
        connect(m_service, &ProfileServices::configurationChanged, this, &AvatarEditor::refresh);
    }
    // Has to follow the creation of the widgets, which refresh() uses without null checks. It also
    // picks the panel shown first.
    refresh();
}

QImage AvatarEditor::currentCrop() const
{
    // Cut from the whole decoded picture each time, not from an earlier crop, so moving the
    // sliders back and forth loses no detail.
    return m_image.isNull() ? QImage() : AvatarPhoto::crop(m_image, m_zoom, m_x, m_y);
}

void AvatarEditor::refresh()
{
    const bool cropping = isCropping();
    m_cropPanel->setVisible(cropping);
    m_avatarPanel->setVisible(!cropping);
    const bool busy = m_service && m_service->isBusy();
    // Disabling the editor disables its children too, so the sliders and the cancel button are
    // also locked while the service is busy.
    setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_remove->setEnabled(!busy);
    const bool hasAvatar = m_service
        && m_service->configuration()[QStringLiteral("avatar")][QStringLiteral("has_avatar")].boolValue()
            == true;
    m_remove->setVisible(hasAvatar);
    // This line carries the editor's own failures and the next one the service's message; both can
    // show at once.
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());
    const QString message = m_service ? m_service->message() : QString();
    m_messageLine->setText(message);
    m_messageLine->setVisible(!message.isEmpty());
    m_preview->update();
}

void AvatarEditor::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    refresh();
}

void AvatarEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_loaded || !m_service)
        return;
    // Set before the task starts, so hiding and showing the editor again, even during the load,
    // starts no second one. A failed load isn't repeated from here either.
    m_loaded = true;
    [](QPointer<ProfileServices> service) -> QCoro::Task<> { co_await service->load(); }(m_service);
}

void AvatarEditor::chooseFile()
{
    QStringList patterns;
    // Turns a format such as "png" into "*.png"; the patterns are then joined with spaces, as a
    // name filter expects.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    auto* dialog = new QFileDialog(this, QStringLiteral("選擇／更換照片"),
        FileDialogSetup::startFolder(QStandardPaths::PicturesLocation));
    // open() returns at once, so the dialog outlives this function and must delete itself. The
    // choice arrives later through fileSelected; cancelling leaves the editor as it was.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FileDialogSetup::prepare(*dialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("圖片 (%1)").arg(patterns.join(u' ')));
    connect(dialog, &QFileDialog::fileSelected, this, &AvatarEditor::importPhoto);
    dialog->open();
}

void AvatarEditor::importFailed() { setError(AvatarPhoto::readFailedText()); }

// A file that can't be read or decoded only sets the error, each case with its own text; a picture
// already being cropped stays in place.
void AvatarEditor::importPhoto(const QString& path)
{
    const std::optional<QByteArray> data = AvatarPhoto::read(path);
    if (!data) {
        setError(AvatarPhoto::readFailedText());
        return;
    }
    decodePhoto(*data);
}

void AvatarEditor::decodePhoto(const QByteArray& data)
{
    const std::optional<QImage> picture = AvatarPhoto::decode(data);
    if (!picture) {
        setError(AvatarPhoto::decodeFailedText());
        return;
    }
    m_image = *picture;
    m_zoom = 1.0;
    m_x = 0.5;
    m_y = 0.5;
    {
        // The fields already hold the new values and the sliders merely follow, 1.0 to position 0
        // and 0.5 to 500. Blocking their signals keeps sliderMoved() out of the reset.
        const QSignalBlocker zoom(m_zoomSlider);
        const QSignalBlocker x(m_xSlider);
        const QSignalBlocker y(m_ySlider);
        m_zoomSlider->setValue(zoomPosition(m_zoom));
        m_xSlider->setValue(unitPosition(m_x));
        m_ySlider->setValue(unitPosition(m_y));
    }
    m_error.reset();
    // A new picture is a new upload, even when its crop values equal those of the last one.
    m_uploadID = QUuid::createUuid();
    refresh();
}

void AvatarEditor::sliderMoved(double& field, double value)
{
    // An unchanged value keeps the upload id, so saving the same crop again sends the same id; a
    // real change gets a new one.
    if (field == value)
        return;
    field = value;
    m_uploadID = QUuid::createUuid();
    m_preview->update();
}

// These setters go through the sliders, so values are rounded to a step and held to the range:
// zoom 5 asks for position 2000, stops at 1000 and ends as 3. The fields change through
// valueChanged, which stays silent if the position is the same.
void AvatarEditor::setZoom(double zoom) { m_zoomSlider->setValue(zoomPosition(zoom)); }
void AvatarEditor::setX(double x) { m_xSlider->setValue(unitPosition(x)); }
void AvatarEditor::setY(double y) { m_ySlider->setValue(unitPosition(y)); }

void AvatarEditor::setName(const QString& name)
{
    // A blank name falls back to the text the avatar image was created with.
    const QString trimmed = name.trimmed();
    m_avatarImage->setName(trimmed.isEmpty() ? QStringLiteral("我") : trimmed);
}

void AvatarEditor::cancelCrop()
{
    // Dropping the picture ends the crop; setError() then clears an old error and runs the
    // refresh() that switches panels.
    m_image = QImage();
    setError(std::nullopt);
}

QCoro::Task<> AvatarEditor::save()
{
    const QByteArray data = AvatarPhoto::jpeg(currentCrop());
    // Empty data, meaning no JPEG was produced, gets the same text as data over the limit. A size
    // of exactly largestUpload still passes.
    if (data.isEmpty() || data.size() > AvatarPhoto::largestUpload) {
        setError(AvatarPhoto::tooLargeText());
        co_return;
    }
    QPointer<ProfileServices> service = m_service;
    if (!service)
        co_return;
    // The editor may be destroyed during the upload, so its members are touched afterwards only if
    // this pointer still holds.
    QPointer<AvatarEditor> self(this);
    const bool accepted = co_await service->uploadAvatar(data, m_uploadID);
    // A refused upload keeps the picture, crop and id, so the user can press save again without
    // starting over.
    if (accepted && self) {
        m_image = QImage();
        refresh();
    }
}

}
