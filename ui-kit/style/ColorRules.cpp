/*
 * Turns hexadecimal colour text into channels and back, and derives luminance, contrast and a
 * readable text colour from it. Text that does not parse becomes the fallback colour, so callers
 * of hexRGB and what builds on it get no error.
 */
#include "ui-kit/style/ColorRules.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace prane {

namespace {

    std::optional<quint32> parseHex32(const QString& text)
    {
        qsizetype index = 0;
        bool negative = false;
        if (index < text.size() && (text[index] == u'+' || text[index] == u'-')) {
            negative = text[index] == u'-';
            ++index;
        }
        // Empty text or a lone sign is no number.
        if (index == text.size())
            return std::nullopt;
        quint64 value = 0;
        for (; index < text.size(); ++index) {
            const char16_t c = text[index].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + quint64(digit);
            // Checked after each digit, so the value never grows past 64 bits however long the
            // text is; leading zeros do no harm.
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
        }
        // A minus sign is accepted for zero only: "-0" gives 0, "-1" fails.
        if (negative && value != 0)
            return std::nullopt;
        return quint32(value);
    }

    double linearised(double channel)
    {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    }

    // Clamps first, then rounds: 0.5 becomes 128, and 1.2 becomes 255.
    int toByte(double component) { return int(std::round(std::clamp(component, 0.0, 1.0) * 255.0)); }

}

Rgb hexRGB(const QString& text)
{
    const quint32 value = parseHex32(text).value_or(fallbackColorValue);
    // Reads the low 24 bits only, so "FFD2691E" equals "D2691E". Three digits are no shorthand:
    // "FFF" gives 0, 15, 255. A leading hash fails to parse.
    return { ((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0 };
}

double relativeLuminance(const Rgb& rgb)
{
    return 0.2126 * linearised(rgb.red) + 0.7152 * linearised(rgb.green) + 0.0722 * linearised(rgb.blue);
}

double relativeLuminance(const QString& text) { return relativeLuminance(hexRGB(text)); }

QColor readableText(const QString& text)
{
    // Near 0.179 black and white contrast equally: (0.179 + 0.05) / 0.05 and 1.05 / (0.179 + 0.05)
    // are both about 4.58. Above it black reads better.
    return relativeLuminance(text) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

double contrastRatio(const QString& first, const QString& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // Lighter over darker, so argument order does not matter: equal colours give 1, black and
    // white 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor toColor(const Rgb& rgb, double opacity)
{
    return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue), float(opacity));
}

QColor colorFromHex(const QString& text) { return toColor(hexRGB(text)); }

QString hexString(const Rgb& rgb)
{
    return QString::asprintf("%02X%02X%02X", toByte(rgb.red), toByte(rgb.green), toByte(rgb.blue));
}

QString hexString(const QColor& color)
{
    if (!color.isValid())
        return hexString(Rgb {});
    // Extended channels may lie outside 0 to 1; toByte clamps them. Opacity is dropped.
    const QColor srgb = color.toExtendedRgb();
    return hexString(Rgb { srgb.redF(), srgb.greenF(), srgb.blueF() });
}

}
