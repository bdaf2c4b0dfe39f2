#pragma once

#include "planner-core/Activity.h"
#include "wire/Calendar.h"
#include "planner-core/Planner.h"
#include "ui-kit/chrome/RecordsRoute.h"
#include "ui-kit/style/PraneSection.h"
#include "ui-kit/timeline/PlanChange.h"
#include "ui-kit/timeline/TimelineEvent.h"

#include <QLocale>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QMessageBox;
class QStackedLayout;

namespace prane {

class BottomModal;
class DeskStore;
class DesktopConnection;
class SharedSpace;
template <typename Item, typename Id> class BottomModalItem;

// What the draft sheet opens: the editor of an existing item, or the composer for a new one.
struct EditorDraft {
    QUuid id = QUuid::createUuid();
    std::optional<PlanItem> item;
    // The friend a new event is meant for, when opened from the friends page.
    std::optional<QString> friendID;
};

// The window's presentation state; kept for the whole run, never reset by closing a sheet.
struct ContentViewState {
    std::optional<TimelineEvent> visibilityEvent;
    bool showSharing = false;
    bool showQuickSettings = false;
    PraneSection section = PraneSection::Home;
    std::optional<RecordsRoute> recordsRoute;
    bool showReminders = false;
    bool showAbout = false;
    bool showAppearance = false;
    std::optional<ReplanningDraft> replanningDraft;
    std::optional<EditorDraft> draft;
    // 0 all dates, 1 the store's today, 2 the chosen day.
    int historyScope = 0;
    Date historyDate;
    // None: every finished state.
    std::optional<TaskState> historyState = TaskState::completed;
    int operationScope = 0;
    Date operationDate;
    bool showAccount = false;
};

// One line of what an operation changed between its before and after copies.
struct OperationChange {
    enum class Field { scheduledAt, title, state, note };
    Field field;
    // The whole line for time, title and state; empty for the note, shown as a disclosure.
    QString text;
    QString before;
    QString after;
    bool operator==(const OperationChange&) const = default;
};

// The elements of the settings page, top to bottom.
enum class SettingsElement {
    sharing,
    accountHeading,
    account,
    reminders,
    quickSettings,
    preferenceStatus,
    recordsHeading,
    history,
    operations,
    exportRecords,
    appearance,
    desktopHeading,
    pinned,
    hide,
    about,
};

// The main window's root view: the page of the selected section, the ringing banner, the section
// sheets and the error alert. Every planner change goes through the store's save routine.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent = nullptr);
    ~ContentView() override;

    DeskStore* store() const { return m_store; }
    DesktopConnection* account() const { return m_account; }
    const ContentViewState& state() const { return m_state; }

    // Pure rules of the window.
    static QString pageTitle(PraneSection section);
    static QString pageSubtitle(PraneSection section);
    static TimelineEvent timelineEvent(const PlanItem& item, const Planner& planner, bool signedIn);
    static QList<TimelineEvent> personalEvents(const Planner& planner, bool signedIn);
    static int activeCount(const QList<TimelineEvent>& events);
    static bool isConnected(bool hasSharedSpace, bool signedIn) { return hasSharedSpace && signedIn; }
    // The day a scope names: none for all dates, the store's now, or the chosen day.
    static std::optional<Date> scopeDay(int scope, Date now, Date chosen);
    static QList<PlanItem> historyItems(const Planner& planner, std::optional<Date> day,
        std::optional<TaskState> state, const Calendar& calendar);
    // Items grouped by the start of the day of their last scheduled time, latest day first.
    static QList<std::pair<Date, QList<PlanItem>>> historyGroups(
        const QList<PlanItem>& items, const Calendar& calendar);
    static QString historyEmptyText(const Planner& planner);
    static QList<OperationChange> operationChanges(
        const PlanItem& before, const PlanItem& after, const QTimeZone& zone = QTimeZone::systemTimeZone());
    static QString operationDetail(
        const Activity& activity, const QTimeZone& zone = QTimeZone::systemTimeZone());
    static QList<SettingsElement> settingsElements(bool hasSharedSpace, bool signedIn);
    static QString versionText(const std::optional<QString>& version);
    // The staging service's privacy page, or an empty address when the build names no service.
    static QUrl privacyAddress(const QString& stagingBaseAddress);

    // The window's actions.
    TimelineEvent timelineEvent(const PlanItem& item) const;
    QList<TimelineEvent> personalEvents() const;
    void handle(const TimelineEvent& event, TimelineAction action);
    void openEditor(const std::optional<QString>& friendID = std::nullopt);
    void openAccount();
    void stopChime();
    void showOperations(const PlanItem& item);
    void showAllOperations();
    void closeRecords();
    void proposalSent(SharedSpace* space);
    // The composer's save for a new personal item: none when saved, else the message to show.
    std::optional<QString> savePersonalEvent(
        const QString& title, const QString& note, Date time, bool allowPast, bool isPrivate);
    QList<PlanItem> historyItems() const;
    QList<Activity> operationEntries(const std::optional<QUuid>& itemID) const;

    // Presentation changes; each shows or hides what depends on it.
    void setSection(PraneSection section);
    void setRecordsRoute(const std::optional<RecordsRoute>& route);
    void setFlag(bool ContentViewState::*flag, bool value);
    void setHistoryFilters(int scope, std::optional<TaskState> state, Date day);
    void setOperationFilters(int scope, Date day);

    // For tests and the screenshot review.
    QWidget* pageHost() const { return m_page; }
    BottomModal* sheet(const char* name) const;
    QMessageBox* errorAlert() const { return m_alert; }

Q_SIGNALS:
    void stateChanged();

private:
    void buildSheets();
    void rebuildPage();
    void refreshPage();
    void refreshRecords();
    void syncSheets();
    void showErrorAlert();

    QWidget* buildPageBody();
    QWidget* buildSignInCard();
    QWidget* buildSettingsPage();
    QWidget* buildRemindersSheet();
    QWidget* buildAboutSheet();
    QWidget* buildAccountSheet();
    QWidget* buildEditorSheet(const EditorDraft& draft);
    QWidget* buildRecordsSheet(const RecordsRoute& route);
    QWidget* buildReplanningSheet(const ReplanningDraft& draft);
    QWidget* buildHistoryPage();
    QWidget* buildOperationLogPage(const std::optional<QUuid>& itemID);
    QWidget* sheetHeader(const QString& title, std::function<void()> close);

    DeskStore* m_store;
    std::function<void()> m_hideWindow;
    DesktopConnection* m_account;
    ContentViewState m_state;

    QWidget* m_page = nullptr;
    QBoxLayout* m_pageLayout = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_sectionBody = nullptr;
    QWidget* m_records = nullptr;
    std::function<void()> m_refreshSection;
    std::function<void()> m_refreshRecords;
    QDate m_recordsDay;

    BottomModal* m_sharingSheet = nullptr;
    BottomModal* m_quickSheet = nullptr;
    BottomModal* m_accountSheet = nullptr;
    BottomModal* m_remindersSheet = nullptr;
    BottomModal* m_appearanceSheet = nullptr;
    BottomModal* m_aboutSheet = nullptr;
    BottomModalItem<TimelineEvent, QString>* m_visibilitySheet = nullptr;
    BottomModalItem<EditorDraft, QUuid>* m_draftSheet = nullptr;
    BottomModalItem<RecordsRoute, QString>* m_recordsSheet = nullptr;
    BottomModalItem<ReplanningDraft, QUuid>* m_replanningSheet = nullptr;
    QMessageBox* m_alert = nullptr;
};

}
