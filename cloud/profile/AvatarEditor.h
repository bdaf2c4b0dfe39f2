#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace prane {

class AvatarImage;
class PraneButton;
class PraneText;
class ProfileServices;

// The signed-in user's avatar editor: pick a photo, choose a square of it with three sliders and
// upload it as a JPEG of at most 1 MiB; or remove the current avatar. Crop mode while a working
// picture exists, avatar mode otherwise.
class AvatarEditor : public QWidget {
    Q_OBJECT

public:
    AvatarEditor(ProfileServices* service, QString userID, QWidget* parent = nullptr);

    // Reads and decodes the photo at `path`, as the file importer's choice does.
    void importPhoto(const QString& path);
    // The importer's failure.
    void importFailed();
    // Saves the crop on screen. Runs to its end even when the editor goes away.
    QCoro::Task<> save();
    void cancelCrop();
    // The name whose first character stands in for a missing picture; "我" while it is empty.
    void setName(const QString& name);
    AvatarImage* avatarImage() const { return m_avatarImage; }

    double zoom() const { return m_zoom; }
    double x() const { return m_x; }
    double y() const { return m_y; }
    // As the sliders do: a change renews the upload identifier.
    void setZoom(double zoom);
    void setX(double x);
    void setY(double y);

    const QImage& workingPicture() const { return m_image; }
    bool isCropping() const { return !m_image.isNull() && !currentCrop().isNull(); }
    QImage currentCrop() const;
    const std::optional<QString>& error() const { return m_error; }
    QUuid uploadID() const { return m_uploadID; }
    QPushButton* removeButton() const { return m_remove; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void decodePhoto(const QByteArray& data);
    void setError(std::optional<QString> error);
    void chooseFile();
    void sliderMoved(double& field, double value);
    void refresh();

    QPointer<ProfileServices> m_service;
    QString m_userID;
    QImage m_image;
    double m_zoom = 1.0;
    double m_x = 0.5;
    double m_y = 0.5;
    std::optional<QString> m_error;
    QUuid m_uploadID = QUuid::createUuid();
    bool m_loaded = false;

    QWidget* m_cropPanel = nullptr;
    QWidget* m_avatarPanel = nullptr;
    AvatarImage* m_avatarImage = nullptr;
    QWidget* m_preview = nullptr;
    QSlider* m_zoomSlider = nullptr;
    QSlider* m_xSlider = nullptr;
    QSlider* m_ySlider = nullptr;
    PraneButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    PraneText* m_errorLine = nullptr;
    PraneText* m_messageLine = nullptr;
};

}
