/*
 * Writes a copy of the planner's data under a fresh name and proves it readable before handing
 * back its path. The bytes on disk are preferred; the planner in memory is encoded only when there
 * is no file. The copy is then read back from disk and decoded.
 */
#include "app/CloudBackup.h"

#include "planner-core/FileIO.h"
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlannerFile.h"
#include "wire/Error.h"
#include "wire/JSONWriter.h"
#include "wire/UuidText.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>

namespace prane {

CloudBackup::CloudBackup(QString dataFilePath)
    : m_dataFilePath(std::move(dataFilePath))
{
}

QString CloudBackup::write(const Planner& planner) const
{
    const QString path = QFileInfo(m_dataFilePath).absolutePath() + QStringLiteral("/planner.before-cloud-")
        + UuidText::upper(QUuid::createUuid()) + QStringLiteral(".json");
    QByteArray bytes;
    if (std::optional<QByteArray> current = FileIO::readIfExists(m_dataFilePath)) {
        bytes = std::move(*current);
    } else {
        JSONWriter writer(JSONFormat::compact);
        PlannerCoding::write(writer, planner);
        bytes = writer.take();
    }
    // Account data: owner-only from the moment the file exists.
    FileIO::writeNew(path, bytes, 0600);
    const std::optional<QByteArray> written = FileIO::readIfExists(path);
    if (!written)
        throw FileError(FileError::Operation::read, path, ENOENT);
    // Planners are compared, not bytes, so formatting does not matter. A data file that no longer
    // matches the planner in memory is caught here too.
    if (!(PlannerFile::decode(*written) == planner))
        throw PlannerError(PlannerError::fileChanged);
    return path;
}

}
