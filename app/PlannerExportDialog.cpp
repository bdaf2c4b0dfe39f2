#include "app/PlannerExportDialog.h"

#include "app/DeskStore.h"
#include "app/PlannerExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace prane::PlannerExportDialog {

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void run(DeskStore& store)
{
    if (const std::optional<QString> refusal = store.exportRefusal()) {
        store.setError(refusal);
        return;
    }
    QFileDialog dialog(nullptr, QString(), startFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(PlannerExport::fileName(store.now(), store.calendar()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    store.exportPlanner(PlannerExport::path(dialog.selectedFiles().constFirst()));
}

}
