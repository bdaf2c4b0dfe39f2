/*
 * Turns a chosen file into upload bytes through plain functions that share no state. The path runs
 * from read to decode, which yields a bounded working picture, then to crop and jpeg. Failures
 * come back as an empty optional, a null image or an empty array, and each later step passes a
 * null or oversized input on as its own failure.
 */
#include "cloud/profile/AvatarPhoto.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane::AvatarPhoto {

QString readFailedText() { return QStringLiteral("無法讀取照片，請選擇 20 MB 以下的圖片。"); }
QString decodeFailedText() { return QStringLiteral("無法解碼照片，請換一張圖片。"); }
QString tooLargeText() { return QStringLiteral("圖片仍太大，請選擇較小的圖片。"); }

std::optional<QByteArray> read(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status { };
    // stat follows links; anything but a regular file is refused before it is opened.
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > largestPhoto)
        return std::nullopt;
    // Non-blocking, in case the file was swapped for a FIFO since; checked again once open.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    // Describes the file actually opened, which may not be the one stat saw under that name.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largestPhoto) {
        QByteArray data;
        // The spare byte lets the end of file show without growing: 1,000 bytes fill 1,000 of
        // 1,001, and the next read returns 0.
        data.resize(qsizetype(status.st_size) + 1);
        qsizetype filled = 0;
        bool failed = false;
        // A file that grows while it is read stops one byte past the limit.
        while (filled <= largestPhoto) {
            // Reached when the file outgrew its reported size. The cap leaves room for one byte
            // past the limit, and decode refuses data of that length.
            if (filled == data.size())
                data.resize(std::min<qsizetype>(data.size() * 2 + 4096, largestPhoto + 1));
            const ssize_t count = ::read(descriptor, data.data() + filled, data.size() - filled);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            filled += count;
        }
        if (!failed) {
            data.truncate(filled);
            result = std::move(data);
        }
    }
    ::close(descriptor);
    return result;
}

std::optional<QImage> decode(const QByteArray& data)
{
    if (data.size() > largestPhoto)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty())
        return std::nullopt;
    // Scaling is uniform, so scaling before the orientation is applied gives the same sides.
    const int longest = std::max(declared.width(), declared.height());
    if (longest > workingSide) {
        // 4000 × 3000 gives 0.4 and 1600 × 1200. For 5000 × 1 the short side would round to 0,
        // hence the minimum of 1.
        const double scale = double(workingSide) / longest;
        reader.setScaledSize(QSize(
            std::max(1, qRound(declared.width() * scale)), std::max(1, qRound(declared.height() * scale))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Formats without scaled decoding arrive at full size.
    if (std::max(image.width(), image.height()) > workingSide)
        image = image.scaled(workingSide, workingSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// With 1600 × 1200, zoom 2, x 0.5 and y 0, the side is 600 and the corner (500, 0). Zoom must be
// at least 1, and x and y within 0 to 1, for the square to stay inside the picture.
QRectF cropRect(const QSize& picture, double zoom, double x, double y)
{
    const double width = picture.width();
    const double height = picture.height();
    const double side = std::min(width, height) / zoom;
    return { (width - side) * x, (height - side) * y, side, side };
}

QImage crop(const QImage& picture, double zoom, double x, double y)
{
    // Rounding outwards can pass the picture's edge by a pixel, and copy would fill that with
    // blank pixels; the intersection trims it.
    const QRect pixels = cropRect(picture.size(), zoom, x, y).toAlignedRect().intersected(picture.rect());
    return pixels.isEmpty() ? QImage() : picture.copy(pixels);
}

QByteArray jpeg(const QImage& picture)
{
    if (picture.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // JPEG has no alpha: flatten onto white rather than black.
    QImage opaque = picture;
    if (picture.hasAlphaChannel()) {
        opaque = QImage(picture.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        // The temporary painter ends with this statement, so the image is finished before the
        // writer reads it.
        QPainter(&opaque).drawImage(0, 0, picture);
    }
    if (!writer.write(opaque))
        return {};
    return bytes;
}

}
