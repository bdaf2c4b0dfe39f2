#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace prane {

class AccountPreferences;
class PraneButton;
class PraneText;

// The preference store's status line with a sync button, or, while the account and this device
// hold different changes, the two choices that settle the conflict. Changes no data itself.
class PreferenceSyncStatus : public QWidget {
    Q_OBJECT

public:
    explicit PreferenceSyncStatus(AccountPreferences* preferences, QWidget* parent = nullptr);

    QPushButton* syncButton() const { return m_sync; }
    PraneButton* keepLocalButton() const { return m_keepLocal; }
    PraneButton* useAccountButton() const { return m_useAccount; }
    QString statusText() const;

private:
    void refresh();

    QPointer<AccountPreferences> m_preferences;
    PraneText* m_status = nullptr;
    QPushButton* m_sync = nullptr;
    PraneButton* m_keepLocal = nullptr;
    PraneButton* m_useAccount = nullptr;
};

}
