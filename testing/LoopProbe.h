#pragma once

#include "testing/TestEnvironment.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace prane::testing {

// Counts the turns of the calling thread's event loop by the ticks of a 1 ms timer, for tests that
// show the loop going on while work waits elsewhere; the count may be read from any thread.
class LoopProbe {
public:
    LoopProbe()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_turns; });
        m_timer.start(1);
    }
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;

    int turns() const { return m_turns; }
    // Runs the loop until it has turned `count` more times (false past waitUntil's limit).
    bool waitForTurns(int count)
    {
        const int from = m_turns;
        return waitUntil([&] { return m_turns >= from + count; });
    }

private:
    QTimer m_timer;
    std::atomic<int> m_turns = 0;
};

}
