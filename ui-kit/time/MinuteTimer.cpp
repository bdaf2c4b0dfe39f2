#include "ui-kit/time/MinuteTimer.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace prane {

namespace {

    // Seconds from `now` to the next whole minute counted from `origin`, in (0, 60].
    double toNextMinute(Date now, Date origin)
    {
        const double into = std::fmod(now.secondsSince(origin), 60.0);
        const double left = 60.0 - (into < 0 ? into + 60.0 : into);
        return left > 0 ? left : 60.0;
    }

}

MinuteTimer::MinuteTimer(QWidget* widget, std::function<void()> update, std::function<QList<Date>()> anchors)
    : QObject(widget)
    , m_widget(widget)
    , m_update(std::move(update))
    , m_anchors(std::move(anchors))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_update();
        arm();
    });
    widget->installEventFilter(this);
    if (widget->isVisible())
        arm();
}

int MinuteTimer::wait(Date now, const QList<Date>& anchors)
{
    double seconds = toNextMinute(now, Date::fromUnixSeconds(0));
    for (const Date anchor : anchors)
        seconds = std::min(seconds, toNextMinute(now, anchor));
    // Past the boundary, so the texts made then already show the new minute.
    return int(std::ceil(seconds * 1000)) + 5;
}

bool MinuteTimer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        if (event->type() == QEvent::Show) {
            m_update();
            arm();
        } else if (event->type() == QEvent::Hide) {
            m_timer.stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

void MinuteTimer::restart()
{
    if (m_widget->isVisible())
        arm();
}

void MinuteTimer::arm() { m_timer.start(wait(Date::now(), m_anchors ? m_anchors() : QList<Date>())); }

}
