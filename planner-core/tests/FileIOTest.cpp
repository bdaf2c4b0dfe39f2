#include "planner-core/FileIO.h"
#include "wire/Error.h"
#include "testing/FileSizeLimit.h"
#include "testing/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
