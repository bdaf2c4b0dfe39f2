/*
 * Draws named symbols as characters of an icon font. paint looks the name up in a fixed table,
 * sets the icon font at the wanted size and draws the single character centred in the given
 * rectangle. A name missing from the table ends the call before the painter is touched.
 */
#include "ui-kit/widgets/SymbolImage.h"

#include <QHash>
#include <QPainter>

#include <cmath>

namespace prane::SymbolImage {

namespace {

    // Built on the first call and shared by all later ones. A new symbol needs only an entry here,
    // with a code point that the icon font contains.
    const QHash<QString, char32_t>& table()
    {
        static const QHash<QString, char32_t> symbols {
            { QStringLiteral("house"), 0xF2DC },
            { QStringLiteral("ticket"), 0xF516 },
            { QStringLiteral("person"), 0xF004 },
            { QStringLiteral("person.2"), 0xF00E },
            { QStringLiteral("person.crop.circle"), 0xF009 },
            { QStringLiteral("person.badge.plus"), 0xF014 },
            { QStringLiteral("plus"), 0xF415 },
            { QStringLiteral("chevron.right"), 0xF142 },
            { QStringLiteral("chevron.down"), 0xF140 },
            { QStringLiteral("arrow.up"), 0xF05D },
            { QStringLiteral("arrow.up.right"), 0xF05C },
            { QStringLiteral("arrow.clockwise"), 0xF450 },
            { QStringLiteral("arrow.triangle.2.circlepath"), 0xF4E6 },
            { QStringLiteral("clock"), 0xF150 },
            { QStringLiteral("clock.arrow.circlepath"), 0xF2DA },
            { QStringLiteral("clock.badge.checkmark"), 0xF5E1 },
            { QStringLiteral("calendar.badge.clock"), 0xF0F0 },
            { QStringLiteral("leaf"), 0xF32A },
            { QStringLiteral("paintpalette"), 0xF3D8 },
            { QStringLiteral("bell"), 0xF09A },
            { QStringLiteral("info.circle"), 0xF2FD },
            { QStringLiteral("list.bullet.rectangle"), 0xF279 },
            { QStringLiteral("rectangle.compress.vertical"), 0xF622 },
            { QStringLiteral("square.and.arrow.up"), 0xF207 },
            { QStringLiteral("ellipsis"), 0xF1D8 },
            { QStringLiteral("lock"), 0xF33E },
            { QStringLiteral("cloud"), 0xF15F },
            { QStringLiteral("location"), 0xF1A4 },
            { QStringLiteral("mappin"), 0xF34E },
        };
        return symbols;
    }

}

// Names must match exactly, including case and dots. An unknown one gives nullopt, so callers have
// to check before using the value.
std::optional<char32_t> codePoint(const QString& name)
{
    const auto found = table().constFind(name);
    if (found == table().constEnd())
        return std::nullopt;
    return *found;
}

QFont font(double pixelSize)
{
    QFont result { QLatin1String(iconFamily) };
    // Rounded to whole pixels and held to at least 1, because Qt refuses a pixel size of zero or
    // less.
    result.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, double pixelSize, const QColor& color)
{
    const auto glyph = codePoint(name);
    if (!glyph)
        return;
    // Saved and restored so that the caller's font and pen are unchanged afterwards.
    painter.save();
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    // The array has no terminating zero, so the length of 1 has to be passed along.
    const char32_t text[] = { *glyph };
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(text, 1));
    painter.restore();
}

}
