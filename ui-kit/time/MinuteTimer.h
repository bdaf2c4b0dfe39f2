#pragma once

#include "wire/Date.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace prane {

// Wakes a view only when the texts it shows can change: just after each minute of the system clock
// and, for countdowns, at each whole minute before or after the moments `anchors` answers. Runs
// while `widget` is visible; once it is hidden nothing is armed, and showing it again calls
// `update` at once, since the clock went on meanwhile.
class MinuteTimer : public QObject {
public:
    MinuteTimer(QWidget* widget, std::function<void()> update, std::function<QList<Date>()> anchors = {});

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

    QWidget* m_widget;
    std::function<void()> m_update;
    std::function<QList<Date>()> m_anchors;
    QTimer m_timer;
};

}
