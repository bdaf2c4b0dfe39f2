#include "app/PlannerExportDialog.h"

#include "app/DeskStore.h"
#include "app/PlannerExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QStandardPaths>

namespace prane::PlannerExportDialog {

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QVariant LocalizedDates::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole && index.column() == dateColumn) {
        if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
            return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
}

void run(DeskStore& store)
{
    if (const std::optional<QString> refusal = store.exportRefusal()) {
        store.setError(refusal);
        return;
    }
    QFileDialog dialog(nullptr, QString(), startFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setProxyModel(new LocalizedDates(&dialog));
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(PlannerExport::fileName(store.now(), store.calendar()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    store.exportPlanner(PlannerExport::path(dialog.selectedFiles().constFirst()));
}

}
