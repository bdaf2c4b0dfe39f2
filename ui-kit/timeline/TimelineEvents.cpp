/*
 * Holds a timeline's events either whole or as outlines with a function that makes each event on
 * demand. A null maker marks the whole form, and every accessor branches on it. In the other form
 * an event lives in its place, which later lists can hold too, and list() gathers all events into
 * a plain list once. Copies point to one Data, so an event made through one copy is there for the
 * others.
 */
#include "ui-kit/timeline/TimelineEvents.h"

namespace prane {

struct TimelineEvents::Data {
    // Null for a list given whole.
    Maker make;
    // One slot per outline in a list with a maker, null until the event is read or its place is
    // shared. Lists given whole leave it empty.
    Places places;
    QList<TimelineEvent> list;
    bool listed = false;
};

TimelineEvents::Outline TimelineEvents::Outline::of(const TimelineEvent& event)
{
    return { event.date, event.shared, event.ended, event.focusEligible,
        event.actions.contains(TimelineAction::edit) };
}

TimelineEvents::TimelineEvents()
    : m_data(std::make_shared<Data>())
{
    m_data->listed = true;
}

TimelineEvents::TimelineEvents(QList<TimelineEvent> events)
    : TimelineEvents()
{
    // The outlines are taken before the events are moved into Data.
    m_outlines.reserve(events.size());
    for (const TimelineEvent& event : std::as_const(events))
        m_outlines.append(Outline::of(event));
    m_data->list = std::move(events);
}

TimelineEvents::TimelineEvents(std::initializer_list<TimelineEvent> events)
    : TimelineEvents(QList<TimelineEvent>(events))
{
}

TimelineEvents::TimelineEvents(QList<Outline> outlines, Maker make, Places shared)
    : m_outlines(std::move(outlines))
    , m_data(std::make_shared<Data>())
{
    m_data->places = std::move(shared);
    // Pads with null places, so that an empty or short `shared` still leaves a slot for every
    // index.
    m_data->places.resize(size_t(m_outlines.size()));
    m_data->make = std::move(make);
}

const TimelineEvent& TimelineEvents::at(qsizetype index) const
{
    if (!m_data->make)
        return m_data->list[index];
    std::shared_ptr<Place>& place = m_data->places[size_t(index)];
    if (!place)
        place = std::make_shared<Place>();
    if (!place->event)
        place->event = std::make_unique<const TimelineEvent>(m_data->make(index));
    return *place->event;
}

std::shared_ptr<TimelineEvents::Place> TimelineEvents::share(qsizetype index) const
{
    if (!m_data->make)
        return nullptr;
    // The empty place is created without making the event. Both lists then hold the same place,
    // and whichever reads first fills it for the other.
    std::shared_ptr<Place>& place = m_data->places[size_t(index)];
    if (!place)
        place = std::make_shared<Place>();
    return place;
}

bool TimelineEvents::isMadeAt(qsizetype index) const
{
    if (!m_data->make)
        return true;
    const std::shared_ptr<Place>& place = m_data->places[size_t(index)];
    return place && place->event;
}

bool TimelineEvents::sameEvent(qsizetype index, const TimelineEvents& other, qsizetype otherIndex) const
{
    if (!m_data->make || !other.m_data->make)
        return false;
    // Two null places are not a match: they only say that neither event has been read or shared.
    const std::shared_ptr<Place>& place = m_data->places[size_t(index)];
    return place && place == other.m_data->places[size_t(otherIndex)];
}

const QList<TimelineEvent>& TimelineEvents::list() const
{
    if (!m_data->listed) {
        QList<TimelineEvent> events;
        events.reserve(size());
        for (qsizetype index = 0; index < size(); ++index)
            events.append(at(index));
        m_data->list = std::move(events);
        m_data->listed = true;
    }
    return m_data->list;
}

bool TimelineEvents::isMade() const { return m_data->listed; }

}
