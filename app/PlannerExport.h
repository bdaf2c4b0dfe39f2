#pragma once

#include "wire/Calendar.h"
#include "wire/Date.h"
#include "wire/Error.h"

#include <QString>

namespace prane {

struct Planner;

struct ExportErrorCases {
    enum Case {
        // The data file was not read, so there is nothing true to export.
        unreadable,
        // The chosen file is the data file itself.
        dataFile,
    };
};

// An export refused before anything is written.
class ExportError : public CaseError<ExportErrorCases> {
public:
    using CaseError::CaseError;
    QString description() const override;
};

// Dated copies of the planner written where the user chooses, never over the data file.
class PlannerExport {
public:
    explicit PlannerExport(QString dataFilePath);

    // The suggested name of an export made at `now`.
    static QString fileName(Date now, const Calendar& calendar);
    // The chosen name with ".json" added when it has another ending.
    static QString path(const QString& chosen);

    // Writes the planner in the data file's format; throws ExportError::dataFile, or the file's errors.
    void write(const Planner& planner, const QString& path) const;

private:
    QString m_dataFilePath;
};

}
