/*
 * Names, checks and writes a copy of the planner: the chosen name goes through path first, then
 * write refuses the live data file and leaves the saving to PlannerFile.
 */
#include "app/PlannerExport.h"

#include "planner-core/PlannerFile.h"

#include <QDir>
#include <QFileInfo>

namespace prane {

QString ExportError::description() const
{
    switch (errorCase()) {
    case unreadable:
        return QStringLiteral("原始資料尚未成功讀取，無法匯出；請先保留並檢查原檔。");
    case dataFile:
        return QStringLiteral("請選擇不同的備份檔名，避免覆寫正在使用的資料檔。");
    }
    return {};
}

PlannerExport::PlannerExport(QString dataFilePath)
    : m_dataFilePath(std::move(dataFilePath))
{
}

QString PlannerExport::fileName(Date now, const Calendar& calendar)
{
    const QDate day = calendar.day(now);
    return QString::asprintf("普蘭紀錄-%04d-%02d-%02d.json", day.year(), day.month(), day.day());
}

QString PlannerExport::path(const QString& chosen)
{
    // Only a JSON name: the lock file or the socket beside the data file must never be replaced.
    if (chosen.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        return chosen;
    // The ending is added, not replaced: "plan.txt" becomes "plan.txt.json".
    return chosen + QStringLiteral(".json");
}

void PlannerExport::write(const Planner& planner, const QString& path) const
{
    // Cleaned absolute paths are compared, so "/d/x/../plan.json" matches "/d/plan.json"; the
    // check must come before the save, which would write over the live data.
    const auto standardized
        = [](const QString& file) { return QDir::cleanPath(QFileInfo(file).absoluteFilePath()); };
    if (standardized(path) == standardized(m_dataFilePath))
        throw ExportError(ExportError::dataFile);
    PlannerFile(path).save(planner);
}

}
