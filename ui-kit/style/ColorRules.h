#pragma once

#include <QColor>
#include <QString>

namespace prane {

// sRGB components in 0...1, kept in doubles: QColor rounds to 16 bits per channel.
struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr quint32 fallbackColorValue = 0x47634E;

// Strict base-16 reading of a colour text: optional sign, hex digits only, 32 bits; bits 24-31 are ignored.
// Anything else reads as 0x47634E.
Rgb hexRGB(const QString& text);
double relativeLuminance(const QString& text);
double relativeLuminance(const Rgb& rgb);
// Black on colours lighter than luminance 0.179, white otherwise.
QColor readableText(const QString& text);
double contrastRatio(const QString& first, const QString& second);
QColor colorFromHex(const QString& text);
QColor toColor(const Rgb& rgb, double opacity = 1.0);

// Six upper-case hex digits; components clamped to 0...1 and rounded half away from zero.
QString hexString(const Rgb& rgb);
// Opacity is dropped; an invalid colour gives black.
QString hexString(const QColor& color);

}
