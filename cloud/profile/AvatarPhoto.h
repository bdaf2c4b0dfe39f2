#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

// The avatar editor's picture work: reading the chosen photo, decoding the working picture,
// cropping the square and encoding it for upload.
namespace prane::AvatarPhoto {

// 20 × 1,048,576: the largest photo file, and the largest photo data decoded.
constexpr qint64 largestPhoto = 20971520;
// Neither side of the working picture is larger.
constexpr int workingSide = 1600;
constexpr qint64 largestUpload = 1048576;
constexpr int jpegQuality = 85;

QString readFailedText();
QString decodeFailedText();
QString tooLargeText();

// The photo's bytes: only a regular file (links followed) is opened, so a FIFO or a device never
// blocks the window, and at most largestPhoto + 1 bytes are read. None when the file is not
// regular, is known to be larger than largestPhoto, or cannot be read.
std::optional<QByteArray> read(const QString& path);
// The upright working picture, decoded straight to at most workingSide pixels a side; none for
// data larger than largestPhoto or that is no readable picture.
std::optional<QImage> decode(const QByteArray& data);
// The crop square in the picture's pixels: side min(W, H) / zoom, placed by x and y from 0 to 1.
QRectF cropRect(const QSize& picture, double zoom, double x, double y);
// The picture inside cropRect, widened to whole pixels.
QImage crop(const QImage& picture, double zoom, double x, double y);
// JPEG at quality 85; empty when nothing could be encoded.
QByteArray jpeg(const QImage& picture);

}
