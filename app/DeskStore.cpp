/*
 * Holds the planner in memory and routes its edits to the data file, the views and the sync. An
 * edit runs on a copy in mutate, which saves that copy and then publishes it, so memory does not
 * move ahead of the file. A timer calls tick, which advances due items through the same route and
 * starts the sound. A failed load clears m_readable, after which edits and exports are refused.
 * The constructor loads the file; start has to follow it to open the conversation bridge and run
 * the timer.
 */
#include "app/DeskStore.h"

#include "app/PersonalTimelineEvent.h"
#include "app/account/DesktopConnection.h"
#include "conversation/ConversationBridge.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlannerCoding.h"
#include "planner-core/PlannerError.h"
#include "platform/SystemSound.h"
#include "platform/Terminal.h"
#include "platform/UserDefaults.h"
#include "wire/ClientNames.h"
#include "wire/Error.h"
#include "wire/JSONWriter.h"
#include "wire/UuidText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <sys/stat.h>

namespace prane {

namespace {

    const QString pinnedKey = QStringLiteral("pinned");
    const QString soundEnabledKey = QStringLiteral("soundEnabled");
}

DeskStore::DeskStore(const QString& dataFilePath, bool notificationsAllowed,
    std::function<Date()> scenarioClock, DeskStoreEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_file(dataFilePath)
    , m_scenarioClock(std::move(scenarioClock))
    , m_environment(std::move(environment))
    , m_notificationsAllowed(notificationsAllowed)
    , m_export(dataFilePath)
    , m_backup(dataFilePath)
    , m_conversation(conversationStore())
{
    // Hooks left empty in the environment get the system's own. This has to come before the first
    // clock() or calendar() call, since both call their hook without a check.
    if (!m_environment.wallClock)
        m_environment.wallClock = &Date::now;
    // calendarChanged is wired up just for the zone made here. A calendar passed in through the
    // environment is used as it is and brings no such signal.
    if (!m_environment.calendar) {
        auto* zone = new SystemTimeZone(m_environment.zone, this);
        m_environment.calendar = [zone] { return zone->calendar(); };
        connect(zone, &SystemTimeZone::changed, this, &DeskStore::calendarChanged);
    }
    if (!m_environment.sounds)
        m_environment.sounds = SoundLibrary::system();
    if (!m_environment.defaults)
        m_environment.defaults = &UserDefaults::standard();

    m_now = m_environment.wallClock();
    // A preference that was never stored counts as on.
    m_pinned = m_environment.defaults->boolValue(pinnedKey).value_or(true);
    m_soundEnabled = m_environment.defaults->boolValue(soundEnabledKey).value_or(true);
    // Replaces the wall time above with the scenario's time when there is a scenario clock;
    // without one this reads the wall clock again.
    m_now = clock();

    // The chime runs on wall time even under a scenario clock, and reads the sound setting through
    // the callback, so a toggle needs no separate update here.
    m_chime = new Chime(
        [this] { return wallClock(); }, [this] { return m_soundEnabled; }, m_environment.sounds, this);
    connect(m_chime, &Chime::soundingChanged, this, &DeskStore::soundingChanged);
    m_notifications = new NotificationPlanning(m_notificationsAllowed, m_environment.notifications,
        {
            [this]() -> std::optional<NotificationPlanning::Plan> {
                // No plan differs from an empty one: after a failed load m_planner is empty, which
                // says nothing about what the file holds.
                if (!m_readable)
                    return std::nullopt;
                return NotificationPlanning::Plan { m_planner.upcomingItems(clock()), m_soundEnabled };
            },
            [this] {
                // The IDs of active items as upper-case text, the form in which they are handed to
                // the notification planning.
                QSet<QString> open;
                for (const PlanItem& item : std::as_const(m_planner.items)) {
                    if (isActive(item.state))
                        open.insert(UuidText::upper(item.id));
                }
                return open;
            },
            [this] { return wallClock(); },
            [this] { return calendar(); },
            [this](const QString& message) { setError(message); },
        },
        this);
    connect(
        m_notifications, &NotificationPlanning::statusChanged, this, &DeskStore::notificationStatusChanged);
    connect(
        m_notifications, &NotificationPlanning::enabledChanged, this, &DeskStore::notificationEnabledChanged);

    // The lock is taken before the file is read, so what is loaded belongs to this store. If
    // either step fails, the store still comes up, with an empty planner that mutate refuses to
    // save over the file.
    try {
        m_fileLock = std::make_unique<PlannerFileLock>(dataFilePath);
        m_planner = m_file.load();
    } catch (const Error& failure) {
        m_readable = false;
        m_readFailure = failure.description();
        // Tells a file that is already open elsewhere apart from other read failures; both leave
        // the store unreadable.
        const auto* plannerError = dynamic_cast<const PlannerError*>(&failure);
        m_lockedElsewhere = plannerError && *plannerError == PlannerError::alreadyOpen;
        m_planner = Planner();
        // Set directly, without errorChanged: nothing can be connected to this store while it is
        // being constructed, so views have to read the first error themselves.
        m_error = QStringLiteral("無法讀取原有資料，App 已停止寫入以保留檔案。\n") + m_readFailure;
    }
    m_nextDue = m_planner.nextDue();
}

DeskStore::~DeskStore() = default;

// The planner's time: the scenario clock when there is one, else wall time. Due items, edits and
// sync records use it, while wallClock() serves the chime and the notifications.
Date DeskStore::clock() const { return m_scenarioClock ? m_scenarioClock() : m_environment.wallClock(); }

Date DeskStore::wallClock() const { return m_environment.wallClock(); }

Calendar DeskStore::calendar() const { return m_environment.calendar(); }

// Signals just on a difference, so the same message set twice is announced once. Nullopt clears
// the error.
void DeskStore::setError(const std::optional<QString>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void DeskStore::setConversationStatus(const QString& status)
{
    if (m_conversationStatus == status)
        return;
    m_conversationStatus = status;
    Q_EMIT conversationStatusChanged();
}

void DeskStore::setCloudStatus(const QString& status)
{
    if (m_cloudStatus == status)
        return;
    m_cloudStatus = status;
    Q_EMIT cloudStatusChanged();
}

// Unlike the setters above, signals on every call, even when the time is the same.
void DeskStore::setNow(Date now)
{
    m_now = now;
    Q_EMIT nowChanged();
}

// Made at the first request, so a store whose account is never asked for has no connection. Later
// calls return the same one.
DesktopConnection* DeskStore::account()
{
    if (!m_account) {
        m_account = std::make_unique<DesktopConnection>(
            this, m_environment.connection ? *m_environment.connection : DesktopConnectionEnvironment {});
        connect(m_account.get(), &DesktopConnection::signInReturned, this, &DeskStore::signInReturned);
    }
    return m_account.get();
}

void DeskStore::start()
{
    if (m_readable)
        startConversationBridge();
    // Brings overdue items up to date before the notifications are planned from them.
    tick();
    refreshNotificationStatus();
    scheduleNotifications();

    m_timer = new QTimer(this);
    m_timer->setInterval(tickInterval);
    // The timer fires on the main thread from the event loop, so the tick already runs there between
    // other work; posting it on would cost a second wake of the loop every second.
    connect(m_timer, &QTimer::timeout, this, &DeskStore::tick);
    m_timer->start();

    // tick reports what it finds due itself. An item that was already ringing in the loaded file
    // is announced here, without starting the sound.
    if (!m_planner.ringingItems().isEmpty() && m_onAlarm)
        m_onAlarm();

    if (m_notificationsAllowed) {
        // Waits for the event loop, so start returns before the account is made and configured.
        QTimer::singleShot(0, this, [this] { QCoro::connect(account()->configure(), this, [] {}); });
    }
}

void DeskStore::tick()
{
    setNow(clock());

    // Before the earliest pending time nothing falls due: the second copies and scans nothing.
    if (m_nextDue && !(m_now < *m_nextDue)) {
        // With the earliest time at 09:00:00, a tick at 08:59:59 stops at the check above and one
        // at 09:00:00 gets here. The work is done on a copy: if the save fails, planner and
        // m_nextDue stay as they were and the next tick tries again.
        Planner advanced = m_planner;
        const QList<QUuid> due = advanced.advance(m_now, calendar());
        if (!(advanced == m_planner)) {
            // Not recorded for sync, as time passing is not a local edit. The alarm and the sound
            // wait for the save, so nothing rings that the file does not hold.
            const bool saved = commit(advanced, ClientNames::application, SyncRecording::off);
            if (saved && !due.isEmpty()) {
                if (m_onAlarm)
                    m_onAlarm();
                startSound(due);
            }
        }
    }

    // Outside the due check, because a chime can run out in a second when no item falls due.
    m_chime->stopWhenOver();
}

QList<PlanItem> DeskStore::activeItems() const
{
    QList<PlanItem> active;
    for (const PlanItem& item : m_planner.items) {
        if (isActive(item.state))
            active.append(item);
    }
    return active;
}

// Uses the time of the last tick rather than a fresh reading, as nextItem does, so both agree with
// what nowChanged announced.
QList<PlanItem> DeskStore::currentDayItems() const { return m_planner.itemsOn(m_now, calendar()); }

std::optional<PlanItem> DeskStore::nextItem() const
{
    const QList<PlanItem> upcoming = m_planner.upcomingItems(m_now);
    if (upcoming.isEmpty())
        return std::nullopt;
    return upcoming.first();
}

void DeskStore::togglePinned()
{
    m_pinned = !m_pinned;
    m_environment.defaults->setValue(pinnedKey, m_pinned);
    Q_EMIT pinnedChanged();
    if (m_onChange)
        m_onChange();
}

// Turning the sound off also silences a chime in progress; turning it on does not restart one.
// Notifications are planned again because their plan carries this setting.
void DeskStore::toggleSoundEnabled()
{
    m_soundEnabled = !m_soundEnabled;
    m_environment.defaults->setValue(soundEnabledKey, m_soundEnabled);
    Q_EMIT soundEnabledChanged();
    if (!m_soundEnabled)
        m_chime->stop();
    scheduleNotifications();
}

// The one path for planner changes: edit a copy, record it, save it, publish it, then update what
// depends on it. Returns true when the change is held or there was nothing to change, and false
// with m_error set when it was refused or failed.
bool DeskStore::mutate(const QString& source, SyncRecording recording, const Edit& edit)
{
    if (!m_readable) {
        refuseUnreadable();
        return false;
    }

    Planner working = m_planner;
    std::optional<QString> unconfirmed;
    try {
        edit(working);
        // Recorded in the same working copy, after the edit and before the comparison, so the
        // change and its sync record reach the file in one write.
        if (recording != SyncRecording::off)
            recordLocalChange(working, m_planner, source, recording == SyncRecording::onPrivate);
        // An edit without effect succeeds without a write, a signal or a sync.
        if (working == m_planner)
            return true;
        // Checked right before the write, so a lock that is no longer in place stops the save.
        m_fileLock->checkInPlace();
        m_file.save(working);
    } catch (const FileIO::UnconfirmedWrite& failure) {
        // The file holds the change: the store takes it on as well, and says the disk did not confirm it.
        unconfirmed = failure.description();
    } catch (const Error& failure) {
        failSave(failure.description());
        return false;
    }

    // Reached when the file has the change. From here m_planner is the new state, which the steps
    // below read.
    publish(std::move(working));
    if (unconfirmed)
        setError(unconfirmed);

    // Whatever the edit was, a chime for items that no longer ring ends here, so callers need not
    // stop it.
    QList<QUuid> ringing;
    for (const PlanItem& item : m_planner.ringingItems())
        ringing.append(item.id);
    m_chime->stopUnlessRinging(ringing);
    scheduleNotifications();
    if (m_onChange)
        m_onChange();

    // Changes saved with recording off, such as those applied from the cloud, start no sync of
    // their own and so cannot set off a loop. With 3 batches in the outbox the status begins with
    // 3.
    if (recording != SyncRecording::off && m_planner.cloud) {
        if (const qsizetype batches = m_planner.cloud->outbox.size(); batches > 0)
            setCloudStatus(QString::number(batches) + QStringLiteral(" 批變更待傳／需處理"));
        startSync();
    }
    return true;
}

// Replaces the whole planner, so the one passed in has to be built from a copy of the current
// m_planner; changes made in between would be lost.
bool DeskStore::commit(const Planner& planner, const QString& source, SyncRecording recording)
{
    return mutate(source, recording, [&planner](Planner& working) { working = planner; });
}

bool DeskStore::saveStoppedRinging(const QList<QUuid>& ids, const QString& source, SyncRecording recording)
{
    return mutate(source, recording, [this, &ids](Planner& working) { working.stopRinging(ids, clock()); });
}

bool DeskStore::saveSyncResolution(const QString& batchID, const QMap<QString, AccountJSON>& events,
    const QString& source, SyncRecording recording)
{
    return mutate(
        source, recording, [&](Planner& working) { working.discardRejectedBatch(batchID, events); });
}

void DeskStore::backupBeforeCloudImport(
    const QString& userID, const QString& deviceID, const QString& generation)
{
    if (!m_readable)
        throw PlannerError(PlannerError::invalidData);

    // The first batches are made on a copy, so a throw here or in the backup leaves the planner
    // unlinked.
    Planner linked = m_planner;
    linked.makeInitialBatches(userID, deviceID, generation, clock(), calendar());

    // Written before the commit and just when no cloud part exists yet, so the backup holds the
    // planner as it was before linking and a later import leaves it alone.
    if (!m_planner.cloud)
        m_backup.write(m_planner);

    // The exception is the same for any failed save; the actual reason is in m_error.
    if (!commit(linked, ClientNames::application, SyncRecording::off))
        throw PlannerError(PlannerError::fileChanged);
}

void DeskStore::applyRemoteChanges(const ReplicaState& replica, const QSet<QString>& handed)
{
    // An unread data file refuses like the save would, before the empty planner is compared.
    if (!m_readable) {
        refuseUnreadable();
        throw PlannerError(PlannerError::fileChanged);
    }
    Planner applied = m_planner;
    applied.applyRemoteEvents(replica, handed, clock());
    // A replica that changes nothing counts as success, since mutate returns true for it.
    if (!commit(applied, ClientNames::application, SyncRecording::off))
        throw PlannerError(PlannerError::fileChanged);
    // An applied event may be due already. publish has renewed m_nextDue, so this tick sees it
    // without waiting for the timer.
    tick();
}

// Changes just the planner passed in. To be kept, the edit has to run inside mutate; the same goes
// for the edit helpers below.
void DeskStore::saveItem(Planner& planner, const std::optional<QUuid>& id, const QString& title,
    const QString& note, Date at, Date now) const
{
    if (id)
        planner.update(*id, title, note, at, now, calendar());
    else
        planner.add(title, note, at, now, calendar());
}

void DeskStore::finishEdit(Planner& planner, const QUuid& id, bool skip) const
{
    planner.finish(id, clock(), skip);
}

void DeskStore::snoozeEdit(Planner& planner, const QUuid& id) const
{
    planner.snooze(id, 5, clock(), calendar());
}

std::optional<QString> DeskStore::applyReplanning(const QList<PlanChange>& changes)
{
    // Read once, so all changes in the set are judged against the same moment.
    const Date now = clock();
    if (mutate(ClientNames::application, SyncRecording::on,
            [&](Planner& planner) { replanEdit(planner, changes, now); })) {
        tick();
        return std::nullopt;
    }
    // mutate left the reason in m_error. It is handed to the caller and cleared there, so it does
    // not also stay behind as the store's error.
    const QString message = m_error.value_or(QStringLiteral("未保存，請重新查看安排。"));
    setError(std::nullopt);
    return message;
}

// Checks each change before applying any: if the third of three is stale, the throw comes before
// applyAdjustments and the first two are not applied either.
void DeskStore::replanEdit(Planner& planner, const QList<PlanChange>& changes, Date now) const
{
    QList<PlanAdjustment> adjustments;
    adjustments.reserve(changes.size());
    for (const PlanChange& change : changes)
        adjustments.append(adjustment(change, planner));
    planner.applyAdjustments(adjustments, now, calendar());
}

// Turns a proposed change into an adjustment of the current item, provided the item is still as
// the proposal saw it. A proposal made for 14:00 is stale once the item has moved to 15:00, as it
// is when the item is gone or the event is shared.
PlanAdjustment DeskStore::adjustment(const PlanChange& change, const Planner& planner)
{
    const TimelineEvent& event = change.original;
    if (event.shared)
        throw ReplanError(ReplanError::stale);
    const std::optional<QUuid> id = UuidText::parse(event.rawID);
    if (!id)
        throw ReplanError(ReplanError::stale);
    const PlanItem* item = planner.item(*id);
    if (!item || personalEventVersion(*item) != event.version || item->title != event.title
        || item->note != event.note || item->scheduledAt != event.date)
        throw ReplanError(ReplanError::stale);
    return { *item, change.date, change.skip };
}

void DeskStore::publish(Planner planner)
{
    m_planner = std::move(planner);
    // Renewed with each new planner and before the signal; with an old value tick could sleep past
    // an earlier item.
    m_nextDue = m_planner.nextDue();
    Q_EMIT plannerChanged();
}

void DeskStore::refuseUnreadable()
{
    setError(QStringLiteral("原始資料讀取失敗，請先從選單開啟資料夾檢查；App 不會覆寫檔案。"));
}

void DeskStore::failSave(const QString& description)
{
    setError(QStringLiteral("儲存未完成：") + description);
}

void DeskStore::recordLocalChange(
    Planner& working, const Planner& before, const QString& source, bool isPrivate)
{
    working.recordLocalChange(before, clock(), source, isPrivate, calendar());
}

void DeskStore::startSync()
{
    // Queued, so mutate returns to its caller before the sync begins. The store is the timer's
    // context, so nothing runs once it is destroyed.
    QTimer::singleShot(0, this, [this] { QCoro::connect(account()->synchronize(), this, [] {}); });
}

// Services

void DeskStore::startConversationBridge()
{
    try {
        m_conversationBridge = std::make_unique<ConversationBridge>(
            m_file.path(),
            [self = QPointer<DeskStore>(this)](const QByteArray& line) -> QByteArray {
                // The callback may outlive the store; the guarded pointer then gives the client an
                // error line instead of touching a destroyed object.
                if (!self)
                    return QByteArrayLiteral("{\"ok\":false,\"error\":\"App 已結束\"}");
                return self->m_conversation.handle(line);
            },
            [](const QString& line) { Terminal::writeLine(stderr, line); });
        setConversationStatus(QStringLiteral("Codex 對話連接已就緒"));
        // The agent's tools find the moved socket by the same rule; a person with socat needs the path.
        if (!m_conversationBridge->unsafeFolder().isEmpty())
            Terminal::writeLine(stderr,
                QStringLiteral("%1；對話連接改在 %2。")
                    .arg(m_conversationBridge->unsafeFolder(), m_conversationBridge->path()));
    } catch (const ConversationBridgeError& failure) {
        // A bridge that cannot open does not stop the store: the failure shows in the status and
        // on stderr, and start goes on.
        setConversationStatus(QStringLiteral("對話連接未啟用：") + failure.description());
        Terminal::writeLine(
            stderr, QStringLiteral("無法在 %1 開啟對話連接：%2").arg(failure.path(), failure.cause()));
    }
}

// Called while the constructor is still initialising members, so it reads none of them: the
// callbacks capture the store and look up its current state when they are called.
ConversationStore DeskStore::conversationStore()
{
    return {
        [this] { return m_readable; },
        [this] { return wallClock(); },
        [this] { return clock(); },
        [this] { tick(); },
        [this]() -> const Planner& { return m_planner; },
        [this] { return m_now; },
        [this] { return calendar(); },
        [this] {
            return ConversationStatus { !m_notificationsAllowed, m_soundEnabled, notificationStatus(),
                m_cloudStatus };
        },
        [this](const ConversationStore::Edit& edit) -> std::optional<QString> {
            // Agent edits take the same path as the app's own and are recorded for sync under the
            // agent's source name. Nullopt means saved.
            if (mutate(ClientNames::codingAgent, SyncRecording::on, edit))
                return std::nullopt;
            return m_error.value_or(QString());
        },
    };
}

// Lets a caller ask ahead whether an export would be refused; exportPlanner checks the same
// condition again.
std::optional<QString> DeskStore::exportRefusal() const
{
    if (!m_readable)
        return ExportError(ExportError::unreadable).description();
    return std::nullopt;
}

bool DeskStore::exportPlanner(const QString& path)
{
    try {
        if (!m_readable)
            throw ExportError(ExportError::unreadable);
        m_export.write(m_planner, path);
    } catch (const ExportError& refusal) {
        // A refusal is shown in its own words, while other failures get the export prefix below.
        // Both return false and leave the planner unchanged.
        setError(refusal.description());
        return false;
    } catch (const Error& failure) {
        setError(QStringLiteral("匯出失敗：") + failure.description());
        return false;
    }
    return true;
}

}
