#pragma once

#include "ui-kit/timeline/TimelineEvent.h"

#include <QList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace prane {

// A list of timeline events that may be made only when first read: until then a long list costs
// what the outlines of its events cost, so a view that shows a few of them makes a few. Copies
// share the events made so far. Read on one thread at a time.
class TimelineEvents {
public:
    // What the timeline's order, counts and choice of focus read of an event, without making it.
    struct Outline {
        Date date;
        bool shared = false;
        bool ended = false;
        bool focusEligible = false;
        // The event offers edit.
        bool editable = false;

        static Outline of(const TimelineEvent& event);
        bool operator==(const Outline&) const = default;
    };
    using Maker = std::function<TimelineEvent(qsizetype index)>;
    // Where an event made when read is kept. Lists of the same event share its place, so that the
    // event is made once, by whichever list reads it first, and the lists know it is the same
    // without making it.
    struct Place {
        std::unique_ptr<const TimelineEvent> event;
    };
    using Places = std::vector<std::shared_ptr<Place>>;

    TimelineEvents();
    TimelineEvents(QList<TimelineEvent> events);
    TimelineEvents(std::initializer_list<TimelineEvent> events);
    // Each event made by `make` when first read, and described until then by its outline. `shared`
    // holds, by index, the places of events shared with an earlier list (null for the others), or
    // nothing.
    TimelineEvents(QList<Outline> outlines, Maker make, Places shared = {});

    qsizetype size() const { return m_outlines.size(); }
    bool isEmpty() const { return m_outlines.isEmpty(); }
    const Outline& outline(qsizetype index) const { return m_outlines[index]; }
    // The event, made now if it was not yet.
    const TimelineEvent& at(qsizetype index) const;
    // The place of an event made when read, to share with a later list in which it is the same;
    // null for a list given whole.
    std::shared_ptr<Place> share(qsizetype index) const;
    // The event is made (always, in a list given whole).
    bool isMadeAt(qsizetype index) const;
    // The two events share one place: they are the same, whether made or not.
    bool sameEvent(qsizetype index, const TimelineEvents& other, qsizetype otherIndex) const;
    // Every event, made now where not yet.
    const QList<TimelineEvent>& list() const;
    // Every event is made (a list given whole, or one read whole).
    bool isMade() const;
    // The two are copies of one list.
    bool sharesWith(const TimelineEvents& other) const { return m_data == other.m_data; }

private:
    struct Data;
    QList<Outline> m_outlines;
    std::shared_ptr<Data> m_data;
};

}
