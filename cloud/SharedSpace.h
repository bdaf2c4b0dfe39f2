#pragma once

#include "account/AccountClient.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace prane {

class AccountPreferences;
class ProfileServices;

// The collaboration store of the signed-in account. It lives on the main thread and is made on the
// connection's account client; without a storage folder it keeps its files in the default one.
//
// It owns the account's synced preference store and profile services client, both on the same
// account client. This build has no collaboration yet: refresh() only syncs the preferences.
class SharedSpace : public QObject {
    Q_OBJECT

public:
    explicit SharedSpace(AccountClient* client, std::optional<QString> storageFolder = std::nullopt,
        QObject* parent = nullptr);
    ~SharedSpace() override;

    AccountClient* client() const { return m_client; }
    const std::optional<QString>& storageFolder() const { return m_storageFolder; }
    AccountPreferences* preferences() const { return m_preferences; }
    ProfileServices* service() const { return m_service; }

    // Reloads the collaboration state from the service. Reports through the store's own state and
    // never fails towards its caller.
    QCoro::Task<> refresh();

private:
    QPointer<AccountClient> m_client;
    std::optional<QString> m_storageFolder;
    AccountPreferences* m_preferences = nullptr;
    ProfileServices* m_service = nullptr;
};

}
