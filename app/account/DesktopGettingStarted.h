#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace prane {

class DeskStore;
class DesktopConnection;
class OnboardingGuide;
class UserDefaults;

// The first-run suggestions on the home and events pages: at most one card, chosen from the store,
// the connection, the remembered local choice and the onboarding guide.
class DesktopGettingStarted : public QWidget {
    Q_OBJECT
public:
    enum class Card { none, keychainLocked, welcome, link, firstItem, reminder };

    DesktopGettingStarted(DeskStore* store, std::function<void()> create, std::function<void()> settings,
        QWidget* parent = nullptr, UserDefaults* defaults = nullptr);

    // The defaults key of the local choice for one build and data file.
    static QString localChoiceKey(const QString& nameSpace);
    Card card() const;
    OnboardingGuide* guide() const { return m_guide; }
    void refresh();

protected:
    // Configures the connection in a cloud build, then refreshes.
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    bool localChosen() const;
    void chooseLocal();

    DeskStore* m_store;
    DesktopConnection* m_account;
    UserDefaults& m_defaults;
    QString m_namespace;
    bool cloudEnabled() const;
    bool m_cloudEnabled;
    OnboardingGuide* m_guide;
    std::function<void()> m_create;
    std::function<void()> m_settings;
    QVBoxLayout* m_layout;
    Card m_shown = Card::none;
    // "稍後再說" on the locked-keyring card: not again in this run.
    bool m_lockedCardSkipped = false;
};

}
