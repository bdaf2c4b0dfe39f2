/*
 * Renders a view to a PNG without a visible window and lets a test check that the image was
 * written. The view goes onto a temporary stage widget, gets time to lay itself out and finish its
 * work, and is then grabbed. A separate guard object pins the process's time zone, so that times
 * in the images don't depend on the machine.
 */
#include "testing/Screenshots.h"

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QBoxLayout>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <ctime>

namespace prane::testing {

PinnedTimeZone::PinnedTimeZone(const char* zone)
    : m_wasSet(qEnvironmentVariableIsSet("TZ"))
    , m_previous(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    // The C library keeps the zone it has loaded, so it has to be told to read TZ again.
    tzset();
}

PinnedTimeZone::~PinnedTimeZone()
{
    // Unset and empty are different settings of TZ, so the flag is needed beside the previous
    // value.
    if (m_wasSet)
        qputenv("TZ", m_previous);
    else
        qunsetenv("TZ");
    tzset();
}

QString screenshotFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
}

QString renderScreenshot(const ScreenshotCase& shot)
{
    auto stage = std::make_unique<QWidget>();
    // Lets show() run polishing and layout without putting a window on the screen.
    stage->setAttribute(Qt::WA_DontShowOnScreen);
    stage->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(stage.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = shot.make();
    // The stage now owns the view and deletes it on every return below.
    view->setParent(stage.get());
    layout->addWidget(view);
    stage->resize(shot.size);
    stage->show();
    // Handling one round of events can post further layout or paint events, hence several passes.
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
    if (shot.ready && !waitUntil(shot.ready))
        return {};
    const QImage image = stage->grab().toImage();
    if (image.isNull())
        return {};
    QDir().mkpath(screenshotFolder());
    // View "list" in state "empty" gives list-empty.png; a later run overwrites it.
    const QString path = QDir(screenshotFolder())
                             .filePath(shot.view + QLatin1Char('-') + shot.state + QStringLiteral(".png"));
    return image.save(path) ? path : QString();
}

void expectScreenshotWritten(const ScreenshotCase& shot)
{
    const QString path = renderScreenshot(shot);
    EXPECT_FALSE(path.isEmpty()) << shot.view.toStdString() << "-" << shot.state.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
}

}
