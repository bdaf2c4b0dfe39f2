/*
 * Asks the store whether an export is refused before opening the dialog, then hands it the chosen
 * path; cancelling ends without a call to exportPlanner.
 */
#include "app/PlannerExportDialog.h"

#include "app/DeskStore.h"
#include "app/PlannerExport.h"

#include "ui-kit/widgets/FileDialogSetup.h"

#include <QFileDialog>

namespace prane::PlannerExportDialog {

QString startFolder() { return FileDialogSetup::startFolder(QStandardPaths::DocumentsLocation); }

void run(DeskStore& store, QWidget* window)
{
    if (const std::optional<QString> refusal = store.exportRefusal()) {
        store.setError(refusal);
        return;
    }
    QFileDialog dialog(window, QString(), startFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    FileDialogSetup::prepare(dialog);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(PlannerExport::fileName(store.now(), store.calendar()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The default suffix only fills in a name that has none; path also covers one with another
    // ending, such as "plan.txt".
    store.exportPlanner(PlannerExport::path(dialog.selectedFiles().constFirst()));
}

}
