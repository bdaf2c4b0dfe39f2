/*
 * Gives each account failure case one fixed sentence in Traditional Chinese, chosen by a switch
 * without a default label.
 */
#include "account/AccountClientError.h"

namespace prane {

QString AccountClientError::description() const
{
    switch (m_case) {
    case invalidEndpoint:
        return QStringLiteral("服務位址或請求路徑不正確。");
    case invalidResponse:
        return QStringLiteral("服務回應的內容不正確。");
    case wrongAccount:
        return QStringLiteral("回應或已保存的登入不屬於這個帳號或服務。");
    case keychain:
        return QStringLiteral("無法存取系統鑰匙圈。");
    case keychainLocked:
        return QStringLiteral("系統鑰匙圈已鎖定。");
    case keychainUnavailable:
        return QStringLiteral("找不到系統鑰匙圈服務。");
    case loginRequired:
        return QStringLiteral("需要先登入。");
    case deletionPending:
        return QStringLiteral("帳號刪除正在進行中。");
    case deletionConfigurationRequired:
        return QStringLiteral("缺少刪除帳號所需的設定。");
    }
    // Reached only by a value outside the enumerators, since each named case returns above; the
    // result is then a null string.
    return {};
}

}
