#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace prane {

class ContentView;
class EventTimeline;
class SharedSpace;
class UnifiedTimeline;

// The home and events page: the first-run suggestion over the timeline. A connected window (a shared
// space and signed in) shows the unified timeline, home-only on the home page; otherwise the timeline
// of the personal items in its full form. The timeline follows the planner row by row, so a focused
// row keeps its focus and the page its scroll.
class TimelinePage : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePage(ContentView& view, QWidget* parent = nullptr);
    // The timeline shown, inside the unified timeline while connected.
    EventTimeline* timeline() const { return m_timeline; }
    // Null while not connected.
    UnifiedTimeline* unifiedTimeline() const { return m_unified; }

private:
    struct Form {
        // Kept apart from `space`, which turns null by itself when the store goes.
        bool connected = false;
        QPointer<SharedSpace> space;
        bool homeOnly = false;
        bool operator==(const Form&) const = default;
    };

    Form wantedForm() const;
    void follow();
    void build(const Form& form);
    // The store's clock and its calendar of the moment, handed to the timeline shown.
    void showClock();

    ContentView& m_view;
    QVBoxLayout* m_layout;
    Form m_form;
    QWidget* m_shown = nullptr;
    EventTimeline* m_timeline = nullptr;
    UnifiedTimeline* m_unified = nullptr;
};

}
