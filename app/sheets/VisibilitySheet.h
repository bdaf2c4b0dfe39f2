#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// Who sees an event. It needs the shared space of a signed-in account, which arrives with it.
class VisibilitySheet final : public ItemSheet<TimelineEvent, QString> {
public:
    VisibilitySheet(ContentView& view, QWidget* host)
        : ItemSheet(view, host, &ContentViewState::visibilityEvent,
            [](const TimelineEvent& event) { return event.id(); })
    {
    }

protected:
    QWidget* build(const TimelineEvent& event) override;
};

}
