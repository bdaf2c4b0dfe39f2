/*
 * Works out which first-run suggestion applies to an identity and keeps its record in the
 * defaults. The usual path runs from update, which picks the key and loads or starts a record,
 * through apply, which stores it, to setStep, which signals a change. The mark methods and restart
 * join that path at apply, so they have an effect only after update has accepted an identity.
 */
#include "app/account/OnboardingGuide.h"

#include "platform/UserDefaults.h"
#include "wire/AccountJSON.h"
#include "wire/Error.h"
#include "wire/JSONWriter.h"
#include "wire/SHA256Digest.h"

#include <array>

namespace prane {

namespace {

    // Indexed by the enum's numeric value, so the order must match the enumerators: index 1 is
    // firstEvent in both.
    constexpr std::array<const char16_t*, 4> stepTexts { u"waitingForSync", u"firstEvent", u"reminderChoice", u"done" };

}

namespace OnboardingSteps {

    QString rawValue(OnboardingStep step) { return QString::fromUtf16(stepTexts[static_cast<std::size_t>(step)]); }

    std::optional<OnboardingStep> fromRawValue(QStringView rawValue)
    {
        for (std::size_t index = 0; index < stepTexts.size(); ++index) {
            if (rawValue == QStringView(stepTexts[index]))
                return static_cast<OnboardingStep>(index);
        }
        return std::nullopt;
    }

}

OnboardingStep OnboardingProgress::step() const
{
    // The first event is checked before the reminder choice, so a record with only the reminder
    // handled still gives firstEvent.
    if (!firstEventHandled)
        return OnboardingStep::firstEvent;
    return reminderChoiceHandled ? OnboardingStep::done : OnboardingStep::reminderChoice;
}

QByteArray OnboardingProgress::encoded() const
{
    JSONWriter writer;
    writer.beginObject();
    writer.key("firstEventHandled");
    writer.boolean(firstEventHandled);
    writer.key("reminderChoiceHandled");
    writer.boolean(reminderChoiceHandled);
    writer.key("version");
    writer.integer(version);
    writer.endObject();
    return writer.take();
}

std::optional<OnboardingProgress> OnboardingProgress::decode(const QByteArray& data)
{
    AccountJSON object;
    try {
        object = AccountJSON::parse(data);
    } catch (const Error&) {
        return std::nullopt;
    }
    // Any whole version passes here; a record of version 2 decodes and is turned away by update.
    return fromMembers(object[QStringLiteral("version")].numberValue(),
        object[QStringLiteral("firstEventHandled")].boolValue(),
        object[QStringLiteral("reminderChoiceHandled")].boolValue());
}

OnboardingGuide::OnboardingGuide(
    QString nameSpace, UserDefaults& defaults, bool persistenceEnabled, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_namespace(std::move(nameSpace))
    , m_persistenceEnabled(persistenceEnabled)
{
}

QString OnboardingGuide::key(const QString& nameSpace, const QString& first, const QString& second)
{
    const QString identity = nameSpace + QLatin1Char('|') + first + QLatin1Char('|') + second;
    return QStringLiteral("DivavOzaz.onboarding.v1.") + SHA256Digest::hash(identity.toUtf8()).hexText();
}

void OnboardingGuide::update(const std::optional<QString>& first, const std::optional<QString>& second,
    bool synced, bool hasItems, bool hasPending)
{
    if (!first || !second) {
        m_key.reset();
        m_progress.reset();
        setStep(OnboardingStep::waitingForSync);
        return;
    }
    const QString next = key(m_namespace, *first, *second);
    // The defaults are read only when the key differs from the one held. An empty m_key differs
    // from every key, so after a refused record the next update reads it again.
    if (next != m_key) {
        m_key = next;
        m_progress.reset();
        const QVariant stored = m_persistenceEnabled ? m_defaults.object(next) : QVariant();
        if (stored.isValid()) {
            const std::optional<OnboardingProgress> decoded
                = OnboardingProgress::decode(stored.toByteArray());
            // A record of another version is left as it is and never overwritten.
            if (!decoded || decoded->version != 1) {
                // Without a key apply returns at once, which keeps restart from writing over the
                // refused record.
                m_key.reset();
                setStep(OnboardingStep::done);
                return;
            }
            m_progress = decoded;
        }
    }
    // With no record and no sign of activity it is too early to suggest anything. A loaded record
    // skips this wait, even before a sync.
    if (!m_progress && !synced && !hasItems && !hasPending) {
        setStep(OnboardingStep::waitingForSync);
        return;
    }
    const OnboardingProgress current = m_progress.value_or(OnboardingProgress());
    // The flag only gains here: once items or pending work have set it, it stays true after they
    // are gone. After a restart, an update with items sets it again.
    apply({ current.version, current.firstEventHandled || hasItems || hasPending,
        current.reminderChoiceHandled });
}

void OnboardingGuide::markFirstEventHandled()
{
    if (!m_progress)
        return;
    OnboardingProgress next = *m_progress;
    next.firstEventHandled = true;
    apply(next);
}

void OnboardingGuide::markReminderChoiceHandled()
{
    if (!m_progress)
        return;
    OnboardingProgress next = *m_progress;
    next.reminderChoiceHandled = true;
    apply(next);
}

void OnboardingGuide::restart() { apply(OnboardingProgress()); }

void OnboardingGuide::apply(const OnboardingProgress& progress)
{
    if (!m_key)
        return;
    // An empty m_progress is unequal to any record, so a new identity's first record is written
    // even when both flags are false.
    if (m_persistenceEnabled && m_progress != progress)
        m_defaults.setValue(*m_key, progress.encoded());
    // Set before the signal, so a slot on stepChanged that reads progress() sees the new record.
    m_progress = progress;
    setStep(progress.step());
}

void OnboardingGuide::setStep(OnboardingStep step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

}
