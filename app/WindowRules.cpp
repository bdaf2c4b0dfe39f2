/*
 * Turns planner data into what the window shows: timeline events, history groups, change lines,
 * page texts and the settings list. The timeline part has two routes to the same event: a search
 * of the outbox for a single item, and a cached walk over the whole planner that looks items up in
 * an index of the outbox. Both reduce the outbox to one batch state per item and build the event
 * with the same helper, so they agree. The remaining functions keep no state and work from their
 * arguments alone.
 */
#include "app/WindowRules.h"

#include "app/PersonalTimelineEvent.h"
#include "ui-kit/time/TimelineClock.h"
#include "wire/UuidText.h"

#include <QMap>
#include <QUrl>

#include <memory>
#include <vector>

namespace prane::WindowRules {

QString pageTitle(PraneSection section)
{
    switch (section) {
    case PraneSection::Home:
        return QStringLiteral("首頁");
    case PraneSection::Events:
        return QStringLiteral("行程");
    case PraneSection::Friends:
        return QStringLiteral("好友");
    case PraneSection::Me:
        break;
    }
    return QStringLiteral("我");
}

QString pageSubtitle(PraneSection section)
{
    // Home has no subtitle of its own and shares the text of Me.
    switch (section) {
    case PraneSection::Events:
        return QStringLiteral("自己的安排，和一起的時間。");
    case PraneSection::Friends:
        return QStringLiteral("與重要的人，一起安排。");
    case PraneSection::Home:
    case PraneSection::Me:
        break;
    }
    return QStringLiteral("你的個人檔案與偏好設定。");
}

namespace {

    // Whether a batch of the outbox carries an item: none (0), one waiting (1), one refused (2).
    quint8 batchStateOf(const DesktopBatch* batch) { return !batch ? 0 : batch->error ? 2 : 1; }

    // What the timeline reads of the item's event without making it, as eventOf makes it.
    TimelineEvents::Outline outlineOf(const PlanItem& item, quint8 batchState)
    {
        // Has to follow the same rules as eventOf, since lists are counted by outlines before the
        // events exist. A finished item with a batch is neither ended nor active here: its change
        // is still on the way.
        const bool active = isActive(item.state);
        const bool waiting = batchState != 0;
        return { item.scheduledAt, false, !active && !waiting, active && !waiting, active && !waiting };
    }

    // The item's event, `batchState` as batchStateOf tells it for the first batch of the outbox that
    // carries the item.
    TimelineEvent eventOf(const PlanItem& item, bool signedIn, quint8 batchState)
    {
        const bool active = isActive(item.state);
        const bool batch = batchState != 0;
        // One list per form, shared by the events: a planner of many items makes no list per item.
        static const auto withVisibility = [](QList<TimelineAction> actions) {
            // The list arrives by value, so appending leaves the signed-out list it was made from
            // as it was.
            actions << TimelineAction::visibility;
            return actions;
        };
        static const QList<TimelineAction> open
            = { TimelineAction::edit, TimelineAction::complete, TimelineAction::skip, TimelineAction::history };
        static const QList<TimelineAction> ringing = { TimelineAction::edit, TimelineAction::snooze,
            TimelineAction::complete, TimelineAction::skip, TimelineAction::history };
        static const QList<TimelineAction> openSignedIn = withVisibility(open);
        static const QList<TimelineAction> ringingSignedIn = withVisibility(ringing);
        static const QList<TimelineAction> finished = { TimelineAction::history };
        static const QList<TimelineAction> waiting = { TimelineAction::sync, TimelineAction::history };
        QList<TimelineAction> actions;
        // A batch outranks the item's state: a ringing item with a refused batch offers sync and
        // history, not snooze, and its status tells of the batch.
        if (batch) {
            actions = waiting;
        } else if (active) {
            const bool rings = item.state == TaskState::ringing;
            actions = signedIn ? (rings ? ringingSignedIn : openSignedIn) : (rings ? ringing : open);
        } else {
            actions = finished;
        }

        QString status;
        if (batch)
            status = batchState == 2 ? QStringLiteral("變更需處理") : QStringLiteral("待同步");
        else
            status = label(item.state);

        TimelineEvent event;
        // Upper case here, while the outbox is searched with the lower-case form; the two texts of
        // one id do not compare equal.
        event.rawID = UuidText::upper(item.id);
        event.title = item.title;
        event.note = item.note;
        event.date = item.scheduledAt;
        event.shared = false;
        event.companion = QStringLiteral("自己");
        event.status = status;
        event.ended = !active && !batch;
        event.version = personalEventVersion(item);
        event.actions = actions;
        event.focusEligible = active && !batch;
        return event;
    }

}

TimelineEvent timelineEvent(const PlanItem& item, const Planner& planner, bool signedIn)
{
    const DesktopBatch* batch = nullptr;
    if (planner.cloud) {
        const QString eventID = UuidText::lower(item.id);
        // Stops at the first batch in outbox order that names the item, the same choice
        // indexOutbox makes, so a later refused batch does not change the status while an earlier
        // one waits.
        for (const DesktopBatch& candidate : planner.cloud->outbox) {
            if (DesktopBatch::eventIDs(candidate.body).contains(eventID)) {
                batch = &candidate;
                break;
            }
        }
    }
    return eventOf(item, signedIn, batchStateOf(batch));
}

QList<TimelineEvent> personalEvents(const Planner& planner, bool signedIn)
{
    // The temporary lives until the end of this expression, so the reference from update is still
    // valid when the list is taken from it.
    return PersonalEvents().update(planner, signedIn).list();
}

const TimelineEvents& PersonalEvents::update(const Planner& planner, bool signedIn)
{
    static const QList<DesktopBatch> noOutbox;
    const QList<DesktopBatch>& outbox = planner.cloud ? planner.cloud->outbox : noOutbox;
    // An outbox that was never indexed must not pass as unchanged, although an empty one equals
    // the initial member.
    const bool sameOutbox = m_made && outbox == m_outbox;
    const bool fresh = !m_made || signedIn != m_signedIn;
    // Comparing the buffer addresses is enough because QList shares its data on copy: m_items
    // holds on to the buffer, so a planner that changes its list gets a new one, and the old
    // address cannot be reused meanwhile.
    if (!fresh && sameOutbox && planner.items.size() == m_items.size()
        && planner.items.constData() == m_items.constData())
        return m_events;
    if (!m_made || !sameOutbox)
        indexOutbox(outbox);

    // The old items by id, made only once an item is not where it was.
    QHash<QUuid, qsizetype> previous;
    QList<TimelineEvents::Outline> outlines;
    QList<quint8> batchStates;
    // The places shared with the last list, by index; none when every event is new.
    TimelineEvents::Places kept;
    outlines.reserve(planner.items.size());
    batchStates.reserve(planner.items.size());
    // After a change of sign-in the actions of open items differ, so no event is carried over and
    // this stays empty.
    if (!fresh)
        kept.resize(size_t(planner.items.size()));
    for (qsizetype index = 0; index < planner.items.size(); ++index) {
        const PlanItem& item = planner.items[index];
        // The index holds positions in the current outbox; -1 stands for an item that no batch
        // carries.
        const qsizetype waiting = m_waiting.isEmpty() ? -1 : m_waiting.value(item.id, -1);
        const quint8 batchState = batchStateOf(waiting < 0 ? nullptr : &outbox[waiting]);
        outlines << outlineOf(item, batchState);
        batchStates << batchState;
        qsizetype from = -1;
        if (!fresh) {
            // Covers the common case of edits in place without building the hash.
            if (index < m_items.size() && m_items[index].id == item.id) {
                from = index;
            } else {
                // With a new item put in front of 1000 others, index 0 builds the hash and finds
                // nothing; the old item now at index 1 is then found at 0.
                if (previous.isEmpty()) {
                    previous.reserve(m_items.size());
                    for (qsizetype old = 0; old < m_items.size(); ++old)
                        previous.insert(m_items[old].id, old);
                }
                from = previous.value(item.id, -1);
            }
        }
        // The old items, batch states and events are still needed here under their old positions,
        // which is why the members are replaced after the loop. An equal item whose batch went
        // from waiting to refused is not shared, as its status text changes.
        if (from >= 0 && m_batchStates[from] == batchState && m_items[from] == item)
            kept[size_t(index)] = m_events.share(from);
    }
    m_made = true;
    m_signedIn = signedIn;
    // Shares the planner's buffer, which the address test of the next call relies on.
    m_items = planner.items;
    m_outbox = outbox;
    // Has to come before the local list is moved into the maker below.
    m_batchStates = batchStates;
    // The maker runs later, when an event is read, so it captures its own copies of the items and
    // states instead of references to the planner or to this call's locals.
    m_events = TimelineEvents(
        std::move(outlines),
        [items = planner.items, signedIn, batchStates = std::move(batchStates)](qsizetype index) {
            return eventOf(items[index], signedIn, batchStates[index]);
        },
        std::move(kept));
    return m_events;
}

void PersonalEvents::indexOutbox(const QList<DesktopBatch>& outbox)
{
    m_waiting.clear();
    for (qsizetype index = 0; index < outbox.size(); ++index) {
        for (const QString& id : DesktopBatch::eventIDs(outbox[index].body)) {
            // Only the service's lower-case form names an item.
            const std::optional<QUuid> uuid = UuidText::parse(id);
            // Keeps the earliest batch of an id: with x in batch 0 and x and y in batch 1, x maps
            // to 0 and y to 1. The check of the spelling matches the text comparison in
            // timelineEvent.
            if (uuid && UuidText::lower(*uuid) == id && !m_waiting.contains(*uuid))
                m_waiting.insert(*uuid, index);
        }
    }
}

int activeCount(const TimelineEvents& events)
{
    int count = 0;
    // Reads outlines, so counting makes no events. An item with a batch counts as active even when
    // its own state is finished.
    for (qsizetype index = 0; index < events.size(); ++index)
        count += events.outline(index).ended ? 0 : 1;
    return count;
}

std::optional<Date> scopeDay(int scope, Date now, Date chosen)
{
    // A scope other than 0 or 1 falls to the chosen day.
    if (scope == 0)
        return std::nullopt;
    return scope == 1 ? now : chosen;
}

QList<PlanItem> historyItems(
    const Planner& planner, std::optional<Date> day, std::optional<TaskState> state, const Calendar& calendar)
{
    QList<PlanItem> items = planner.filteredItems(day, state, calendar);
    // Active items go after the filter has run, so asking for an active state gives an empty
    // history.
    items.removeIf([](const PlanItem& item) { return isActive(item.state); });
    return items;
}

QList<std::pair<Date, QList<PlanItem>>> historyGroups(const QList<PlanItem>& items, const Calendar& calendar)
{
    // Keyed by the seconds of the day's start, so the map sorts the days while items within a day
    // keep the order they came in.
    QMap<double, QList<PlanItem>> byDay;
    // The day of the item before, as moments: items in day order look their zone up once a day.
    Date dayStart;
    Date nextDayStart;
    for (const PlanItem& item : items) {
        // Both bounds begin alike, which makes the half-open range empty and sends the first item
        // to the calendar. An item exactly at midnight belongs to the day it starts.
        if (!(dayStart <= item.scheduledAt && item.scheduledAt < nextDayStart)) {
            const QDate day = calendar.day(item.scheduledAt);
            dayStart = calendar.startOfDay(day);
            // Taken from the calendar instead of adding 24 hours, since a day on which the clocks
            // change is shorter or longer.
            nextDayStart = calendar.startOfDay(day.addDays(1));
        }
        byDay[dayStart.secondsSinceReferenceDate()] << item;
    }
    QList<std::pair<Date, QList<PlanItem>>> groups;
    // Walks the ascending map backwards. The step comes before the read because the end iterator
    // points at no entry; without items the loop does not run.
    for (auto day = byDay.constEnd(); day != byDay.constBegin();) {
        --day;
        groups.append({ Date(day.key()), day.value() });
    }
    return groups;
}

QString historyEmptyText(const Planner& planner)
{
    // A planner that holds only active items gets the second text, since the first speaks of
    // having no items at all.
    return planner.items.isEmpty() ? QStringLiteral("還沒有建立任何行程。")
                                   : QStringLiteral("目前日期與狀態篩選沒有結果。");
}

QList<OperationChange> operationChanges(const PlanItem& before, const PlanItem& after, const QTimeZone& zone)
{
    static const QString arrow = QStringLiteral(" → ");
    QList<OperationChange> lines;
    // Lines come in a fixed order of time, title, state and note, and a field that did not change
    // adds none, so equal copies give an empty list.
    if (before.scheduledAt != after.scheduledAt) {
        const QString from = TimelineClock::dateTimeSecondsText(before.scheduledAt, zone);
        const QString to = TimelineClock::dateTimeSecondsText(after.scheduledAt, zone);
        lines.append(
            { OperationChange::Field::scheduledAt, QStringLiteral("時間：") + from + arrow + to, from, to });
    }
    if (before.title != after.title) {
        lines.append({ OperationChange::Field::title,
            QStringLiteral("名稱：") + before.title + arrow + after.title, before.title, after.title });
    }
    if (before.state != after.state) {
        lines.append({ OperationChange::Field::state,
            QStringLiteral("狀態：") + label(before.state) + arrow + label(after.state), label(before.state),
            label(after.state) });
    }
    if (before.note != after.note) {
        // An empty note gets a visible placeholder, so a note that was added or removed still
        // shows both sides.
        const auto shown
            = [](const QString& note) { return note.isEmpty() ? QStringLiteral("（空白）") : note; };
        lines.append({ OperationChange::Field::note, QString(), shown(before.note), shown(after.note) });
    }
    return lines;
}

QString operationDetail(const Activity& activity, const QTimeZone& zone)
{
    // Only an addition has a detail line, and it needs the after copy for its time; everything
    // else returns an empty text.
    if (activity.before || !activity.after || activity.kind() != ActivityKind::add)
        return {};
    return QStringLiteral("安排：") + TimelineClock::dateTimeSecondsText(activity.after->scheduledAt, zone);
}

QList<SettingsElement> settingsElements(bool hasSharedSpace, bool signedIn)
{
    QList<SettingsElement> elements;
    // Sharing needs both the space and the sign-in, while the preference status further down needs
    // only the space: signed out with a shared space, the page has the status but not the sharing
    // entry.
    if (hasSharedSpace && signedIn)
        elements << SettingsElement::sharing;
    elements << SettingsElement::accountHeading << SettingsElement::account << SettingsElement::reminders
             << SettingsElement::quickSettings;
    if (hasSharedSpace)
        elements << SettingsElement::preferenceStatus;
    elements << SettingsElement::recordsHeading << SettingsElement::history << SettingsElement::operations
             << SettingsElement::exportRecords << SettingsElement::appearance
             << SettingsElement::desktopHeading << SettingsElement::pinned << SettingsElement::hide
             << SettingsElement::about;
    return elements;
}

QString versionText(const std::optional<QString>& version)
{
    // Without a version the label stands alone.
    return QStringLiteral("版本 ") + version.value_or(QString());
}

QUrl privacyAddress(const QString& stagingBaseAddress)
{
    // Strict parsing refuses malformed text instead of repairing it. Text without a host, such as
    // an empty string or a bare path, also ends in the empty address.
    const QUrl base(stagingBaseAddress, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    // Built anew from the host alone, so a port such as 8443, a path, a query or user details in
    // the base do not carry over, and the scheme is https even for an http base.
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(base.host());
    address.setPath(QStringLiteral("/privacy"));
    return address;
}

}
