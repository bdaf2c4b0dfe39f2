#pragma once

#include <QObject>
#include <QString>

#include <array>

namespace prane {

class UserDefaults;

struct AppearancePreset {
    QString name;
    QString accent;
    QString background;
};

// The user's colour theme: accent and paper as hex texts, kept in user defaults. Texts are stored as
// given; every colour rule reads an unreadable one as the fallback colour.
class PersonalAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr auto accentKey = "prane.appearance.accent";
    static constexpr auto backgroundKey = "prane.appearance.background";
    static constexpr auto defaultAccent = "A9D3B4";
    static constexpr auto defaultBackground = "F6EFE1";

    // The process-wide theme over the standard user defaults, made on first use.
    static PersonalAppearance& shared();
    static const std::array<AppearancePreset, 7>& presets();

    explicit PersonalAppearance(UserDefaults& defaults, QObject* parent = nullptr);

    QString accent() const { return m_accent; }
    QString background() const { return m_background; }
    bool suppressNotification() const { return m_suppressNotification; }

    // Every write stores the key and posts the preferences notification, also for an unchanged text;
    // the change signal fires only when the text differs.
    void setAccent(const QString& accent);
    void setBackground(const QString& background);
    void setSuppressNotification(bool suppress);

    // A theme taken from the account: both keys written, nothing posted.
    void applySynced(const QString& accent, const QString& background);

Q_SIGNALS:
    void accentChanged();
    void backgroundChanged();
    void suppressNotificationChanged();

private:
    void write(QString& field, const QString& value, const char* key, void (PersonalAppearance::*changed)());

    UserDefaults& m_defaults;
    bool m_suppressNotification = false;
    QString m_accent;
    QString m_background;
};

}
