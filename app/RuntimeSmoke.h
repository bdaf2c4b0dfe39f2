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

    // Ends by quitting the application in every outcome: with status 0 when every check held and the
    // report was written, else 1. The verdict goes to standard output as one line.
    QCoro::Task<> run(QWidget* window, DeskStore* store, ScenarioClock* clock, AppDelegate* delegate);

    // The verdict line: passed, or failed with the names of the failing checks; `stopped` says why
    // the run ended early or without its report.
    QString verdict(const QList<QPair<QString, bool>>& checks, const QString& stopped = {});

    // The report: indented, keys sorted; written atomically. Throws Error.
    void writeReport(const QString& path, const QList<QPair<QString, bool>>& checks, const QString& bundleID,
        const QString& dataFile);

}

}
