#pragma once

#include "cloud/preferences/AccountPreferencePayload.h"
#include "wire/AccountJSON.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

namespace prane {

class AccountClient;
class LocalNotificationCenter;
class PersonalAppearance;
class QuickArrangements;
class UserDefaults;

// Keeps the device's colour theme and quick arrangements in step with the signed-in account,
// through a per-account state file and the service's "preferences" endpoint. Local edits arrive as
// the preferences notification, debounced; a version conflict waits for the user's choice.
//
// Lives on the main thread. Its coroutines check that the store still exists after every wait, so
// it may be destroyed (sign-out) while a request is in flight.
class AccountPreferences : public QObject {
    Q_OBJECT

public:
    // The store's per-account record, kept in the state file.
    struct State {
        // The account's version this device's copy is based on: the next write's base version.
        QString version = QStringLiteral("0");
        // The copy the service last confirmed.
        std::optional<AccountPreferencePayload> confirmed;
        // The write waiting for the service: {"operation_id", "base_version", "payload"}.
        std::optional<AccountJSON> pending;
        // A newer local payload recorded while a write was pending.
        std::optional<AccountPreferencePayload> queued;

        bool operator==(const State& other) const;
        // Absent members are left out, never written as null.
        AccountJSON toJSON() const;
        // "version" is required; the others may be missing or null. Throws JSONDecodingError.
        static State fromJSON(const AccountJSON& json);
    };

    // The device's settings the store reads and writes.
    struct LocalSettings {
        QuickArrangements* quickArrangements = nullptr;
        PersonalAppearance* appearance = nullptr;
        UserDefaults* defaults = nullptr;
        LocalNotificationCenter* notifications = nullptr;
        // The folder of the state files.
        QString folder;

        // The shared stores and the standard defaults; the folder is "account-preferences" in the
        // bundle identifier's folder (or "DivavOzaz") of the user's data folder.
        static LocalSettings standard();
    };

    // The user-defaults text naming the store key of the account that owns the local settings.
    static constexpr auto ownerKey = "prane.preferences.account";
    static constexpr int debounceMilliseconds = 650;

    explicit AccountPreferences(AccountClient* client, QObject* parent = nullptr);
    AccountPreferences(AccountClient* client, LocalSettings settings, QObject* parent = nullptr);
    ~AccountPreferences() override;

    QString status() const { return m_status; }
    bool conflict() const { return m_conflict; }
    const State& state() const { return m_state; }
    const std::optional<QString>& file() const { return m_file; }
    QString key() const { return m_key; }
    bool isBusy() const { return m_busy; }
    bool isBroken() const { return m_broken; }

    // Binds the store to the account of the client's session and loads its state file. Throws
    // AccountClientError::loginRequired (no session or data generation), wrongAccount (bound to
    // another identity), FileError, or the decoding or validation failure of an existing file
    // (which also marks the store broken).
    void open();
    // Writes the state file, then adopts the record; an equal record is not written again while the
    // file exists. Throws AccountClientError::invalidResponse when unopened or broken, or FileError.
    void save(const State& state);

    // Pushes the pending write or pulls the account's copy, and brings the local settings and the
    // state into line with the answer. Never throws; the outcome shows in status() and conflict().
    QCoro::Task<> sync();
    // After a conflict: takes the account's copy (false) or keeps this device's as a new pending
    // write (true). Never throws.
    QCoro::Task<> resolve(bool keepLocal);
    // Writes a payload into the local settings without posting the notification and makes this
    // account their owner; nothing is written when the owned settings already equal it. Throws.
    void applyPayload(const AccountPreferencePayload& payload);
    // {"operation_id": a new upper-case UUID, "base_version": the state's version, "payload"}.
    AccountJSON makeWrite(const AccountPreferencePayload& payload) const;
    // Records the local settings as a pending (or queued) write when they are this account's, then
    // syncs. Never throws.
    QCoro::Task<> recordLocalChange();

    // The current local settings as a payload, unchecked.
    AccountPreferencePayload localPayload() const;
    // What a new account starts from when another account owns the local settings.
    static AccountPreferencePayload syncedDefaults();

Q_SIGNALS:
    void statusChanged();
    void conflictChanged();
    void busyChanged();

private:
    void setStatus(const QString& status);
    void setConflict(bool conflict);
    void setBusy(bool busy);
    std::optional<QString> owner() const;
    void failSync(const std::exception_ptr& failure);

    QPointer<AccountClient> m_client;
    LocalSettings m_settings;
    QString m_status = QStringLiteral("正在連接帳號偏好設定…");
    bool m_conflict = false;
    State m_state;
    std::optional<QString> m_file;
    QString m_key;
    bool m_busy = false;
    bool m_broken = false;
    QTimer m_debounce;
    QMetaObject::Connection m_listener;
};

}
