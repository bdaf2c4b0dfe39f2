#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the main window goes on a screen. A frame here is the window's outer corner with its
// content's size, as the window keeps it; `decoration` is what the window manager draws around the
// content (none where it is not known yet).
namespace prane::WindowPlacement {

// Without a kept frame: 438 from the right edge of the available area, at its top.
QPoint firstCorner(const QRect& available);

// The frame moved, and shrunk where it must, so that the window with its decoration lies inside the
// available area; never smaller than `minimum` where the area has room for it, else as large as the
// area (the window's content then scrolls). A frame that fits is kept as it is.
QRect fit(const QRect& frame, const QRect& available, const QSize& minimum, const QMargins& decoration);

}
