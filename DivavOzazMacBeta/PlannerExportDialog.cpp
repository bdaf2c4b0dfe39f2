/*
 * Checks with the store whether export is possible, asks for a file, and hands the completed path
 * back to the store for writing.
 */
#include "DivavOzazMacBeta/PlannerExportDialog.h"

#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/PlannerExport.h"

#include <QFileDialog>
#include <QFileInfo>

namespace prane::PlannerExportDialog {

void run(DeskStore& store)
{
    // Asked before the dialog opens, so the user does not pick a name for an export that cannot
    // happen.
    if (const std::optional<QString> refusal = store.exportRefusal()) {
        store.setError(refusal);
        return;
    }
    QFileDialog dialog(nullptr, QString(), QFileInfo(store.filePath()).absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(PlannerExport::fileName(store.now(), store.calendar()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    store.exportPlanner(PlannerExport::path(dialog.selectedFiles().constFirst()));
}

}
