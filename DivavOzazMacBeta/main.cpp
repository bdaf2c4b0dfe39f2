/*
 * Starts the Qt application, then leaves the launch and everything after it to the delegate.
 */
#include "DivavOzazMacBeta/AppDelegate.h"
#include "platform/QtTranslations.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

int main(int argc, char** argv)
{
    // QApplication removes its own options from argv; the launch checks the arguments as given.
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);

    // Without any display, and with no platform chosen by the user, Qt could not start; this must
    // be set before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    // Closing the last window must not end the process.
    application.setQuitOnLastWindowClosed(false);
    application.setApplicationName(QStringLiteral("DivavOzaz"));
    application.setApplicationDisplayName(QStringLiteral("普蘭"));
    application.setDesktopFileName(QStringLiteral("divavozaz"));
    installQtTranslations(application, QLocale::system());

    prane::AppDelegate delegate;
    // Queued so that the launch runs inside the event loop; the arguments are copied into the
    // lambda.
    QTimer::singleShot(0, &delegate, [&delegate, arguments] { delegate.launchApplication(arguments); });
    application.exec();
    return 0;
}
