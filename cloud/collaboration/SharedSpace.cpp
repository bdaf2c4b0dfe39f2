/*
 * Keeps the last accepted collaboration snapshot and at most one command that the service has not
 * confirmed. send() writes the command to disk, then retry() posts it, deletes the file on
 * confirmation and runs refresh() to read the new state. The busy flag keeps these operations from
 * overlapping, and open() starts each of them by checking the session against the opened identity.
 * After an await, members are touched only once the object is known to be alive. The setters at
 * the end signal real changes only.
 */
#include "cloud/collaboration/SharedSpace.h"

#include "account/AccountClientError.h"
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/preferences/AccountPreferences.h"
#include "cloud/profile/ProfileServices.h"
#include "planner-core/FileIO.h"
#include "sync/ReplicaLock.h"
#include "wire/AccountHTTPError.h"
#include "wire/Error.h"
#include "wire/ObjectLifetime.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace prane {

namespace {

    const QString connectionMessage
        = QStringLiteral("目前無法連線或登入已變更。操作若已送出，會保留原編號供重試。");
    const QString waitingMessage = QStringLiteral("有一項操作等待確認，請用原操作重試。");
    const QString unreadableMessage = QStringLiteral("有一項待確認的操作無法讀取，請捨棄後重新操作。");
    const QString refreshedMessage = QStringLiteral("好友與共用事件已更新");
    const QString selfInviteMessage = QStringLiteral("這是你自己的邀請，請交給對方接受。");

    // Together these bound the wait in send(): 600 steps of 50 ms, about 30 seconds.
    constexpr auto pollInterval = std::chrono::milliseconds(50);
    constexpr int pollLimit = 600;

    // Refused for good: the service will never confirm the command as it stands. 401 is a session
    // matter, 408 and 429 ask to come back later.
    bool refusedForGood(const std::exception& error)
    {
        // Any error other than an HTTP answer leaves it unknown whether the command arrived, so it
        // does not count as a refusal.
        const auto* http = dynamic_cast<const AccountHTTPError*>(&error);
        if (!http)
            return false;
        const std::int64_t status = http->status;
        // For example, 409 and 422 are final, while 429 and 503 leave the command open for another
        // try.
        return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
    }

    void removeStateFile(const QString& path)
    {
        // A file that is already gone counts as removed, so the removal can be repeated.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            throw FileError(FileError::Operation::write, path, errno);
    }

    // A stored command reads back only as an object whose "operation_id" is UUID text.
    bool usableCommand(const AccountJSON& value)
    {
        if (value.kind() != AccountJSON::Kind::object)
            return false;
        const std::optional<QString> id = value.value(QStringLiteral("operation_id")).stringValue();
        return id && UuidText::isValid(*id);
    }

}

QString sharedSpaceMessage(const std::exception& error)
{
    const auto* http = dynamic_cast<const AccountHTTPError*>(&error);
    if (!http)
        return connectionMessage;
    // The service's code is tested before the status, so a 404 that carries INVITE_UNAVAILABLE
    // gets the invitation text and not the general one for 404.
    const QString& code = http->code;
    if (code == QLatin1String("INVITE_UNAVAILABLE"))
        return QStringLiteral("邀請已使用、過期或撤銷，請向對方取得新的邀請碼。");
    if (code == QLatin1String("SELF_INVITE"))
        return selfInviteMessage;
    if (code == QLatin1String("INVALID_PROFILE"))
        return QStringLiteral("請填寫 1–40 字的顯示名稱，簡介最多 160 字。");
    if (code == QLatin1String("ALREADY_FRIENDS"))
        return QStringLiteral("你們已經是好友，請重新整理列表。");
    if (code == QLatin1String("OUTSIDE_PLANNING_WINDOW"))
        return QStringLiteral("時間已過或超出今天／明天，請重新安排。");
    if (code == QLatin1String("VERSION_CONFLICT") || code == QLatin1String("EVENT_ENDED")
        || code == QLatin1String("RESPONSE_NOT_ALLOWED"))
        return QStringLiteral("對方已更新這件事，請重新整理後再決定。");
    if (code == QLatin1String("INVITE_LIMIT") || code == QLatin1String("SHARED_EVENT_LIMIT")
        || code == QLatin1String("SHARED_HISTORY_LIMIT"))
        return QStringLiteral("已達這輪 Beta 的使用上限，請聯絡支援。");
    if (http->status == 404)
        return QStringLiteral("好友與共用服務尚未啟用，或這項內容已不可用。");
    return QStringLiteral("目前無法完成操作，請重新整理或重試。");
}

// Nothing is read from disk or the network here; the stored command appears with the first
// successful open().
SharedSpace::SharedSpace(AccountClient* client, std::optional<QString> storageFolder, QObject* parent)
    : QObject(parent)
    , m_message(QStringLiteral("正在讀取好友與共用事件…"))
    , m_client(client)
    , m_preferences(new AccountPreferences(client, this))
    , m_profileServices(new ProfileServices(client, this))
    , m_storageFolder(storageFolder.value_or(defaultStorageFolder()))
{
}

SharedSpace::~SharedSpace() = default;

QString SharedSpace::defaultStorageFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/DivavOzazSharing");
}

QString SharedSpace::stateFileName(const QString& identity)
{
    // The identity contains an address and separators, so its digest serves as the name: 64
    // hexadecimal digits, free of slashes and of fixed length.
    return SHA256Digest::hash(identity.toUtf8()).hexText() + QStringLiteral(".json");
}

// Runs before each request and does its file work only once. The session checks come first on each
// call, so a sign-out or a change of account is noticed even when the file is already open.
void SharedSpace::open()
{
    if (m_closed || !m_client)
        throw AccountClientError(AccountClientError::loginRequired);
    const std::optional<AccountSessionRecord> session = m_client->session();
    if (!session || !session->device || !session->data_generation)
        throw AccountClientError(AccountClientError::loginRequired);
    // A change in any of the four parts gives another identity, and so another file: a command
    // stored for one device or data generation is not picked up by another.
    const QString identity = m_client->endpoint().toString() + QLatin1Char('|') + session->user.id
        + QLatin1Char('|') + session->device->id + QLatin1Char('|') + *session->data_generation;
    if (!m_identity.isEmpty() && m_identity != identity)
        throw AccountClientError(AccountClientError::wrongAccount);
    // From here on the pending command in memory is the one that counts; the file is not read
    // again.
    if (m_file)
        return;

    const QString path = m_storageFolder + QLatin1Char('/') + stateFileName(identity);
    // Makes the folder (0700) and takes the lock; released again if anything below fails.
    auto lock = std::make_unique<ReplicaLock>(path);
    // Read only under the lock, so that another holder of the same lock cannot change the command
    // in between.
    const std::optional<QByteArray> bytes = FileIO::readIfExists(path);
    std::optional<AccountJSON> stored;
    bool unusable = false;
    if (bytes) {
        try {
            stored = AccountJSON::parse(*bytes);
        } catch (const JSONDecodingError&) {
            // A file that is not JSON becomes an empty object, which usableCommand() turns down.
            // It still counts as stored, so the user sees a pending command and can discard it.
            stored = AccountJSON(AccountJSON::Object {});
        }
        unusable = !usableCommand(*stored);
    }

    // Members are set only after the steps that can throw on a bad path, lock or read. A failed
    // attempt therefore leaves the store unopened, and the next call starts afresh.
    m_file = path;
    m_identity = identity;
    m_fileLock = std::move(lock);
    if (stored) {
        // A command that cannot be posted again waits only to be discarded.
        m_unreadablePending = unusable;
        setPending(std::move(stored));
        if (unusable)
            setRejected(true);
    }
}

QCoro::Task<> SharedSpace::refresh()
{
    // A call during another operation is dropped, not queued.
    if (m_busy)
        co_return;
    QPointer<SharedSpace> self(this);
    setBusy(true);
    // The exception is carried out of the handler because it may be handled only after the check
    // that this object still exists.
    std::exception_ptr failure;
    AccountJSON response;
    try {
        open();
        response = co_await m_client->authorizedSend(QStringLiteral("GET"), QStringLiteral("collaboration"));
    } catch (...) {
        failure = std::current_exception();
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (!failure) {
        // The session is read again because it may have changed during the request; the answer
        // must belong to the user and data generation signed in now.
        const std::optional<AccountSessionRecord> session
            = m_client ? m_client->session() : std::optional<AccountSessionRecord>();
        const std::optional<QString> user = session ? std::optional<QString>(session->user.id) : std::nullopt;
        const std::optional<QString> generation = session ? session->data_generation : std::nullopt;
        const bool accepted = response.value(QStringLiteral("friends")).arrayValue()
            && response.value(QStringLiteral("events")).arrayValue()
            && CollaborationWire::userID(response) == user
            && CollaborationWire::text(response, QStringLiteral("data_generation")) == generation
            && CollaborationWire::textsWithinLimits(response);
        if (!accepted)
            failure = std::make_exception_ptr(AccountClientError(AccountClientError::invalidResponse));
    }
    if (failure) {
        // An outage keeps friends and shared events in view as they were last read; any other
        // failure (a refusal, a session of another account) leaves nothing of them.
        if (!keepThroughOutage(failure))
            report(failure);
        setBusy(false);
        co_return;
    }

    // This time marks the snapshot as worth keeping: keepThroughOutage() requires it and shows it
    // to the user.
    m_lastCurrent = QDateTime::currentDateTime();
    setSnapshot(response);
    setReady(true);
    if (QPointer<AccountPreferences> preferences = m_preferences) {
        // Busy stays set during the preference sync, so a send() started meanwhile waits for it.
        co_await preferences->sync();
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
    }
    // The open code is kept only while its invitation is still in the service's list. Once it has
    // gone from there, the code is cleared from view.
    bool listed = false;
    for (const AccountJSON& invitation : CollaborationWire::invitations(response))
        listed = listed || CollaborationWire::text(invitation, QStringLiteral("id")) == m_invitationID;
    if (!listed)
        setInvitationCode(QString());
    // A command the service refused keeps its refusal: asking to post it again would be wrong.
    if (m_pending && m_unreadablePending)
        setMessage(unreadableMessage);
    else if (m_pending && !m_rejected)
        setMessage(waitingMessage);
    else if (!m_pending)
        setMessage(refreshedMessage);
    setBusy(false);
}

// The notice of a successful refresh is no outcome of a user's action, so it is blanked here.
QString SharedSpace::actionMessage() const { return m_message == refreshedMessage ? QString() : m_message; }

// Returns true only if the command was confirmed and the refresh after it left the store ready.
// The three early refusals only set a message: nothing is written, and snapshot and pending
// command stay as they are.
QCoro::Task<bool> SharedSpace::send(AccountJSON::Object command)
{
    QPointer<SharedSpace> self(this);
    m_lastSendConfirmed = false;
    // A refresh in progress is waited for rather than refusing the user at once. The object may be
    // destroyed during each sleep, hence the check inside the loop.
    for (int step = 0; step < pollLimit && m_busy; ++step) {
        co_await QCoro::sleepFor(pollInterval);
        PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    }
    if (m_busy) {
        setMessage(QStringLiteral("正在同步，請稍後再操作。"));
        co_return false;
    }
    if (!m_ready) {
        setMessage(QStringLiteral("請先重新整理，再操作共同安排。"));
        co_return false;
    }
    if (m_pending) {
        setMessage(QStringLiteral("請先處理待確認的共用變更。"));
        co_return false;
    }

    setBusy(true);
    try {
        open();
        // The ID is made once and stored with the command, so each retry posts the same operation
        // and not a new one.
        command.insert(QStringLiteral("operation_id"), AccountJSON(UuidText::lower(QUuid::createUuid())));
        const AccountJSON stored(command);
        // Created 0600: the command may carry an invitation code.
        std::optional<QString> unconfirmed;
        try {
            // The write comes before the post: if the program ends while the answer is
            // outstanding, the next open() finds the command and can offer it again.
            FileIO::writeAtomically(*m_file, stored.toJson(), 0600);
        } catch (const FileIO::UnconfirmedWrite& failure) {
            // The command is in place and will be posted; the disk only did not confirm it.
            unconfirmed = failure.description();
        }
        // retry() posts whatever is pending, so this must be set before it is called.
        setPending(stored);
        setRejected(false);
        if (unconfirmed)
            setMessage(*unconfirmed);
        // Only puts back what a stricter umask took from the owner: the file was made owner-only, and
        // a file system without modes refuses this once the command is safely in place.
        ::chmod(QFile::encodeName(*m_file).constData(), 0600);
    } catch (const std::exception& error) {
        setBusy(false);
        report(error);
        co_return false;
    }
    // retry() returns at once while busy is set, so the flag is released here and taken again
    // there.
    setBusy(false);

    co_await retry();
    PRANE_CO_RETURN_UNLESS_ALIVE(self, false);
    // A 409 leaves the command pending and gives false. A confirmed post whose refresh fails also
    // gives false; m_lastSendConfirmed is then true and tells the two apart.
    co_return !m_pending && m_ready;
}

QCoro::Task<> SharedSpace::retry()
{
    // An unreadable command is not posted, even though it is pending.
    if (m_busy || !m_pending || m_unreadablePending)
        co_return;
    QPointer<SharedSpace> self(this);
    m_lastSendConfirmed = false;
    setBusy(true);
    std::exception_ptr failure;
    AccountJSON result;
    try {
        open();
        result = co_await m_client->authorizedSend(
            QStringLiteral("POST"), QStringLiteral("collaboration/commands"), *m_pending);
    } catch (...) {
        failure = std::current_exception();
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (!failure) {
        // Set before the local clean-up, because the service has confirmed the command even if
        // deleting the file then fails.
        m_lastSendConfirmed = true;
        if (const auto invitation = CollaborationWire::invitationResult(result)) {
            // Code and ID are kept together: the refresh below looks for this ID in the list to
            // decide whether the code stays.
            setInvitationCode(invitation->code);
            m_invitationID = invitation->id;
        }
        // The file goes first. If it cannot be removed, the command stays pending in memory as
        // well as on disk, under the same ID.
        try {
            if (m_file)
                removeStateFile(*m_file);
            setPending(std::nullopt);
            setRejected(false);
            setPreview(QString(), QString());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        report(failure, true);
    // Busy must be released before refresh(), which would otherwise return at once. A command that
    // is still pending skips the refresh, so its failure message stays.
    setBusy(false);
    if (!m_pending)
        co_await refresh();
}

// Works only on a refused command, since one that is merely unconfirmed may already have been
// carried out. If the file cannot be removed, the command stays pending, as it would come back
// with the next opening.
void SharedSpace::discard()
{
    if (m_busy || !m_rejected)
        return;
    try {
        if (m_file)
            removeStateFile(*m_file);
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    // Cleared before setPending(), whose listeners run at once and would otherwise find the old
    // flag.
    m_unreadablePending = false;
    setPending(std::nullopt);
    setRejected(false);
}

QCoro::Task<> SharedSpace::resolveInvitation(QString code)
{
    if (m_busy || !m_ready || m_pending)
        co_return;
    // Surrounding blanks from pasting are dropped, so the comparison with the user's own code and
    // the request use the same text.
    const QString token = code.trimmed();
    // The user's own open code is known here: said at once, without asking the service, and the
    // code stays on show to be handed on.
    if (!token.isEmpty() && token == m_invitationCode) {
        setPreview(QString(), QString());
        setMessage(selfInviteMessage);
        co_return;
    }
    QPointer<SharedSpace> self(this);
    setBusy(true);
    // The previous preview is dropped before asking, so a failed lookup leaves no earlier inviter
    // to accept.
    setPreview(QString(), QString());
    AccountJSON::Object body;
    body.insert(QStringLiteral("token"), AccountJSON(token));
    std::exception_ptr failure;
    AccountJSON preview;
    try {
        open();
        preview = co_await m_client->authorizedSend(
            QStringLiteral("POST"), QStringLiteral("friend-invitations/resolve"), AccountJSON(body));
    } catch (...) {
        failure = std::current_exception();
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (!failure) {
        // The name shown and the token behind it are set together; acceptInvitation() uses this
        // token and not what the input field holds later.
        if (const std::optional<QString> name = CollaborationWire::inviterName(preview))
            setPreview(*name, token);
        else
            failure = std::make_exception_ptr(AccountClientError(AccountClientError::invalidResponse));
    }
    if (failure)
        report(failure);
    setBusy(false);
}

QCoro::Task<bool> SharedSpace::acceptInvitation(bool shareSchedule)
{
    if (m_previewToken.isEmpty())
        co_return false;
    QPointer<SharedSpace> self(this);
    // The token goes into the command before anything suspends, so a preview cleared in the
    // meantime does not affect it.
    const bool accepted = co_await send(CollaborationWire::acceptFriend(m_previewToken, shareSchedule));
    if (self && accepted)
        setPreview(QString(), QString());
    co_return accepted;
}

void SharedSpace::clearPreview() { setPreview(QString(), QString()); }

// Final for this object: open() throws from now on. The lock is released, but a stored command
// stays on disk for a later store with the same identity.
void SharedSpace::close()
{
    m_closed = true;
    m_fileLock.reset();
    m_file.reset();
}

// Empties what was shown but leaves the pending command alone, so a failed post can still be
// retried or discarded. Resetting the time means that an outage right after this has no earlier
// reading to fall back on.
void SharedSpace::report(const std::exception& error)
{
    setReady(false);
    m_lastCurrent = QDateTime();
    setSnapshot(AccountJSON(AccountJSON::Object {}));
    setInvitationCode(QString());
    setPreview(QString(), QString());
    setMessage(sharedSpaceMessage(error));
}

bool SharedSpace::keepThroughOutage(const std::exception_ptr& failure)
{
    // Without an accepted reading there is nothing to keep, and the caller reports the failure in
    // the ordinary way.
    if (!isServiceOutage(failure) || !m_lastCurrent.isValid())
        return false;
    // Nothing may be sent on what may no longer hold; what was last read stays in view, from then.
    setReady(false);
    setInvitationCode(QString());
    setPreview(QString(), QString());
    // The time is that of the last good reading and does not move with repeated failures: data
    // read at 14:05 is still labelled 14:05 after an hour of outage.
    setMessage(QStringLiteral("暫時連不到同步服務：以下是 %1 時的好友與共同安排，恢復連線後會自動更新。")
                   .arg(m_lastCurrent.toString(QStringLiteral("HH:mm"))));
    return true;
}

void SharedSpace::report(const std::exception_ptr& failure, bool posting)
{
    // Rethrowing is how the stored exception's type is recovered. Only a failed post may mark the
    // command as refused; a 403 on a refresh says nothing about it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (posting && refusedForGood(error))
            setRejected(true);
        // Called after the refusal is set, so listeners to the changes made here already see the
        // command as rejected.
        report(error);
    } catch (...) {
        report(AccountClientError(AccountClientError::invalidResponse));
    }
}

void SharedSpace::setSnapshot(AccountJSON value)
{
    // Comparing first keeps an identical answer from making the views rebuild; the other setters
    // follow the same pattern.
    if (m_snapshot == value)
        return;
    m_snapshot = std::move(value);
    Q_EMIT snapshotChanged();
    Q_EMIT changed();
}

void SharedSpace::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

void SharedSpace::setReady(bool value)
{
    if (m_ready == value)
        return;
    m_ready = value;
    Q_EMIT readyChanged();
    Q_EMIT changed();
}

void SharedSpace::setMessage(const QString& value)
{
    if (m_message == value)
        return;
    m_message = value;
    Q_EMIT messageChanged();
    Q_EMIT changed();
}

void SharedSpace::setPending(std::optional<AccountJSON> value)
{
    if (m_pending == value)
        return;
    // The new value is in place before the signals, because directly connected slots run inside
    // the emit and read the store.
    m_pending = std::move(value);
    Q_EMIT pendingChanged();
    Q_EMIT changed();
}

void SharedSpace::setRejected(bool value)
{
    if (m_rejected == value)
        return;
    m_rejected = value;
    Q_EMIT rejectedChanged();
    Q_EMIT changed();
}

void SharedSpace::setInvitationCode(const QString& value)
{
    if (m_invitationCode == value)
        return;
    m_invitationCode = value;
    Q_EMIT invitationCodeChanged();
    Q_EMIT changed();
}

void SharedSpace::setPreview(const QString& name, const QString& token)
{
    // The token is stored even when the name is unchanged: two invitations from people of the same
    // name differ only in the token, and the later one must be accepted. No signal tells of a
    // change in the token alone.
    m_previewToken = token;
    if (m_previewName == name)
        return;
    m_previewName = name;
    Q_EMIT previewNameChanged();
    Q_EMIT changed();
}

}
