#pragma once

#include <QWidget>

namespace prane {

class ContentView;
class EventTimeline;

// The home and events page: the first-run suggestion over the timeline of the personal items. The
// timeline follows the planner row by row, so a focused row keeps its focus and the page its scroll.
class TimelinePage : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePage(ContentView& view, QWidget* parent = nullptr);
    EventTimeline* timeline() const { return m_timeline; }

private:
    EventTimeline* m_timeline;
};

}
