#pragma once

#include <QIdentityProxyModel>
#include <QStandardPaths>
#include <QString>

class QDateTime;
class QFileDialog;

namespace prane {

// What every file dialog of the application shares, for Qt's own dialog (a desktop's native one
// keeps its own ways): dates in the application's locale and file list columns wide enough for what
// they show.
namespace FileDialogSetup {

    // The standard folder when it exists, else the home folder.
    QString startFolder(QStandardPaths::StandardLocation location);

    void prepare(QFileDialog& dialog);

    // The file list's model with the modified dates in the application's locale: the file system
    // model writes them in the system's, which may not be Chinese.
    class LocalizedDates : public QIdentityProxyModel {
    public:
        using QIdentityProxyModel::QIdentityProxyModel;
        static constexpr int dateColumn = 3;
        // A modification time as the list shows it, in the default locale.
        static QString dateText(const QDateTime& moment);
        QVariant data(const QModelIndex& index, int role) const override;
    };

}

}
