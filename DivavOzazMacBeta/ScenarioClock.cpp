#include "ScenarioClock.h"

#include <QDateTime>

namespace prane {

ScenarioClock::ScenarioClock()
    : m_anchor(wallClockNow())
    , m_wallAnchor(m_anchor)
{
}

Date ScenarioClock::now() const { return m_anchor.addingSeconds(wallClockNow().secondsSince(m_wallAnchor)); }

Date ScenarioClock::wallClockNow()
{
    return Date::fromUnixSeconds(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

}
