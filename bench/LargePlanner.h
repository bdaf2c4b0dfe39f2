#pragma once

#include "planner-core/Planner.h"

#include <QString>

// The planner the benchmarks measure with: thousands of finished items and their history.
namespace prane::LargePlanner {

inline const QString titles[] = { "繳交季度報告", "和設計組開會", "打電話給牙醫預約洗牙", "買牛奶和雞蛋",
    "回覆客戶的報價信", "整理桌面與文件", "準備明天簡報的投影片", "去郵局寄包裹" };
inline const QString notes[] = { "記得帶筆電和充電器，會議室在七樓東側。", "",
    "先確認上週的數字，再把圖表更新到最新版本；有問題找小林。", "全脂牛奶兩瓶、雞蛋一盒（十顆）",
    "報價單在共享資料夾 /報價/2026 裡，寄出前請主管過目。" };
inline const QString actions[] = { "新增事項", "到點提醒", "延後 5 分鐘", "調整時間", "標記完成" };

// A planner with `entries` history entries: five per item (add, ring, snooze, move, complete), each
// with full copies of the item before and after.
inline Planner make(int entries)
{
    Planner planner;
    const Date start(787000000.25);
    for (int index = 0; index * 5 < entries; ++index) {
        PlanItem item = PlanItem::make(titles[index % 8], notes[index % 5],
            start.addingSeconds(index * 1800.5), start.addingSeconds(index * 1800.0 - 3600.125));
        std::optional<PlanItem> before;
        for (int step = 0; step < 5 && planner.activities.size() < entries; ++step) {
            const Date at = item.createdAt.addingSeconds(step * 611.375);
            if (step == 1)
                item.state = TaskState::ringing;
            if (step == 2 || step == 3) {
                item.state = TaskState::pending;
                item.scheduledAt = item.scheduledAt.addingSeconds(300);
                item.scheduleRevision = *item.scheduleRevision + 1;
                item.lastScheduleAction = step == 2 ? QStringLiteral("已延後") : QStringLiteral("已改期");
            }
            if (step == 4)
                item.state = TaskState::completed;
            item.updatedAt = at;
            item.statusChangedAt = at;
            planner.activities.append(Activity::make(
                item, actions[step], at, step == 1 ? ActivitySource::system : ActivitySource::user, before));
            before = item;
        }
        planner.items.append(item);
    }
    return planner;
}

}
