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

    double toNextChange(Date now, const QList<Date>& anchors)
    {
        double seconds = toNextMinute(now, Date::fromUnixSeconds(0));
        for (const Date anchor : anchors)
            seconds = std::min(seconds, toNextMinute(now, anchor));
        return seconds;
    }

    // A reading renewed by a tick may lag the system clock by up to a tick: once the wait is over
    // and the reading has not reached the minute, the timer looks again this much later, unless the
    // owner's tick comes first.
    constexpr int lateReadingWait = 1000;
}

MinuteTimer::MinuteTimer(QWidget* widget, std::function<void()> update, std::function<QList<Date>()> anchors)
    : QObject(widget)
    , m_widget(widget)
    , m_update(std::move(update))
    , m_anchors(std::move(anchors))
    , m_now(&Date::now)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MinuteTimer::fire);
    widget->installEventFilter(this);
    if (widget->isVisible())
        arm();
}

int MinuteTimer::wait(Date now, const QList<Date>& anchors)
{
    // Past the boundary, so the texts made then already show the new minute.
    return int(std::ceil(toNextChange(now, anchors) * 1000)) + 5;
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

void MinuteTimer::setClock(std::function<Date()> now)
{
    m_now = now ? std::move(now) : std::function<Date()>(&Date::now);
    restart();
}

void MinuteTimer::clockMoved()
{
    if (!m_widget->isVisible())
        return;
    const Date now = m_now();
    if (!(now < m_due) || now < m_armedAt) {
        m_update();
        arm();
    }
}

void MinuteTimer::restart()
{
    if (m_widget->isVisible())
        arm();
}

void MinuteTimer::fire()
{
    if (m_now() < m_due) {
        m_timer.start(lateReadingWait);
        return;
    }
    m_update();
    arm();
}

void MinuteTimer::arm()
{
    const Date now = m_now();
    const QList<Date> anchors = m_anchors ? m_anchors() : QList<Date>();
    m_armedAt = now;
    m_due = now.addingSeconds(toNextChange(now, anchors));
    m_timer.start(wait(now, anchors));
}
}
