#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    application.setApplicationName(QStringLiteral("DivavOzaz"));
    application.setApplicationDisplayName(QStringLiteral("普蘭"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("普蘭"));
    window.resize(380, 640);

    QMenu menu;
    QObject::connect(menu.addAction(QStringLiteral("顯示普蘭")), &QAction::triggered, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("結束普蘭")), &QAction::triggered, &application,
        &QApplication::quit);

    QSystemTrayIcon tray(QIcon::fromTheme(QStringLiteral("appointment-soon")));
    tray.setToolTip(QStringLiteral("普蘭"));
    tray.setContextMenu(&menu);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray.show();

    window.show();
    return application.exec();
}
