/*
 * Plays event sounds through libcanberra. A library holds one lazily opened context and shares it
 * with each sound it hands out, so the context lives until the library and the last of its sounds
 * are gone. A lookup first maps the name to a sound-theme event, and a name without one gives no
 * sound object. Each sound carries its own playback id, which ties a stop() to the play() before
 * it.
 */
#include "platform/SystemSound.h"

#include <QApplication>

#include <canberra.h>

namespace prane {

namespace {

    // libcanberra context shared by every sound of one library; opened on first use so that a
    // process that never plays anything never connects to the sound server.
    class CanberraContext {
    public:
        ~CanberraContext()
        {
            if (m_context)
                ca_context_destroy(m_context);
        }

        ca_context* get()
        {
            // A failed open is remembered, so later calls return null at once instead of trying
            // again.
            if (!m_context && !m_failed) {
                if (ca_context_create(&m_context) != CA_SUCCESS) {
                    m_context = nullptr;
                    m_failed = true;
                    return nullptr;
                }
                ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "普蘭", CA_PROP_APPLICATION_ID,
                    "app.divavozaz.desk", nullptr);
            }
            return m_context;
        }

        // Ids start at 1 and are shared by the sounds and beeps of one library, so cancelling one
        // sound leaves the others playing.
        uint32_t nextPlaybackId() { return ++m_lastPlaybackId; }

    private:
        ca_context* m_context = nullptr;
        bool m_failed = false;
        uint32_t m_lastPlaybackId = 0;
    };

    class CanberraSound final : public SystemSound {
    public:
        CanberraSound(std::shared_ptr<CanberraContext> context, QString name, QByteArray eventId)
            : m_context(std::move(context))
            , m_name(std::move(name))
            , m_eventId(std::move(eventId))
            , m_playbackId(m_context->nextPlaybackId())
        {
        }

        QString name() const override { return m_name; }

        bool play() override
        {
            ca_context* context = m_context->get();
            if (!context)
                return false;
            const QByteArray description = m_name.toUtf8();
            // Returns once the request is taken, without waiting for the sound to end. Playing
            // again before the end reuses the id, so one stop() cancels both.
            return ca_context_play(context, m_playbackId, CA_PROP_EVENT_ID, m_eventId.constData(),
                       CA_PROP_EVENT_DESCRIPTION, description.constData(), nullptr)
                == CA_SUCCESS;
        }

        void stop() override
        {
            if (ca_context* context = m_context->get())
                ca_context_cancel(context, m_playbackId);
        }

    private:
        std::shared_ptr<CanberraContext> m_context;
        QString m_name;
        QByteArray m_eventId;
        uint32_t m_playbackId;
    };

    class CanberraLibrary final : public SoundLibrary {
    public:
        std::shared_ptr<SystemSound> soundNamed(const QString& name) override
        {
            const QString eventId = freedesktopEventId(name);
            if (eventId.isEmpty())
                return nullptr;
            return std::make_shared<CanberraSound>(m_context, name, eventId.toUtf8());
        }

        void beep() override
        {
            // The beep takes a fresh id, so no sound's stop() cuts it off. Without a context, or
            // when the event is refused, Qt's own beep takes over.
            ca_context* context = m_context->get();
            if (context
                && ca_context_play(context, m_context->nextPlaybackId(), CA_PROP_EVENT_ID, "bell", nullptr)
                    == CA_SUCCESS)
                return;
            QApplication::beep();
        }

    private:
        std::shared_ptr<CanberraContext> m_context = std::make_shared<CanberraContext>();
    };

}

// The match is exact and case-sensitive: "Glass" gives "complete", while "glass" gives an empty
// string, which soundNamed() turns into null.
QString freedesktopEventId(const QString& soundName)
{
    // A short, bright chime; it ends well within the chime's 3-second repeat.
    if (soundName == QLatin1String("Glass"))
        return QStringLiteral("complete");
    return {};
}

std::shared_ptr<SoundLibrary> SoundLibrary::system() { return std::make_shared<CanberraLibrary>(); }

}
