#include "wire/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace prane;

TEST(FileError, SaysWhyForTheCommonSystemErrors)
{
    using Operation = FileError::Operation;
    const struct {
        Operation operation;
        int systemError;
        const char* sentence;
    } cases[] = {
        { Operation::write, 0, "無法寫入檔案。" },
        { Operation::read, 0, "無法讀取檔案。" },
        { Operation::write, ENOSPC, "磁碟空間已滿，無法寫入檔案。" },
        { Operation::write, EROFS, "檔案所在的磁碟是唯讀的，無法寫入檔案。" },
        { Operation::write, EACCES, "沒有存取這個檔案的權限，無法寫入檔案。" },
        { Operation::read, EPERM, "沒有存取這個檔案的權限，無法讀取檔案。" },
        { Operation::write, EDQUOT, "已超過磁碟配額，無法寫入檔案。" },
        { Operation::write, EFBIG, "檔案超過系統允許的大小，無法寫入檔案。" },
        { Operation::read, EIO, "磁碟發生讀寫錯誤，無法讀取檔案。" },
        { Operation::write, EXDEV, "無法寫入檔案（錯誤代碼 18）。" },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(FileError(row.operation, QStringLiteral("/x"), row.systemError).description(),
            QString::fromUtf8(row.sentence))
            << row.systemError;
    }
}
