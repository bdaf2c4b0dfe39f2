#pragma once

#include "wire/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Whole-file reads and writes for the system's own files; every descriptor is close-on-exec.
namespace prane::FileIO {

// The largest file readIfExists reads: well above any real planner (60,000 items take about 70 MB).
constexpr qint64 readLimit = qint64(256) << 20;

// Whole-file reading, a large file in pieces on several threads; nullopt when the file does not
// exist. Only a regular file is read, opened without blocking (a FIFO never holds the reader up),
// and only up to readLimit, checked before reading and while it reads. Throws FileError.
std::optional<QByteArray> readIfExists(const QString& path);
// Whose file may be read: anyone's, or only this user's own, opened without following a link and
// checked on the opened file (for a file in a folder others may write to).
enum class Owner { anyone, thisUser };
std::optional<QByteArray> readIfExists(const QString& path, Owner owner);
// Flushes the folder of `path` as it is opened: an entry that a process killed before its own folder
// flush left (a rename into place) reaches the disk before anything read through it is trusted, so
// a later power cut cannot take back what the reader went on from. False when the flush failed (the
// file system cannot flush folders counts as done).
bool flushFolderOnOpen(const QString& path);
// Creates the file's folder with its parents; throws FileError.
void makeParentFolder(const QString& path);
// The same, each folder it creates made with `mode` (less the umask); folders that exist keep
// theirs. Throws FileError.
void makeParentFolder(const QString& path, int mode);
// Thrown by the writes below once the file is in place but its folder's entry could not be flushed:
// readers see the new bytes, yet a power cut may still undo the write. A caller that keeps what it
// wrote takes it on and reports this; any other FileError means the old file is untouched.
class UnconfirmedWrite : public FileError {
public:
    using FileError::FileError;
    QString description() const override;
};

// Replaces the file through a temporary file in the same folder and rename(2), so readers see the
// old or the new bytes, never a mix. The temporary's bytes reach the disk before the rename and the
// folder's entry after it, so that a power cut leaves the old file or the new one, never an empty
// or torn one. A symbolic link at `path` is replaced, not followed. The umask applies to `mode`.
// Throws FileError, or UnconfirmedWrite after the rename.
void writeAtomically(const QString& path, QByteArrayView bytes, int mode = 0666);

// Removes the temporaries that atomic writes of `path` left when the process died before their
// rename; only for a caller that holds the file's lock, so that no write of it is under way.
// Returns how many it removed.
int removeLeftoverTemporaries(const QString& path);

// The same replacement for content written in pieces: nothing is visible at `path` until
// commit(); a file destroyed before that leaves no trace.
class AtomicFile {
public:
    // Throws FileError.
    explicit AtomicFile(QString path, int mode = 0666);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(QByteArrayView bytes);
    // Throws FileError, or UnconfirmedWrite after the rename.
    void commit();

private:
    QString m_path;
    QByteArray m_temporary;
    int m_descriptor = -1;
};
// Creates the file (mode less the umask), refusing to replace one that exists, and flushes it and
// its folder's entry to the disk; throws FileError, or UnconfirmedWrite once the file exists.
void writeNew(const QString& path, QByteArrayView bytes, int mode = 0666);

// open(2) with its mode always given, for the table below.
int openFile(const char* path, int flags, mode_t mode);

// The system calls by which these writes reach the disk, in one table a test may replace to see
// their order; the system's own by default.
struct SystemCalls {
    ssize_t (*write)(int descriptor, const void* data, size_t size);
    // The file's bytes and length onto the disk.
    int (*flush)(int descriptor);
    int (*rename)(const char* from, const char* to);
    // The folder's entries onto the disk.
    int (*flushFolder)(const char* folder);
    // A file's permission bits.
    int (*chmod)(const char* path, mode_t mode) = ::chmod;
    // Files written in place (the sync cache's record logs): opened, cut, written at an offset,
    // removed.
    int (*open)(const char* path, int flags, mode_t mode) = openFile;
    int (*truncate)(int descriptor, off_t length) = ::ftruncate;
    ssize_t (*pwrite)(int descriptor, const void* data, size_t size, off_t offset) = ::pwrite;
    int (*unlink)(const char* path) = ::unlink;
};
SystemCalls& systemCalls();
}
