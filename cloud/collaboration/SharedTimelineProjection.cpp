/*
 * Turns the shared events of a snapshot into timeline entries as the signed-in user sees them.
 * events() walks the array and entry() reads one element, asking statusText() for the status line,
 * actions() for the buttons and companion() for the other person's name. Nothing is kept between
 * calls, so the result depends on the two arguments alone.
 */
#include "cloud/collaboration/SharedTimelineProjection.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "planner-core/CloudEvent.h"

namespace prane::SharedTimelineProjection {

namespace {

    const QString pendingAcceptance = QStringLiteral("pending_acceptance");
    const QString scheduled = QStringLiteral("scheduled");
    const QString declined = QStringLiteral("declined");
    const QString cancelled = QStringLiteral("cancelled");

    using CollaborationWire::text;

    // Looks the event's "friendship_id" up among the snapshot's friends; the first match gives the
    // name. No match, or a friend without "peer_name", gives the general word.
    QString companion(const AccountJSON& snapshot, const AccountJSON& event)
    {
        const auto friendship = text(event, QStringLiteral("friendship_id"));
        for (const AccountJSON& entry : CollaborationWire::friends(snapshot)) {
            if (text(entry, QStringLiteral("id")) == friendship)
                return text(entry, QStringLiteral("peer_name")).value_or(QStringLiteral("好友"));
        }
        return QStringLiteral("好友");
    }

    // The user's own answer is tested before the shared status: "completed" on a cancelled event
    // still reads 自己已完成. `due` matters for an agreed event alone, `mine` for one that waits for
    // acceptance.
    QString statusText(const QString& status, const std::optional<QString>& personal, bool mine, bool due)
    {
        if (personal == QLatin1String("completed"))
            return QStringLiteral("自己已完成");
        if (personal == QLatin1String("skipped"))
            return QStringLiteral("自己已略過");
        if (status == scheduled)
            return due ? QStringLiteral("已到時間") : QStringLiteral("已約定");
        if (status == cancelled)
            return QStringLiteral("已取消");
        if (status == declined)
            return QStringLiteral("已婉拒");
        if (status == pendingAcceptance)
            return mine ? QStringLiteral("等待好友") : QStringLiteral("待你回應");
        return QStringLiteral("狀態待更新");
    }

    // `ended` is tested first, so an agreed event that the user has already skipped offers nothing
    // although its status is still "scheduled". A status not known here gets no actions either.
    QList<TimelineAction> actions(const QString& status, bool ended, bool mine)
    {
        if (ended)
            return {};
        if (status == pendingAcceptance) {
            if (mine)
                return { TimelineAction::cancel };
            return { TimelineAction::accept, TimelineAction::decline, TimelineAction::cancel };
        }
        if (status == scheduled)
            return { TimelineAction::complete, TimelineAction::skip, TimelineAction::cancel };
        return {};
    }

    std::optional<TimelineEvent> entry(const AccountJSON& snapshot, const AccountJSON& event, Date now)
    {
        const auto id = text(event, QStringLiteral("id"));
        const auto title = text(event, QStringLiteral("title"));
        const auto scheduledAt = text(event, QStringLiteral("scheduled_at"));
        if (!id || !title || !scheduledAt)
            return std::nullopt;
        const auto date = CloudEvent::parseTimestamp(*scheduledAt);
        if (!date)
            return std::nullopt;

        const QString status = text(event, QStringLiteral("status")).value_or(QString());
        const bool mine = text(event, QStringLiteral("creator")) == CollaborationWire::userID(snapshot);
        const auto personal = text(event, QStringLiteral("personal_status"));
        // A personal answer ends the entry for this user, whatever the shared status says.
        const bool ended = status == declined || status == cancelled || personal.has_value();

        // Due includes the exact moment: an event at 10:00 projected at 10:00 already reads 已到時間,
        // at 09:59 still 已約定.
        return TimelineEvent { *id, *title, text(event, QStringLiteral("note")).value_or(QString()), *date,
            true, companion(snapshot, event), statusText(status, personal, mine, !(now < *date)), ended,
            text(event, QStringLiteral("version")).value_or(QString()), actions(status, ended, mine),
            status == scheduled };
    }

}

QList<TimelineEvent> events(const AccountJSON& snapshot, Date now)
{
    QList<TimelineEvent> result;
    for (const AccountJSON& event : CollaborationWire::events(snapshot)) {
        if (auto shared = entry(snapshot, event, now))
            result.append(std::move(*shared));
    }
    return result;
}

}
