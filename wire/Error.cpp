/*
 * Builds the sentences that tell a user what failed. Each description() gives a fixed text except
 * FileError's, which sentence() assembles from the operation and the system error, and what()
 * hands the same text out as UTF-8.
 */
#include "wire/Error.h"

#include <cerrno>

namespace prane {

const char* Error::what() const noexcept
{
    // The bytes are kept in the error because the returned pointer must outlive this call; it is
    // good while the error lives.
    if (m_what.isEmpty())
        m_what = description().toUtf8();
    return m_what.constData();
}

JSONDecodingError::JSONDecodingError(QString detail)
    : m_detail(std::move(detail))
{
}

QString JSONDecodingError::description() const
{
    return QStringLiteral("資料格式不正確或缺少必要內容，無法讀取。");
}

QString JSONEncodingError::description() const { return QStringLiteral("資料含有無法寫成 JSON 的數值。"); }

FileError::FileError(Operation operation, QString path, int systemError)
    : m_operation(operation)
    , m_path(std::move(path))
    , m_systemError(systemError)
{
}

QString FileError::description() const { return sentence(m_operation, m_systemError); }

QString FileError::sentence(Operation operation, int systemError)
{
    const QString failed = operation == Operation::read ? QStringLiteral("無法讀取檔案") : QStringLiteral("無法寫入檔案");
    if (systemError == 0)
        return failed + u'。';
    // Causes of the program's own are negative, so they cannot collide with errno values, which
    // are positive.
    static const struct {
        int systemError;
        const char16_t* cause;
    } causes[] = {
        { ENOSPC, u"磁碟空間已滿" },
        { EROFS, u"檔案所在的磁碟是唯讀的" },
        { EACCES, u"沒有存取這個檔案的權限" },
        { EPERM, u"沒有存取這個檔案的權限" },
        { EDQUOT, u"已超過磁碟配額" },
        { EFBIG, u"檔案超過系統允許的大小" },
        { EIO, u"磁碟發生讀寫錯誤" },
        { EISDIR, u"這個路徑是資料夾，不是檔案" },
        { ENOTDIR, u"路徑中有一段不是資料夾" },
        { ENOENT, u"檔案或它所在的資料夾不存在" },
        { ENAMETOOLONG, u"路徑太長" },
        { ELOOP, u"路徑中的符號連結太多層" },
        { EMFILE, u"同時開啟的檔案太多" },
        { ENFILE, u"同時開啟的檔案太多" },
        { EBUSY, u"檔案正被其他程式使用" },
        { ETXTBSY, u"檔案正被其他程式使用" },
        { EXDEV, u"檔案無法在不同的磁碟之間搬移" },
        { notRegularFile, u"這個路徑不是一般檔案（而是 FIFO、裝置或通訊端）" },
        { overSizeLimit, u"檔案超過 256 MiB，遠大於任何行程資料" },
        { foreignFolder, u"檔案所在的資料夾屬於另一個使用者，普蘭不在別人的資料夾裡讀寫資料" },
        { notOwnFile, u"檔案所在的資料夾別人也能寫入，而這個檔案不是你自己的一般檔案（可能是連結或被換過）" },
        { folderMoved, u"資料檔所在的資料夾在普蘭執行時被移動、改名或換掉了；請結束普蘭，再從資料檔現在的位置開啟" },
    };
    // ENOSPC on a write gives "磁碟空間已滿，無法寫入檔案。"; an unlisted 22 on a read falls through to
    // "發生未預期的系統錯誤，無法讀取檔案（錯誤代碼 22）。".
    for (const auto& entry : causes) {
        if (entry.systemError == systemError)
            return QString::fromUtf16(entry.cause) + u'，' + failed + u'。';
    }
    // The number is for whoever looks into it; the words come first.
    return QStringLiteral("發生未預期的系統錯誤，") + failed
        + QStringLiteral("（錯誤代碼 %1）。").arg(systemError);
}

}
