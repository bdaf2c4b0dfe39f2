#pragma once

#include "app/WindowRules.h"
#include "app/WindowState.h"
#include "app/sheets/WindowSheet.h"

#include <QPointer>
#include <QWidget>

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QMessageBox;
class QScrollArea;

namespace prane {

class DeskStore;
class DesktopConnection;
class PraneNavigation;
class PranePageHeader;
class SharedSpace;
class TicketSectionHeader;

// The main window's root view. It keeps the presentation state and routes it: the page of the
// selected section (pages/), the sheets stacked over it (sheets/), the ringing banner, the section
// bar and the error alert. Pages and sheets follow the store themselves and update in place; every
// planner change goes through the store's save routine.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent = nullptr);
    ~ContentView() override;

    DeskStore* store() const { return m_store; }
    DesktopConnection* account() const { return m_account; }
    const ContentViewState& state() const { return m_state; }

    // The window's actions.
    TimelineEvent timelineEvent(const PlanItem& item) const;
    QList<TimelineEvent> personalEvents() const;
    // The same, each made when first read.
    TimelineEvents personalTimeline() const;
    void handle(const TimelineEvent& event, TimelineAction action);
    void openEditor(const std::optional<QString>& friendID = std::nullopt);
    void openAccount();
    void stopChime();
    // Items started ringing: says which to a screen reader and, once the ringing banner shows, brings
    // it into view with the focus on its first action.
    void presentRinging();
    void hideWindow();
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

    // The page area under the sheets, the page of the current section in it, and the scroll area that
    // holds the banner, the ticket and the page.
    QWidget* pageHost() const { return m_page; }
    QWidget* page() const { return m_body; }
    QScrollArea* pageScroll() const { return m_scroll; }
    // The sheet of a type, e.g. sheet<RecordsSheet>().
    template <typename Sheet> Sheet* sheet() const
    {
        for (const auto& sheet : m_sheets) {
            if (auto* found = dynamic_cast<Sheet*>(sheet.get()))
                return found;
        }
        return nullptr;
    }
    QMessageBox* errorAlert() const { return m_alert; }

Q_SIGNALS:
    void stateChanged();

protected:
    // Tab and Backtab in the page area follow the reading order: header, page, section bar.
    bool focusNextPrevChild(bool next) override;

private:
    friend class WindowSheet;

    template <typename Sheet> void addSheet();
    QWidget* makePage(PraneSection section);
    void showSection();
    void replaceTicket();
    void syncSheets();
    void showErrorAlert();
    QList<QWidget*> pageFocusOrder() const;
    // Scrolls the page to `value` now, or as soon as its range reaches it.
    void scrollPageTo(int value);
    // After the ringing ends with the keyboard on its stop button.
    void returnFocusAfterRinging();

    DeskStore* m_store;
    std::function<void()> m_hideWindow;
    DesktopConnection* m_account;
    // Made again only for what changed, once for all who ask after a change.
    mutable WindowRules::PersonalEvents m_personalEvents;
    ContentViewState m_state;

    QWidget* m_page = nullptr;
    QBoxLayout* m_pageLayout = nullptr;
    PranePageHeader* m_header = nullptr;
    QScrollArea* m_scroll = nullptr;
    QBoxLayout* m_bodyLayout = nullptr;
    QWidget* m_banner = nullptr;
    QAbstractButton* m_stopButton = nullptr;
    TicketSectionHeader* m_ticket = nullptr;
    QWidget* m_body = nullptr;
    PraneNavigation* m_navigation = nullptr;
    // Each section's own page scroll position, and one waiting for the page's range.
    QHash<int, int> m_scrollPositions;
    std::optional<int> m_pendingScroll;
    // Where the keyboard was when the ringing took it to the stop button, and the items that rang:
    // the stop gives it back there, or to the row of the first one when that place is gone.
    QPointer<QWidget> m_focusBeforeRinging;
    QList<QUuid> m_rang;

    // Bottom to top; each one's modal is the host of the next.
    std::vector<std::unique_ptr<WindowSheet>> m_sheets;
    QMessageBox* m_alert = nullptr;
};

}
