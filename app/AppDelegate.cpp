#include "app/AppDelegate.h"
#include "platform/ApplicationService.h"
#include "platform/TerminationSignals.h"

#include "app/CommandLine.h"
#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/account/DesktopConnection.h"
#include "app/LaunchPlan.h"
#include "app/MainWindow.h"
#include "app/PlannerExportDialog.h"
#include "app/RuntimeSmoke.h"
#include "app/ScenarioClock.h"
#include "app/StatusIcon.h"
#include "cloud/environment/BrowserLogin.h"
#include "cloud/environment/CloudEnvironment.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "platform/WakeObserver.h"
#include "ui-kit/style/PraneStyle.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <filesystem>

#ifndef PRANE_QA_IDENTIFIER
#error "PRANE_QA_IDENTIFIER names the QA build's bundle identifier"
#endif

namespace prane {

namespace {

    // The action a second launch with --service-url asks of the running planner.
    constexpr auto serviceAddressAction = "use-service-address";

    BuildClassification currentBuild()
    {
        return BuildClassification::of(Bundle::main(), QStringLiteral(PRANE_QA_IDENTIFIER));
    }

}

std::optional<int> AppDelegate::answer(const CommandLine& commandLine)
{
    return commandLine.answer(currentBuild());
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
}

AppDelegate::~AppDelegate()
{
    // The window's views observe the store, and the tray item shows a menu the window owns.
    m_statusItem.reset();
    m_window.reset();
}

bool AppDelegate::launchApplication(const QStringList& arguments)
{
    const BuildClassification build = currentBuild();
    const CommandLine commandLine = CommandLine::parse(arguments);
    const std::optional<LaunchPlan> plan = planLaunch(build, commandLine);
    if (const std::optional<int> status = commandLine.answer(build); status || !plan)
        return stop(status.value_or(ExitStatus::failure));

    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString relativePath = CloudEnvironment::current().dataFilePath();
    const QString dataFile = plan->dataFilePath(relativePath, dataFolder, QDir::currentPath());
    // One instance per build and data file, settled before any lock or file is touched.
    m_service = std::make_unique<ApplicationService>(ApplicationService::busName(
        Bundle::main().bundleIdentifier(), dataFile, LaunchPlan().dataFilePath(relativePath, dataFolder, {})));
    const ApplicationService::Claim claim = m_service->claim();
    // A service address for the planner already running is handed to it, which asks its user first.
    if (claim == ApplicationService::Claim::taken && commandLine.serviceUrl) {
        const bool handed = ApplicationService::activateAction(
            m_service->name(), QString::fromLatin1(serviceAddressAction), { *commandLine.serviceUrl });
        m_service.reset();
        Terminal::writeLine(stderr,
            handed ? QStringLiteral(
                "普蘭已在執行：已把服務位址 %1 交給它，它會先問你是否要更換（更換前會登出目前的服務）。")
                         .arg(*commandLine.serviceUrl)
                   : QStringLiteral("普蘭已在執行，但無法經由工作階段匯流排（D-Bus session "
                                    "bus）聯絡它；服務位址 %1 沒有交出。")
                         .arg(*commandLine.serviceUrl));
        return stop(handed ? ExitStatus::success : ExitStatus::failure);
    }
    if (claim == ApplicationService::Claim::taken && ApplicationService::activateRunning(m_service->name())) {
        m_service.reset();
        return stop(ExitStatus::success);
    }
    QPointer<AppDelegate> self(this);
    connect(m_service.get(), &ApplicationService::activated, this, &AppDelegate::showWindow);
    connect(m_service.get(), &ApplicationService::actionActivated, this,
        [this](const QString& action, const QStringList& parameters) {
            showWindow();
            if (action == QLatin1String(serviceAddressAction) && parameters.size() == 1)
                askToUseServiceAddress(parameters.constFirst());
        });
    connect(m_service.get(), &ApplicationService::opened, this, [this](const QStringList& uris) {
        // A browser sign-in's callback goes to the connection's waiting attempt; the window comes
        // back to the front either way.
        for (const QString& uri : uris) {
            if (m_store && BrowserLogin::isCallback(uri))
                m_store->account()->receiveBrowserCallback(uri);
        }
        showWindow();
    });
    m_terminationSignals = std::make_unique<TerminationSignals>();
    connect(m_terminationSignals.get(), &TerminationSignals::received, this, &AppDelegate::quit);

    if (plan->isolated) {
        m_scenarioClock = std::make_shared<ScenarioClock>();
        if (plan->clockFileArgument)
            m_scenarioClock->setControlFile(*plan->clockFileArgument);
    }

    std::function<Date()> clock;
    if (m_scenarioClock)
        clock = [scenarioClock = m_scenarioClock] { return scenarioClock->now(); };
    m_store = std::make_unique<DeskStore>(dataFile, !plan->isolated, std::move(clock));
    if (!m_store->readable()) {
        // The instance that holds the file could not be asked to come forward: running on beside it
        // without the file would only hide that from the user.
        if (m_store->lockedElsewhere() && claim != ApplicationService::Claim::owned) {
            Terminal::writeLine(stderr,
                QStringLiteral("另一個「普蘭」正在使用 %1，但無法經由工作階段匯流排（D-Bus session "
                               "bus）聯絡它；已停止啟動。")
                    .arg(dataFile));
            m_store.reset();
            m_scenarioClock.reset();
            m_terminationSignals.reset();
            m_service.reset();
            return stop(ExitStatus::failure);
        }
        // The launch goes on with a store that writes nothing; the window says so too.
        Terminal::writeLine(
            stderr, QStringLiteral("無法使用資料檔 %1：%2").arg(dataFile, m_store->readFailure()));
    }

    // An address given on the command line is kept as if typed in the account sheet.
    if (commandLine.serviceUrl) {
        // Kept as given, as the command line says; what answers there is said on standard error
        // and in the account sheet.
        DesktopConnection* account = m_store->account();
        QCoro::connect(
            account->useServiceAddress(*commandLine.serviceUrl, false), this, [account](bool kept) {
                if (kept)
                    QCoro::connect(account->checkServiceAddress(), account, [](const QString& sentence) {
                        if (!sentence.isEmpty())
                            Terminal::writeLine(stderr, sentence);
                    });
            });
    }

    connect(m_store.get(), &DeskStore::signInReturned, this, &AppDelegate::showWindow);
    m_store->setOnAlarm([self] {
        if (!self)
            return;
        self->showWindow();
        if (self->m_content)
            self->m_content->presentRinging();
    });
    m_store->setOnChange([self] {
        if (self)
            self->refreshStatus();
    });

    auto wakeObserver = std::make_unique<WakeObserver>();
    if (wakeObserver->isObserving()) {
        m_wakeObserver = std::move(wakeObserver);
        connect(
            m_wakeObserver.get(), &WakeObserver::woke, this, &AppDelegate::wakeHandler, Qt::QueuedConnection);
    }

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_store)
            m_store->refreshNotificationStatus();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_window && m_window->isVisible())
            m_window->saveFrame();
        UserDefaults::standard().synchronize();
    });

    if (!plan->isolated) {
        // Opening one of our notifications brings the window up and brings the items up to date.
        connect(&NotificationCenter::current(), &NotificationCenter::responseReceived, this, [self] {
            if (!self)
                return;
            self->showWindow();
            if (self->m_store)
                self->m_store->tick();
        });
    }

    // The store starts first, so that the agent's socket listens before the window and the tray
    // item are built (requests are answered on this thread once the launch returns). Until the
    // window exists the callbacks above find none and do nothing; it then reads the store as it is.
    m_store->start();
    m_window = std::make_unique<MainWindow>(UserDefaults::standard());
    // The build's title is also the application's name, so the desktop shows it alone: Qt adds the
    // application's name to a window title that does not end with it ("普蘭測試 — 普蘭").
    const QString title = MainWindow::titleFor(build.qa, build.staging);
    QGuiApplication::setApplicationDisplayName(title);
    m_window->setWindowTitle(title);
    m_content = new ContentView(m_store.get(), [self] {
        if (self)
            self->hideWindow();
    });
    m_window->setContent(m_content);
    m_window->place();
    m_window->setCloseHandler([self] {
        if (self)
            self->hideWindow();
    });

    m_statusItem = std::make_unique<StatusItem>();
    // Without a tray host a hidden window could not be found again: it goes to the taskbar instead.
    connect(m_statusItem.get(), &StatusItem::shownInTrayChanged, this, [this](bool shown) {
        if (!shown && m_window && !m_window->isVisible())
            m_window->showMinimized();
    });
    m_statusItem->setIcon(statusIcon());
    m_statusItem->setAccessibleDescription(QStringLiteral("普蘭待辦"));
    connect(m_statusItem.get(), &StatusItem::clicked, this, &AppDelegate::statusClicked);

    installMenus();

    refreshStatus();
    showWindow();
    if (plan->runsSmokeTest())
        RuntimeSmoke::run(m_window.get(), m_store.get(), m_scenarioClock.get(), this);
    return true;
}

bool AppDelegate::stop(int status)
{
    m_exitStatus = status;
    // Only a running loop can end: outside one (a test driving the launch) exit() would leave every
    // later event loop of the thread ending at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(status);
    return false;
}

void AppDelegate::installMenus()
{
    m_statusMenu = new QMenu(QStringLiteral("普蘭"), m_window.get());
    QAction* show = m_statusMenu->addAction(QStringLiteral("顯示普蘭"), this, &AppDelegate::showWindow);
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(QStringLiteral("開啟資料夾"), this, &AppDelegate::showData);
    m_statusMenu->addAction(QStringLiteral("匯出所有紀錄…"), this, &AppDelegate::exportData);
    m_statusMenu->addSeparator();
    QAction* quit = m_statusMenu->addAction(QStringLiteral("結束普蘭"), this, &AppDelegate::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The Edit menu acts on whichever widget has the keyboard focus.
    auto* edit = new QMenu(QStringLiteral("編輯"), m_window.get());
    const struct {
        const char* title;
        const char* slot;
        QKeySequence::StandardKey key;
    } editActions[] = {
        { "復原", "undo", QKeySequence::Undo },
        { "剪下", "cut", QKeySequence::Cut },
        { "拷貝", "copy", QKeySequence::Copy },
        { "貼上", "paste", QKeySequence::Paste },
        { "全選", "selectAll", QKeySequence::SelectAll },
    };
    for (const auto& entry : editActions) {
        QAction* action = edit->addAction(QString::fromUtf8(entry.title));
        action->setShortcut(entry.key);
        const QByteArray slot = entry.slot;
        connect(action, &QAction::triggered, this, [slot] {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->metaObject()->indexOfMethod(QByteArray(slot + "()").constData()) >= 0)
                QMetaObject::invokeMethod(focus, slot.constData());
        });
    }

    // The menus open from the window's menu bar and follow the colour theme with it.
    PraneStyle::followTheme(m_statusMenu);
    PraneStyle::followTheme(edit);
    QMenuBar* bar = m_window->menuBar();
    bar->clear();
    bar->addMenu(m_statusMenu);
    bar->addMenu(edit);
    m_statusItem->setMenu(m_statusMenu);
}

void AppDelegate::refreshStatus()
{
    if (!m_store)
        return;
    if (m_window)
        m_window->setPinned(m_store->pinned());
    if (m_statusItem) {
        // Counted in place: a copy of every open item per change would cost what the planner holds.
        const QList<PlanItem>& items = m_store->planner().items;
        m_statusItem->setToolTip(toolTipFor(
            std::count_if(items.begin(), items.end(), [](const PlanItem& item) { return isActive(item.state); })));
    }
}

QString AppDelegate::toolTipFor(qsizetype activeCount)
{
    return QStringLiteral("普蘭 · ") + QString::number(activeCount)
        + QStringLiteral(" 件待辦（右鍵開啟選單）");
}

QMessageBox* AppDelegate::serviceAddressQuestion() const { return m_serviceAddressQuestion; }

void AppDelegate::askToUseServiceAddress(const QString& address)
{
    if (!m_store || !DesktopConnection::takesServiceAddress())
        return;
    DesktopConnection* account = m_store->account();
    const QString current = account->serviceAddress();
    if (address == current)
        return;
    // One question at a time: a newer address replaces the one asked about.
    if (m_serviceAddressQuestion)
        m_serviceAddressQuestion->deleteLater();
    auto* question = new QMessageBox(QMessageBox::Question, QStringLiteral("更換服務位址"),
        QStringLiteral("要改用 %1 同步嗎？").arg(address), QMessageBox::NoButton, m_window.get());
    question->setInformativeText(current.isEmpty()
            ? QStringLiteral("普蘭會先確認那裡是普蘭的同步服務；這台電腦上的行程都保留。")
            : QStringLiteral("普蘭會先確認那裡是普蘭的同步服務，再登出目前的 %1；這台電腦上的行程都保留。")
                  .arg(current));
    QPushButton* use = question->addButton(QStringLiteral("改用這個位址"), QMessageBox::AcceptRole);
    question->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    question->setAttribute(Qt::WA_DeleteOnClose);
    m_serviceAddressQuestion = question;
    connect(question, &QMessageBox::finished, this, [this, question, use, address] {
        if (question->clickedButton() != use || !m_store)
            return;
        DesktopConnection* account = m_store->account();
        QCoro::connect(account->useServiceAddress(address), this, [this, account](bool taken) {
            if (taken || !m_window)
                return;
            auto* refused = new QMessageBox(QMessageBox::Warning, QStringLiteral("更換服務位址"),
                account->addressProblem(), QMessageBox::Ok, m_window.get());
            refused->setAttribute(Qt::WA_DeleteOnClose);
            refused->open();
        });
    });
    question->open();
}

void AppDelegate::showWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    // The headless platform has no stacking and complains on every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        m_window->raise();
    m_window->activateWindow();
    if (m_store)
        m_store->refreshNotificationStatus();
}

void AppDelegate::hideWindow()
{
    if (!m_window)
        return;
    if (m_statusItem && m_statusItem->isShownInTray())
        m_window->hide();
    else
        m_window->showMinimized();
}

void AppDelegate::statusClicked(StatusItem::Button button)
{
    if (button == StatusItem::Button::right && m_statusMenu) {
        m_statusMenu->popup(QCursor::pos());
        return;
    }
    if (m_window && m_window->isVisible() && !m_window->isMinimized())
        hideWindow();
    else
        showWindow();
}

void AppDelegate::showData()
{
    if (!m_store)
        return;
    const QString folder = QFileInfo(m_store->filePath()).absolutePath();
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), failure);
    if (failure) {
        m_store->setError(QStringLiteral("無法建立資料夾：") + QString::fromStdString(failure.message()));
        showWindow();
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        m_store->setError(QStringLiteral("無法開啟資料夾：") + folder);
        showWindow();
    }
}

void AppDelegate::exportData()
{
    showWindow();
    if (m_store)
        PlannerExportDialog::run(*m_store, m_window.get());
}

void AppDelegate::quit()
{
    if (m_store)
        m_store->stopSound();
    QCoreApplication::quit();
}

void AppDelegate::wakeHandler()
{
    if (!m_store)
        return;
    m_store->tick();
    m_store->scheduleNotifications();
}

}
