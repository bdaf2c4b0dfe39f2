#pragma once

#include <QString>

#include <memory>

namespace prane {

// One named system sound. play() answers whether the sound system accepted the request; a sound
// that was accepted can be cut short with stop().
class SystemSound {
public:
    virtual ~SystemSound() = default;
    virtual QString name() const = 0;
    virtual bool play() = 0;
    virtual void stop() = 0;
};

// Where sounds are looked up by name, and the alert beep. The store takes one so that tests can
// see which sounds were asked for without playing any.
class SoundLibrary {
public:
    virtual ~SoundLibrary() = default;
    // None when the library has no sound of that name.
    virtual std::shared_ptr<SystemSound> soundNamed(const QString& name) = 0;
    virtual void beep() = 0;

    // The desktop's sounds through libcanberra and the freedesktop sound theme.
    static std::shared_ptr<SoundLibrary> system();
};

// The freedesktop sound-theme event that stands for a system sound name; empty when none does.
QString freedesktopEventId(const QString& soundName);

}
