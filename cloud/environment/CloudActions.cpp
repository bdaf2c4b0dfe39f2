/*
 * Turns the user's input for an event into the body of a write, and turns service codes, states
 * and operation kinds into Chinese text for the user. A write passes its checks in a fixed order,
 * and the first failure is thrown as a CloudInputError. CloudEvent::writePayload then builds the
 * fields, and what it puts there decides whether the time is checked. The text functions compare
 * exact strings and end in a general sentence for anything they don't know.
 */
#include "cloud/environment/CloudActions.h"

#include "cloud/environment/CloudInputError.h"
#include "planner-core/CloudEvent.h"
#include "planner-core/PlanItem.h"
#include "planner-core/PlanningTime.h"
#include "wire/UnicodeText.h"

namespace prane::CloudActions {

AccountJSON eventPayload(const CloudEvent* existing, const QString& title, const QString& note, Date date,
    bool allowPast, Date now, const Calendar& calendar, bool isPrivate)
{
    // Comes before the input checks, so an event that is no longer active is refused as ended
    // whatever else is wrong with the input.
    if (existing && existing->status != QLatin1String("active"))
        throw CloudInputError(CloudInputError::ended);
    const QString trimmedTitle = UnicodeText::trimmed(title);
    // Counted in graphemes after trimming: an emoji of several code points is one character, outer
    // spaces use up no length, and a title of spaces alone is refused as empty.
    if (trimmedTitle.isEmpty() || UnicodeText::graphemeCount(trimmedTitle) > PlanItem::maximumTitleLength)
        throw CloudInputError(CloudInputError::title);
    if (UnicodeText::graphemeCount(note) > PlanItem::maximumNoteLength)
        throw CloudInputError(CloudInputError::note);

    // Stays empty for a new event; for an edit it holds the old content that writePayload compares
    // with.
    std::optional<CloudEventContent> before;
    if (existing)
        before = CloudEventContent { existing->title, existing->note, existing->date };
    AccountJSON::Object payload
        = CloudEvent::writePayload(before, CloudEventContent { trimmedTitle, note, date }, allowPast);
    // Without this key the time is left alone, so the title of an event whose time has passed can
    // be edited without a date or past error.
    if (payload.contains(QStringLiteral("scheduled_at"))) {
        // allowPast does not lift this check: a time outside the window is refused even when the
        // user has confirmed a past one. A time equal to now counts as past below.
        if (!PlanningTime::window(now, calendar).contains(date))
            throw CloudInputError(CloudInputError::date);
        if (!(date > now) && !allowPast)
            throw CloudInputError(CloudInputError::past);
    }
    // Privacy is set only at creation: for an edit isPrivate is ignored, and for a new event false
    // leaves the key out.
    if (!existing && isPrivate)
        payload.insert(QStringLiteral("is_private"), true);
    return AccountJSON(payload);
}

QString message(const QString& code)
{
    if (code == QLatin1String("VERSION_CONFLICT"))
        return QStringLiteral("另一台裝置已修改這件事，請查看最新內容後再決定。");
    if (code == QLatin1String("EVENT_ENDED"))
        return QStringLiteral("這件事已在另一台裝置結束，這次修改尚未套用。");
    if (code == QLatin1String("OUTSIDE_PLANNING_WINDOW")
        || code == QLatin1String("PAST_TIME_REQUIRES_CONFIRMATION"))
        return QStringLiteral("這次安排的日期需要重新確認。請保留內容，選擇新的時間。");
    if (code == QLatin1String("EVENT_EXISTS"))
        return QStringLiteral("這件事已存在，請先查看同步後的內容。");
    if (code == QLatin1String("BASE_VERSION_EXPIRED"))
        return QStringLiteral("離線期間較長，請查看最新內容再重新修改。");
    if (code == QLatin1String("RATE_LIMITED"))
        return QStringLiteral("這個帳號短時間內送出太多變更；內容保留在這台電腦，稍後會自動送出。");
    if (code == QLatin1String("EVENT_QUOTA_EXCEEDED"))
        return QStringLiteral("帳號在服務上的事項已達上限，這件事尚未同步，內容保留在這台電腦。請聯絡服務的管理者。");
    if (code == QLatin1String("STORAGE_QUOTA_EXCEEDED"))
        return QStringLiteral("帳號在服務上保存的紀錄已達上限，這次變更尚未同步，內容保留在這台電腦。請聯絡服務的管理者。");
    return QStringLiteral("這次變更尚未被接受，內容已保留，請稍後重試或查看行程。");
}

QString statusLabel(const CloudEvent& event, Date now) { return statusLabel(event.status, event.date, now); }

QString statusLabel(const QString& status, Date date, Date now)
{
    // Only an active event depends on the clock; at exactly its time it already has the second
    // label.
    if (status == QLatin1String("active"))
        return now < date ? QStringLiteral("待提醒") : QStringLiteral("待處理");
    if (status == QLatin1String("completed"))
        return QStringLiteral("已標記完成");
    if (status == QLatin1String("skipped"))
        return QStringLiteral("已略過");
    return QStringLiteral("歷史未處理");
}

QString operationLabel(const QString& kind)
{
    if (kind == QLatin1String("create"))
        return QStringLiteral("新增事項");
    if (kind == QLatin1String("edit"))
        return QStringLiteral("修改事項");
    if (kind == QLatin1String("reschedule"))
        return QStringLiteral("調整時間");
    if (kind == QLatin1String("snooze"))
        return QStringLiteral("延後 5 分鐘");
    if (kind == QLatin1String("complete"))
        return QStringLiteral("標記完成");
    if (kind == QLatin1String("skip"))
        return QStringLiteral("略過事項");
    return QStringLiteral("更新行程");
}

}
