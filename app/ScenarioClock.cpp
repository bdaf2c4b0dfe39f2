/*
 * Keeps scenario time as two anchors, one scenario moment and the wall moment it was set at, so
 * setting a new time replaces both together.
 */
#include "app/ScenarioClock.h"

#include "conversation/ConversationTime.h"

#include <QFile>

namespace prane {

ScenarioClock::ScenarioClock()
    : m_anchor(Date::now())
    , m_wallAnchor(m_anchor)
{
}

Date ScenarioClock::now()
{
    if (m_controlFile) {
        QFile file(*m_controlFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QString control = QString::fromUtf8(file.readAll()).trimmed();
            // Text is remembered once it parses, so a half-written timestamp is tried again at the
            // next reading.
            if (control != m_lastControl) {
                if (const std::optional<Date> target = ConversationTime::read(control)) {
                    m_lastControl = control;
                    m_anchor = *target;
                    m_wallAnchor = Date::now();
                }
            }
        }
    }
    return m_anchor.addingSeconds(Date::now().secondsSince(m_wallAnchor));
}

}
