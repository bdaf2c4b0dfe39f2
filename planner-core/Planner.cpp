/*
 * Keeps a list of dated items and a history of what was done to them. An item starts pending,
 * rings once `advance` finds its time reached, and ends completed or skipped through `finish`;
 * moving it with `update` or `snooze` makes it pending again under its next schedule revision. The
 * changing operations edit `items` and append a matching activity to `activities`, so the two
 * lists belong together. The queries return sorted copies and leave both lists alone. `migrated`
 * uses the history to fill in what version 1 items lack.
 */
#include "planner-core/Planner.h"

#include "planner-core/HistoryQuery.h"

#include "planner-core/PlannerError.h"
#include "planner-core/PlanningTime.h"
#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <algorithm>
#include <limits>

namespace prane {

namespace {

    // Limit for one call of `applyAdjustments`: 20 pass, 21 are refused before any of them is
    // looked at.
    constexpr qsizetype maximumAdjustments = 20;

    // The revision after a move; saturates instead of overflowing.
    std::int64_t nextRevision(std::optional<std::int64_t> revision)
    {
        // An item without a revision counts as 0, so its first move gives 1; one at 4 goes to 5.
        const std::int64_t current = revision.value_or(0);
        return current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
    }

    // Orders ids like their upper-case text, which is the order of their 16 bytes.
    bool idLess(const QUuid& a, const QUuid& b) { return a.toRfc4122() < b.toRfc4122(); }

    // The id settles the last tie, so items with different ids never compare equal and std::sort,
    // which is not stable, still gives one fixed order.
    bool timeLess(const PlanItem& a, const PlanItem& b)
    {
        if (a.scheduledAt != b.scheduledAt)
            return a.scheduledAt < b.scheduledAt;
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return idLess(a.id, b.id);
    }

    // The moments of one calendar day: the same-day test without a zone lookup per element, which
    // matters for a history of many thousand entries.
    struct DayInterval {
        // The end is the start of the next calendar day, not the start plus 24 hours, so the
        // length follows the calendar across a clock change.
        DayInterval(Date day, const Calendar& calendar)
        {
            const QDate date = calendar.day(day);
            start = calendar.startOfDay(date);
            end = calendar.startOfDay(date.addDays(1));
        }
        // Half-open: the first moment of the next day is outside, so no moment belongs to two
        // days.
        bool contains(Date date) const { return date >= start && date < end; }
        Date start;
        Date end;
    };

    // Takes the list by value so that callers can move their result in and have it sorted in
    // place.
    QList<PlanItem> inTimeOrder(QList<PlanItem> items)
    {
        std::sort(items.begin(), items.end(), timeLess);
        return items;
    }

}

// The title is measured after trimming, so blanks around it do not count, while the note is
// measured as given. Callers must store the returned text, not the title they passed in.
QString Planner::validateItemText(const QString& title, const QString& note)
{
    const QString trimmed = UnicodeText::trimmed(title);
    if (trimmed.isEmpty())
        throw PlannerError(PlannerError::emptyTitle);
    if (UnicodeText::graphemeCount(trimmed) > PlanItem::maximumTitleLength)
        throw PlannerError(PlannerError::tooLong);
    if (!UnicodeText::withinLength(note, PlanItem::maximumNoteLength))
        throw PlannerError(PlannerError::tooLong);
    return trimmed;
}

qsizetype Planner::indexOfItem(const QUuid& id) const
{
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (items[index].id == id)
            return index;
    }
    return -1;
}

// The pointer is borrowed from `items`: a change to the list can leave it dangling, so it must not
// be kept across one.
const PlanItem* Planner::item(const QUuid& id) const
{
    const qsizetype index = indexOfItem(id);
    return index < 0 ? nullptr : &items[index];
}

QUuid Planner::add(const QString& title, const QString& note, Date at, Date now, const Calendar& calendar)
{
    const QString trimmed = validateItemText(title, note);
    PlanningTime::validate(at, now, calendar);
    const PlanItem item = PlanItem::make(trimmed, note, at, now);
    items.append(item);
    // A new item has no earlier state, hence the empty last argument; the other operations pass
    // the item as it was.
    activities.append(
        Activity::make(item, QStringLiteral("新增事項"), now, ActivitySource::user, std::nullopt));
    return item.id;
}

void Planner::update(
    const QUuid& id, const QString& title, const QString& note, Date at, Date now, const Calendar& calendar)
{
    const qsizetype index = indexOfItem(id);
    if (index < 0 || !isActive(items[index].state))
        throw PlannerError(PlannerError::inactive);
    const QString trimmed = validateItemText(title, note);
    const PlanItem before = items[index];
    const bool moved = at != before.scheduledAt;
    // An unchanged time is not checked again, so editing the text does not depend on whether the
    // item's time could still be planned now.
    if (moved)
        PlanningTime::validate(at, now, calendar);
    // Saving without a change leaves no trace, neither a new updatedAt nor an activity. Blanks
    // added around the title count as no change, because the trimmed text is compared.
    if (trimmed == before.title && note == before.note && !moved)
        return;

    // The writable reference is taken after the last check. `before` is a full copy and keeps the
    // old values for the revision and the activity.
    PlanItem& item = items[index];
    item.title = trimmed;
    item.note = note;
    item.updatedAt = now;
    // A move makes the item pending whatever it was, so `advance` can ring it again. A text edit
    // leaves state, revision and statusChangedAt alone.
    if (moved) {
        item.scheduledAt = at;
        item.state = TaskState::pending;
        item.scheduleRevision = nextRevision(before.scheduleRevision);
        item.statusChangedAt = now;
        item.lastScheduleAction = QStringLiteral("已改期");
    }
    // One activity per call: if time and text change together, it is recorded as a move.
    activities.append(Activity::make(item, moved ? QStringLiteral("調整時間") : QStringLiteral("修改事項"),
        now, ActivitySource::user, before));
}

void Planner::finish(const QUuid& id, Date now, bool skip)
{
    const qsizetype index = indexOfItem(id);
    if (index < 0 || !isActive(items[index].state))
        throw PlannerError(PlannerError::inactive);
    const PlanItem before = items[index];
    PlanItem& item = items[index];
    // scheduledAt and the revision stay as they are, so a finished item still sorts under the time
    // it was planned for.
    item.state = skip ? TaskState::skipped : TaskState::completed;
    item.statusChangedAt = now;
    item.updatedAt = now;
    activities.append(Activity::make(item, skip ? QStringLiteral("略過事項") : QStringLiteral("標記完成"),
        now, ActivitySource::user, before));
}

void Planner::snooze(const QUuid& id, std::int64_t minutes, Date now, const Calendar& calendar)
{
    const qsizetype index = indexOfItem(id);
    if (index < 0 || items[index].state != TaskState::ringing)
        throw PlannerError(PlannerError::notDue);
    if (minutes <= 0)
        throw PlannerError(PlannerError::invalidDelay);
    // Counted from now, not from the old time: an item due at 9:00 and put off by 10 minutes at
    // 9:07 rings at 9:17. The product is computed in double, so a huge count cannot overflow the
    // integer before `validate` judges the result.
    const Date newTime = now.addingSeconds(double(minutes) * 60.0);
    PlanningTime::validate(newTime, now, calendar);

    const PlanItem before = items[index];
    PlanItem& item = items[index];
    item.scheduledAt = newTime;
    item.state = TaskState::pending;
    item.scheduleRevision = nextRevision(before.scheduleRevision);
    item.statusChangedAt = now;
    item.updatedAt = now;
    item.lastScheduleAction = QStringLiteral("已延後");
    activities.append(
        Activity::make(item, QStringLiteral("延後 %1 分鐘").arg(minutes), now, ActivitySource::user, before));
}

// Records the stop without ending the item: its state stays ringing, so `ringingItems` still lists
// it and it can be snoozed. Unknown ids and items in another state are passed over silently; a
// second call for the same id records a second activity.
void Planner::stopRinging(const QList<QUuid>& ids, Date now)
{
    for (PlanItem& item : items) {
        if (item.state != TaskState::ringing || !ids.contains(item.id))
            continue;
        const PlanItem before = item;
        item.updatedAt = now;
        activities.append(
            Activity::make(item, QStringLiteral("停止鈴聲"), now, ActivitySource::user, before));
    }
}

// Items from an earlier day start ringing too, but with another action text and without being
// returned. At Tuesday 0:05, an item from Monday 23:58 is left out of the result and one from
// Tuesday 0:00 is in it.
QList<QUuid> Planner::advance(Date now, const Calendar& calendar)
{
    QList<QUuid> ringingToday;
    std::optional<Date> startOfToday;
    // Called every second: the list is only written to, which copies it when shared, once an item
    // falls due.
    const auto due = [&](const PlanItem& item) { return item.state == TaskState::pending && item.scheduledAt <= now; };
    // With nothing due, `first` equals the size and the loop below does not run.
    const qsizetype first = std::find_if(items.cbegin(), items.cend(), due) - items.cbegin();
    for (qsizetype index = first; index < items.size(); ++index) {
        if (!due(std::as_const(items)[index]))
            continue;
        PlanItem& item = items[index];
        // Looked up at most once per call and only when something is due, so an idle call needs no
        // calendar work.
        if (!startOfToday)
            startOfToday = calendar.startOfDay(now);
        const PlanItem before = item;
        item.state = TaskState::ringing;
        item.statusChangedAt = now;
        item.updatedAt = now;
        const bool earlierDay = item.scheduledAt < *startOfToday;
        activities.append(
            Activity::make(item, earlierDay ? QStringLiteral("逾時待處理") : QStringLiteral("到點提醒"), now,
                ActivitySource::system, before));
        if (!earlierDay)
            ringingToday.append(item.id);
    }
    return ringingToday;
}

// The result can lie in the past if `advance` has not run since. Ringing items do not count, as
// `advance` does not touch them again.
std::optional<Date> Planner::nextDue() const
{
    std::optional<Date> earliest;
    for (const PlanItem& item : items) {
        if (item.state == TaskState::pending && (!earliest || item.scheduledAt < *earliest))
            earliest = item.scheduledAt;
    }
    return earliest;
}

// Runs the ordinary `finish` and `update` on a copy, so the item rules hold here too. An exception
// from any step drops the copy before it replaces this planner.
void Planner::applyAdjustments(const QList<PlanAdjustment>& adjustments, Date now, const Calendar& calendar)
{
    if (adjustments.isEmpty() || adjustments.size() > maximumAdjustments)
        throw ReplanError(ReplanError::invalid);
    // A second adjustment of one item would meet the result of the first and look stale; finding
    // duplicates up front reports them as invalid instead.
    QSet<QUuid> named;
    for (const PlanAdjustment& adjustment : adjustments) {
        if (named.contains(adjustment.original.id))
            throw ReplanError(ReplanError::invalid);
        named.insert(adjustment.original.id);
    }
    const QSet<QString> pending = cloud ? cloud->pendingEventIDs() : QSet<QString>();

    Planner copy = *this;
    for (const PlanAdjustment& adjustment : adjustments) {
        const PlanItem* current = copy.item(adjustment.original.id);
        // The whole item must equal what the caller saw, so even an edited note makes the
        // adjustment stale. As the ids are distinct, earlier rounds of this loop cannot cause a
        // mismatch.
        if (!current || !(*current == adjustment.original) || !isActive(adjustment.original.state))
            throw ReplanError(ReplanError::stale);
        if (pending.contains(UuidText::lower(adjustment.original.id)))
            throw ReplanError(ReplanError::stale);
        if (adjustment.skip) {
            copy.finish(adjustment.original.id, now, true);
            continue;
        }
        // A time that is not in the future counts as an invalid replan; other broken time rules
        // surface as the PlannerError from `update`.
        if (!(adjustment.date > now))
            throw ReplanError(ReplanError::invalid);
        copy.update(adjustment.original.id, adjustment.original.title, adjustment.original.note,
            adjustment.date, now, calendar);
    }
    *this = std::move(copy);
}

QList<PlanItem> Planner::itemsOn(Date day, const Calendar& calendar) const
{
    const DayInterval wanted(day, calendar);
    QList<PlanItem> result;
    for (const PlanItem& item : items) {
        if (wanted.contains(item.scheduledAt))
            result.append(item);
    }
    return inTimeOrder(std::move(result));
}

// Strictly later: an item at exactly `after` is left out.
QList<PlanItem> Planner::upcomingItems(Date after) const
{
    QList<PlanItem> result;
    for (const PlanItem& item : items) {
        if (item.state == TaskState::pending && item.scheduledAt > after)
            result.append(item);
    }
    return inTimeOrder(std::move(result));
}

QList<PlanItem> Planner::ringingItems() const
{
    QList<PlanItem> result;
    for (const PlanItem& item : items) {
        if (item.state == TaskState::ringing)
            result.append(item);
    }
    return inTimeOrder(std::move(result));
}

// An absent filter lets everything through, and two filters must both match. Monday 9:00, Tuesday
// 8:00 and Tuesday 14:00 come out as Tuesday 8:00, Tuesday 14:00, Monday 9:00.
QList<PlanItem> Planner::filteredItems(
    std::optional<Date> day, std::optional<TaskState> state, const Calendar& calendar) const
{
    const std::optional<QDate> wanted = day ? std::optional(calendar.day(*day)) : std::nullopt;
    struct Entry {
        QDate day;
        // Points into `items`, which stays unchanged during the call, so the sort moves small
        // entries instead of whole items.
        const PlanItem* item;
    };
    std::vector<Entry> kept;
    for (const PlanItem& item : items) {
        // The day is also the first sort key, so it is looked up once per item here rather than in
        // each comparison.
        const QDate itemDay = calendar.day(item.scheduledAt);
        if (wanted && itemDay != *wanted)
            continue;
        if (state && item.state != *state)
            continue;
        kept.push_back({ itemDay, &item });
    }
    std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.day != b.day)
            return a.day > b.day;
        return timeLess(*a.item, *b.item);
    });
    QList<PlanItem> result;
    result.reserve(qsizetype(kept.size()));
    for (const Entry& entry : kept)
        result.append(*entry.item);
    return result;
}

// Returns positions in `activities`, so a caller can decode just the entries it needs. Entries
// before `from` are skipped, and a negative `from` counts as 0.
std::vector<qsizetype> historyEntryIndices(const Planner& planner, std::optional<QUuid> itemID,
    std::optional<Date> day, const Calendar& calendar, qsizetype from)
{
    // Read from the entries' identifiers and times: no entry is decoded.
    const History& activities = planner.activities;
    const std::optional<DayInterval> wanted = day ? std::optional(DayInterval(*day, calendar)) : std::nullopt;
    std::vector<qsizetype> kept;
    for (qsizetype index = std::max<qsizetype>(from, 0); index < activities.size(); ++index) {
        const HistoryEntry& entry = activities.entry(index);
        if (itemID && entry.itemID() != *itemID)
            continue;
        if (wanted && !wanted->contains(entry.at()))
            continue;
        kept.push_back(index);
    }
    const auto newerFirst = [&activities](qsizetype a, qsizetype b) {
        const Date atA = activities.entry(a).at();
        const Date atB = activities.entry(b).at();
        if (atA != atB)
            return atA > atB;
        return a > b;
    };
    // Entries are recorded as time goes on, so the oldest-first list usually needs only reversing.
    std::reverse(kept.begin(), kept.end());
    // Covers entries recorded out of time order. Times 10, 12, 12, 11 at indices 0 to 3 reverse to
    // 3, 2, 1, 0, fail the test and are sorted to 2, 1, 3, 0.
    if (!std::is_sorted(kept.begin(), kept.end(), newerFirst))
        std::sort(kept.begin(), kept.end(), newerFirst);
    return kept;
}

QList<Activity> Planner::historyEntries(
    std::optional<QUuid> itemID, std::optional<Date> day, const Calendar& calendar) const
{
    const std::vector<qsizetype> kept = historyEntryIndices(*this, itemID, day, calendar);
    QList<Activity> result;
    result.reserve(qsizetype(kept.size()));
    for (qsizetype index : kept)
        result.append(activities[index]);
    return result;
}

// Version 3 and 4 planners come back as they are, and version 2 gets only the new number.
Planner Planner::migrated() const
{
    Planner result = *this;
    if (version >= 3)
        return result;
    result.version = 3;
    if (version != 1)
        return result;

    // The history of each item, in history order.
    QHash<QUuid, QList<const Activity*>> history;
    for (const Activity& entry : activities)
        history[entry.itemID].append(&entry);

    for (PlanItem& item : result.items) {
        const QList<const Activity*> entries = history.value(item.id);
        item.scheduleRevision = item.scheduleRevision.value_or(0);
        // The item's last activity stands for its latest change; without any history its creation
        // does.
        item.updatedAt = entries.isEmpty() ? item.createdAt : entries.last()->at;
        if (item.state == TaskState::pending)
            continue;
        QString wanted;
        switch (item.state) {
        case TaskState::ringing:
            wanted = QStringLiteral("到點提醒");
            break;
        case TaskState::completed:
            wanted = QStringLiteral("完成事項");
            break;
        case TaskState::skipped:
            wanted = QStringLiteral("略過事項");
            break;
        case TaskState::missed:
            wanted = QStringLiteral("跨日封存・未完成");
            break;
        // Pending items have left the loop body above; this case only completes the switch.
        case TaskState::pending:
            break;
        }
        // Searched from the newest entry back, since an item that was moved can have rung more
        // than once and the last time counts. Without a match the field stays empty.
        item.statusChangedAt.reset();
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if ((*it)->action == wanted) {
                item.statusChangedAt = (*it)->at;
                break;
            }
        }
    }
    return result;
}

}
