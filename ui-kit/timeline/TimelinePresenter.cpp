/*
 * Decides what the timeline and its detail sheet show. The selecting functions filter on outlines
 * and fetch a full event only to return it or to break a tie by id, so a long lazy list stays
 * mostly unmade. The text functions work on one event and the current tick. TimelineSheetState
 * holds the shown event and the chosen action between the sheet's closing and the owner's pickup:
 * open, choose, then takeDeferred.
 */
#include "ui-kit/timeline/TimelinePresenter.h"

#include "ui-kit/time/TimelineClock.h"

#include <algorithm>
#include <vector>

namespace prane {

namespace TimelinePresenter {

    namespace {

        // The timeline's order, read from the outlines: only events at the same time, told apart
        // by id, are made to compare.
        bool isOrderedBefore(const TimelineEvents& events, qsizetype a, qsizetype b)
        {
            // Unequal dates are settled here, and at() is reached only for equal ones. Calling it
            // for every pair would make the events this order is meant to leave unmade.
            const Date first = events.outline(a).date;
            const Date second = events.outline(b).date;
            if (first != second)
                return first < second;
            return TimelineEvent::isOrderedBefore(
                events.at(a), events.at(b), TimelineEvent::DateOrder::earlierFirst);
        }

    }

    bool showsNotice(const QString& notice)
    {
        // The standard notice counts as no notice, as does an empty one.
        return !notice.isEmpty() && notice != QStringView(standardNotice);
    }

    qsizetype focusIndex(const TimelineEvents& events)
    {
        // The first of the candidates in their sorted order, without sorting them.
        qsizetype first = -1;
        for (qsizetype index = 0; index < events.size(); ++index) {
            const TimelineEvents::Outline& outline = events.outline(index);
            if (outline.ended || !outline.focusEligible)
                continue;
            // The current time plays no part: at 9:30, an open event from 9:00 wins over one at
            // 10:00, whereas TimelineEvent::focusEvent would take the 10:00 one. On a full tie the
            // lower index stays.
            if (first < 0 || isOrderedBefore(events, index, first))
                first = index;
        }
        return first;
    }

    std::optional<TimelineEvent> focusEvent(const TimelineEvents& events)
    {
        const qsizetype first = focusIndex(events);
        // The index is tested first because at() must not be called with -1.
        return first < 0 ? std::nullopt : std::optional(events.at(first));
    }

    QList<qsizetype> activeOrder(const TimelineEvents& events)
    {
        // Sorted as their times and places, which sit together in memory, rather than as the events.
        struct Entry {
            Date date;
            qsizetype index;
        };
        std::vector<Entry> entries;
        entries.reserve(size_t(events.size()));
        for (qsizetype index = 0; index < events.size(); ++index) {
            if (const TimelineEvents::Outline& outline = events.outline(index); !outline.ended)
                entries.push_back({ outline.date, index });
        }
        const auto before = [&events](const Entry& a, const Entry& b) {
            // Dates are compared from the entries themselves. Only equal dates go on to
            // isOrderedBefore, which makes both events to compare their ids.
            return a.date != b.date ? a.date < b.date : isOrderedBefore(events, a.index, b.index);
        };
        // Events usually come in time order already; a stable sort would leave them as they are.
        if (!std::is_sorted(entries.begin(), entries.end(), before))
            std::stable_sort(entries.begin(), entries.end(), before);
        QList<qsizetype> order;
        order.reserve(qsizetype(entries.size()));
        for (const Entry& entry : entries)
            order.append(entry.index);
        return order;
    }

    QList<TimelineEvent> activeEvents(const TimelineEvents& events)
    {
        QList<TimelineEvent> active;
        for (const qsizetype index : activeOrder(events))
            active.append(events.at(index));
        return active;
    }

    QList<TimelineEvent> endedSharedEvents(const TimelineEvents& events)
    {
        QList<TimelineEvent> ended;
        for (qsizetype index = 0; index < events.size(); ++index) {
            // Both flags come from the outline, so events that do not qualify are never made here.
            if (const TimelineEvents::Outline& outline = events.outline(index); outline.shared && outline.ended)
                ended.append(events.at(index));
        }
        return ended;
    }

    std::optional<TimelineEvent> replanCandidate(const TimelineEvents& events)
    {
        for (qsizetype index = 0; index < events.size(); ++index) {
            const TimelineEvents::Outline& outline = events.outline(index);
            if (!outline.shared && !outline.ended && outline.editable)
                return events.at(index);
        }
        return std::nullopt;
    }

    QList<TimelineAction> sheetActions(const TimelineEvent& event)
    {
        // Replan is derived from edit here and put last, so an event's own actions keep their
        // order.
        QList<TimelineAction> actions = event.actions;
        if (event.actions.contains(TimelineAction::edit))
            actions.append(TimelineAction::replan);
        return actions;
    }

    QString focusHeading(const TimelineEvent& event, Date now)
    {
        // At the exact minute of the event `now < event.date` is already false, so heading, prompt
        // and time state all switch on the same tick.
        return now < event.date ? QStringLiteral("下一件事") : QStringLiteral("這件事，到時間了");
    }

    QString focusPrompt(const TimelineEvent& event, Date now)
    {
        return now < event.date ? QStringLiteral("把時間留給這件事")
                                : QStringLiteral("完成、改期，或今天先不做");
    }

    QString focusTimeState(const TimelineEvent& event, Date now)
    {
        // The countdown is asked for only while the event lies ahead.
        return now < event.date ? TimelineClock::countdownText(event.date, now) : event.statusText(now);
    }

    QString participantText(const TimelineEvent& event)
    {
        return event.shared ? QStringLiteral("與") + event.companion + QStringLiteral("一起")
                            : QStringLiteral("自己");
    }

    QString rowSubtitle(const TimelineEvent& event, Date now)
    {
        return participantText(event) + QStringLiteral(" · ") + event.statusText(now);
    }

    QString spokenEvent(const TimelineEvent& event, const QString& when, const QString& state)
    {
        return QStringList { event.title, when, state, participantText(event) }.join(QStringLiteral("，"));
    }

    QString endedEventTitle(const TimelineEvent& event)
    {
        return event.title + QStringLiteral(" · ") + event.status;
    }

}

void TimelineSheetState::choose(TimelineAction action)
{
    // With nothing shown there is nothing to act on, so a second choice made while the sheet
    // closes leaves the first one pending.
    if (!m_selected)
        return;
    // The event is copied before the selection is cleared. The pending choice therefore keeps the
    // event as it was when chosen, even if eventsChanged runs before takeDeferred.
    m_deferred = std::pair(*m_selected, action);
    m_selected.reset();
}

std::optional<std::pair<TimelineEvent, TimelineAction>> TimelineSheetState::takeDeferred()
{
    // Empties the slot while returning its value, so a second call gives nothing and an action is
    // not carried out twice.
    return std::exchange(m_deferred, std::nullopt);
}

void TimelineSheetState::eventsChanged(const TimelineEvents& events)
{
    if (!m_selected)
        return;
    // The same id, compared as kept rather than as id() builds it.
    for (qsizetype index = 0; index < events.size(); ++index) {
        // The shared flag stands for the id's prefix, so a personal and a shared event with the
        // same rawID stay apart. Testing it on the outline first also avoids making events of the
        // other kind.
        if (events.outline(index).shared != m_selected->shared)
            continue;
        if (const TimelineEvent& event = events.at(index); event.rawID == m_selected->rawID) {
            // The new version replaces the old one even when it has ended. Only an event missing
            // from the list closes the sheet.
            m_selected = event;
            return;
        }
    }
    m_selected.reset();
}

}
