/*
 * Maps a transport failure code to a Chinese message: timeouts and oversized replies have their
 * own, the other codes share one.
 */
#include "wire/URLError.h"

namespace prane {

URLError::URLError(Code code)
    : m_code(code)
{
}

QString URLError::description() const
{
    switch (m_code) {
    case Code::timedOut:
        return QStringLiteral("連線逾時，請稍後再試。");
    case Code::dataLengthExceedsMaximum:
        return QStringLiteral("服務回應過大，已停止接收。");
    default:
        return QStringLiteral("無法連線到服務，請確認網路連線。");
    }
}

}
