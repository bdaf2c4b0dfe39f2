#pragma once

#include <QObject>

namespace prane {

// Announces that the system woke from sleep: logind's PrepareForSleep(false) on the system bus.
// Without a system bus or logind there is simply no announcement.
class WakeObserver : public QObject {
    Q_OBJECT

public:
    explicit WakeObserver(QObject* parent = nullptr);

    // Whether the observer is connected to logind's signal.
    bool isObserving() const { return m_observing; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_observing = false;
};

}
