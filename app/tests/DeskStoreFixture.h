/*
 * Gives store tests a DeskStore cut off from the real clock, sound system and user settings. Time
 * stands still until a test advances it, and sounds are logged instead of played. Stores made from
 * one fixture share its folder, clock, log and settings, so the fixture must outlive them.
 */
#pragma once

#include "app/DeskStore.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"
#include "testing/TestEnvironment.h"
#include "wire/UuidText.h"

#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <memory>

namespace prane::testing {

// The source the window's own changes are recorded under.
inline const QString macApp = QStringLiteral("mac_app");

inline QString idText(const QUuid& id) { return UuidText::upper(id); }

// Records what the store asked the sound system for.
class RecordingSounds final : public SoundLibrary {
public:
    QStringList events;
    bool hasGlass = true;
    bool acceptsPlay = true;

    // Clearing hasGlass makes the lookup fail as if the sound were not installed.
    std::shared_ptr<SystemSound> soundNamed(const QString& name) override
    {
        if (!hasGlass || name != QLatin1String("Glass"))
            return nullptr;
        return std::make_shared<Sound>(this, name);
    }
    void beep() override { events << QStringLiteral("beep"); }

private:
    class Sound final : public SystemSound {
    public:
        Sound(RecordingSounds* library, QString name)
            : m_library(library)
            , m_name(std::move(name))
        {
        }
        QString name() const override { return m_name; }
        bool play() override
        {
            // Logged before the answer, so a refused play still appears in the events.
            m_library->events << QStringLiteral("play ") + m_name;
            return m_library->acceptsPlay;
        }
        void stop() override { m_library->events << QStringLiteral("stop ") + m_name; }

    private:
        // Not owned: the library has to outlive the sounds it hands out.
        RecordingSounds* m_library;
        QString m_name;
    };
};

// A store on a data file in a fresh folder, with a wall clock the test moves by hand, the
// calendar of Taipei, recorded sounds and its own settings file.
class DeskStoreFixture {
public:
    DeskStoreFixture()
        : folder(makeTemporaryFolder(QStringLiteral("store")))
        , dataFile(folder + QStringLiteral("/planner.json"))
        , sounds(std::make_shared<RecordingSounds>())
        , defaults(std::make_unique<UserDefaults>(QFileInfo(folder).fileName()))
    {
    }

    // 2030-01-01 09:00:00 in Taipei.
    static Date morning() { return Date::fromUnixSeconds(1893459600); }

    DeskStoreEnvironment environment()
    {
        // The lambda holds its own reference to the shared time, so advance() is seen by stores
        // already made. The settings pointer is borrowed.
        return { [clock = wall] { return *clock; }, [] { return Calendar(QTimeZone("Asia/Taipei")); }, sounds,
            defaults.get(), nullptr, nullptr, {} };
    }

    std::unique_ptr<DeskStore> makeStore(bool notificationsAllowed = false)
    {
        return std::make_unique<DeskStore>(
            dataFile, notificationsAllowed, std::function<Date()>(), environment());
    }

    // Moves the clock but does not tick the store.
    void advance(double seconds) { *wall = wall->addingSeconds(seconds); }
    Date now() const { return *wall; }

    // Must stay first, since the data file's path and the settings' name are built from it.
    QString folder;
    QString dataFile;
    std::shared_ptr<Date> wall = std::make_shared<Date>(morning());
    std::shared_ptr<RecordingSounds> sounds;
    std::unique_ptr<UserDefaults> defaults;
};

}
