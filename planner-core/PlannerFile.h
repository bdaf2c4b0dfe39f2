#pragma once

#include "planner-core/Planner.h"

#include <functional>
#include <memory>

namespace simdjson::dom {
class parser;
}

namespace prane {

// The planner's data file: every read and write of a planner goes through one. It reuses one JSON
// parser for every document it reads (its memory not kept after a large file), so it is used from
// one thread at a time. History entries read in the form the writer gives them are checked at once
// but decoded only when read, and a save writes their bytes as read; other entries are encoded once
// and their text kept with them.
class PlannerFile {
public:
    explicit PlannerFile(QString path);
    ~PlannerFile();
    PlannerFile(PlannerFile&&) noexcept;
    PlannerFile& operator=(PlannerFile&&) noexcept;

    const QString& path() const { return m_path; }

    // Missing file: a new planner, nothing created. Versions 1 and 2 are migrated to 3: the bytes
    // first read go to a new "<name>.v<N>-<UUID>.backup.json", the file is read again and only
    // rewritten (atomically) when it is unchanged; otherwise PlannerError::fileChanged.
    Planner load() const;
    // The same reading and checks for any accepted version, without migrating or writing.
    Planner read() const;
    // Writes the planner atomically, creating missing folders. Takes no lock.
    void save(const Planner& planner) const;

    // The file's bytes: pretty printed, keys sorted.
    static QByteArray encode(const Planner& planner);
    // Throws JSONDecodingError, PlannerError or DesktopSyncError.
    static Planner decode(const QByteArray& bytes);

    // Called between writing the migration backup and reading the data file again.
    std::function<void()> beforeMigrationCheck;

private:
    Planner decodeWith(const QByteArray& bytes) const;
    std::optional<QByteArray> readBytes() const;

    QString m_path;
    std::unique_ptr<simdjson::dom::parser> m_parser;
};

// An exclusive advisory lock on "<data file>.lock"; held while the object lives.
class PlannerFileLock {
public:
    // Throws FileError for the folder or the lock file (also when the lock file is a symbolic
    // link, which is never followed), PlannerError::alreadyOpen when the lock is held elsewhere
    // (another process or another lock object of this one). Once held, removes the temporaries that
    // killed saves left beside the data file.
    explicit PlannerFileLock(const QString& dataFilePath);
    ~PlannerFileLock();
    PlannerFileLock(const PlannerFileLock&) = delete;
    PlannerFileLock& operator=(const PlannerFileLock&) = delete;

    int descriptor() const { return m_descriptor; }
    // Throws FileError (FileError::folderMoved) when the data file's path no longer leads to the folder
    // this lock is in: renamed, moved or swapped while held.
    void checkInPlace() const;

private:
    QString m_lockPath;
    int m_descriptor = -1;
};

}
