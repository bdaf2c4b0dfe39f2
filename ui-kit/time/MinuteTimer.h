#pragma once

#include "wire/Date.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace prane {

// Wakes a view only when the texts it shows can change: just after each minute of the clock the view
// reads and, for countdowns, at each whole minute before or after the moments `anchors` answers. Runs
// while `widget` is visible; once it is hidden nothing is armed, and showing it again calls
// `update` at once, since the clock went on meanwhile.
//
// The view's clock may be a reading that a tick renews (the store's) and may run off the system
// clock (a scenario clock): the timer is armed from that reading, and the owner calls `clockMoved`
// on each tick, so the texts change on the first tick past the minute, never a minute late.
class MinuteTimer : public QObject {
public:
    MinuteTimer(QWidget* widget, std::function<void()> update, std::function<QList<Date>()> anchors = {});

    // The clock the view reads; the system clock until set.
    void setClock(std::function<Date()> now);
    // The view's clock was read anew: updates when it has reached the armed minute or went back.
    void clockMoved();

    // Arms again from the anchors as they are now, when the widget is visible.
    void restart();
    bool armed() const { return m_timer.isActive(); }

    // The wait in milliseconds from `now` to the next change: the next minute of the clock or the
    // next whole minute from an anchor, whichever comes first, a little late rather than early.
    static int wait(Date now, const QList<Date>& anchors);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();
    void fire();

    QWidget* m_widget;
    std::function<void()> m_update;
    std::function<QList<Date>()> m_anchors;
    std::function<Date()> m_now;
    // The reading the timer was armed at and the one at which the texts change next.
    Date m_armedAt;
    Date m_due;
    QTimer m_timer;
};

}
