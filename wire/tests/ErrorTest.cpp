/*
 * Checks the sentence a FileError gives its reader, built from the operation that failed and the
 * system error number. Each row makes an error for the path "/x" and compares its whole
 * description, so wording, punctuation and the order of reason and operation are all fixed here.
 */
#include "wire/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace prane;

TEST(FileError, SaysWhyForTheCommonSystemErrors)
{
    using Operation = FileError::Operation;
    // Error number 0 stands for no known reason and leaves just the operation's clause. ENOTSUP
    // shows the fallback, which puts the number after the clause; the 95 in that row is the Linux
    // value.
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
        { Operation::read, EISDIR, "這個路徑是資料夾，不是檔案，無法讀取檔案。" },
        { Operation::write, ENOTDIR, "路徑中有一段不是資料夾，無法寫入檔案。" },
        { Operation::read, ENOENT, "檔案或它所在的資料夾不存在，無法讀取檔案。" },
        { Operation::write, ENAMETOOLONG, "路徑太長，無法寫入檔案。" },
        { Operation::read, ELOOP, "路徑中的符號連結太多層，無法讀取檔案。" },
        { Operation::write, EMFILE, "同時開啟的檔案太多，無法寫入檔案。" },
        { Operation::write, ETXTBSY, "檔案正被其他程式使用，無法寫入檔案。" },
        { Operation::write, EXDEV, "檔案無法在不同的磁碟之間搬移，無法寫入檔案。" },
        { Operation::write, ENOTSUP, "發生未預期的系統錯誤，無法寫入檔案（錯誤代碼 95）。" },
    };
    for (const auto& row : cases) {
        EXPECT_EQ(FileError(row.operation, QStringLiteral("/x"), row.systemError).description(),
            QString::fromUtf8(row.sentence))
            << row.systemError;
    }
}
