#pragma once

#include "app/Chime.h"
#include "app/CloudBackup.h"
#include "app/NotificationPlanning.h"
#include "app/PlannerExport.h"
#include "conversation/ConversationProtocol.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerFile.h"
#include "platform/SystemTimeZone.h"
#include "ui-kit/timeline/PlanChange.h"
#include "wire/AccountJSON.h"
#include "wire/Calendar.h"
#include "wire/Date.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace prane {

class ConversationBridge;
class DesktopConnection;
struct DesktopConnectionEnvironment;
class NotificationCenter;
class SoundLibrary;
class UserDefaults;

// What the store reads from the outside world; tests replace each part, empty parts take the system's.
struct DeskStoreEnvironment {
    // The system date; in isolated mode still the clock of the chime's length.
    std::function<Date()> wallClock;
    // A calendar that never changes; when empty, the system's, followed through its changes.
    std::function<Calendar()> calendar;
    std::shared_ptr<SoundLibrary> sounds;
    UserDefaults* defaults = nullptr;
    // NotificationCenter::current() when empty.
    NotificationCenter* notifications = nullptr;
    // What the account connection reads; the system's when null.
    std::shared_ptr<const DesktopConnectionEnvironment> connection;
    // Where the system's zone is read when `calendar` is empty.
    SystemTimeZone::Source zone;
};

// Whether a save records its change in the sync outbox.
enum class SyncRecording {
    // The clock's tick, linking, and what came from the service or discards a rejected batch.
    off,
    on,
    // Recorded with the new events private to the account (the composer's choice).
    onPrivate,
};

// The application's one store: the planner and its data file with the lock, the clock tick, the
// user's pinned and sound settings, and every save of the planner. It owns its services: the chime,
// the notification planning, the export, the backup before the first sync, the conversation over
// the bridge and the account connection. Used on the main thread only.
//
// Failures at its boundary: the services and edits throw typed Errors; the store's actions catch
// them, publish the description in error() and return false (applyReplanning hands that text to its
// sheet instead; the conversation gets it from its save routine). Only the two operations of the
// sync connection, backupBeforeCloudImport and applyRemoteChanges, pass the typed Error on, since
// their caller decides by its type.
class DeskStore : public QObject {
    Q_OBJECT

public:
    // A change of the working copy of the planner; throws an Error to refuse.
    using Edit = std::function<void(Planner&)>;

    static constexpr int tickInterval = 1000;

    // `scenarioClock` is the scenario clock's reading in isolated mode; without one the store runs
    // on the wall clock. Never fails: a data file that cannot be locked or read leaves the store
    // unreadable, with the reason in error().
    DeskStore(const QString& dataFilePath, bool notificationsAllowed,
        std::function<Date()> scenarioClock = {}, DeskStoreEnvironment environment = {},
        QObject* parent = nullptr);
    ~DeskStore() override;

    // Published state; each has its change signal.
    const Planner& planner() const { return m_planner; }
    Date now() const { return m_now; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error);
    const QString& notificationStatus() const { return m_notifications->status(); }
    void setNotificationStatus(const QString& status) { m_notifications->setStatus(status); }
    bool notificationEnabled() const { return m_notifications->enabled(); }
    bool sounding() const { return m_chime->sounding(); }
    bool pinned() const { return m_pinned; }
    bool soundEnabled() const { return m_soundEnabled; }
    const QString& conversationStatus() const { return m_conversationStatus; }
    void setConversationStatus(const QString& status);
    const QString& cloudStatus() const { return m_cloudStatus; }
    // Set by the account connection, and by the save routine when batches wait.
    void setCloudStatus(const QString& status);

    const PlannerFile& file() const { return m_file; }
    const QString& filePath() const { return m_file.path(); }
    // The data file was locked and read; while false the store writes nothing.
    bool readable() const { return m_readable; }
    // Why the data file could not be locked or read (the failure's own sentence); empty while readable.
    const QString& readFailure() const { return m_readFailure; }
    // The data file's lock is held by another instance, in this process or another.
    bool lockedElsewhere() const { return m_lockedElsewhere; }
    bool notificationsAllowed() const { return m_notificationsAllowed; }
    // The store's current time: the scenario clock when there is one, else the wall clock.
    Date clock() const;
    Date wallClock() const;
    // The current calendar, kept in memory; calendarChanged() says when the system's zone changed.
    Calendar calendar() const;
    const QList<QUuid>& soundingIDs() const { return m_chime->ids(); }

    // The services.
    Chime& chime() const { return *m_chime; }
    NotificationPlanning& notifications() const { return *m_notifications; }
    const ConversationProtocol& conversation() const { return m_conversation; }
    const ConversationBridge* conversationBridge() const { return m_conversationBridge.get(); }

    // Called when items start ringing, and at start when some already ring.
    void setOnAlarm(std::function<void()> onAlarm) { m_onAlarm = std::move(onAlarm); }
    // Called after a saved change and after the pinned setting changes.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // The account connection, created on first use and kept for the store's life.
    DesktopConnection* account();

    // The bridge, the first tick, the notification status and plan, the one-second timer, the
    // alarm for items already ringing and, outside isolated mode, the account connection.
    void start();

    void tick();
    // An empty list previews the chime.
    void startSound(const QList<QUuid>& ids) { m_chime->start(ids); }
    void stopSound() { m_chime->stop(); }

    QList<PlanItem> activeItems() const;
    QList<PlanItem> currentDayItems() const;
    std::optional<PlanItem> nextItem() const;

    void togglePinned();
    void toggleSoundEnabled();

    // The one save routine. True when the change was saved or changed nothing; false when it was
    // refused or failed, with the reason in error(). The published planner and the data file only
    // ever change together.
    bool mutate(const QString& source, SyncRecording recording, const Edit& edit);
    bool commit(const Planner& planner, const QString& source, SyncRecording recording);
    bool saveStoppedRinging(const QList<QUuid>& ids, const QString& source, SyncRecording recording);
    // Discards a rejected outbox batch, taking the service's copies of its events.
    bool saveSyncResolution(const QString& batchID, const QMap<QString, AccountJSON>& events,
        const QString& source, SyncRecording recording);

    // Before the first sync: copies the data file to a new "planner.before-cloud-<UUID>.json" beside
    // it (0600, never replacing a file), checks the copy reads back as the planner, then saves the
    // planner linked to the account. An already linked planner gets no copy. Throws the planner
    // core's and the file's errors; PlannerError::fileChanged when the copy differs or the save fails.
    void backupBeforeCloudImport(const QString& userID, const QString& deviceID, const QString& generation);
    // Saves the result of a sync cycle, then ticks. `handed`: ids of the batches given to the
    // replica in that cycle. Throws the planner core's errors; PlannerError::fileChanged when the
    // save does not go through.
    void applyRemoteChanges(const ReplicaState& replica, const QSet<QString>& handed);

    // Edits for mutate(); each passes the planner core's error on unchanged.
    void saveItem(Planner& planner, const std::optional<QUuid>& id, const QString& title, const QString& note,
        Date at, Date now) const;
    void completeEdit(Planner& planner, const QUuid& id) const { finishEdit(planner, id, false); }
    void skipEdit(Planner& planner, const QUuid& id) const { finishEdit(planner, id, true); }
    void finishEdit(Planner& planner, const QUuid& id, bool skip) const;
    void snoozeEdit(Planner& planner, const QUuid& id) const;

    // Saves the rows of the replanning sheet; none on success, else the message for the sheet, which
    // then does not stay in error().
    std::optional<QString> applyReplanning(const QList<PlanChange>& changes);
    void replanEdit(Planner& planner, const QList<PlanChange>& changes, Date now) const;
    // The row against the planner's current item; ReplanError::stale when the row no longer matches.
    static PlanAdjustment adjustment(const PlanChange& change, const Planner& planner);

    // System notifications for the planner's items.
    void refreshNotificationStatus() { m_notifications->refreshStatus(); }
    void scheduleNotifications() { m_notifications->schedule(); }
    void requestNotificationAccess() { m_notifications->requestAccess(); }

    // Why an export would be refused before a file is chosen; none when it may go ahead.
    std::optional<QString> exportRefusal() const;
    // Writes a copy of the planner to `path` (the window chooses it), never over the data file.
    bool exportPlanner(const QString& path);

Q_SIGNALS:
    void plannerChanged();
    void nowChanged();
    // Every text that shows a time or a day is made again.
    void calendarChanged();
    void errorChanged();
    void notificationStatusChanged();
    void notificationEnabledChanged();
    void soundingChanged();
    void pinnedChanged();
    void soundEnabledChanged();
    void conversationStatusChanged();
    void cloudStatusChanged();
    // A browser sign-in came back to the planner: its window comes forward.
    void signInReturned();

private:
    void startConversationBridge();
    ConversationStore conversationStore();
    void setNow(Date now);
    void publish(Planner planner);
    void failSave(const QString& description);
    void refuseUnreadable();
    void recordLocalChange(Planner& working, const Planner& before, const QString& source, bool isPrivate);
    void startSync();

    Planner m_planner;
    // m_planner.nextDue(), kept with every change of m_planner, so that the tick need not look.
    std::optional<Date> m_nextDue;
    Date m_now;
    std::optional<QString> m_error;
    bool m_pinned = true;
    bool m_soundEnabled = true;
    QString m_conversationStatus = QStringLiteral("對話連接尚未啟動");
    QString m_cloudStatus = QStringLiteral("本機模式");

    PlannerFile m_file;
    bool m_readable = true;
    QString m_readFailure;
    bool m_lockedElsewhere = false;
    std::unique_ptr<PlannerFileLock> m_fileLock;
    std::function<Date()> m_scenarioClock;
    DeskStoreEnvironment m_environment;
    bool m_notificationsAllowed;
    QTimer* m_timer = nullptr;
    std::function<void()> m_onAlarm;
    std::function<void()> m_onChange;

    Chime* m_chime;
    NotificationPlanning* m_notifications;
    PlannerExport m_export;
    CloudBackup m_backup;
    ConversationProtocol m_conversation;
    std::unique_ptr<DesktopConnection> m_account;
    std::unique_ptr<ConversationBridge> m_conversationBridge;
};

}
