#pragma once

namespace prane {

class DeskStore;

// The window's side of the export: asks where to save a dated copy of the planner (".json" kept on
// the chosen name) and has the store write it there. A refusal or failure shows in the store's error.
namespace PlannerExportDialog {

    void run(DeskStore& store);

}

}
