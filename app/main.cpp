#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "cloud/environment/BrowserLogin.h"
#include "platform/Bundle.h"
#include "platform/QtTranslations.h"
#include "platform/RunningInstance.h"
#include "platform/Terminal.h"
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/widgets/AccessibleFactory.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Hands a browser sign-in callback to the running planner of this build, which owns its bundle
// identifier on the session bus.
// The call waits for its reply, so nothing is left to do afterwards: the process ends at once,
// before Qt's teardown can race the bus connection's thread (which then prints stray warnings).
[[noreturn]] void forwardSignInCallback(int argc, char** argv, const QString& url)
{
    QCoreApplication application(argc, argv);
    const QString name = prane::Bundle::main().bundleIdentifier();
    int status = 0;
    if (name.isEmpty() || !prane::RunningInstance::forwardOpen(QDBusConnection::sessionBus(), name, url)) {
        prane::Terminal::writeLine(
            stderr, QStringLiteral("普蘭沒有在執行，無法完成瀏覽器登入；請開啟普蘭後重新登入。"));
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The application icon's rendered sizes, built into the executable.
QIcon applicationIcon()
{
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    return icon;
}

}

int main(int argc, char** argv)
{
    // The browser hands the sign-in callback to a new process: it goes to the running planner
    // before any start-up check, lock or file.
    if (argc == 2 && prane::BrowserLogin::isCallback(QString::fromLocal8Bit(argv[1])))
        forwardSignInCallback(argc, argv, QString::fromLocal8Bit(argv[1]));

    prane::Terminal::installMessageFilter();
    // Every text the user reads is Traditional Chinese, Qt's own widgets (date popups, the file
    // dialog) and the command line's refusals included, whatever the system's locale.
    const QLocale traditionalChinese(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    QLocale::setDefault(traditionalChinese);

    // The command line is read, and answered where it starts no planner, before there is a
    // QApplication: that needs no display, and Qt is handed only the options of its own read here.
    // Read once, installed into both applications.
    prane::QtTranslations translations(traditionalChinese);
    QStringList arguments;
    std::vector<QByteArray> qtArguments;
    {
        QCoreApplication reader(argc, argv);
        translations.install();
        arguments = QCoreApplication::arguments();
        const prane::CommandLine commandLine = prane::CommandLine::parse(arguments);
        if (const std::optional<int> status = prane::AppDelegate::answer(commandLine))
            return *status;
        for (const QString& argument : commandLine.qtArguments(QString::fromLocal8Bit(argv[0])))
            qtArguments.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> qtArgv;
    for (QByteArray& argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArguments.size());

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(qtArgc, qtArgv.data());
    application.setQuitOnLastWindowClosed(false);
    // The tray's status-notifier item takes its title, and assistive technology the application's
    // name, from here; no file or setting is placed by it.
    application.setApplicationName(QStringLiteral("普蘭待辦"));
    application.setApplicationDisplayName(QStringLiteral("普蘭"));
    // The desktop entry is named after the bundle identifier: a Wayland compositor finds the
    // window's icon and name through it.
    application.setDesktopFileName(prane::Bundle::main().bundleIdentifier());
    application.setWindowIcon(applicationIcon());
    translations.install();
    prane::ApplicationStyle::install();
    prane::installScrollAreaAccessible();

    prane::AppDelegate delegate;
    QTimer::singleShot(0, &delegate, [&delegate, arguments] { delegate.launchApplication(arguments); });
    return application.exec();
}
