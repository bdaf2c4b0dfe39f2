/*
 * Supplies a time that runs at wall-clock speed from an anchor, which a control file can move
 * while the program runs.
 */
#include "DivavOzazMacBeta/ScenarioClock.h"

#include "planner-core/ConversationTime.h"

#include <QDateTime>
#include <QFile>

namespace prane {

ScenarioClock::ScenarioClock()
    : m_anchor(wallClockNow())
    , m_wallAnchor(m_anchor)
{
}

Date ScenarioClock::now()
{
    if (m_controlFile) {
        QFile file(*m_controlFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QString control = QString::fromUtf8(file.readAll()).trimmed();
            // Only new, readable text moves the anchor. Re-reading unchanged text would otherwise
            // set the clock back to the same moment on every call.
            if (control != m_lastControl) {
                if (const std::optional<Date> target = ConversationTime::read(control)) {
                    m_lastControl = control;
                    m_anchor = *target;
                    m_wallAnchor = wallClockNow();
                }
            }
        }
    }
    // With the anchor at 09:00 and 30 wall-clock seconds since it was set, this gives 09:00:30.
    return m_anchor.addingSeconds(wallClockNow().secondsSince(m_wallAnchor));
}

Date ScenarioClock::wallClockNow()
{
    return Date::fromUnixSeconds(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

}
