/*
 * Drives the running application through one fixed story and records a named true or false for
 * each expectation. Item A rings on real time; the scenario clock is then moved by hand past two
 * midnights while A is snoozed, rung and renamed and item B goes overdue, and at the end both are
 * closed and the saved file is read back. Later steps build on the state left by earlier ones, so
 * their order matters. A failed check does not stop the run: the results go to a report beside the
 * data file, a line on standard output and the exit status.
 */
#include "app/RuntimeSmoke.h"

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/DeskStore.h"
#include "app/ScenarioClock.h"
#include "planner-core/FileIO.h"
#include "planner-core/PlanningTime.h"
#include "platform/Bundle.h"
#include "platform/Terminal.h"
#include "wire/ClientNames.h"
#include "wire/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace prane::RuntimeSmoke {

namespace {

    const QString app = ClientNames::application;
    const QString titleA = QStringLiteral("Smoke：真實定時提醒");
    const QString renamedA = QStringLiteral("Smoke：已改名");
    const QString titleB = QStringLiteral("Smoke：明天的行程");

    bool contains(const QList<PlanItem>& items, const QUuid& id)
    {
        return std::any_of(items.begin(), items.end(), [&](const PlanItem& item) { return item.id == id; });
    }

    // Counts the ring entries in the history for one item; comparing the count before and after a
    // clock move shows whether the alarm was raised again.
    qsizetype alarmCount(const Planner& planner, const QUuid& id)
    {
        return std::count_if(
            planner.activities.begin(), planner.activities.end(), [&](const Activity& activity) {
                return activity.itemID == id && activity.kind() == ActivityKind::ring;
            });
    }

    // The scenario's clock moves: to `to`, running on at wall speed from now.
    void move(ScenarioClock* clock, Date to)
    {
        clock->setAnchor(to);
        clock->setWallAnchor(Date::now());
    }

}

// Passes only when no check failed and nothing stopped the run. With add_saved false and stopped
// "report not saved" it gives "Smoke test failed (report not saved): add_saved."
QString verdict(const QList<QPair<QString, bool>>& checks, const QString& stopped)
{
    QStringList failed;
    for (const auto& [name, value] : checks) {
        if (!value)
            failed.append(name);
    }
    if (failed.isEmpty() && stopped.isEmpty())
        return QStringLiteral("Smoke test passed: all %1 checks.").arg(checks.size());
    QString line = QStringLiteral("Smoke test failed");
    if (!stopped.isEmpty())
        line += QStringLiteral(" (%1)").arg(stopped);
    if (!failed.isEmpty())
        line += QStringLiteral(": ") + failed.join(QStringLiteral(", "));
    return line + QLatin1Char('.');
}

void writeReport(const QString& path, const QList<QPair<QString, bool>>& checks, const QString& bundleID,
    const QString& dataFile)
{
    AccountJSON::Object checkObject;
    bool passed = true;
    for (const auto& [name, value] : checks) {
        checkObject.insert(name, value);
        // Combined without leaving the loop, so the report lists the checks after a failed one
        // too.
        passed &= value;
    }
    // The format writes no zone, so the Z that marks the time as UTC is added by hand.
    const QString timestamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    const AccountJSON report(AccountJSON::Object {
        { QStringLiteral("timestamp"), timestamp },
        { QStringLiteral("checks"), checkObject },
        { QStringLiteral("passed"), passed },
        { QStringLiteral("human_audibility"), QStringLiteral("UNKNOWN") },
        { QStringLiteral("system_notification_delivery"), QStringLiteral("NOT_TESTED") },
        { QStringLiteral("bundle_id"), bundleID },
        { QStringLiteral("data_file"), dataFile },
        { QStringLiteral("clock"), QStringLiteral("QA offset clock; OS clock unchanged") },
    });
    FileIO::writeAtomically(path, report.toJson(JSONFormat::pretty));
}

QCoro::Task<> run(
    QWidget* windowPointer, DeskStore* storePointer, ScenarioClock* clock, AppDelegate* delegatePointer)
{
    // The run is suspended while it sleeps, and the window, store or delegate may be destroyed
    // meanwhile; these pointers then turn null.
    QPointer<QWidget> window(windowPointer);
    QPointer<DeskStore> store(storePointer);
    QPointer<AppDelegate> delegate(delegatePointer);
    // The exit status says whether the run passed: 0 only for a report in which every check holds.
    const auto terminate = [&](int status) {
        if (store)
            store->stopSound();
        QCoreApplication::exit(status);
    };

    // The later checks count items, two on a day and two in total, so the store must start with
    // none. An existing data file also stops the run before anything is saved over it.
    if (Bundle::main().bundleIdentifier() != QStringLiteral(PRANE_QA_IDENTIFIER)
        || !store->planner().items.isEmpty() || QFileInfo::exists(store->filePath()) || store->error()) {
        Terminal::writeLine(
            stderr, QStringLiteral("Smoke test requires the QA bundle and an empty data-file path."));
        terminate(ExitStatus::failure);
        co_return;
    }

    QList<QPair<QString, bool>> checks;
    const auto record = [&](const char* name, bool value) {
        checks.append({ QString::fromLatin1(name), value });
    };
    const Calendar calendar = store->calendar();
    // An empty id adds an item and a given one edits it. The store ticks only after a successful
    // save, so the checks that follow see the state after that tick.
    const auto saveItem
        = [&](const std::optional<QUuid>& id, const QString& title, const QString& note, Date at) {
              const bool saved = store->mutate(app, SyncRecording::on,
                  [&](Planner& planner) { store->saveItem(planner, id, title, note, at, store->clock()); });
              if (saved)
                  store->tick();
              return saved;
          };
    // Ringing and sounding are separate: an item stays in ringingItems while it waits for an
    // answer, even after the sound has been stopped. Several checks below rely on that difference.
    const auto ringing = [&](const QUuid& id) { return contains(store->planner().ringingItems(), id); };
    const auto lastAction = [&] {
        return store->planner().activities.isEmpty() ? QString() : store->planner().activities.last().action;
    };

    record("isolated_bundle_and_no_notification_access", !store->notificationsAllowed());
    record("window_initially_visible", window->isVisible());
    window->close();
    record("close_hides_window", !window->isVisible());
    delegate->showWindow();
    record("closed_window_can_reopen", window->isVisible());

    // A is due 3 seconds from now and the sleep below lasts 4.5, which leaves the store's timer
    // about a second and a half to notice it.
    const bool addedA
        = saveItem(std::nullopt, titleA, QStringLiteral("隔離測試資料"), store->clock().addingSeconds(3));
    record("add_saved", addedA);
    // Without an item there is no id to follow and first() must not be called on an empty list, so
    // the run ends here with a verdict but no report.
    if (store->activeItems().isEmpty()) {
        Terminal::writeLine(stdout, verdict(checks, QStringLiteral("no active item after the first save")));
        terminate(ExitStatus::failure);
        co_return;
    }
    const QUuid a = store->activeItems().first().id;

    // Hidden again so that the later visibility check can only pass if the alarm brought the
    // window back.
    window->hide();
    record("window_hidden_before_deadline", !window->isVisible());

    // The store's own timer makes A ring on the wall clock meanwhile.
    co_await QCoro::sleepFor(std::chrono::nanoseconds(4'500'000'000));
    // On a machine under full load the timer may run late: then wait on for the ring itself, looking
    // again every 100 ms until it shows or 30 seconds have passed, however late each wake-up is.
    const QDeadlineTimer limit(std::chrono::seconds(30));
    while (store && window && delegate && !ringing(a) && !limit.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    // If one of the three went away during the wait, the remaining steps have nothing to work on:
    // only the failure status is set, with no verdict and no report.
    if (!store || !window || !delegate) {
        QCoreApplication::exit(ExitStatus::failure);
        co_return;
    }
    // From here on nothing yields to the event loop: the store ticks only when told to.

    record("wall_clock_triggered_alarm", ringing(a));
    record("alarm_reopened_window", window->isVisible());
    record("sound_playback_api_accepted", store->chime().lastPlaybackAccepted());
    record("repeating_sound_active", store->sounding());

    // The stop is saved in the history before the sound ends, while soundingIDs still names the
    // items it applies to.
    if (store->sounding() && !store->soundingIDs().isEmpty())
        store->saveStoppedRinging(store->soundingIDs(), app, SyncRecording::on);
    store->stopSound();
    record("stop_preserves_pending_response", ringing(a) && !store->sounding());
    record("user_sound_stop_recorded", lastAction() == QStringLiteral("停止鈴聲"));

    // Today at 23:58 local time. If that time cannot be resolved, t stays empty and the checks
    // that depend on it are recorded as failed.
    std::optional<Date> t;
    try {
        t = PlanningTime::resolveLocalTime(Date::now(), 23, 58, calendar);
    } catch (const Error&) {
    }
    std::optional<PlanItem> snoozed;
    std::optional<Date> tomorrowStart;
    std::optional<QUuid> b;
    if (t) {
        // The clock is set to 23:58:30, so a snooze of 300 seconds lands at 00:03:30 on the next
        // day. The check allows a second either way, because the scenario clock keeps running
        // between the snooze and the comparison.
        const Date lateNight = t->addingSeconds(30);
        move(clock, lateNight);
        store->tick();
        store->mutate(app, SyncRecording::on, [&](Planner& planner) { store->snoozeEdit(planner, a); });
        // Copied, because the pointer leads into the store's planner, which later edits change,
        // while the snoozed time is needed until the rename.
        if (const PlanItem* item = store->planner().item(a))
            snoozed = *item;
        const double ahead = snoozed ? snoozed->scheduledAt.secondsSince(store->clock()) : 0;
        record("snooze_crosses_midnight",
            snoozed && !calendar.isSameDay(snoozed->scheduledAt, lateNight) && ahead >= 299 && ahead <= 301);
        record("snooze_revision_advanced",
            snoozed && snoozed->scheduleRevision == 1 && snoozed->state == TaskState::pending);

        // Steps by calendar day rather than by 24 hours, so a day made longer or shorter by a
        // clock change still gives the right midnight.
        tomorrowStart = calendar.startOfDay(calendar.day(lateNight).addDays(1));
        std::optional<Date> eight;
        try {
            eight = PlanningTime::resolveLocalTime(*tomorrowStart, 8, 0, calendar);
        } catch (const Error&) {
        }
        const bool addedB = eight && saveItem(std::nullopt, titleB, QString(), *eight);
        record("tomorrow_creation", addedB);
        // saveItem reports only success, so the new item's id is found by its title.
        for (const PlanItem& item : store->planner().items) {
            if (item.title == titleB) {
                b = item.id;
                break;
            }
        }
        // A at 00:03:30 comes before B at 08:00, so A must be next although both now lie on
        // tomorrow's date.
        const std::optional<PlanItem> next = store->nextItem();
        record("next_includes_tomorrow", next && next->id == a);
    } else {
        // Recorded as false rather than left out, so the report carries the same check names
        // whichever way the run goes.
        for (const char* name : { "snooze_crosses_midnight", "snooze_revision_advanced", "tomorrow_creation",
                 "next_includes_tomorrow" })
            record(name, false);
    }

    qsizetype alarms = 0;
    if (tomorrowStart && snoozed) {
        // At the first midnight both items belong to the current day and neither is due yet.
        move(clock, *tomorrowStart);
        store->tick();
        const std::optional<PlanItem> next = store->nextItem();
        record("tomorrow_becomes_today", store->currentDayItems().size() == 2 && next && next->id == a);

        // One second past the snoozed time, at 00:03:31, A must ring again. Its ring count is
        // taken after that, as the baseline for the next midnight.
        move(clock, snoozed->scheduledAt.addingSeconds(1));
        store->tick();
        record("snoozed_alarm_fires", ringing(a));
        store->stopSound();
        alarms = alarmCount(store->planner(), a);

        // Jumps to the second midnight, straight over B's 08:00. A must still wait for an answer
        // without a new ring entry, and B, whose time passed unseen, must join it silently with an
        // overdue entry last in the history.
        move(clock, calendar.startOfDay(calendar.day(*tomorrowStart).addDays(1)));
        store->tick();
        record("midnight_preserves_unresolved", ringing(a));
        record("no_midnight_replay", !store->sounding() && alarmCount(store->planner(), a) == alarms);
        record("old_unseen_deadline_quietly_pending",
            b && ringing(*b) && lastAction() == QStringLiteral("逾時待處理"));

        // Changes only the title and note and passes the snoozed time unchanged, though it is now
        // in the past. It is called twice: the first call must save without sounding, and the
        // second, with identical values, must add no history entry.
        const auto edit
            = [&] { return saveItem(a, renamedA, QStringLiteral("新的備註"), snoozed->scheduledAt); };
        record("content_edit_allowed_on_previous_day", edit());
        record("content_edit_no_alarm", !store->sounding() && ringing(a));
        const Activity* last
            = store->planner().activities.isEmpty() ? nullptr : &store->planner().activities.last();
        record("before_after_details",
            last && last->before && last->after && last->before->title == titleA
                && last->after->title == renamedA);
        const qsizetype entries = store->planner().activities.size();
        edit();
        record("no_op_save_no_record", store->planner().activities.size() == entries);
    } else {
        for (const char* name : { "tomorrow_becomes_today", "snoozed_alarm_fires",
                 "midnight_preserves_unresolved", "no_midnight_replay", "old_unseen_deadline_quietly_pending",
                 "content_edit_allowed_on_previous_day", "content_edit_no_alarm", "before_after_details",
                 "no_op_save_no_record" })
            record(name, false);
    }

    // A is completed and B skipped, two different ways to close an item; afterwards the active
    // list must be empty.
    store->mutate(app, SyncRecording::on, [&](Planner& planner) { store->completeEdit(planner, a); });
    if (b)
        store->mutate(app, SyncRecording::on, [&](Planner& planner) { store->skipEdit(planner, *b); });
    const PlanItem* finalA = store->planner().item(a);
    record("completed_and_skipped",
        store->activeItems().isEmpty() && finalA && finalA->state == TaskState::completed);
    const Planner& planner = store->planner();
    record("one_summary_per_item", planner.filteredItems(std::nullopt, std::nullopt, calendar).size() == 2);
    // Both items must be listed under the day they were scheduled for, and none under the day of
    // store->now(), although they were closed after that scheduled day had passed on the scenario
    // clock.
    record("cross_day_summary_keeps_scheduled_date",
        tomorrowStart && planner.filteredItems(*tomorrowStart, std::nullopt, calendar).size() == 2
            && planner.filteredItems(store->now(), std::nullopt, calendar).isEmpty());
    // A was renamed, yet its history must still hold an entry under the first title.
    const QList<Activity> history = planner.historyEntries(a, std::nullopt, calendar);
    record("operation_filter_preserves_old_title",
        std::any_of(
            history.begin(), history.end(), [](const Activity& entry) { return entry.title == titleA; }));
    // A file that cannot be read leaves the value empty, which fails the check below instead of
    // ending the run. Comparing the whole planner shows that the last edits reached the disk.
    std::optional<Planner> onDisk;
    try {
        onDisk = store->file().read();
    } catch (const Error&) {
    }
    record("completion_saved_on_disk", onDisk && *onDisk == store->planner());
    std::optional<Planner> again;
    try {
        again = store->file().read();
    } catch (const Error&) {
    }
    record("version_three_saved", again && again->version == 3);
    record("no_runtime_error", !store->error());

    const QString dataFile = store->filePath();
    bool saved = true;
    try {
        // The report goes into the data file's own folder. A failure to write it cannot appear in
        // the report, so it is carried in saved to the verdict and the exit status.
        writeReport(QFileInfo(dataFile).absoluteDir().filePath(QStringLiteral("smoke-result.json")), checks,
            Bundle::main().bundleIdentifier(), dataFile);
    } catch (const Error& failure) {
        saved = false;
        Terminal::writeLine(stderr, QStringLiteral("Could not save smoke report: ") + failure.description());
    }
    Terminal::writeLine(stdout, verdict(checks, saved ? QString() : QStringLiteral("report not saved")));
    // With each check true but the report unsaved, the exit status is still failure.
    const bool passed
        = saved && std::all_of(checks.begin(), checks.end(), [](const auto& check) { return check.second; });
    terminate(passed ? ExitStatus::success : ExitStatus::failure);
}

}
