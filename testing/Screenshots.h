#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace prane::testing {

// One view in one state for the look review: make builds it (owned by the caller of make).
struct ScreenshotCase {
    QString view;
    QString state;
    QSize size;
    std::function<QWidget*()> make;
};

// The folder the review images go to: build/screenshots beside the test binaries' folder.
QString screenshotFolder();

// Lays the view out at its size (or its minimum size, when larger) on a window-coloured stage, renders it offscreen and writes
// <folder>/<view>-<state>.png. Returns the written path, or an empty text when nothing was drawn.
QString renderScreenshot(const ScreenshotCase& shot);

}
