#include "planner-core/PlannerFile.h"

#include "planner-core/FileIO.h"
#include "planner-core/HistoryReader.h"
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerError.h"
#include "wire/Error.h"
#include "wire/OpenedFolder.h"
#include "wire/UuidText.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

namespace {

    // A planner is the user's own: its file and every copy of it are private to the user from the
    // moment they exist, linked to an account or not.
    constexpr int fileMode = 0600;

    QByteArray encodeWith(const Planner& planner, PlannerCoding::EntryText entries)
    {
        JSONWriter writer(JSONFormat::pretty);
        // Items and entries with their copies run to roughly a kilobyte each.
        writer.reserve(4096 + (planner.items.size() + planner.activities.size()) * 1100);
        PlannerCoding::write(writer, planner, entries);
        return writer.take();
    }

    // Reads a planner from one document with the file's parser.
    Planner readDocument(simdjson::dom::parser& parser, const QByteArray& bytes)
    {
        const JSONDocument document(parser, bytes);
        return PlannerCoding::readPlanner(document.root());
    }

    // The same for a whole file. The parser's memory runs to over ten times the document's size:
    // after a large file it is not kept for the life of the file object. (What follows a history,
    // read at every load, keeps it: a parser made anew for it costs more at the next load.)
    Planner readFile(simdjson::dom::parser& parser, const QByteArray& bytes)
    {
        const std::unique_ptr<simdjson::dom::parser, void (*)(simdjson::dom::parser*)> release(
            bytes.size() >= JSONDocument::largeDocument ? &parser : nullptr,
            [](simdjson::dom::parser* used) { *used = simdjson::dom::parser(); });
        return readDocument(parser, bytes);
    }

    Planner decodeIn(simdjson::dom::parser& parser, const QByteArray& bytes)
    {
        // A history in the writer's form is checked as it stands; the rest of the file, without it,
        // is read as usual, meanwhile, on the thread that finds where the history ends. Anything
        // unexpected reads the whole file the usual way, which gives every refusal its usual error.
        std::optional<Planner> rest;
        const auto readRest = [&](qsizetype historyEnd) {
            try {
                // An empty history leaves nothing to cut out: the file is read in place, without a
                // copy of what may be many megabytes of items.
                if (QByteArrayView(bytes).first(historyEnd).endsWith("[]")) {
                    rest = readFile(parser, bytes);
                    return;
                }
                const QByteArrayView tail = QByteArrayView(bytes).sliced(historyEnd);
                QByteArray text;
                // Room for the parser's padding, so that it reads the bytes in place.
                text.reserve(16 + tail.size() + 64);
                text.append("{\"activities\":[]").append(tail);
                rest = readDocument(parser, text);
            } catch (const Error&) {
            }
        };
        qsizetype historyEnd = 0;
        if (std::optional<History> history = HistoryReader::readCanonical(bytes, historyEnd, readRest)) {
            if (rest) {
                rest->activities = std::move(*history);
                return std::move(*rest);
            }
        }
        return readFile(parser, bytes);
    }

}

PlannerFile::PlannerFile(QString path)
    : m_path(std::move(path))
    , m_parser(std::make_unique<simdjson::dom::parser>())
{
}

PlannerFile::~PlannerFile() = default;

PlannerFile::PlannerFile(PlannerFile&&) noexcept = default;

PlannerFile& PlannerFile::operator=(PlannerFile&&) noexcept = default;

QByteArray PlannerFile::encode(const Planner& planner)
{
    return encodeWith(planner, PlannerCoding::EntryText::encoded);
}

Planner PlannerFile::decode(const QByteArray& bytes)
{
    simdjson::dom::parser parser;
    return decodeIn(parser, bytes);
}

Planner PlannerFile::decodeWith(const QByteArray& bytes) const { return decodeIn(*m_parser, bytes); }

std::optional<QByteArray> PlannerFile::readBytes() const
{
    // In a folder others may write to or swap, only the user's own regular file is read.
    const OpenedFolder folder(QFileInfo(m_path).absolutePath());
    const bool ownFolder = folder.standing() == OpenedFolder::Standing::own
        || folder.standing() == OpenedFolder::Standing::missing;
    return FileIO::readIfExists(m_path, ownFolder ? FileIO::Owner::anyone : FileIO::Owner::thisUser);
}

Planner PlannerFile::read() const
{
    const auto bytes = readBytes();
    if (!bytes)
        return Planner();
    return decodeWith(*bytes);
}

Planner PlannerFile::load() const
{
    const auto bytes = readBytes();
    if (!bytes)
        return Planner();
    // What was read stays what is on the disk. A failed flush leaves the next save's own flush to
    // settle it; the start goes on.
    FileIO::flushFolderOnOpen(m_path);
    const Planner planner = decodeWith(*bytes);
    if (planner.version >= 3)
        return planner;

    const Planner migrated = planner.migrated();
    const QByteArray migratedBytes = encodeWith(migrated, PlannerCoding::EntryText::kept);
    const QFileInfo info(m_path);
    const QString backup = info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".v")
        + QString::number(planner.version) + QLatin1Char('-') + UuidText::upper(QUuid::createUuid())
        + QStringLiteral(".backup.json");
    FileIO::writeNew(backup, *bytes, fileMode);
    if (beforeMigrationCheck)
        beforeMigrationCheck();
    if (readBytes() != bytes)
        throw PlannerError(PlannerError::fileChanged);
    FileIO::writeAtomically(m_path, migratedBytes, fileMode);
    return migrated;
}

void PlannerFile::save(const Planner& planner) const
{
    FileIO::makeParentFolder(m_path);
    // Written in pieces as it is encoded: a large history never sits in memory twice.
    FileIO::AtomicFile file(m_path, fileMode);
    JSONWriter writer(JSONFormat::pretty, [&](QByteArrayView piece) { file.write(piece); });
    PlannerCoding::write(writer, planner, PlannerCoding::EntryText::kept);
    writer.finish();
    file.commit();
}

PlannerFileLock::PlannerFileLock(const QString& dataFilePath)
    : m_lockPath(dataFilePath + QStringLiteral(".lock"))
{
    FileIO::makeParentFolder(dataFilePath);
    // Another user's folder is never used: its owner could replace the data, or hold the lock.
    const OpenedFolder folder(QFileInfo(dataFilePath).absolutePath());
    if (folder.standing() == OpenedFolder::Standing::foreign)
        throw FileError(FileError::Operation::read, dataFilePath, FileError::foreignFolder);
    // A link planted at the lock's name is refused, never followed to create a file elsewhere; what
    // is opened must be the user's own regular file, in the folder just judged.
    const QByteArray lockName = QFile::encodeName(QFileInfo(m_lockPath).fileName());
    const int descriptor = folder.descriptor() < 0
        ? -1
        : ::openat(folder.descriptor(), lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
              0600);
    if (descriptor < 0) {
        const int cause = folder.descriptor() < 0 ? folder.openError() : errno;
        throw FileError(FileError::Operation::write, m_lockPath, cause == ELOOP ? FileError::notOwnFile : cause);
    }
    struct stat lock { };
    if (::fstat(descriptor, &lock) != 0 || !S_ISREG(lock.st_mode) || lock.st_uid != ::geteuid()) {
        ::close(descriptor);
        throw FileError(FileError::Operation::write, m_lockPath, FileError::notOwnFile);
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw PlannerError(PlannerError::alreadyOpen);
    }
    m_descriptor = descriptor;
    // A copy of the planner that a killed save left before its rename; no save runs without this lock.
    FileIO::removeLeftoverTemporaries(dataFilePath);
}

void PlannerFileLock::checkInPlace() const
{
    // The data file's path must still lead to the folder whose lock is held: a save through a folder
    // renamed, moved or swapped since would write where no lock guards it.
    struct stat held { };
    struct stat named { };
    if (::fstat(m_descriptor, &held) != 0 || ::stat(QFile::encodeName(m_lockPath).constData(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        throw FileError(FileError::Operation::write, m_lockPath.chopped(5), FileError::folderMoved);
}

PlannerFileLock::~PlannerFileLock()
{
    if (m_descriptor >= 0) {
        ::flock(m_descriptor, LOCK_UN);
        ::close(m_descriptor);
    }
}

}
