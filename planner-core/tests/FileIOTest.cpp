#include "planner-core/FileIO.h"
#include "wire/Error.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>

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
    EXPECT_FALSE(QFile::exists(target));

    const QString fresh = folder + QStringLiteral("/fresh.json");
    FileIO::writeNew(fresh, "new", 0600);
    EXPECT_EQ(readFile(fresh), QByteArray("new"));
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST(FileIO, AFailedWriteSaysWhy)
{
    const QString folder = makeTemporaryFolder();
    const QString path = folder + QStringLiteral("/planner.json");
    try {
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
    for (qsizetype index = 0; index < bytes.size(); ++index)
        bytes[index] = char((std::uint64_t(index) * 0x9E3779B97F4A7C15ULL) >> 56);
    writeFile(path, bytes);
    EXPECT_EQ(FileIO::readIfExists(path), bytes);
}
