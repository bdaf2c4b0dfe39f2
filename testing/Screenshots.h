#pragma once

#include <QByteArray>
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
    // When given, rendering waits until it holds (work the view finishes later, off the main thread).
    std::function<bool()> ready = {};
};

// Pins the process's time zone (by default the fixtures' zone, Asia/Taipei) while it lives, so that
// views that read the system zone and views given a calendar show the same times. Restores the zone
// after.
class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* zone = "Asia/Taipei");
    ~PinnedTimeZone();
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

// The folder the review images go to: build/screenshots beside the test binaries' folder.
QString screenshotFolder();

// Lays the view out at its size (or its minimum size, when larger) on a window-coloured stage, renders it offscreen and writes
// <folder>/<view>-<state>.png. Returns the written path, or an empty text when nothing was drawn.
QString renderScreenshot(const ScreenshotCase& shot);

// Renders the case and fails the running test unless a non-empty image was written.
void expectScreenshotWritten(const ScreenshotCase& shot);

}
