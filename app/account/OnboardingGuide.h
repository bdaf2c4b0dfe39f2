#pragma once

#include "wire/WholeNumber.h"

#include <QObject>
#include <QString>

#include <optional>

namespace prane {

class UserDefaults;

enum class OnboardingStep { waitingForSync, firstEvent, reminderChoice, done };

namespace OnboardingSteps {

    QString rawValue(OnboardingStep step);
    // Exactly one of the raw values: case-sensitive, nothing trimmed.
    std::optional<OnboardingStep> fromRawValue(QStringView rawValue);

}

// What one identity has dealt with of the first-run suggestions; stored as JSON in the defaults.
struct OnboardingProgress {
    qint64 version = 1;
    bool firstEventHandled = false;
    bool reminderChoiceHandled = false;

    OnboardingStep step() const;
    QByteArray encoded() const;
    // All three members required; none otherwise.
    static std::optional<OnboardingProgress> decode(const QByteArray& data);
    // The record of decoded members: none when one is missing or the version is no whole number
    // within qint64 (stored records come from the defaults, which anything may have written).
    static constexpr std::optional<OnboardingProgress> fromMembers(std::optional<double> version,
        std::optional<bool> firstEventHandled, std::optional<bool> reminderChoiceHandled)
    {
        if (!version || !firstEventHandled || !reminderChoiceHandled)
            return std::nullopt;
        const std::optional<std::int64_t> whole = wholeNumber(*version);
        if (!whole)
            return std::nullopt;
        return OnboardingProgress { *whole, *firstEventHandled, *reminderChoiceHandled };
    }
    bool operator==(const OnboardingProgress&) const = default;
};

// Decides which first-run suggestion the getting-started page shows for one planner and identity,
// and remembers per identity which ones were dealt with.
class OnboardingGuide : public QObject {
    Q_OBJECT
public:
    OnboardingGuide(
        QString nameSpace, UserDefaults& defaults, bool persistenceEnabled, QObject* parent = nullptr);

    // "DivavOzaz.onboarding.v1." + the SHA-256 hex digits of "namespace|first|second".
    static QString key(const QString& nameSpace, const QString& first, const QString& second);

    OnboardingStep step() const { return m_step; }
    const std::optional<OnboardingProgress>& progress() const { return m_progress; }

    void update(const std::optional<QString>& first, const std::optional<QString>& second, bool synced,
        bool hasItems, bool hasPending);
    void markFirstEventHandled();
    void markReminderChoiceHandled();
    // Begins the current identity again from a fresh record; nothing without an identity.
    void restart();

Q_SIGNALS:
    void stepChanged();

private:
    void apply(const OnboardingProgress& progress);
    void setStep(OnboardingStep step);

    OnboardingStep m_step = OnboardingStep::waitingForSync;
    UserDefaults& m_defaults;
    QString m_namespace;
    bool m_persistenceEnabled;
    std::optional<QString> m_key;
    std::optional<OnboardingProgress> m_progress;
};

}
