/*
 * Tests file reading and writing against a real temporary folder: what is refused, which error
 * comes back, in what order bytes, names and folder entries reach the disk, and what the file lock
 * cleans up. For the order, RecordedCalls swaps the table behind FileIO::systemCalls for functions
 * that log each step and then pass it on, or fail with a chosen errno. The log is shared by the
 * whole process, so a recorder has to be gone before the next one starts.
 */
#include "planner-core/FileIO.h"
#include "planner-core/PlannerError.h"
#include "planner-core/PlannerFile.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestEnvironment.h"
#include "wire/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>

using namespace prane;
using namespace prane::testing;

TEST(FileIO, WriteNewNeverReplacesOrFollowsWhatIsThere)
{
    const QString folder = makeTemporaryFolder();
    const QString existing = folder + QStringLiteral("/existing.json");
    const QString target = folder + QStringLiteral("/target.json");
    const QString link = folder + QStringLiteral("/link.json");
    writeFile(existing, "kept");
    ASSERT_TRUE(QFile::link(target, link));

    EXPECT_THROW(FileIO::writeNew(existing, "new"), FileError);
    EXPECT_EQ(readFile(existing), QByteArray("kept"));
    EXPECT_THROW(FileIO::writeNew(link, "new"), FileError) << "a dangling link is not followed";
    // Following the link would have created the target.
    EXPECT_FALSE(QFile::exists(target));

    const QString fresh = folder + QStringLiteral("/fresh.json");
    FileIO::writeNew(fresh, "new", 0600);
    EXPECT_EQ(readFile(fresh), QByteArray("new"));
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    // No permission bit for group or others may be set, as 0600 asks.
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST(FileIO, AFailedWriteSaysWhy)
{
    const QString folder = makeTemporaryFolder();
    const QString path = folder + QStringLiteral("/planner.json");
    try {
        // Caps files at 16 bytes, so the 64 byte write fails. It lives inside the try block and is
        // gone before the handler runs.
        const FileSizeLimit limit(16);
        FileIO::writeAtomically(path, QByteArray(64, 'x'));
        ADD_FAILURE() << "the write went through";
    } catch (const FileError& error) {
        EXPECT_EQ(error.systemError(), EFBIG);
        EXPECT_EQ(error.description(), QStringLiteral("檔案超過系統允許的大小，無法寫入檔案。"));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(FileIO, ALargeFileIsReadWholeAndInOrder)
{
    const QString path = makeTemporaryFolder() + QStringLiteral("/large.json");
    // Sized so that no piece of a split read ends on a round offset; no two pages hold the same bytes.
    QByteArray bytes((9 << 20) + 12345, Qt::Uninitialized);
    // Each byte depends on its index through the top byte of a wrapping 64-bit product, so a piece
    // that is moved, repeated or left out changes the result.
    for (qsizetype index = 0; index < bytes.size(); ++index)
        bytes[index] = char((std::uint64_t(index) * 0x9E3779B97F4A7C15ULL) >> 56);
    writeFile(path, bytes);
    EXPECT_EQ(FileIO::readIfExists(path), bytes);
}

// Only a regular file within the limit is read; the rest is refused from the opened file, at once.
TEST(FileIO, ReadsOnlyARegularFileWithinTheLimit)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("kinds"));
    // Size alone would not catch the odd kinds: a FIFO with no writer blocks a plain open for
    // reading, and /dev/zero reports size 0 yet never ends. A test that hangs here points to a
    // kind that is no longer checked before the read.
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        int cause; // 0: read
    } cases[] = {
        { "regular", [](const QString& path) { writeFile(path, "{}"); }, 0 },
        { "empty", [](const QString& path) { writeFile(path, ""); }, 0 },
        { "at the limit",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(FileIO::readLimit));
            },
            0 },
        { "one byte over",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(FileIO::readLimit + 1));
            },
            FileError::overSizeLimit },
        { "FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
            FileError::notRegularFile },
        { "link to /dev/zero", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
            FileError::notRegularFile },
        { "link to /dev/null", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path)); },
            FileError::notRegularFile },
        { "folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, EISDIR },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/file-") + QString::number(index++);
        // A failed ASSERT inside make leaves just that lambda, so the checks below still run.
        c.make(path);
        if (c.cause == 0) {
            const std::optional<QByteArray> bytes = FileIO::readIfExists(path);
            ASSERT_TRUE(bytes.has_value());
            // Comparing sizes spares building a second copy of the file at the limit; the
            // large-file test is the one that compares bytes.
            EXPECT_EQ(bytes->size(), QFileInfo(path).size());
            continue;
        }
        try {
            FileIO::readIfExists(path);
            ADD_FAILURE() << "read";
        } catch (const FileError& error) {
            EXPECT_EQ(error.systemError(), c.cause);
            EXPECT_EQ(error.operation(), FileError::Operation::read);
        }
    }
}

namespace {

// Puts recording calls in place of the system's while it lives: each call is logged with the
// name of the file it touched (a temporary as "~" and its target's name, a backup's UUID as "*")
// and then made for real, a flush failing when told to.
class RecordedCalls {
public:
    // Takes over the table and clears the log and the failure switches, so a test must set its
    // switches after this. Two recorders must not overlap: the second would save the first one's
    // functions as the real ones, and each call would then run into itself without end.
    RecordedCalls()
        : m_saved(FileIO::systemCalls())
    {
        real() = m_saved;
        log().clear();
        failFlush() = false;
        failFolderFlush() = 0;
        FileIO::systemCalls() = { &write, &flush, &rename, &flushFolder };
    }
    // Puts the saved calls back even when an ASSERT or an exception ends the test early.
    ~RecordedCalls() { FileIO::systemCalls() = m_saved; }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    // Static, like the other shared state, because the replacements are static functions with no
    // object to reach.
    static QStringList& log()
    {
        static QStringList calls;
        return calls;
    }
    static bool& failFlush()
    {
        static bool fails = false;
        return fails;
    }
    // The errno a folder flush fails with; 0 for none.
    static int& failFolderFlush()
    {
        static int error = 0;
        return error;
    }

private:
    static FileIO::SystemCalls& real()
    {
        static FileIO::SystemCalls calls {};
        return calls;
    }
    // Cuts the random part out of a name so that logs can be compared. A dot, state.json, a dot,
    // 32 hex digits and .tmp become ~state.json; old.json.v2- with its UUID and .backup.json
    // becomes old.json.v2-*.backup.json. Other names stay as they are.
    static QString shown(const QString& path)
    {
        static const QRegularExpression temporary(QStringLiteral("^\\.(.+)\\.[0-9a-f]{32}\\.tmp$"));
        static const QRegularExpression backup(QStringLiteral("-[0-9A-F-]{36}\\.backup"));
        QString name = QFileInfo(path).fileName();
        if (const QRegularExpressionMatch match = temporary.match(name); match.hasMatch())
            name = QLatin1Char('~') + match.captured(1);
        return name.replace(backup, QStringLiteral("-*.backup"));
    }
    // write and flush get just a descriptor, so the name is read from the link that Linux keeps
    // for it under /proc/self/fd.
    static QString nameOf(int descriptor)
    {
        return shown(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(descriptor)));
    }
    // Drops a write that repeats the last entry, as the system may take the bytes in several
    // parts: three writes and a flush log two steps.
    static void add(const QString& call)
    {
        // A run of writes to one file is one step.
        if (call.startsWith(QLatin1String("write ")) && !log().isEmpty() && log().last() == call)
            return;
        log() << call;
    }
    static ssize_t write(int descriptor, const void* data, size_t size)
    {
        add(QStringLiteral("write ") + nameOf(descriptor));
        return real().write(descriptor, data, size);
    }
    static int flush(int descriptor)
    {
        add(QStringLiteral("flush ") + nameOf(descriptor));
        if (failFlush()) {
            errno = EIO;
            return -1;
        }
        return real().flush(descriptor);
    }
    static int rename(const char* from, const char* to)
    {
        add(QStringLiteral("rename ") + shown(QFile::decodeName(from)) + QLatin1Char(' ')
            + shown(QFile::decodeName(to)));
        return real().rename(from, to);
    }
    static int flushFolder(const char* folder)
    {
        add(QStringLiteral("flush folder ") + QFileInfo(QFile::decodeName(folder)).fileName());
        if (failFolderFlush() != 0) {
            // Sets errno as the system call would, since the error reported to the test has to
            // carry this cause.
            errno = failFolderFlush();
            return -1;
        }
        return real().flushFolder(folder);
    }

    FileIO::SystemCalls m_saved;
};

}

// Every write of a file reaches the disk before the name that points at it, and the folder's
// entry after it: data file, backups and the account's state files all go through these.
TEST(FileIO, BytesReachTheDiskBeforeTheirNameAndTheFolderAfterIt)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("durable"));
    const QString name = QFileInfo(folder).fileName();
    const QString flushFolder = QStringLiteral("flush folder ") + name;
    Planner planner;
    planner.add(QStringLiteral("繳費"), QString(), Date::fromUnixSeconds(1893459600),
        Date::fromUnixSeconds(1893456000), Calendar(QTimeZone("Asia/Taipei")));
    QByteArray version2 = PlannerFile::encode(planner);
    // Relies on the exact spacing of the encoder's output; if that changes, nothing is replaced
    // and the file stays at version 3, with nothing to migrate.
    version2.replace("\"version\" : 3", "\"version\" : 2");

    // In an atomic write the temporary's bytes are flushed before the rename, so that after a
    // crash the name leads to the old or the new content, not to a half-written file. A new file
    // has its final name from the start, so there is no rename and the folder is flushed last.
    const struct {
        const char* name;
        std::function<void()> write;
        QStringList calls;
    } cases[] = {
        { "an atomic write", [&] { FileIO::writeAtomically(folder + "/state.json", "{}", 0600); },
            { "write ~state.json", "flush ~state.json", "rename ~state.json state.json", flushFolder } },
        { "a new file", [&] { FileIO::writeNew(folder + "/copy.json", "{}", 0600); },
            { "write copy.json", "flush copy.json", flushFolder } },
        { "a save of the planner", [&] { PlannerFile(folder + "/planner.json").save(planner); },
            { "write ~planner.json", "flush ~planner.json", "rename ~planner.json planner.json",
                flushFolder } },
        { "a migration with its backup",
            [&] {
                writeFile(folder + "/old.json", version2);
                RecordedCalls::log().clear();
                PlannerFile(folder + "/old.json").load();
            },
            // The load first settles the entry it read, then backs up and migrates.
            { flushFolder, "write old.json.v2-*.backup.json", "flush old.json.v2-*.backup.json", flushFolder,
                "write ~old.json", "flush ~old.json", "rename ~old.json old.json", flushFolder } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const RecordedCalls recorded;
        entry.write();
        EXPECT_EQ(RecordedCalls::log().join(QLatin1String(" | ")).toStdString(),
            entry.calls.join(QLatin1String(" | ")).toStdString());
    }

    // A flush that fails ends the write before the rename: the old file stays, no temporary is left.
    const RecordedCalls recorded;
    // Set after the recorder is made, as its constructor clears the switch.
    RecordedCalls::failFlush() = true;
    EXPECT_THROW(FileIO::writeAtomically(folder + "/state.json", "new", 0600), FileError);
    EXPECT_EQ(readFile(folder + "/state.json"), QByteArray("{}"));
    EXPECT_EQ(RecordedCalls::log(), QStringList({ "write ~state.json", "flush ~state.json" }));
    // QDir::Hidden is needed, as the temporaries begin with a dot.
    EXPECT_EQ(
        QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")), QStringList());
}

// A folder flush that fails leaves the new file in place and says so, apart from any other failure,
// unless the file system cannot flush folders at all.
TEST(FileIO, AFailedFolderFlushIsReportedWithTheFileInPlace)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("unflushed"));
    const struct {
        const char* name;
        int error;
        bool reported;
    } cases[] = {
        { "a disk error", EIO, true },
        { "a full disk", ENOSPC, true },
        { "a file system that cannot flush folders", EINVAL, false },
        { "one that does not support it", EOPNOTSUPP, false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The errno in the name keeps the cases apart; writeNew in particular needs a name not yet
        // in use.
        const QString atomic = folder + QStringLiteral("/atomic-%1.json").arg(entry.error);
        const QString fresh = folder + QStringLiteral("/new-%1.json").arg(entry.error);
        writeFile(atomic, "old");
        const RecordedCalls recorded;
        RecordedCalls::failFolderFlush() = entry.error;
        const std::function<void()> writes[] = {
            [&] { FileIO::writeAtomically(atomic, "new", 0600); },
            [&] { FileIO::writeNew(fresh, "new", 0600); },
        };
        for (const auto& write : writes) {
            if (entry.reported) {
                // Just UnconfirmedWrite is caught: any other failure would not tell the caller
                // that the file is in place, and it fails the test as an uncaught exception.
                try {
                    write();
                    ADD_FAILURE() << "no failure reported";
                } catch (const FileIO::UnconfirmedWrite& failure) {
                    EXPECT_EQ(failure.systemError(), entry.error);
                }
            } else {
                EXPECT_NO_THROW(write());
            }
        }
        // Both files hold the new bytes in every case, reported or not, so a caller must not take
        // the error to mean the old content.
        EXPECT_EQ(readFile(atomic), QByteArray("new"));
        EXPECT_EQ(readFile(fresh), QByteArray("new"));
    }
}

// What a killed save left before its rename goes once the file's lock is held again; nothing else
// in the folder is touched.
TEST(FileIO, LeftoverTemporariesGoWhenTheLockIsTaken)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("leftovers"));
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A leftover is named by a dot, the file's full name, a dot, exactly 32 lower-case hex digits
    // and .tmp.
    const QStringList leftovers { QStringLiteral(".planner.json.") + hex + QStringLiteral(".tmp"),
        QStringLiteral(".planner.json.ffffffffffffffffffffffffffffffff.tmp") };
    // Apart from the file itself, each of these misses that pattern in one place: no hex part,
    // upper-case digits, 33 digits, another file's name, no dot in front.
    const QStringList kept { QStringLiteral("planner.json"), QStringLiteral(".planner.json.backup.tmp"),
        QStringLiteral(".planner.json.") + hex.toUpper() + QStringLiteral(".tmp"),
        QStringLiteral(".planner.json.") + hex + QStringLiteral("0.tmp"),
        QStringLiteral(".other.json.") + hex + QStringLiteral(".tmp"),
        QStringLiteral("planner.json.") + hex + QStringLiteral(".tmp") };
    for (const QString& name : leftovers + kept)
        writeFile(folder + QLatin1Char('/') + name, "x");

    {
        const PlannerFileLock lock(folder + QStringLiteral("/planner.json"));
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("planner.json.lock"));
        QStringList expected = kept;
        expected.sort();
        left.sort();
        EXPECT_EQ(left, expected);
    }
    // A second holder is refused before it touches the first one's save under way.
    const PlannerFileLock lock(folder + QStringLiteral("/planner.json"));
    // Written after the lock is taken, since taking it would have removed the file; it plays the
    // save under way.
    writeFile(folder + QLatin1Char('/') + leftovers.first(), "x");
    EXPECT_THROW(PlannerFileLock(folder + QStringLiteral("/planner.json")), PlannerError);
    // Cleaning up before the lock is won would have deleted it.
    EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + leftovers.first()));
}
