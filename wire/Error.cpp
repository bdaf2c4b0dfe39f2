#include "wire/Error.h"

#include <cerrno>

namespace prane {

const char* Error::what() const noexcept
{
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
    const auto because = [&](const char16_t* cause) -> QString { return QString::fromUtf16(cause) + u'，' + failed + u'。'; };
    switch (systemError) {
    case 0:
        return failed + u'。';
    case ENOSPC:
        return because(u"磁碟空間已滿");
    case EROFS:
        return because(u"檔案所在的磁碟是唯讀的");
    case EACCES:
    case EPERM:
        return because(u"沒有存取這個檔案的權限");
    case EDQUOT:
        return because(u"已超過磁碟配額");
    case EFBIG:
        return because(u"檔案超過系統允許的大小");
    case EIO:
        return because(u"磁碟發生讀寫錯誤");
    default:
        return failed + QStringLiteral("（錯誤代碼 %1）。").arg(systemError);
    }
}

}
