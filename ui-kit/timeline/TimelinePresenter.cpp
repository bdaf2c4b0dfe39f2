#include "ui-kit/timeline/TimelinePresenter.h"

#include "ui-kit/style/TimelineClock.h"

#include <algorithm>
#include <vector>

namespace prane {

namespace TimelinePresenter {

    bool showsNotice(const QString& notice)
    {
        return !notice.isEmpty() && notice != QStringView(standardNotice);
    }

    const TimelineEvent* focusEventIn(const QList<TimelineEvent>& events)
    {
        // The first of the candidates in their sorted order, without sorting them.
        const TimelineEvent* first = nullptr;
        for (const TimelineEvent& event : events) {
            if (!event.ended && event.focusEligible
                && (!first
                    || TimelineEvent::isOrderedBefore(event, *first, TimelineEvent::DateOrder::earlierFirst)))
                first = &event;
        }
        return first;
    }

    std::optional<TimelineEvent> focusEvent(const QList<TimelineEvent>& events)
    {
        const TimelineEvent* first = focusEventIn(events);
        return first ? std::optional(*first) : std::nullopt;
    }

    QList<qsizetype> activeOrder(const QList<TimelineEvent>& events)
    {
        // Sorted as their times and places, which sit together in memory, rather than as the events.
        struct Entry {
            Date date;
            qsizetype index;
        };
        std::vector<Entry> entries;
        entries.reserve(size_t(events.size()));
        for (qsizetype index = 0; index < events.size(); ++index) {
            if (!events[index].ended)
                entries.push_back({ events[index].date, index });
        }
        const auto before = [&events](const Entry& a, const Entry& b) {
            if (a.date != b.date)
                return a.date < b.date;
            return TimelineEvent::isOrderedBefore(
                events[a.index], events[b.index], TimelineEvent::DateOrder::earlierFirst);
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

    QList<TimelineEvent> activeEvents(const QList<TimelineEvent>& events)
    {
        QList<TimelineEvent> active;
        for (const qsizetype index : activeOrder(events))
            active.append(events[index]);
        return active;
    }

    QList<TimelineEvent> endedSharedEvents(const QList<TimelineEvent>& events)
    {
        QList<TimelineEvent> ended;
        for (const TimelineEvent& event : events) {
            if (event.shared && event.ended)
                ended.append(event);
        }
        return ended;
    }

    std::optional<TimelineEvent> replanCandidate(const QList<TimelineEvent>& events)
    {
        for (const TimelineEvent& event : events) {
            if (!event.shared && !event.ended && event.actions.contains(TimelineAction::edit))
                return event;
        }
        return std::nullopt;
    }

    QList<TimelineAction> sheetActions(const TimelineEvent& event)
    {
        QList<TimelineAction> actions = event.actions;
        if (event.actions.contains(TimelineAction::edit))
            actions.append(TimelineAction::replan);
        return actions;
    }

    QString focusHeading(const TimelineEvent& event, Date now)
    {
        return now < event.date ? QStringLiteral("下一件事") : QStringLiteral("這件事，到時間了");
    }

    QString focusPrompt(const TimelineEvent& event, Date now)
    {
        return now < event.date ? QStringLiteral("把時間留給這件事")
                                : QStringLiteral("完成、改期，或今天先不做");
    }

    QString focusTimeState(const TimelineEvent& event, Date now)
    {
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

    QString endedEventTitle(const TimelineEvent& event)
    {
        return event.title + QStringLiteral(" · ") + event.status;
    }

}

void TimelineSheetState::choose(TimelineAction action)
{
    if (!m_selected)
        return;
    m_deferred = std::pair(*m_selected, action);
    m_selected.reset();
}

std::optional<std::pair<TimelineEvent, TimelineAction>> TimelineSheetState::takeDeferred()
{
    return std::exchange(m_deferred, std::nullopt);
}

void TimelineSheetState::eventsChanged(const QList<TimelineEvent>& events)
{
    if (!m_selected)
        return;
    // The same id, without making each event's.
    for (const TimelineEvent& event : events) {
        if (event.shared == m_selected->shared && event.rawID == m_selected->rawID) {
            m_selected = event;
            return;
        }
    }
    m_selected.reset();
}

}
