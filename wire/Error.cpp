#include "wire/Error.h"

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

QString FileError::description() const
{
    return m_operation == Operation::read ? QStringLiteral("無法讀取檔案。")
                                          : QStringLiteral("無法寫入檔案。");
}

}
