#pragma once

#include "account/AccountClient.h"
#include "wire/AccountJSON.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace prane {

class AccountPreferences;
class ProfileServices;
class ReplicaLock;

// The collaboration store of the signed-in account, on the main thread. It keeps the last
// collaboration snapshot, sends commands one at a time and keeps the one command the service has
// not confirmed in a state file of its identity (endpoint, user, device, data generation), so the
// command survives a failed request or a quit and is posted again, with the same "operation_id",
// only by retry(). The state file and its ".lock" sit in the storage folder; the lock is held from
// the first successful open until the store is destroyed or closed.
//
// Every operation may be called at any time: `busy` orders them. Failures never reach the caller;
// they clear `ready`, empty the snapshot and show in `message`.
//
// It owns the account's synced preference store and profile services client, both on the same
// account client.
class SharedSpace : public QObject {
    Q_OBJECT

public:
    // Without a storage folder the files go to the user's data folder + "DivavOzazSharing".
    // Touches no file.
    explicit SharedSpace(AccountClient* client, std::optional<QString> storageFolder = std::nullopt,
        QObject* parent = nullptr);
    ~SharedSpace() override;

    // The last snapshot that refresh() accepted; an empty object before it, and after a failure other
    // than an outage. While the service cannot be reached it stays, and message() says since when.
    const AccountJSON& snapshot() const { return m_snapshot; }
    // The snapshot is what was last read before an outage: in view, but not current.
    bool showsLastRead() const { return !m_ready && m_lastCurrent.isValid(); }
    // An operation is in flight.
    bool busy() const { return m_busy; }
    // The snapshot is current and commands may be sent.
    bool ready() const { return m_ready; }
    // The one-line status text that the pages show.
    const QString& message() const { return m_message; }
    // The message, less the notice that a refresh went through: that belongs to the pages of friends
    // and shared events, not to a sheet that edits one thing (the composer, the profile editor).
    QString actionMessage() const;
    // The command that waits for confirmation, with its "operation_id".
    const std::optional<AccountJSON>& pending() const { return m_pending; }
    // The service refused `pending` for good: discard() may drop it.
    bool rejected() const { return m_rejected; }
    // `pending` can be posted again: false for a stored command that could not be read.
    bool retryable() const { return m_pending && !m_unreadablePending; }
    // The code of the invitation that this device created last.
    const QString& invitationCode() const { return m_invitationCode; }
    // The inviter's name for the invitation code resolved last.
    const QString& previewName() const { return m_previewName; }

    AccountPreferences* preferences() const { return m_preferences; }
    ProfileServices* profileServices() const { return m_profileServices; }
    AccountClient* client() const { return m_client; }
    // The folder of the state files.
    const QString& storageFolder() const { return m_storageFolder; }

    // Whether the service confirmed the command of the last send() or retry() that posted one:
    // true as soon as the post succeeded, even when the refresh after it failed (send() then
    // returns false). False when nothing was posted or the post failed.
    bool lastSendConfirmed() const { return m_lastSendConfirmed; }

    // Reads the snapshot again; returns at once while busy.
    QCoro::Task<> refresh();
    // Stores the command with a new "operation_id" (replacing any the caller set), posts it and
    // refreshes; true when the service confirmed it and the refresh after it succeeded. Waits
    // while another operation runs (50 ms steps, 30 seconds at most); refuses before the first
    // successful refresh and while another command is pending.
    QCoro::Task<bool> send(AccountJSON::Object command);
    // Posts the pending command again with its stored "operation_id"; refreshes once it is
    // confirmed. Does nothing while busy, with nothing pending, or for a stored command that could
    // not be read back (it opens refused, for discard() alone).
    QCoro::Task<> retry();
    // Drops a refused pending command and its file; nothing happens otherwise.
    void discard();
    // Looks up an invitation code (trimmed) and fills previewName(). Only while ready with
    // nothing pending.
    QCoro::Task<> resolveInvitation(QString code);
    // Accepts the invitation resolved last; false without one.
    QCoro::Task<bool> acceptInvitation(bool shareSchedule);
    // Forgets the resolved invitation (the user declined it).
    void clearPreview();

    // Releases the state file's lock at once; every later operation fails with the connection
    // message. For an owner that drops the store while one of its tasks still runs.
    void close();

    // The default folder of the state files: the user's data folder + "DivavOzazSharing".
    static QString defaultStorageFolder();
    // The state file's name for an identity: its lower-case SHA-256 hex digits + ".json".
    static QString stateFileName(const QString& identity);

Q_SIGNALS:
    void snapshotChanged();
    void busyChanged();
    void readyChanged();
    void messageChanged();
    void pendingChanged();
    void rejectedChanged();
    void invitationCodeChanged();
    void previewNameChanged();
    // After any of the signals above.
    void changed();

private:
    // Opens the identity's state file and lock once; throws on failure, keeping nothing.
    void open();
    void report(const std::exception& error);
    // The same for a caught failure; a failed post (`posting`) refused for good also marks the
    // pending command rejected.
    void report(const std::exception_ptr& failure, bool posting = false);
    // A refresh that failed because the service cannot be reached or answer for now keeps the last
    // snapshot in view, not ready, and says from when; false, changing nothing, for any other failure
    // or when nothing was read yet.
    bool keepThroughOutage(const std::exception_ptr& failure);

    void setSnapshot(AccountJSON value);
    void setBusy(bool value);
    void setReady(bool value);
    void setMessage(const QString& value);
    void setPending(std::optional<AccountJSON> value);
    void setRejected(bool value);
    void setInvitationCode(const QString& value);
    void setPreview(const QString& name, const QString& token);

    AccountJSON m_snapshot = AccountJSON(AccountJSON::Object {});
    // When refresh() last accepted a snapshot.
    QDateTime m_lastCurrent;
    bool m_busy = false;
    bool m_ready = false;
    QString m_message;
    std::optional<AccountJSON> m_pending;
    bool m_rejected = false;
    QString m_invitationCode;
    QString m_previewName;

    QPointer<AccountClient> m_client;
    AccountPreferences* m_preferences = nullptr;
    ProfileServices* m_profileServices = nullptr;
    QString m_storageFolder;

    std::optional<QString> m_file;
    QString m_identity;
    QString m_previewToken;
    QString m_invitationID;
    std::unique_ptr<ReplicaLock> m_fileLock;
    bool m_closed = false;
    bool m_unreadablePending = false;
    bool m_lastSendConfirmed = false;
};

// The status text for a failure of the store: the service's error code (then its status) for an
// AccountHTTPError, the connection message for everything else.
QString sharedSpaceMessage(const std::exception& error);

}
