/*
 * Turns each error case of the planner core into the fixed Chinese sentence that describes it,
 * choosing by the case the error object carries.
 */
#include "planner-core/PlannerError.h"

namespace prane {

QString PlannerError::description() const
{
    // No default label, so compilers that check enum switches can point out a new case without a
    // message; a value outside the enum falls through to the empty string.
    switch (errorCase()) {
    case emptyTitle:
        return QStringLiteral("請填寫行程名稱。");
    case outsidePlanningWindow:
        return QStringLiteral("請選擇今天或明天；最晚可安排到明天 23:59。");
    case inactive:
        return QStringLiteral("這個行程已結束，無法重複操作。");
    case notDue:
        return QStringLiteral("延後適用於待處理行程；尚未到點的行程請使用編輯時間。");
    case invalidDelay:
        return QStringLiteral("延後時間必須大於零。");
    case tooLong:
        // The limits are spelled out in the text, so it must change along with them.
        return QStringLiteral("行程名稱最多 120 字，備註最多 2,000 字。");
    case unsupportedVersion:
        return QStringLiteral("資料版本較新或不支援，請使用對應版本的 App 開啟。");
    case invalidData:
        return QStringLiteral("資料包含重複識別碼，請保留原檔並檢查。");
    case fileChanged:
        // PlannerFile::load throws this after writing the backup but before rewriting, so the data
        // file stays as found and the backup remains.
        return QStringLiteral("資料在讀取後已被其他程序更改，已停止遷移。");
    case alreadyOpen:
        return QStringLiteral("另一個「普蘭」正在使用這份資料，請先結束另一個實例。");
    case invalidLocalTime:
        return QStringLiteral("這個時區沒有你選擇的時刻，請選擇其他時間。");
    }
    return {};
}

QString ReplanError::description() const
{
    switch (errorCase()) {
    case stale:
        return QStringLiteral("安排已更新或仍有待同步變更，請關閉後重新查看再調整。");
    case invalid:
        return QStringLiteral("請選擇 1 至 20 件不同的安排，並設定今天或明天尚未到的時間。");
    }
    return {};
}

QString DesktopSyncError::description() const
{
    switch (errorCase()) {
    case identity:
        return QStringLiteral("這份行程已綁定另一個帳號或資料世代，請登入原帳號；資料已保留。");
    case collision:
        // Thrown before applyRemoteEvents changes its working copy, so the planner keeps its
        // items.
        return QStringLiteral("本機與服務有相同識別碼但不同內容，未覆寫；請先保留備份並處理衝突。");
    case waiting:
        return QStringLiteral("這件事還有待傳或衝突操作，請先同步或處理，再繼續修改。");
    case malformed:
        return QStringLiteral("同步資料不完整或格式不支援，已保留本機內容。");
    case tooMany:
        // Matches maximumOperations: a local change needing 21 operations is refused whole, while
        // first linking splits 45 items into batches of 20, 20 and 5.
        return QStringLiteral("一次最多同步 20 件變更，請分批操作。");
    }
    return {};
}

}
