#pragma once

#include "planner-core/FileIO.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace prane::simulation {

// The process ends here: thrown from a file call at the planned kill or power cut.
struct SimulatedCrash : std::exception { };

// A file system behind the FileIO::SystemCalls seam, over real folders: reads and writes go to the
// real files, while a model of what has reached the disk follows each flush. A file's bytes are on
// the disk once flushed, a name once its folder is flushed after it was made, renamed or removed.
// A kill keeps everything as it stands (the page cache survives it), yet what it left unflushed is
// still not on the disk: a later power cut keeps only what was flushed, before the kill or after, and
// (with `tearing`) perhaps a prefix of what was appended since.
// Any call of the seam
// can also fail once, and chmod can fail throughout; a crash at a write in place may come after a
// part of it.
class SimulatedFiles {
public:
    enum class Crash { kill, powerCut };

    explicit SimulatedFiles(QStringList folders)
        : m_saved(FileIO::systemCalls())
    {
        setFolders(std::move(folders));
        active() = this;
        FileIO::systemCalls()
            = { &simWrite, &simFlush, &simRename, &simFlushFolder, &simChmod, &simOpen, &simTruncate, &simPwrite,
                  &simUnlink };
    }
    ~SimulatedFiles()
    {
        FileIO::systemCalls() = m_saved;
        active() = nullptr;
    }
    SimulatedFiles(const SimulatedFiles&) = delete;
    SimulatedFiles& operator=(const SimulatedFiles&) = delete;

    // The folders whose entries are followed; everything in them counts as on the disk now.
    void setFolders(QStringList folders)
    {
        m_folders = std::move(folders);
        m_durable.clear();
        m_live.clear();
        for (const QString& folder : std::as_const(m_folders))
            for (const QString& name : entries(folder))
                settle(folder + QLatin1Char('/') + name);
    }

    // Plans for the calls to come, counted from now: a crash at call `crashAt`, a failure with
    // `error` at call `failAt` (0: none), every chmod refused.
    void plan(std::int64_t crashAt, Crash crash, std::int64_t failAt, int error, bool refuseModes)
    {
        m_calls = 0;
        m_crashAt = crashAt;
        m_crash = crash;
        m_failAt = failAt;
        m_error = error;
        m_refuseModes = refuseModes;
        m_killAfterRename = 0;
        m_renames = 0;
    }
    void clearPlan() { plan(0, Crash::kill, 0, 0, false); }
    // A kill at the call after the `nth` rename from now, between a name's change and its folder's
    // flush: the name stands, but only the next flush of its folder puts it on the disk.
    void planKillAfterRename(int nth)
    {
        clearPlan();
        m_killAfterRename = nth;
    }
    bool crashed() const { return m_image.has_value(); }
    // The last crash came between a rename and its folder's flush.
    bool killedAfterRename() const { return m_image && m_image->afterRename; }
    bool powerCut() const { return m_image && m_image->powerCut; }
    std::int64_t calls() const { return m_calls; }

    // A power cut now, between two calls; recover() then leaves what it kept.
    void cutPower()
    {
        m_crash = Crash::powerCut;
        m_killAfterRename = 0;
        capture();
    }

    // After a crash: the folders as the crash left them.
    void recover()
    {
        Image image = std::move(*m_image);
        m_image.reset();
        for (const QString& folder : std::as_const(m_folders)) {
            for (const QString& name : entries(folder))
                if (!tracked(folder + QLatin1Char('/') + name))
                    remove(folder + QLatin1Char('/') + name);
            QMap<QString, std::shared_ptr<Node>>& durable = m_durable[folder];
            if (image.powerCut)
                durable.clear();
            for (const Entry& entry : image.entries.value(folder)) {
                const QString path = folder + QLatin1Char('/') + entry.name;
                if (entry.folder)
                    QDir().mkdir(path);
                else
                    writeReal(path, entry.bytes);
                std::shared_ptr<Node> node = entry.node;
                if (image.powerCut) {
                    node = std::make_shared<Node>(Node { entry.bytes, entry.folder });
                    durable.insert(entry.name, node);
                }
                struct stat status { };
                ::lstat(QFile::encodeName(path).constData(), &status);
                m_live.insert(path, { status.st_ino, node });
            }
        }
        clearPlan();
    }

    // What now stands at `path` (or its absence) is on the disk: a change made from outside.
    void settle(const QString& path)
    {
        const QFileInfo info(path);
        QMap<QString, std::shared_ptr<Node>>& durable = m_durable[info.absolutePath()];
        struct stat status { };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            durable.remove(info.fileName());
            return;
        }
        const std::shared_ptr<Node> node = nodeAt(path);
        node->folder = S_ISDIR(status.st_mode);
        if (S_ISREG(status.st_mode))
            node->durable = readReal(path);
        durable.insert(info.fileName(), node);
    }

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

private:
    struct Node {
        QByteArray durable;
        bool folder = false;
    };
    struct Live {
        ino_t inode = 0;
        std::shared_ptr<Node> node;
    };
    struct Entry {
        QString name;
        bool folder = false;
        QByteArray bytes;
        std::shared_ptr<Node> node;
    };
    struct Image {
        bool powerCut = false;
        bool afterRename = false;
        QHash<QString, QList<Entry>> entries;
    };

    static SimulatedFiles*& active()
    {
        static SimulatedFiles* files = nullptr;
        return files;
    }

    static QByteArray readReal(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeReal(const QString& path, const QByteArray& bytes)
    {
        const int descriptor
            = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (descriptor < 0)
            return;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
            if (wrote <= 0)
                break;
            done += wrote;
        }
        ::close(descriptor);
    }
    static void remove(const QString& path)
    {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }

    // The model of the file at `path`, known by its inode so a new file at an old name is new.
    std::shared_ptr<Node> nodeAt(const QString& path)
    {
        struct stat status { };
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return std::make_shared<Node>();
        const auto known = m_live.constFind(path);
        if (known != m_live.cend() && known->inode == status.st_ino)
            return known->node;
        auto node = std::make_shared<Node>(Node { {}, S_ISDIR(status.st_mode) });
        m_live.insert(path, { status.st_ino, node });
        return node;
    }

    bool tracked(const QString& folder) const { return m_folders.contains(folder); }

    // Each call of the seam: the crash or the failure planned for it, if any (0 when none).
    // `failable` false: the call is counted and can crash, but is not failed.
    int enter(bool modes = false, bool failable = true)
    {
        if (m_image)
            throw SimulatedCrash();
        ++m_calls;
        if (m_calls == m_crashAt) {
            capture();
            throw SimulatedCrash();
        }
        if (modes && m_refuseModes)
            return EPERM;
        if (m_calls == m_failAt && failable && !m_holdFailures)
            return m_error;
        return 0;
    }

public:
    // While held, no call is failed (crashes still come as planned).
    void holdFailures(bool held) { m_holdFailures = held; }
    // Set: a power cut keeps a prefix of appended unflushed bytes, of the length this draws below
    // its bound.
    std::function<int(int)> tearing;

private:
    void capture()
    {
        Image image;
        image.powerCut = m_crash == Crash::powerCut;
        image.afterRename = m_killAfterRename > 0;
        for (const QString& folder : std::as_const(m_folders)) {
            QList<Entry>& list = image.entries[folder];
            if (image.powerCut) {
                const QMap<QString, std::shared_ptr<Node>>& durable = m_durable[folder];
                for (auto it = durable.cbegin(); it != durable.cend(); ++it)
                    if (!tracked(folder + QLatin1Char('/') + it.key()))
                        list.append({ it.key(), it.value()->folder, torn(folder + QLatin1Char('/') + it.key(), *it.value()),
                            it.value() });
                continue;
            }
            for (const QString& name : entries(folder)) {
                const QString path = folder + QLatin1Char('/') + name;
                if (tracked(path))
                    continue;
                const QFileInfo info(path);
                // Only files and folders come back; a socket does not outlive its process here.
                if (!info.isDir() && !info.isFile())
                    continue;
                list.append(
                    { name, info.isDir(), info.isDir() ? QByteArray() : readReal(path), nodeAt(path) });
            }
        }
        m_image = std::move(image);
    }

    // What a power cut leaves of a file: its flushed bytes, and with `tearing` set, of bytes appended
    // to them since, a prefix of any length the disk may have written on its own.
    QByteArray torn(const QString& path, const Node& node)
    {
        if (!tearing || node.folder)
            return node.durable;
        const auto live = m_live.constFind(path);
        if (live == m_live.cend() || live->node.get() != &node)
            return node.durable;
        const QByteArray bytes = readReal(path);
        if (bytes.size() <= node.durable.size() || !bytes.startsWith(node.durable))
            return node.durable;
        return bytes.left(node.durable.size() + tearing(int(bytes.size() - node.durable.size()) + 1));
    }

    static QString pathOf(int descriptor)
    {
        char buffer[4096];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
        const ssize_t size = ::readlink(link.constData(), buffer, sizeof buffer - 1);
        return size > 0 ? QFile::decodeName(QByteArray(buffer, qsizetype(size))) : QString();
    }

    static ssize_t simWrite(int descriptor, const void* data, size_t size)
    {
        if (const int error = active()->enter()) {
            errno = error;
            return -1;
        }
        return ::write(descriptor, data, size);
    }
    static int simFlush(int descriptor)
    {
        SimulatedFiles& files = *active();
        if (const int error = files.enter()) {
            errno = error;
            return -1;
        }
        const QString path = pathOf(descriptor);
        files.nodeAt(path)->durable = readReal(path);
        return 0;
    }
    static int simRename(const char* from, const char* to)
    {
        SimulatedFiles& files = *active();
        if (const int error = files.enter()) {
            errno = error;
            return -1;
        }
        const QString source = QFile::decodeName(from);
        const QString target = QFile::decodeName(to);
        const std::shared_ptr<Node> node = files.nodeAt(source);
        if (::rename(from, to) != 0)
            return -1;
        struct stat status { };
        ::lstat(to, &status);
        files.m_live.remove(source);
        files.m_live.insert(target, { status.st_ino, node });
        if (files.m_killAfterRename > 0 && ++files.m_renames == files.m_killAfterRename)
            files.m_crashAt = files.m_calls + 1;
        return 0;
    }
    static int simFlushFolder(const char* folder)
    {
        SimulatedFiles& files = *active();
        const QString path = QFileInfo(QFile::decodeName(folder)).absoluteFilePath();
        if (const int error = files.enter()) {
            errno = error;
            return -1;
        }
        QMap<QString, std::shared_ptr<Node>>& durable = files.m_durable[path];
        durable.clear();
        for (const QString& name : entries(path))
            durable.insert(name, files.nodeAt(path + QLatin1Char('/') + name));
        return 0;
    }
    static int simOpen(const char* path, int flags, mode_t mode)
    {
        if (const int error = active()->enter()) {
            errno = error;
            return -1;
        }
        return ::open(path, flags, mode);
    }
    static int simTruncate(int descriptor, off_t length)
    {
        if (const int error = active()->enter()) {
            errno = error;
            return -1;
        }
        return ::ftruncate(descriptor, length);
    }
    // A crash planned at a write may come in the middle of it: the bytes before it stay written.
    static ssize_t simPwrite(int descriptor, const void* data, size_t size, off_t offset)
    {
        SimulatedFiles& files = *active();
        if (files.tearing && !files.m_image && files.m_calls + 1 == files.m_crashAt && size > 0)
            [[maybe_unused]] const ssize_t part
                = ::pwrite(descriptor, data, size_t(files.tearing(int(size))), offset);
        if (const int error = files.enter()) {
            errno = error;
            return -1;
        }
        return ::pwrite(descriptor, data, size, offset);
    }
    static int simUnlink(const char* path)
    {
        if (const int error = active()->enter()) {
            errno = error;
            return -1;
        }
        return ::unlink(path);
    }
    static int simChmod(const char* path, mode_t mode)
    {
        if (const int error = active()->enter(true)) {
            errno = error;
            return -1;
        }
        return ::chmod(path, mode);
    }

    FileIO::SystemCalls m_saved;
    QStringList m_folders;
    // Per folder, the names on the disk and the file each names.
    QHash<QString, QMap<QString, std::shared_ptr<Node>>> m_durable;
    QHash<QString, Live> m_live;
    std::optional<Image> m_image;
    std::int64_t m_calls = 0;
    std::int64_t m_crashAt = 0;
    Crash m_crash = Crash::kill;
    std::int64_t m_failAt = 0;
    int m_error = 0;
    bool m_refuseModes = false;
    bool m_holdFailures = false;
    int m_killAfterRename = 0;
    int m_renames = 0;
};

}
