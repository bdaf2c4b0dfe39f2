#pragma once

#include "ui-kit/timeline/TimelineEvent.h"
#include "ui-kit/timeline/TimelineEvents.h"

#include "wire/Calendar.h"

#include <optional>
#include <utility>

namespace prane {

// What the event timeline shows, as plain rules over its events and the current tick.
namespace TimelinePresenter {

    inline constexpr auto standardNotice = u"依安排時間，由新到舊。";

    bool showsNotice(const QString& notice);
    // These read the outlines of the events and make only the events they return or must tell
    // apart by id.

    // The earliest event that has not ended and takes part in focus, whether or not its time has come.
    std::optional<TimelineEvent> focusEvent(const TimelineEvents& events);
    // The same, as an index into `events`; -1 when there is none.
    qsizetype focusIndex(const TimelineEvents& events);
    // The events that have not ended, earliest first.
    QList<TimelineEvent> activeEvents(const TimelineEvents& events);
    // The same as indices into `events`.
    QList<qsizetype> activeOrder(const TimelineEvents& events);
    // Shared events that have ended, in the given order.
    QList<TimelineEvent> endedSharedEvents(const TimelineEvents& events);
    // The first personal event, in the given order, that has not ended and offers edit.
    std::optional<TimelineEvent> replanCandidate(const TimelineEvents& events);
    // The event's actions, followed by replan when it offers edit.
    QList<TimelineAction> sheetActions(const TimelineEvent& event);

    QString focusHeading(const TimelineEvent& event, Date now);
    QString focusPrompt(const TimelineEvent& event, Date now);
    // The countdown before the event's time, the status line from then on.
    QString focusTimeState(const TimelineEvent& event, Date now);
    // "與 X 一起" for a shared event, "自己" for one's own.
    QString participantText(const TimelineEvent& event);
    QString rowSubtitle(const TimelineEvent& event, Date now);
    // What a screen reader says for an event's button: its title, when ("今天 14:30"), its state and
    // who takes part, as separate phrases.
    QString spokenEvent(const TimelineEvent& event, const QString& when, const QString& state);
    QString endedEventTitle(const TimelineEvent& event);

}

// The detail sheet's two states: the event it shows, and an action chosen in it that reaches the
// owner only once the sheet has closed.
class TimelineSheetState {
public:
    const std::optional<TimelineEvent>& selected() const { return m_selected; }
    void open(const TimelineEvent& event) { m_selected = event; }
    // Closes without an action ("關閉", backdrop).
    void close() { m_selected.reset(); }
    // Keeps the choice and closes.
    void choose(TimelineAction action);
    // Called once the sheet has closed: the pending choice, handed out once.
    std::optional<std::pair<TimelineEvent, TimelineAction>> takeDeferred();
    // The owner's new list: the shown event is replaced by the one with its id, or the sheet closes.
    void eventsChanged(const TimelineEvents& events);

private:
    std::optional<TimelineEvent> m_selected;
    std::optional<std::pair<TimelineEvent, TimelineAction>> m_deferred;
};

}
