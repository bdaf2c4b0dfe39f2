#include "planner-core/FileIO.h"

#include "planner-core/Parallel.h"
#include "wire/Error.h"
#include "wire/FolderFlush.h"
#include "wire/HugePages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane::FileIO {

namespace {

    // From this size on a read's buffer asks for huge pages.
    constexpr qsizetype hugeRead = 4 << 20;
    // From this size on a read is split over several threads, each copying at least a piece of
    // this size: one thread copies from the page cache at a fraction of what the memory can take.
    constexpr qsizetype readPiece = 4 << 20;

    // Reads `size` bytes at `offset` into `into`; false when the file ends before.
    bool readAt(int descriptor, char* into, qsizetype size, off_t offset, const QString& path)
    {
        while (size > 0) {
            const ssize_t got = ::pread(descriptor, into, size_t(size), offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(FileError::Operation::read, path, errno);
            }
            if (got == 0)
                return false;
            into += got;
            size -= got;
            offset += got;
        }
        return true;
    }

    // Reads the file's first `size` bytes into `bytes` in pieces on several threads and leaves the
    // descriptor's offset after them; leaves `bytes` empty and the offset at 0 when the file ends
    // before.
    void readInPieces(int descriptor, QByteArray& bytes, qsizetype size, const QString& path)
    {
        bytes.resize(size);
        char* const data = bytes.data();
        const size_t pieces = std::min<size_t>({ 4, Parallel::usableProcessors(), size_t(size / readPiece) });
        std::atomic<bool> whole = true;
        Parallel::forEachIndex(pieces, [&](size_t index) {
            const qsizetype from = size * qsizetype(index) / qsizetype(pieces);
            const qsizetype to = size * qsizetype(index + 1) / qsizetype(pieces);
            if (!readAt(descriptor, data + from, to - from, off_t(from), path))
                whole = false;
        });
        if (!whole)
            bytes.resize(0);
        else if (::lseek(descriptor, off_t(size), SEEK_SET) < 0)
            throw FileError(FileError::Operation::read, path, errno);
    }

    void writeAll(int descriptor, QByteArrayView bytes, const QString& path)
    {
        const char* data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = systemCalls().write(descriptor, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(FileError::Operation::write, path, errno);
            }
            data += written;
            left -= written;
        }
    }

    // The entry of a file just created or renamed onto the disk. The file is in place whatever this
    // says; a failure is still reported, unless the file system cannot flush a folder at all.
    // Whether the folder of `path` reached the disk (a file system that cannot flush folders counts);
    // errno says why not.
    bool flushedFolderOf(const QString& path)
    {
        return systemCalls().flushFolder(QFile::encodeName(QFileInfo(path).absolutePath()).constData()) == 0
            || folderFlushUnsupported(errno);
    }

    void flushFolderOf(const QString& path)
    {
        if (!flushedFolderOf(path))
            throw UnconfirmedWrite(FileError::Operation::write, path, errno);
    }

    // ".<name>.<32 hex digits>.tmp": the temporary of an atomic write of <name>.
    const QLatin1String temporarySuffix(".tmp");
    constexpr qsizetype temporaryIdLength = 32;

    QString temporaryPrefix(const QString& fileName)
    {
        return QLatin1Char('.') + fileName + QLatin1Char('.');
    }

    bool isTemporaryOf(const QString& candidate, const QString& prefix)
    {
        if (candidate.size() != prefix.size() + temporaryIdLength + temporarySuffix.size()
            || !candidate.startsWith(prefix) || !candidate.endsWith(temporarySuffix))
            return false;
        const QStringView id = QStringView(candidate).mid(prefix.size(), temporaryIdLength);
        return std::all_of(id.begin(), id.end(), [](QChar character) {
            return (character >= u'0' && character <= u'9') || (character >= u'a' && character <= u'f');
        });
    }
}

int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

SystemCalls& systemCalls()
{
    static SystemCalls calls { ::write, ::fdatasync, ::rename, prane::flushFolder };
    return calls;
}

bool flushFolderOnOpen(const QString& path) { return flushedFolderOf(path); }

std::optional<QByteArray> readIfExists(const QString& path) { return readIfExists(path, Owner::anyone); }

std::optional<QByteArray> readIfExists(const QString& path, Owner owner)
{
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(
        name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (owner == Owner::thisUser ? O_NOFOLLOW : 0));
    if (descriptor < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(FileError::Operation::read, path,
            errno == ELOOP && owner == Owner::thisUser ? FileError::notOwnFile : errno);
    }
    const auto refuse = [&](int cause) {
        ::close(descriptor);
        throw FileError(FileError::Operation::read, path, cause);
    };
    // Checked on the opened file, so that nothing swapped in after a look at the path is read.
    struct stat status { };
    if (::fstat(descriptor, &status) != 0)
        refuse(errno);
    if (S_ISDIR(status.st_mode))
        refuse(EISDIR);
    if (!S_ISREG(status.st_mode))
        refuse(FileError::notRegularFile);
    if (owner == Owner::thisUser && status.st_uid != ::geteuid())
        refuse(FileError::notOwnFile);
    if (status.st_size > readLimit)
        refuse(FileError::overSizeLimit);
    QByteArray bytes;
    if (status.st_size > 0) {
        // Room beyond the end lets the JSON reader parse in place.
        bytes.reserve(qsizetype(status.st_size) + 128);
        // A large file's buffer is fresh memory: huge pages save most of the faults of filling it.
        if (status.st_size >= hugeRead)
            preferHugePages(bytes.constData(), size_t(bytes.capacity()));
        // What follows reads what the file holds beyond its size at open, or all of a file cut
        // meanwhile, from its start.
        if (status.st_size >= 2 * readPiece) {
            try {
                readInPieces(descriptor, bytes, qsizetype(status.st_size), path);
            } catch (...) {
                ::close(descriptor);
                throw;
            }
        }
    }
    char buffer[65536];
    for (;;) {
        // Read straight into the reserved space when it is there.
        const qsizetype room = bytes.capacity() - bytes.size();
        if (room > 0) {
            const qsizetype size = bytes.size();
            bytes.resize(size + room);
            const ssize_t got = ::read(descriptor, bytes.data() + size, size_t(room));
            if (got < 0) {
                bytes.resize(size);
                if (errno == EINTR)
                    continue;
                const int error = errno;
                ::close(descriptor);
                throw FileError(FileError::Operation::read, path, error);
            }
            bytes.resize(size + got);
            if (got == 0)
                break;
            if (bytes.size() > readLimit)
                refuse(FileError::overSizeLimit);
            continue;
        }
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(descriptor);
            throw FileError(FileError::Operation::read, path, error);
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // A file that grows while it is read stops at the limit too.
        if (bytes.size() > readLimit)
            refuse(FileError::overSizeLimit);
    }
    ::close(descriptor);
    return bytes;
}

void makeParentFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError(FileError::Operation::write, folder);
}

void makeParentFolder(const QString& path, int mode)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Outermost first, so every folder that is missing is made with the mode.
    qsizetype end = 0;
    while (end < folder.size()) {
        end = folder.indexOf(QLatin1Char('/'), end + 1);
        if (end < 0)
            end = folder.size();
        const QByteArray name = QFile::encodeName(folder.left(end));
        if (::mkdir(name.constData(), mode_t(mode)) == 0)
            continue;
        const int error = errno;
        // An existing folder is accepted whatever mkdir says of it (EEXIST, or EACCES above ours).
        struct stat status { };
        if (::stat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw FileError(FileError::Operation::write, folder, error == EEXIST ? ENOTDIR : error);
    }
}

AtomicFile::AtomicFile(QString path, int mode)
    : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    // A fresh name beside the target, so the rename stays on one file system; O_EXCL so that
    // nothing planted under that name is written through.
    m_temporary = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + temporaryPrefix(info.fileName())
        + QUuid::createUuid().toString(QUuid::Id128) + temporarySuffix);
    m_descriptor = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (m_descriptor < 0)
        throw FileError(FileError::Operation::write, m_path, errno);
}

AtomicFile::~AtomicFile()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        ::unlink(m_temporary.constData());
    }
}

void AtomicFile::write(QByteArrayView bytes) { writeAll(m_descriptor, bytes, m_path); }

void AtomicFile::commit()
{
    const int descriptor = std::exchange(m_descriptor, -1);
    // The bytes are on the disk before the name points at them: a journal may commit the rename
    // first, which after a power cut would leave the name on an empty file.
    const bool flushed = systemCalls().flush(descriptor) == 0;
    const int flushError = errno;
    if (::close(descriptor) != 0 || !flushed
        || systemCalls().rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = flushed ? errno : flushError;
        ::unlink(m_temporary.constData());
        throw FileError(FileError::Operation::write, m_path, error);
    }
    flushFolderOf(m_path);
}

QString UnconfirmedWrite::description() const
{
    return QStringLiteral("檔案已寫入，但磁碟沒有確認這次寫入，停電時可能遺失。");
}

int removeLeftoverTemporaries(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = temporaryPrefix(info.fileName());
    const QDir folder = info.absoluteDir();
    int removed = 0;
    for (const QString& name :
        folder.entryList({ prefix + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System)) {
        if (isTemporaryOf(name, prefix)
            && ::unlink(QFile::encodeName(folder.filePath(name)).constData()) == 0)
            ++removed;
    }
    return removed;
}

void writeAtomically(const QString& path, QByteArrayView bytes, int mode)
{
    AtomicFile file(path, mode);
    file.write(bytes);
    file.commit();
}

void writeNew(const QString& path, QByteArrayView bytes, int mode)
{
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (descriptor < 0)
        throw FileError(FileError::Operation::write, path, errno);
    try {
        writeAll(descriptor, bytes, path);
        if (systemCalls().flush(descriptor) != 0)
            throw FileError(FileError::Operation::write, path, errno);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0)
        throw FileError(FileError::Operation::write, path, errno);
    flushFolderOf(path);
}

}
