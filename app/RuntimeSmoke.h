#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QPair>
#include <QString>

class QWidget;

namespace prane {

class AppDelegate;
class DeskStore;
class ScenarioClock;

// The end-to-end run of isolated mode: drives the live window, store and scenario clock across two
// midnights, writes its checks to "smoke-result.json" beside the data file and quits the application.
namespace RuntimeSmoke {

    // Ends by quitting the application in every outcome.
    QCoro::Task<> run(QWidget* window, DeskStore* store, ScenarioClock* clock, AppDelegate* delegate);

    // The report: indented, keys sorted; written atomically. Throws Error.
    void writeReport(const QString& path, const QList<QPair<QString, bool>>& checks, const QString& bundleID,
        const QString& dataFile);

}

}
