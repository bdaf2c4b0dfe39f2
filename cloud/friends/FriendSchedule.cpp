#include "cloud/friends/FriendSchedule.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "planner-core/CloudEvent.h"
#include "ui-kit/time/TimelineClock.h"

namespace prane::FriendSchedule {

QString statusLabel(const AccountJSON& status)
{
    const std::optional<QString> text = status.stringValue();
    if (text == QStringLiteral("active"))
        return QStringLiteral("有效安排");
    if (text == QStringLiteral("scheduled"))
        return QStringLiteral("共同安排 · 已接受");
    // A friend's own item that has ended is no invitation waiting for an answer.
    if (text == QStringLiteral("completed"))
        return QStringLiteral("已完成");
    if (text == QStringLiteral("skipped"))
        return QStringLiteral("已略過");
    if (text == QStringLiteral("missed"))
        return QStringLiteral("未處理");
    return QStringLiteral("共同邀請 · 等待回應");
}

QList<Row> rows(const AccountJSON& answer, const QTimeZone& zone)
{
    QList<Row> result;
    for (const char* key : { "items", "common" }) {
        for (const AccountJSON& entry :
            answer[QString::fromLatin1(key)].arrayValue().value_or(AccountJSON::Array())) {
            Row row;
            // A title longer than any client writes reads as absent.
            const auto title = entry[QStringLiteral("title")].stringValue();
            row.title = title && CollaborationWire::titleWithinLimits(*title) ? *title : QStringLiteral("安排");
            if (const auto text = entry[QStringLiteral("scheduled_at")].stringValue()) {
                if (const auto date = CloudEvent::parseTimestamp(*text))
                    row.time = TimelineClock::dateTimeText(*date, zone);
            }
            row.status = statusLabel(entry[QStringLiteral("status")]);
            result.append(row);
        }
    }
    return result;
}

bool showsCommonOnlyNote(const AccountJSON& answer)
{
    return answer[QStringLiteral("shared")].boolValue() != true;
}

bool sharedScope(const std::optional<AccountJSON>& record)
{
    return record && (*record)[QStringLiteral("enabled")].boolValue() == true;
}

void Scope::cycleSucceeded(bool configurationLoaded, const std::optional<AccountJSON>& record)
{
    if (initialized)
        return;
    if (chosen) {
        initialized = true;
        return;
    }
    // A configuration that failed to load holds no record: taking "false" from it would turn a
    // friend's sharing off at the next save.
    if (!configurationLoaded)
        return;
    share = sharedScope(record);
    initialized = true;
}

void Scope::choose(bool value)
{
    share = value;
    chosen = true;
}

}
