/*
 * Rings a named sound, or a beep in its place, at a fixed interval until a wall-clock deadline.
 * start() sets the deadline and rings once, then a repeating timer calls play() for the later
 * rings. play() checks the setting and the clock before it sounds, so switching the sound off ends
 * the chime at the next ring at the latest. The ways to end it lead through stop(), which clears
 * the timer, the state and the ids together.
 */
#include "app/Chime.h"

#include "platform/SystemSound.h"

#include <QPointer>
#include <QTimer>

namespace prane {

Chime::Chime(std::function<Date()> wallClock, std::function<bool()> enabled,
    std::shared_ptr<SoundLibrary> sounds, QObject* parent)
    : QObject(parent)
    , m_wallClock(std::move(wallClock))
    , m_enabled(std::move(enabled))
    , m_sounds(std::move(sounds))
{
}

Chime::~Chime() = default;

void Chime::setSounding(bool sounding)
{
    if (m_sounding == sounding)
        return;
    m_sounding = sounding;
    Q_EMIT soundingChanged();
}

void Chime::start(const QList<QUuid>& ids)
{
    if (!m_enabled())
        return;
    // A restart drops the old timer and ids, so two timers never ring at once; listeners see
    // sounding go false, then true.
    stop();
    m_until = m_wallClock().addingSeconds(length);
    setSounding(true);
    m_ids = ids;
    play();
    // play() stops the chime at once when the wall clock is already past its end.
    if (!m_sounding)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(interval);
    connect(m_timer, &QTimer::timeout, this, [self = QPointer<Chime>(this)] {
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->play();
        });
    });
    m_timer->start();
}

void Chime::stop()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (m_sound)
        m_sound->stop();
    setSounding(false);
    m_ids.clear();
}

void Chime::play()
{
    // The deadline itself is already over: started at second 0, it rings at 0, 3 and so on up to
    // 57, and the tick at 60 stops it.
    if (!m_enabled() || !(m_wallClock() < m_until)) {
        stop();
        return;
    }
    m_sound = m_sounds->soundNamed(QString::fromLatin1(soundName));
    if (m_sound) {
        m_lastPlaybackAccepted = m_sound->play();
        if (m_lastPlaybackAccepted)
            return;
    } else {
        m_lastPlaybackAccepted = false;
    }
    m_sounds->beep();
}

void Chime::stopWhenOver()
{
    if (!(m_wallClock() < m_until) && m_sounding)
        stop();
}

void Chime::stopUnlessRinging(const QList<QUuid>& ringing)
{
    // A preview has no ids, so changes among the ringing items do not cut it short.
    if (m_ids.isEmpty())
        return;
    for (const QUuid& id : ringing) {
        if (m_ids.contains(id))
            return;
    }
    stop();
}

}
