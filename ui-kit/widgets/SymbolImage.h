#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace prane {

// System symbol names mapped to Material Design Icons glyphs.
namespace SymbolImage {
    inline constexpr auto iconFamily = "Material Design Icons";

    std::optional<char32_t> codePoint(const QString& name);
    // The icon face at a pixel size, so a symbol matches the text it stands beside.
    QFont font(double pixelSize);
    // The glyph centred in rect, in color; an unknown name draws nothing (an empty box of that size).
    void paint(
        QPainter& painter, const QRectF& rect, const QString& name, double pixelSize, const QColor& color);
}

}
