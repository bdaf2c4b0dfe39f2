/*
 * Holds the accent and background texts in memory and mirrors them to user defaults. Both setters
 * go through write(), which updates the member, then the store, then tells listeners: the posted
 * notification first, the change signal last. Applying a synced theme takes the same path with
 * posting switched off, so incoming values aren't announced as a local edit.
 */
#include "ui-kit/style/PersonalAppearance.h"

#include "ui-kit/style/PreferencesNotification.h"
#include "platform/UserDefaults.h"

namespace prane {

PersonalAppearance& PersonalAppearance::shared()
{
    // Allocated once and never deleted, so the reference stays valid through static destruction at
    // exit.
    static PersonalAppearance* instance = new PersonalAppearance(UserDefaults::standard());
    return *instance;
}

const std::array<AppearancePreset, 7>& PersonalAppearance::presets()
{
    static const std::array<AppearancePreset, 7> rows { {
        { QStringLiteral("水彩紙"), QStringLiteral("A9D3B4"), QStringLiteral("F6EFE1") },
        { QStringLiteral("青檸紙"), QStringLiteral("D1E5A5"), QStringLiteral("F6F3EB") },
        { QStringLiteral("海岸藍"), QStringLiteral("345F79"), QStringLiteral("EEF4F6") },
        { QStringLiteral("柔霧玫瑰"), QStringLiteral("88505D"), QStringLiteral("F8F0EF") },
        { QStringLiteral("暮光紫"), QStringLiteral("655182"), QStringLiteral("F2EFF7") },
        { QStringLiteral("暖陶土"), QStringLiteral("8B5336"), QStringLiteral("F8F1E7") },
        { QStringLiteral("深夜墨色"), QStringLiteral("A6C8B3"), QStringLiteral("202629") },
    } };
    return rows;
}

// A missing key falls back to its default text in memory; nothing is stored until a setter runs.
PersonalAppearance::PersonalAppearance(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_accent(defaults.stringValue(QLatin1String(accentKey)).value_or(QLatin1String(defaultAccent)))
    , m_background(
          defaults.stringValue(QLatin1String(backgroundKey)).value_or(QLatin1String(defaultBackground)))
{
}

void PersonalAppearance::setAccent(const QString& accent)
{
    write(m_accent, accent, accentKey, &PersonalAppearance::accentChanged);
}

void PersonalAppearance::setBackground(const QString& background)
{
    write(m_background, background, backgroundKey, &PersonalAppearance::backgroundChanged);
}

void PersonalAppearance::write(
    QString& field, const QString& value, const char* key, void (PersonalAppearance::*changed)())
{
    // Compared before the assignment, which would make the two equal. By the time listeners run,
    // member and store both have the new text.
    const bool differs = field != value;
    field = value;
    m_defaults.setValue(QLatin1String(key), value);
    if (!m_suppressNotification)
        LocalNotificationCenter::defaultCenter().post(preferencesChangedNotification());
    if (differs)
        Q_EMIT(this->*changed)();
}

void PersonalAppearance::setSuppressNotification(bool suppress)
{
    if (m_suppressNotification == suppress)
        return;
    m_suppressNotification = suppress;
    Q_EMIT suppressNotificationChanged();
}

void PersonalAppearance::applySynced(const QString& accent, const QString& background)
{
    // Mutes the posting alone: accentChanged and backgroundChanged still fire for texts that
    // differ.
    setSuppressNotification(true);
    setAccent(accent);
    setBackground(background);
    setSuppressNotification(false);
}

}
