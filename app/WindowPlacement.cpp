/*
 * Places the window by solving each axis on its own: a span pairs the outer corner with the
 * content's length, and the decoration is added only while fitting.
 */
#include "app/WindowPlacement.h"

#include <algorithm>

namespace prane::WindowPlacement {

namespace {

    // The content's length and the outer corner on one axis.
    struct Span {
        int start;
        int length;
    };

    Span fitSpan(Span content, int areaStart, int areaLength, int minimum, int before, int after)
    {
        // Stays at least 1 even where the decoration alone fills the area.
        const int room = std::max(1, areaLength - before - after);
        const int length = std::max(std::min(minimum, room), std::min(content.length, room));
        const int outer = length + before + after;
        // In an area of 0 to 1000 with 5 of decoration on both sides, content 500 long starting at
        // 800 moves to 490.
        const int start = outer >= areaLength
            ? areaStart
            : std::clamp(content.start, areaStart, areaStart + areaLength - outer);
        return { start, length };
    }

}

QPoint firstCorner(const QRect& available)
{
    return { available.x() + available.width() - 438, available.y() };
}

QRect fit(const QRect& frame, const QRect& available, const QSize& minimum, const QMargins& decoration)
{
    const Span across = fitSpan({ frame.x(), frame.width() }, available.x(), available.width(),
        minimum.width(), decoration.left(), decoration.right());
    const Span down = fitSpan({ frame.y(), frame.height() }, available.y(), available.height(),
        minimum.height(), decoration.top(), decoration.bottom());
    return { across.start, down.start, across.length, down.length };
}

}
