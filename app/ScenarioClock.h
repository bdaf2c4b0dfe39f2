#pragma once

#include "wire/Date.h"

#include <QString>

#include <optional>

namespace prane {

// The offset clock of isolated mode: scenario time is `anchor` plus the wall-clock time elapsed
// since `wallAnchor`. It starts equal to the wall clock. A tester moves it by writing a timestamp
// into the control file, which is read again at every reading of the clock. Main thread only.
class ScenarioClock {
public:
    ScenarioClock();

    Date anchor() const { return m_anchor; }
    void setAnchor(Date anchor) { m_anchor = anchor; }
    Date wallAnchor() const { return m_wallAnchor; }
    void setWallAnchor(Date wallAnchor) { m_wallAnchor = wallAnchor; }
    const std::optional<QString>& controlFile() const { return m_controlFile; }
    void setControlFile(const QString& path) { m_controlFile = path; }

    // Applies a new valid timestamp of the control file first; an unchanged, missing or malformed
    // text leaves the clock running.
    Date now();
    const std::optional<QString>& lastControl() const { return m_lastControl; }

private:
    Date m_anchor;
    Date m_wallAnchor;
    std::optional<QString> m_lastControl;
    std::optional<QString> m_controlFile;
};

}
