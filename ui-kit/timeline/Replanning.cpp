/*
 * Stateless rules behind the replanning sheet. The movable events become rows, the edited rows are
 * filtered out of them, and that shorter list is what gets checked against the clock. The check
 * counts whatever list it receives, so the filtering has to come first.
 */
#include "ui-kit/timeline/Replanning.h"

#include "ui-kit/time/TimelineClock.h"

#include <algorithm>

namespace prane::Replanning {

QList<PlanChange> rows(const QList<TimelineEvent>& events)
{
    QList<PlanChange> kept;
    for (const TimelineEvent& event : events) {
        if (!event.shared && !event.ended && event.actions.contains(TimelineAction::edit))
            kept.append(PlanChange(event));
    }
    std::stable_sort(kept.begin(), kept.end(),
        [](const PlanChange& a, const PlanChange& b) { return a.original.date < b.original.date; });
    return kept;
}

QList<PlanChange> changedRows(const QList<PlanChange>& rows)
{
    QList<PlanChange> changed;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(changed),
        [](const PlanChange& change) { return change.isChanged(); });
    return changed;
}

std::optional<QString> check(const QList<PlanChange>& changed, Date now, const Calendar& calendar)
{
    if (changed.size() < 1 || changed.size() > maximumChanges)
        return QStringLiteral("請調整 1 至 20 件安排。");
    // With now at 15:00 on the 10th the limit is 00:00 on the 12th: 23:59 on the 11th passes,
    // midnight itself does not.
    const Date limit = calendar.startOfDay(calendar.day(now).addDays(2));
    for (const PlanChange& change : changed) {
        if (change.skip)
            continue;
        // Skipped rows never get here, so an old date on one of them blocks nothing.
        if (!(now < change.date && change.date < limit))
            return QStringLiteral("請把修改的時間設在接下來的今天或明天，或選擇今天先不做。");
    }
    return std::nullopt;
}

QString reviewText(const PlanChange& change, const QTimeZone& zone)
{
    if (change.skip)
        return QStringLiteral("略過 · 今天先不做");
    return TimelineClock::dateTimeText(change.original.date, zone) + QStringLiteral(" → ")
        + TimelineClock::dateTimeText(change.date, zone);
}

}
