/*
 * Computes what one timeline event says about itself at a given time, and orders and selects
 * events in plain lists. Everything rests on one ordering, by date and then by id, which the
 * sorting and selecting functions share. Lists are taken by value or copied into new ones, so the
 * caller's list keeps its order.
 */
#include "ui-kit/timeline/TimelineEvent.h"

#include "ui-kit/time/WholeMinutes.h"

#include <algorithm>

namespace prane {

namespace {

    // Order by Unicode scalar values. UTF-16 order differs from it only where a surrogate pair meets a
    // unit of U+E000..U+FFFF; shifting both ranges puts supplementary characters last, where they belong.
    bool lessByScalarValues(QStringView a, QStringView b)
    {
        // The first differing unit decides. If b runs out first, or both end together, a is not
        // less; if only a runs out, it is a proper prefix and sorts first.
        const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        if (right == b.end())
            return false;
        if (left == a.end())
            return true;
        auto fixup = [](char16_t unit) -> char16_t {
            if (unit >= 0xE000)
                return unit - 0x800;
            if (unit >= 0xD800)
                return unit + 0x2000;
            return unit;
        };
        char16_t x = left->unicode();
        char16_t y = right->unicode();
        // Below U+D800 the raw units already compare correctly. For U+FF01 against U+1F600, whose
        // first unit is D83D, the shift gives F701 and F83D, so U+FF01 comes first.
        if (x >= 0xD800 && y >= 0xD800) {
            x = fixup(x);
            y = fixup(y);
        }
        return x < y;
    }

}

QString TimelineEvent::id() const
{
    return (shared ? QStringLiteral("shared/") : QStringLiteral("personal/")) + rawID;
}

QString TimelineEvent::statusText(Date now) const
{
    if (ended || !focusEligible)
        return status;
    if (now < date)
        return shared ? status : QStringLiteral("待提醒");
    // From here the time has come, so the difference is zero or more. 60 minutes reads "已過 1 小時"
    // and 125 reads "已過 2 小時 5 分鐘".
    const std::int64_t minutes = WholeMinutes::truncated(now.secondsSince(date));
    QString base;
    if (minutes <= 0) {
        base = QStringLiteral("剛到時間");
    } else if (minutes <= 59) {
        base = QStringLiteral("已過 %1 分鐘").arg(minutes);
    } else {
        base = QStringLiteral("已過 %1 小時").arg(minutes / 60);
        if (minutes % 60 != 0)
            base += QStringLiteral(" %1 分鐘").arg(minutes % 60);
    }
    return base + (shared ? QStringLiteral(" · 已約定") : QStringLiteral(" · 待處理"));
}

bool TimelineEvent::awaitsCompletion(Date now) const
{
    return !shared && !ended && focusEligible && hasArrived(now)
        && actions.contains(TimelineAction::complete);
}

bool TimelineEvent::isOrderedBefore(const TimelineEvent& a, const TimelineEvent& b, DateOrder order)
{
    // The id breaks ties so that the order does not depend on the input. Its prefix counts too: at
    // equal times "personal/" sorts before "shared/".
    if (a.date == b.date)
        return lessByScalarValues(a.id(), b.id());
    return order == DateOrder::earlierFirst ? a.date < b.date : b.date < a.date;
}

QList<TimelineEvent> TimelineEvent::sorted(QList<TimelineEvent> events, DateOrder order)
{
    std::stable_sort(events.begin(), events.end(),
        [order](const TimelineEvent& a, const TimelineEvent& b) { return isOrderedBefore(a, b, order); });
    return events;
}

QList<TimelineEvent> TimelineEvent::newestFirst(QList<TimelineEvent> events)
{
    return sorted(std::move(events), DateOrder::laterFirst);
}

std::optional<TimelineEvent> TimelineEvent::focusEvent(const QList<TimelineEvent>& events, Date now)
{
    QList<TimelineEvent> upcoming;
    QList<TimelineEvent> arrived;
    for (const TimelineEvent& event : events) {
        // An event whose time is exactly now counts as arrived, in agreement with hasArrived.
        if (event.ended || !event.focusEligible)
            continue;
        (now < event.date ? upcoming : arrived).append(event);
    }
    if (!upcoming.isEmpty())
        return sorted(std::move(upcoming), DateOrder::earlierFirst).first();
    if (!arrived.isEmpty())
        return newestFirst(std::move(arrived)).first();
    return std::nullopt;
}

QList<TimelineEvent> TimelineEvent::awaitingCompletion(const QList<TimelineEvent>& events, Date now)
{
    QList<TimelineEvent> waiting;
    for (const TimelineEvent& event : events) {
        if (event.awaitsCompletion(now))
            waiting.append(event);
    }
    return sorted(std::move(waiting), DateOrder::earlierFirst);
}

}
