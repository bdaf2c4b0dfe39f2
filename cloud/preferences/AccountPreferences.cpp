/*
 * Keeps quick content and colours in step with the account through a small state file. A local
 * change is debounced, recorded as a pending write and then sent by sync(), which pulls the
 * account's copy when nothing is pending. The state holds the last confirmed copy, one write that
 * may be in flight and the newest change made behind it. Each step is saved before the next relies
 * on it, so an interrupted sync can resume. A version conflict stops syncing until resolve() picks
 * a side. After each request the coroutines check that the store still exists.
 */
#include "cloud/preferences/AccountPreferences.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "planner-core/FileIO.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "ui-kit/quick/QuickArrangements.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PreferencesNotification.h"
#include "wire/AccountHTTPError.h"
#include "wire/ObjectLifetime.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace prane {

namespace {

    const QString syncedText = QStringLiteral("快速內容與配色已同步至帳號。");
    const QString newerWaitingText = QStringLiteral("較新的設定等待下一次同步。");
    const QString conflictText = QStringLiteral("另一台裝置也改了設定，本機內容已保留。請選擇使用哪一份。");
    const QString brokenText = QStringLiteral("同步檔案無法讀取，已保留原檔。");
    const QString unavailableText = QStringLiteral("偏好設定暫時無法同步；本機內容與待傳操作已保留。");
    const QString accountCopyText = QStringLiteral("已使用帳號上的設定。");
    const QString keptLocalText = QStringLiteral("已保留本機版本，等待同步。");
    const QString resolveFailedText = QStringLiteral("無法取得最新設定，兩份內容都未覆寫。");
    const QString recordFailedText = QStringLiteral("無法保存同步佇列，請保留此裝置內容並重試。");
    const QString recordedText = QStringLiteral("偏好設定已保存，等待同步。");

    const QString preferencesPath = QStringLiteral("preferences");

    // A missing member and an explicit null both mean no payload. A value that is present but
    // malformed still throws.
    std::optional<AccountPreferencePayload> optionalPayload(const AccountJSON& json, const QString& key)
    {
        const AccountJSON value = json[key];
        if (value.isNull())
            return std::nullopt;
        return AccountPreferencePayload::fromJSON(value);
    }

    // The payload an answer carries: decoded and checked. A null or absent payload fails decoding.
    AccountPreferencePayload answerPayload(const AccountJSON& answer)
    {
        return AccountPreferencePayload::validate(
            AccountPreferencePayload::fromJSON(answer[QStringLiteral("payload")]));
    }

    // Rethrows the stored exception to find its type. The HTTP error comes first because it
    // carries a code to compare; its description, and that of other errors, is searched for the
    // same word.
    bool isVersionConflict(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const AccountHTTPError& error) {
            return error.code == QStringLiteral("VERSION_CONFLICT")
                || error.description().contains(QStringLiteral("VERSION_CONFLICT"));
        } catch (const Error& error) {
            return error.description().contains(QStringLiteral("VERSION_CONFLICT"));
        } catch (...) {
            return false;
        }
    }

}

bool AccountPreferences::State::operator==(const State& other) const
{
    return version == other.version && confirmed == other.confirmed && pending == other.pending
        && queued == other.queued;
}

AccountJSON AccountPreferences::State::toJSON() const
{
    // Copies that are not set are left out rather than written as null; fromJSON() reads both
    // forms alike.
    AccountJSON::Object members { { QStringLiteral("version"), version } };
    if (confirmed)
        members.insert(QStringLiteral("confirmed"), confirmed->toJSON());
    if (pending)
        members.insert(QStringLiteral("pending"), *pending);
    if (queued)
        members.insert(QStringLiteral("queued"), queued->toJSON());
    return members;
}

AccountPreferences::State AccountPreferences::State::fromJSON(const AccountJSON& json)
{
    if (!json.objectValue())
        throw JSONDecodingError(QStringLiteral("state: expected an object"));
    const auto version = json[QStringLiteral("version")].stringValue();
    if (!version)
        throw JSONDecodingError(QStringLiteral("version: expected text"));
    State state;
    state.version = *version;
    state.confirmed = optionalPayload(json, QStringLiteral("confirmed"));
    // The pending write is kept as raw JSON, so that a retry sends the same operation id, base
    // version and payload.
    if (const AccountJSON pending = json[QStringLiteral("pending")]; !pending.isNull())
        state.pending = pending;
    state.queued = optionalPayload(json, QStringLiteral("queued"));
    return state;
}

AccountPreferences::LocalSettings AccountPreferences::LocalSettings::standard()
{
    QString application = Bundle::main().bundleIdentifier();
    if (application.isEmpty())
        application = QStringLiteral("DivavOzaz");
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no data location the folder stays empty, and open() then throws instead of writing to a
    // relative path.
    return { &QuickArrangements::shared(), &PersonalAppearance::shared(), &UserDefaults::standard(),
        &LocalNotificationCenter::defaultCenter(),
        data.isEmpty() ? QString() : data + u'/' + application + QStringLiteral("/account-preferences") };
}

AccountPreferences::AccountPreferences(AccountClient* client, QObject* parent)
    : AccountPreferences(client, LocalSettings::standard(), parent)
{
}

AccountPreferences::AccountPreferences(AccountClient* client, LocalSettings settings, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(std::move(settings))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    // Each notification restarts the single-shot timer, so a burst of edits is recorded once,
    // after the last one. The store is passed as a parameter because the coroutine frame copies
    // parameters, while captures would go with the temporary lambda.
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        // A task of its own that holds the store weakly.
        [](QPointer<AccountPreferences> store) -> QCoro::Task<> {
            if (store)
                co_await store->recordLocalChange();
        }(this);
    });
    // The context object makes a notification posted on another thread arrive on this one.
    m_listener = connect(
        m_settings.notifications, &LocalNotificationCenter::posted, this, [this](const QString& name) {
            if (name == preferencesChangedNotification())
                m_debounce.start();
        });
}

AccountPreferences::~AccountPreferences() { disconnect(m_listener); }

void AccountPreferences::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void AccountPreferences::setConflict(bool conflict)
{
    if (m_conflict == conflict)
        return;
    m_conflict = conflict;
    Q_EMIT conflictChanged();
}

void AccountPreferences::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// The key of the account that the local settings belong to, or none if no account has claimed
// them. It is compared with m_key before local settings are recorded or caught up.
std::optional<QString> AccountPreferences::owner() const
{
    return m_settings.defaults->stringValue(QLatin1String(ownerKey));
}

// Ties this store to the signed-in account and loads its state file. It may be called before every
// sync: later calls check the account again but do not reread the file. Throws when there is no
// session or data generation, when the account differs from the first one opened, or when the file
// cannot be read or decoded.
void AccountPreferences::open()
{
    if (!m_client)
        throw AccountClientError(AccountClientError::loginRequired);
    const auto session = m_client->session();
    if (!session || !session->data_generation)
        throw AccountClientError(AccountClientError::loginRequired);
    // Endpoint, user and data generation all count, so a new generation for the same user gives
    // another key and another file.
    const QString identity
        = m_client->endpoint().toString() + u'|' + session->user.id + u'|' + *session->data_generation;
    const QString candidate = SHA256Digest::hash(identity.toUtf8()).hexDigits().join(QString());
    if (!m_key.isEmpty() && m_key != candidate)
        throw AccountClientError(AccountClientError::wrongAccount);
    if (m_file)
        return;
    if (m_settings.folder.isEmpty())
        throw FileError(FileError::Operation::write, m_settings.folder);
    const QString location = m_settings.folder + u'/' + candidate + QStringLiteral(".json");
    FileIO::makeParentFolder(location, 0700);
    // A missing file is normal and leaves the initial state. A file that exists but cannot be read
    // marks the store broken, so save() will not replace it.
    const std::optional<QByteArray> bytes = [&] {
        try {
            return FileIO::readIfExists(location);
        } catch (...) {
            m_broken = true;
            throw;
        }
    }();
    if (bytes) {
        try {
            m_state = State::fromJSON(AccountJSON::parse(*bytes));
            // Called only for its exceptions; the normalised result is dropped and the stored copy
            // stays as read.
            if (m_state.confirmed)
                AccountPreferencePayload::validate(*m_state.confirmed);
            if (m_state.queued)
                AccountPreferencePayload::validate(*m_state.queued);
        } catch (...) {
            m_broken = true;
            throw;
        }
    }
    // Set only once loading has succeeded. Until then m_file is empty, which makes save() refuse
    // and recordLocalChange() return early.
    m_key = candidate;
    m_file = location;
}

void AccountPreferences::save(const State& state)
{
    if (!m_file || m_broken)
        throw AccountClientError(AccountClientError::invalidResponse);
    // An unchanged state needs no write, unless the file has disappeared and must be created
    // again.
    if (state == m_state && QFileInfo::exists(*m_file))
        return;
    // Created 0600 from the start: the file names the account's settings.
    FileIO::writeAtomically(*m_file, state.toJSON().toJson(), 0600);
    // Updated after the write: if writing throws, memory still matches what is on disk.
    m_state = state;
}

AccountPreferencePayload AccountPreferences::localPayload() const
{
    return { m_settings.quickArrangements->categories(), m_settings.appearance->accent(),
        m_settings.appearance->background() };
}

// What a new account starts with when the local settings belong to a different one.
AccountPreferencePayload AccountPreferences::syncedDefaults()
{
    return { QuickArrangements::defaults(), QStringLiteral("D1E5A5"), QStringLiteral("F6F3EB") };
}

AccountJSON AccountPreferences::makeWrite(const AccountPreferencePayload& payload) const
{
    // Every call makes a new operation id and takes the base version from m_state. Save the
    // account's newest version first, or the write will be based on an old one.
    return AccountJSON::Object { { QStringLiteral("operation_id"), UuidText::upper(QUuid::createUuid()) },
        { QStringLiteral("base_version"), m_state.version },
        { QStringLiteral("payload"), payload.toJSON() } };
}

void AccountPreferences::applyPayload(const AccountPreferencePayload& payload)
{
    const AccountPreferencePayload validated = AccountPreferencePayload::validate(payload);
    // Equal settings are skipped only when this account already owns them. Otherwise they are
    // written even if equal, so that ownership passes to this account.
    if (owner() == m_key) {
        try {
            if (AccountPreferencePayload::validate(localPayload()) == validated)
                return;
        } catch (const Error&) {
            // Local settings that fail the check count as different.
        }
    }
    // Asks for no notification, because a posted change would start the debounce timer and record
    // the account's own copy as a local edit.
    m_settings.quickArrangements->save(validated.categories, QuickArrangements::Notify::none);
    m_settings.appearance->applySynced(validated.accent, validated.background);
    // Ownership is recorded last, so a failure while saving the categories does not assign the old
    // settings to this account.
    m_settings.defaults->setValue(QLatin1String(ownerKey), m_key);
}

// Runs one exchange with the account: sends the pending write if there is one, otherwise fetches.
// It returns at once while another exchange runs, after the state file proved unreadable, or while
// a conflict awaits resolve(). Errors do not reach the caller; they end up in the status through
// failSync().
QCoro::Task<> AccountPreferences::sync()
{
    if (m_busy || m_broken || m_conflict)
        co_return;
    QPointer<AccountPreferences> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        open();

        // Catch-up: owned local settings that differ from the confirmed copy go out in this sync.
        if (owner() == m_key && m_state.confirmed && !m_state.pending) {
            const AccountPreferencePayload local = AccountPreferencePayload::validate(localPayload());
            if (local != *m_state.confirmed) {
                State next = m_state;
                next.pending = makeWrite(local);
                save(next);
            }
        }

        // Fixed before the request, because recordLocalChange() can add a pending write while the
        // request is suspended.
        const bool pulled = !m_state.pending;
        QPointer<AccountClient> client = m_client;
        if (!client)
            throw AccountClientError(AccountClientError::loginRequired);
        // One co_await per statement: GCC 12 miscompiles co_await inside a conditional expression.
        const QString method = pulled ? QStringLiteral("GET") : QStringLiteral("PUT");
        const std::optional<AccountJSON> body = m_state.pending;
        AccountJSON answer = co_await client->authorizedSend(method, preferencesPath, body);
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        auto version = answer[QStringLiteral("version")].stringValue();
        if (!version)
            throw AccountClientError(AccountClientError::invalidResponse);

        bool uploaded = false;
        if (answer[QStringLiteral("payload")].isNull()) {
            // First upload: this account holds no preferences yet.
            const std::optional<QString> owningKey = owner();
            const AccountPreferencePayload candidate = !owningKey || *owningKey == m_key
                ? AccountPreferencePayload::validate(localPayload())
                : syncedDefaults();
            applyPayload(candidate);
            const AccountJSON write = makeWrite(candidate);
            State next = m_state;
            next.pending = write;
            // Saved before sending: if the answer is lost, the next sync finds the write and
            // repeats it with the same operation id.
            save(next);
            client = m_client;
            if (!client)
                throw AccountClientError(AccountClientError::loginRequired);
            answer = co_await client->authorizedSend(QStringLiteral("PUT"), preferencesPath, write);
            PRANE_CO_RETURN_UNLESS_ALIVE(self);
            // The upload's version replaces the one from the fetch; an answer without a version
            // keeps the earlier one.
            if (const auto uploadVersion = answer[QStringLiteral("version")].stringValue())
                version = uploadVersion;
            uploaded = true;
        }

        // Take over the account's copy.
        const AccountPreferencePayload account = answerPayload(answer);
        // Taken now because the save below clears both the pending and the queued change.
        std::optional<AccountPreferencePayload> remembered = m_state.queued;
        if (pulled && !uploaded && !remembered && m_state.pending) {
            // A change recorded while the GET was in flight became a pending write: carry it
            // through like a queued payload, so neither the change nor the local settings are lost.
            remembered = AccountPreferencePayload::fromJSON((*m_state.pending)[QStringLiteral("payload")]);
        }
        save(State { *version, account, std::nullopt, std::nullopt });

        // Example: A is pending and the user switches to B during the PUT, so B is queued. The
        // answer confirms A at version 5; B becomes the new pending write on base 5. A is not
        // applied locally, as it would overwrite B. B goes out with the next sync, not in this
        // one.
        if (remembered && *remembered != account) {
            State next = m_state;
            next.pending = makeWrite(*remembered);
            next.queued.reset();
            save(next);
            setStatus(newerWaitingText);
        } else {
            applyPayload(account);
            setStatus(syncedText);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed request also resumes here through the catch block, so the store may be gone and
    // must be checked before any member is touched.
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (failure)
        failSync(failure);
    setBusy(false);
}

// Only a version conflict sets the flag that stops later syncs. After other failures the pending
// write stays in the state and the next sync may try again, unless the store is broken.
void AccountPreferences::failSync(const std::exception_ptr& failure)
{
    if (isVersionConflict(failure)) {
        setConflict(true);
        setStatus(conflictText);
    } else {
        setStatus(m_broken ? brokenText : unavailableText);
    }
}

// Settles a conflict by fetching the account's copy again and then either keeping the local
// settings or taking that copy. It does not open the state file itself: save() throws if sync()
// has not done so.
QCoro::Task<> AccountPreferences::resolve(bool keepLocal)
{
    if (m_busy)
        co_return;
    QPointer<AccountPreferences> self(this);
    setBusy(true);
    bool failed = false;
    try {
        QPointer<AccountClient> client = m_client;
        if (!client)
            throw AccountClientError(AccountClientError::loginRequired);
        const AccountJSON answer = co_await client->authorizedSend(QStringLiteral("GET"), preferencesPath);
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        const AccountPreferencePayload account = answerPayload(answer);
        const QString version = answer[QStringLiteral("version")].stringValue().value_or(QStringLiteral("0"));
        // Drops the old pending and queued writes, whose base version the account has moved past.
        // This comes before makeWrite(), which takes its base version from the saved state.
        save(State { version, account, std::nullopt, std::nullopt });
        if (keepLocal) {
            // Reads the settings as they are now, so edits made since the conflict are included.
            // The write is only recorded here; a later sync sends it.
            const AccountPreferencePayload local = AccountPreferencePayload::validate(localPayload());
            State next = m_state;
            next.pending = makeWrite(local);
            save(next);
            setStatus(keptLocalText);
        } else {
            applyPayload(account);
            setStatus(accountCopyText);
        }
        // Reached only when every step succeeded. After a failure the conflict stays set, so the
        // user can choose again.
        setConflict(false);
    } catch (...) {
        failed = true;
    }
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    if (failed)
        setStatus(resolveFailedText);
    setBusy(false);
}

// Records the current local settings and then tries to sync. Does nothing until open() has
// succeeded, or when the settings belong to another account, so one account's edits are not stored
// under another.
QCoro::Task<> AccountPreferences::recordLocalChange()
{
    if (!m_file || m_broken || owner() != m_key)
        co_return;
    try {
        const AccountPreferencePayload payload = AccountPreferencePayload::validate(localPayload());
        State next = m_state;
        // A pending write may already be on its way, so it is left untouched and the change is
        // queued. The queue holds one payload: of two edits made behind a pending write, only the
        // later is kept.
        if (m_state.pending)
            next.queued = payload;
        else
            next.pending = makeWrite(payload);
        save(next);
        setStatus(recordedText);
    } catch (...) {
        setStatus(recordFailedText);
    }
    // Returns at once if a sync is already running; that sync picks up the change just recorded
    // when its answer arrives.
    co_await sync();
}

}
