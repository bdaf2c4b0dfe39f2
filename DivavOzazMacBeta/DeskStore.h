#pragma once

#include "wire/AccountJSON.h"
#include "wire/Calendar.h"
#include "wire/Date.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerFile.h"
#include "ui-kit/timeline/PlanChange.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace prane {

class ConversationBridge;
class DesktopConnection;
class NotificationCenter;
struct NotificationRequest;
class SoundLibrary;
class SystemSound;
class UserDefaults;

// What the store reads from the outside world; tests replace each part, empty parts take the system's.
struct DeskStoreEnvironment {
    // The system date; in isolated mode still the clock of the chime's length.
    std::function<Date()> wallClock;
    std::function<Calendar()> calendar;
    std::shared_ptr<SoundLibrary> sounds;
    UserDefaults* defaults = nullptr;
    // NotificationCenter::current() when empty.
    NotificationCenter* notifications = nullptr;
};

// The application's one store: the planner and its data file with the lock, the clock tick, the
// ringing chime, the user's pinned and sound settings, and every save of the planner. Used on the
// main thread only.
class DeskStore : public QObject {
    Q_OBJECT

public:
    // A change of the working copy of the planner; throws an Error to refuse.
    using Edit = std::function<void(Planner&)>;

    static constexpr int tickInterval = 1000;
    static constexpr int chimeInterval = 3000;
    static constexpr double chimeLength = 60;
    static constexpr auto chimeSoundName = "Glass";
    static constexpr auto sourceApplication = "mac_app";
    static constexpr auto sourceCodex = "codex";
    // 0001-01-01 00:00:00 UTC: soundUntil before the first chime.
    static constexpr Date distantPast { -63114076800.0 };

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
    const QString& notificationStatus() const { return m_notificationStatus; }
    void setNotificationStatus(const QString& status);
    bool notificationEnabled() const { return m_notificationEnabled; }
    void setNotificationEnabled(bool enabled);
    bool sounding() const { return m_sounding; }
    bool pinned() const { return m_pinned; }
    bool soundEnabled() const { return m_soundEnabled; }
    const QString& conversationStatus() const { return m_conversationStatus; }
    void setConversationStatus(const QString& status);
    const QString& cloudStatus() const { return m_cloudStatus; }

    const PlannerFile& file() const { return m_file; }
    const QString& filePath() const { return m_file.path(); }
    // The data file was locked and read; while false the store writes nothing.
    bool readable() const { return m_readable; }
    bool notificationsAllowed() const { return m_notificationsAllowed; }
    // The store's current time: the scenario clock when there is one, else the wall clock.
    Date clock() const;
    Date wallClock() const;
    Calendar calendar() const;
    const QList<QUuid>& soundingIDs() const { return m_soundingIDs; }
    Date soundUntil() const { return m_soundUntil; }
    bool lastSoundPlaybackAccepted() const { return m_lastSoundPlaybackAccepted; }
    // The last sound the chime looked up.
    const std::shared_ptr<SystemSound>& sound() const { return m_sound; }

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
    void startSound(const QList<QUuid>& ids);
    void stopSound();
    void playChime();

    QList<PlanItem> activeItems() const;
    QList<PlanItem> currentDayItems() const;
    std::optional<PlanItem> nextItem() const;

    void togglePinned();
    void toggleSoundEnabled();

    // The one save routine. True when the change was saved or changed nothing; false when it was
    // refused or failed, with the reason in error(). The published planner and the data file only
    // ever change together.
    bool mutate(const QString& source, bool recordChange, bool isPrivate, const Edit& edit);
    bool commit(const Planner& planner, const QString& source, bool recordChange, bool isPrivate);
    bool saveStoppedRinging(
        const QList<QUuid>& ids, const QString& source, bool recordChange, bool isPrivate);
    // Discards a rejected outbox batch, taking the service's copies of its events.
    bool saveSyncResolution(const QString& batchID, const QMap<QString, AccountJSON>& events,
        const QString& source, bool recordChange, bool isPrivate);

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

    // One request line of the conversation bridge in, one JSON reply out; never fails.
    QByteArray handleConversationRequest(const QByteArray& line);
    static AccountJSON conversationItemJSON(const PlanItem& item, const Calendar& calendar);
    const ConversationBridge* conversationBridge() const { return m_conversationBridge.get(); }

    // Saves the rows of the replanning sheet; none on success, else the message for the sheet, which
    // then does not stay in error().
    std::optional<QString> applyReplanning(const QList<PlanChange>& changes);
    void replanEdit(Planner& planner, const QList<PlanChange>& changes, Date now) const;
    // The row against the planner's current item; ReplanError::stale when the row no longer matches.
    static PlanAdjustment adjustment(const PlanChange& change, const Planner& planner);

    // System notifications for the planner's items.
    void refreshNotificationStatus();
    void scheduleNotifications();
    void requestNotificationAccess();
    static NotificationRequest makeNotificationRequest(
        const PlanItem& item, bool sound, const Calendar& calendar);
    // Resolves once every planning started so far has finished.
    QCoro::Task<> notificationsPlanned();

    // Saves a dated copy of the planner where the user chooses.
    void exportPlanner();
    // The suggested name of an export made at `now`.
    static QString exportFileName(Date now, const Calendar& calendar);
    // The chosen name with ".json" added when it has another ending.
    static QString exportPath(const QString& chosen);
    // Writes the planner to `path` unless it is the data file; the error text, or none on success.
    std::optional<QString> exportPlanner(const QString& path) const;

Q_SIGNALS:
    void plannerChanged();
    void nowChanged();
    void errorChanged();
    void notificationStatusChanged();
    void notificationEnabledChanged();
    void soundingChanged();
    void pinnedChanged();
    void soundEnabledChanged();
    void conversationStatusChanged();
    void cloudStatusChanged();
    void notificationPlanningFinished();

private:
    void startConversationBridge();
    void setNow(Date now);
    void setSounding(bool sounding);
    void setCloudStatus(const QString& status);
    void publish(Planner planner);
    void failSave(const QString& description);
    void refuseUnreadable();
    void recordLocalChange(Planner& working, const Planner& before, const QString& source, bool isPrivate);
    void startSync();

    Planner m_planner;
    Date m_now;
    std::optional<QString> m_error;
    QString m_notificationStatus = QStringLiteral("系統通知尚未啟用");
    bool m_notificationEnabled = false;
    bool m_sounding = false;
    bool m_pinned = true;
    bool m_soundEnabled = true;
    QString m_conversationStatus = QStringLiteral("對話連接尚未啟動");
    QString m_cloudStatus = QStringLiteral("本機模式");

    PlannerFile m_file;
    bool m_readable = true;
    std::unique_ptr<PlannerFileLock> m_fileLock;
    std::function<Date()> m_scenarioClock;
    DeskStoreEnvironment m_environment;
    bool m_notificationsAllowed;
    QTimer* m_timer = nullptr;
    std::shared_ptr<SystemSound> m_sound;
    QTimer* m_soundTimer = nullptr;
    Date m_soundUntil = distantPast;
    QList<QUuid> m_soundingIDs;
    bool m_lastSoundPlaybackAccepted = false;
    std::function<void()> m_onAlarm;
    std::function<void()> m_onChange;
    std::unique_ptr<DesktopConnection> m_account;
    std::unique_ptr<ConversationBridge> m_conversationBridge;
    struct NotificationPlanning;
    QList<std::shared_ptr<NotificationPlanning>> m_notificationQueue;
    bool m_notificationPlanning = false;
    NotificationCenter& notificationCenter() const;
    void runNextNotificationPlanning();
    QCoro::Task<> syncNotifications(std::shared_ptr<NotificationPlanning> planning);
};

}
