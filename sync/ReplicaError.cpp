/*
 * Gives each failure case a fixed Chinese sentence, chosen by the stored case alone.
 */
#include "sync/ReplicaError.h"

namespace prane {

QString ReplicaError::description() const
{
    switch (m_case) {
    case invalidData:
        return QStringLiteral("同步資料不正確，已停止同步。");
    case accountMismatch:
        return QStringLiteral("同步資料屬於另一個帳號、裝置或資料世代。");
    case alreadyOpen:
        return QStringLiteral("同步資料正由另一個程序使用。");
    case busy:
        return QStringLiteral("同步正在進行中。");
    case pendingEvent:
        return QStringLiteral("這件事還有待傳送的變更。");
    case unsupportedVersion:
        return QStringLiteral("同步資料的格式版本不受支援。");
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // an unhandled case.
    return {};
}

}
