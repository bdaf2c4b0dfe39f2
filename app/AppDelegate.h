#pragma once

#include "platform/StatusItem.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QMenu;
class QMessageBox;

namespace prane {

class ApplicationService;
class ContentView;
struct CommandLine;
class DeskStore;
class MainWindow;
class ScenarioClock;
class TerminationSignals;
class WakeObserver;

// The application: launches in its build variant and owns the window, the tray item, the store and
// the wake observer for the life of the process.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch routine, run once the event loop is up. `arguments` are the process arguments.
    // "--help" and "--version" answer on standard output; a command line that is not understood, or
    // a refused launch, writes why to standard error. Each of these creates nothing, asks the
    // application to exit with its status and returns false. So does a second launch of the build on
    // a data file that a running instance has: it asks that instance to show its window instead, or,
    // when it cannot reach it, says so and fails.
    bool launchApplication(const QStringList& arguments);
    // What launchApplication answers without starting, for this build: run before the QApplication
    // exists, so that it needs no display. The status to exit with, or empty.
    static std::optional<int> answer(const CommandLine& commandLine);
    // The status the launch asked the application to exit with; 0 while it runs.
    int exitStatus() const { return m_exitStatus; }

    MainWindow* window() const { return m_window.get(); }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    DeskStore* store() const { return m_store.get(); }
    WakeObserver* wakeObserver() const { return m_wakeObserver.get(); }
    // The status menu, which is also the first menu of the window's menu bar.
    QMenu* statusMenu() const { return m_statusMenu; }
    std::shared_ptr<ScenarioClock> scenarioClock() const { return m_scenarioClock; }

    void installMenus();
    // The window level from the store's pinned setting and the tooltip's active count.
    void refreshStatus();
    void showWindow();
    void hideWindow();
    void statusClicked(StatusItem::Button button);
    void showData();
    void exportData();
    void quit();

    static QString toolTipFor(qsizetype activeCount);

    // A service address handed over by a second launch: the user is asked before it replaces the
    // one in use. The question, while shown.
    void askToUseServiceAddress(const QString& address);
    QMessageBox* serviceAddressQuestion() const;

private:
    // Asks the application to exit with `status`; returns false for the launch to return.
    bool stop(int status);
    void wakeHandler();

    std::unique_ptr<MainWindow> m_window;
    QPointer<QMessageBox> m_serviceAddressQuestion;
    QPointer<ContentView> m_content;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<DeskStore> m_store;
    std::unique_ptr<WakeObserver> m_wakeObserver;
    std::unique_ptr<ApplicationService> m_service;
    std::unique_ptr<TerminationSignals> m_terminationSignals;
    std::shared_ptr<ScenarioClock> m_scenarioClock;
    QMenu* m_statusMenu = nullptr;
    int m_exitStatus = 0;
};

}
