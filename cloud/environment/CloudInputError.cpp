/*
 * Gives each refused input its sentence for the user.
 */
#include "cloud/environment/CloudInputError.h"

namespace prane {

QString CloudInputError::description() const
{
    // The limits 120 and 2,000 are plain text here, while eventPayload checks PlanItem's
    // constants: change them together.
    switch (errorCase()) {
    case title:
        return QStringLiteral("請填寫行程名稱，最多 120 字。");
    case note:
        return QStringLiteral("備註最多 2,000 字。");
    case date:
        return QStringLiteral("請選擇今天或明天的時間。");
    case past:
        return QStringLiteral("這個時間已經過了，請確認要保留這項安排。");
    case ended:
        return QStringLiteral("這件事已結束，請重新整理行程。");
    case notDue:
        return QStringLiteral("還沒到提醒時間，可以用編輯調整時間。");
    }
    return {};
}

}
