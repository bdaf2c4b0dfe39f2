#pragma once

#include "wire/Date.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>

class QTimer;

namespace prane {

class SoundLibrary;
class SystemSound;

// The sound of items falling due: "Glass" every three seconds for a minute of the wall clock, or the
// system beep when the sound is missing or refused. Used on the main thread only.
class Chime : public QObject {
    Q_OBJECT

public:
    static constexpr int interval = 3000;
    static constexpr double length = 60;
    static constexpr auto soundName = "Glass";
    // 0001-01-01 00:00:00 UTC: until() before the first chime.
    static constexpr Date distantPast { -63114076800.0 };

    // `wallClock` times the minute; `enabled` is the user's sound setting, read at each call.
    Chime(std::function<Date()> wallClock, std::function<bool()> enabled,
        std::shared_ptr<SoundLibrary> sounds, QObject* parent = nullptr);
    ~Chime() override;

    bool sounding() const { return m_sounding; }
    // The items it rings for; empty for a preview.
    const QList<QUuid>& ids() const { return m_ids; }
    Date until() const { return m_until; }
    bool lastPlaybackAccepted() const { return m_lastPlaybackAccepted; }
    // The last sound it looked up.
    const std::shared_ptr<SystemSound>& sound() const { return m_sound; }

    // Rings for the items from now on; an empty list previews the chime. Nothing while disabled.
    void start(const QList<QUuid>& ids);
    void stop();
    // One ring, or the stop once the minute is over or the sound disabled.
    void play();
    // Stops once the wall clock has reached the end of the minute.
    void stopWhenOver();
    // Stops when none of the items it rings for is among `ringing` any more.
    void stopUnlessRinging(const QList<QUuid>& ringing);

Q_SIGNALS:
    void soundingChanged();

private:
    void setSounding(bool sounding);

    std::function<Date()> m_wallClock;
    std::function<bool()> m_enabled;
    std::shared_ptr<SoundLibrary> m_sounds;
    std::shared_ptr<SystemSound> m_sound;
    QTimer* m_timer = nullptr;
    Date m_until = distantPast;
    QList<QUuid> m_ids;
    bool m_sounding = false;
    bool m_lastPlaybackAccepted = false;
};

}
