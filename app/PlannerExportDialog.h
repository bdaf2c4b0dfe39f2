#pragma once

#include <QIdentityProxyModel>
#include <QString>

namespace prane {

class DeskStore;

// The window's side of the export: asks where to save a dated copy of the planner (".json" kept on
// the chosen name) and has the store write it there. A refusal or failure shows in the store's error.
namespace PlannerExportDialog {

    // Where the dialog opens: the user's documents folder, or the home folder when there is none;
    // never the hidden folder of the live data file.
    QString startFolder();

    void run(DeskStore& store);

    // The file list's model with the modified dates in the application's locale: the file system
    // model writes them in the system's, which may not be Chinese.
    class LocalizedDates : public QIdentityProxyModel {
    public:
        using QIdentityProxyModel::QIdentityProxyModel;
        static constexpr int dateColumn = 3;
        QVariant data(const QModelIndex& index, int role) const override;
    };

}

}
