#pragma once

#include "ui-kit/timeline/TimelineEvent.h"

#include <QTimeZone>
#include <QWidget>

#include <functional>

namespace prane {

// The content of an event's detail sheet: its details and one button per action it offers, its time
// in the zone the timeline shows. The status line is computed when the content is built; it does not
// follow the clock.
class EventDetailSheet : public QWidget {
    Q_OBJECT
public:
    using AvatarBuilder = std::function<QWidget*(const TimelineEvent&)>;

    // `zone` is the timeline's, so the sheet's date and time read as the card's do.
    EventDetailSheet(const TimelineEvent& event, Date now, const QTimeZone& zone, const AvatarBuilder& avatar,
        QWidget* parent = nullptr);

    const TimelineEvent& timelineEvent() const { return m_event; }
    QSize sizeHint() const override { return QSize(460, 580); }

Q_SIGNALS:
    void closeRequested();
    void actionChosen(TimelineAction action);

private:
    TimelineEvent m_event;
};

}
