#pragma once

#include <QString>

class QWidget;

namespace prane {

class DeskStore;

// The window's side of the export: asks where to save a dated copy of the planner (".json" kept on
// the chosen name) and has the store write it there. A refusal or failure shows in the store's error.
namespace PlannerExportDialog {

    // Where the dialog opens: the user's documents folder, or the home folder when there is none;
    // never the hidden folder of the live data file.
    QString startFolder();

    // `window` is the dialog's parent: the desktop keeps the dialog above it, a pinned window too.
    void run(DeskStore& store, QWidget* window);
}

}
