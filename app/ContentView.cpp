#include "app/ContentView.h"

#include "app/DeskStore.h"
#include "app/ItemEditor.h"
#include "app/account/DesktopConnection.h"
#include "app/pages/SettingsPage.h"
#include "app/pages/SignedOutFriendsPage.h"
#include "app/pages/TimelinePage.h"
#include "app/sheets/AboutSheet.h"
#include "app/sheets/AccountSheet.h"
#include "app/sheets/AppearanceSheet.h"
#include "app/sheets/DraftSheet.h"
#include "app/sheets/QuickSettingsSheet.h"
#include "app/sheets/RecordsSheet.h"
#include "app/sheets/RemindersSheet.h"
#include "app/sheets/ReplanningSheet.h"
#include "app/sheets/SharingSheet.h"
#include "app/sheets/VisibilitySheet.h"
#include "cloud/collaboration/TicketSectionHeader.h"
#include "cloud/environment/CloudActions.h"
#include "cloud/environment/CloudInputError.h"
#include "cloud/friends/FriendsPage.h"
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/Announcement.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PraneButton.h"
#include "wire/ClientNames.h"
#include "wire/UuidText.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace prane {

namespace {

    // Hidden at once, deleted once control returns to the event loop: the page may hold the control
    // whose signal led here. It stays the window's child until then, so it never outlives the window.
    void retire(QWidget* widget)
    {
        widget->hide();
        widget->deleteLater();
    }

    bool sharesTimelinePage(PraneSection section)
    {
        return section == PraneSection::Home || section == PraneSection::Events;
    }

}

ContentView::ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hideWindow(std::move(hideWindow))
    , m_account(store->account())
{
    m_state.historyDate = store->clock();
    m_state.operationDate = m_state.historyDate;

    // Short enough for the window on 1366x768 at scale 2 under a panel: the page scrolls inside, so
    // the window never adds a scroll area of its own around it.
    setMinimumSize(390, 260);
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);
    // Every sheet covers the whole window, also those a ticket or a timeline row presents.
    setSheetArea(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The page area, top to bottom: header, ringing banner, section ticket, page, section bar. The
    // banner, the ticket and the page scroll as one between the header and the section bar.
    m_page = new QWidget(this);
    m_pageLayout = new QVBoxLayout(m_page);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(0);

    m_header = new PranePageHeader(
        WindowRules::pageTitle(m_state.section), WindowRules::pageSubtitle(m_state.section),
        QStringLiteral("安排一件事"), [this] { openEditor(); }, m_page);
    m_pageLayout->addWidget(m_header);

    auto* scrolled = new QWidget;
    m_scroll = PageScroll::around(scrolled, PageScroll::Indicator::AsNeeded, m_page);
    m_bodyLayout = new QVBoxLayout(scrolled);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_pageLayout->addWidget(m_scroll, 1);
    // A position restored before the page has laid out waits for the range to reach it; the user's
    // own scrolling cancels it.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // Called before the bar clamps its value: a page that is rebuilt in place shrinks for a moment,
        // and the position the user had comes back once the page has its height again.
        if (!m_pendingScroll && maximum < bar->value())
            m_pendingScroll = bar->value();
        if (!m_pendingScroll)
            return;
        bar->setValue(std::min(*m_pendingScroll, maximum));
        if (maximum >= *m_pendingScroll)
            m_pendingScroll.reset();
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_pendingScroll.reset(); });

    m_banner = new QWidget(scrolled);
    auto* bannerLayout = new QVBoxLayout(m_banner);
    // Room above the button for its focus ring, which the page's scroll area would cut off.
    bannerLayout->setContentsMargins(24, FocusRing::room, 24, 12);
    auto* stop = new PraneButton(ButtonLook::Quiet, QStringLiteral("提醒響鈴中 · 停止鈴聲"), m_banner);
    m_stopButton = stop;
    connect(stop, &QAbstractButton::clicked, this, &ContentView::stopChime);
    bannerLayout->addWidget(stop);
    m_banner->setVisible(m_store->sounding());
    m_bodyLayout->addWidget(m_banner);

    replaceTicket();
    m_body = makePage(m_state.section);
    m_bodyLayout->addWidget(m_body, 1);

    m_navigation = new PraneNavigation(
        { [this] { return m_state.section; }, [this](const PraneSection& next) { setSection(next); } },
        m_page);
    m_pageLayout->addWidget(m_navigation);

    // Each sheet wraps the one before it, the page innermost, so later sheets lie above earlier ones.
    addSheet<VisibilitySheet>();
    addSheet<SharingSheet>();
    addSheet<QuickSettingsSheet>();
    addSheet<DraftSheet>();
    addSheet<AccountSheet>();
    addSheet<RecordsSheet>();
    addSheet<RemindersSheet>();
    addSheet<ReplanningSheet>();
    addSheet<AppearanceSheet>();
    addSheet<AboutSheet>();
    root->addWidget(m_sheets.back()->modal());

    // The heading stands inside the dialog too: some desktops show no window title on a dialog.
    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("需要留意"), QStringLiteral("需要留意"),
        QMessageBox::NoButton, this);
    m_alert->setTextFormat(Qt::PlainText);
    if (auto* heading = m_alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        heading->setFont(PraneFont::iansui(17));
    m_alert->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    connect(m_alert, &QMessageBox::finished, this, [this] {
        if (m_store->error())
            m_store->setError(std::nullopt);
    });

    const auto countActive = [this] { m_ticket->setActiveCount(WindowRules::activeCount(personalTimeline())); };
    connect(store, &DeskStore::plannerChanged, this, countActive);
    connect(m_account, &DesktopConnection::signedInChanged, this, countActive);
    connect(m_account, &DesktopConnection::sharedSpaceChanged, this, &ContentView::replaceTicket);
    // The friends page follows the space; the other pages follow the connection themselves.
    const auto replaceFriendsPage = [this] {
        if (m_state.section != PraneSection::Friends)
            return;
        QWidget* page = makePage(PraneSection::Friends);
        m_bodyLayout->replaceWidget(m_body, page);
        retire(m_body);
        m_body = page;
    };
    connect(m_account, &DesktopConnection::sharedSpaceChanged, this, replaceFriendsPage);
    connect(m_account, &DesktopConnection::signedInChanged, this, replaceFriendsPage);
    connect(store, &DeskStore::soundingChanged, this, [this] {
        const bool sounding = m_store->sounding();
        if (m_banner->isVisibleTo(m_scroll->widget()) == sounding)
            return;
        // The banner opens or closes above the page: what the user was reading stays where it was.
        const int position = m_pendingScroll.value_or(m_scroll->verticalScrollBar()->value());
        const int shift = m_banner->sizeHint().height();
        const bool keyboardOnStop = m_stopButton->hasFocus();
        m_banner->setVisible(sounding);
        if (position > 0)
            scrollPageTo(std::max(0, position + (sounding ? shift : -shift)));
        if (!sounding && keyboardOnStop)
            returnFocusAfterRinging();
    });
    connect(store, &DeskStore::errorChanged, this, &ContentView::showErrorAlert);

    if (store->error())
        showErrorAlert();
}

void ContentView::presentRinging()
{
    QStringList titles;
    for (const PlanItem& item : m_store->planner().ringingItems())
        titles << item.title;
    if (titles.isEmpty())
        return;
    announce(this, QStringLiteral("提醒響鈴中：") + titles.join(QStringLiteral("、")));
    // The sound, and with it the banner, starts right after the alarm is raised.
    QTimer::singleShot(0, this, [this] {
        if (!m_banner->isVisibleTo(m_scroll->widget()) || !isVisible())
            return;
        QWidget* current = QApplication::focusWidget();
        if (current != m_stopButton)
            m_focusBeforeRinging = current && isAncestorOf(current) ? current : nullptr;
        m_scroll->ensureWidgetVisible(m_stopButton, 0, FocusRing::room);
        m_stopButton->setFocus(Qt::OtherFocusReason);
    });
}

void ContentView::returnFocusAfterRinging()
{
    QWidget* target = m_focusBeforeRinging;
    if (!target || !target->isVisible() || !target->isEnabled()) {
        target = nullptr;
        for (const QUuid& id : std::as_const(m_rang)) {
            if (auto* row = m_body->findChild<QWidget*>(QStringLiteral("personal/") + UuidText::upper(id));
                row && row->isVisible()) {
                target = row;
                break;
            }
        }
    }
    m_focusBeforeRinging = nullptr;
    if (target) {
        m_scroll->ensureWidgetVisible(target, 0, FocusRing::room);
        target->setFocus(Qt::OtherFocusReason);
    }
}

ContentView::~ContentView()
{
    // Before the modals they hold go with the window's children.
    while (!m_sheets.empty())
        m_sheets.pop_back();
}

template <typename Sheet> void ContentView::addSheet()
{
    QWidget* host = m_sheets.empty() ? m_page : m_sheets.back()->modal();
    m_sheets.push_back(std::make_unique<Sheet>(*this, host));
}

// Page ---------------------------------------------------------------------------------------------

QWidget* ContentView::makePage(PraneSection section)
{
    switch (section) {
    case PraneSection::Home:
    case PraneSection::Events:
        return new TimelinePage(*this);
    case PraneSection::Friends:
        if (m_account->signedIn() && m_account->sharedSpace()) {
            return new FriendsPage(
                m_account->sharedSpace(), [this](const QString& friendID) { openEditor(friendID); });
        }
        return new SignedOutFriendsPage(*this);
    case PraneSection::Me:
        break;
    }
    return new SettingsPage(*this);
}

void ContentView::showSection()
{
    m_header->setTitle(WindowRules::pageTitle(m_state.section));
    replaceTicket();
    m_navigation->refresh();
}

void ContentView::replaceTicket()
{
    auto* ticket = new TicketSectionHeader(
        m_state.section, WindowRules::activeCount(personalTimeline()), m_account->sharedSpace());
    ticket->setClock([store = QPointer<DeskStore>(m_store)] { return store ? store->now() : Date::now(); });
    if (EnvironmentTicket* environment = ticket->environmentTicket()) {
        // The store's clock in the zone of the moment, handed again when the zone changes.
        const auto showClock = [environment, store = m_store] {
            environment->setClock(
                [store = QPointer<DeskStore>(store)] { return store ? store->now() : Date(); },
                store->calendar().timeZone());
        };
        showClock();
        connect(m_store, &DeskStore::nowChanged, environment, &EnvironmentTicket::clockMoved);
        connect(m_store, &DeskStore::calendarChanged, environment, showClock);
    }
    if (m_ticket) {
        m_bodyLayout->replaceWidget(m_ticket, ticket);
        retire(m_ticket);
    } else {
        m_bodyLayout->addWidget(ticket);
    }
    m_ticket = ticket;
}

TimelineEvent ContentView::timelineEvent(const PlanItem& item) const
{
    return WindowRules::timelineEvent(item, m_store->planner(), m_account->signedIn());
}

QList<TimelineEvent> ContentView::personalEvents() const { return personalTimeline().list(); }

TimelineEvents ContentView::personalTimeline() const
{
    return m_personalEvents.update(m_store->planner(), m_account->signedIn());
}

// State changes ------------------------------------------------------------------------------------

void ContentView::setSection(PraneSection section)
{
    if (m_state.section == section)
        return;
    const PraneSection before = m_state.section;
    m_state.section = section;
    m_scrollPositions.insert(int(before), m_scroll->verticalScrollBar()->value());
    // Home and events show the same page: it stays, with its focus and scroll.
    if (!(sharesTimelinePage(before) && sharesTimelinePage(section))) {
        QWidget* page = makePage(section);
        m_bodyLayout->replaceWidget(m_body, page);
        retire(m_body);
        m_body = page;
    }
    showSection();
    scrollPageTo(m_scrollPositions.value(int(section), 0));
    Q_EMIT stateChanged();
}

void ContentView::scrollPageTo(int value)
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(value);
    if (bar->value() == value)
        m_pendingScroll.reset();
    else
        m_pendingScroll = value;
}

QList<QWidget*> ContentView::pageFocusOrder() const
{
    QList<QWidget*> order;
    for (QWidget* region : { static_cast<QWidget*>(m_header), m_scroll->widget(), static_cast<QWidget*>(m_navigation) }) {
        QList<QWidget*> widgets;
        for (QWidget* widget : region->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled())
                widgets.append(widget);
        }
        // Widgets join the focus chain as they are made, so a page built after the section bar would
        // follow it; the region's own top-to-bottom, leading-to-trailing order is the reading order.
        std::stable_sort(widgets.begin(), widgets.end(), [region](QWidget* a, QWidget* b) {
            const QPoint first = a->mapTo(region, QPoint());
            const QPoint second = b->mapTo(region, QPoint());
            return first.y() != second.y() ? first.y() < second.y() : first.x() < second.x();
        });
        order += widgets;
    }
    return order;
}

bool ContentView::focusNextPrevChild(bool next)
{
    QWidget* current = QApplication::focusWidget();
    if (!current || !m_page->isAncestorOf(current))
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget*> order = pageFocusOrder();
    const qsizetype at = order.indexOf(current);
    if (at < 0)
        return QWidget::focusNextPrevChild(next);
    QWidget* target = order.at((at + (next ? 1 : order.size() - 1)) % order.size());
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (m_scroll->widget()->isAncestorOf(target))
        m_scroll->ensureWidgetVisible(target);
    return true;
}

void ContentView::setRecordsRoute(const std::optional<RecordsRoute>& route)
{
    m_state.recordsRoute = route;
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::setFlag(bool ContentViewState::*flag, bool value)
{
    if (m_state.*flag == value)
        return;
    m_state.*flag = value;
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::setHistoryFilters(int scope, std::optional<TaskState> state, Date day)
{
    m_state.historyScope = scope;
    m_state.historyState = state;
    m_state.historyDate = day;
    sheet<RecordsSheet>()->refresh();
    Q_EMIT stateChanged();
}

void ContentView::setOperationFilters(int scope, Date day)
{
    m_state.operationScope = scope;
    m_state.operationDate = day;
    sheet<RecordsSheet>()->refresh();
    Q_EMIT stateChanged();
}

void ContentView::openEditor(const std::optional<QString>& friendID)
{
    setSection(PraneSection::Events);
    m_state.draft = EditorDraft { QUuid::createUuid(), std::nullopt, friendID };
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::openAccount() { setFlag(&ContentViewState::showAccount, true); }

void ContentView::hideWindow()
{
    if (m_hideWindow)
        m_hideWindow();
}

void ContentView::proposalSent(SharedSpace*) { setSection(PraneSection::Events); }

void ContentView::showOperations(const PlanItem& item)
{
    m_state.operationScope = 0;
    setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, UuidText::upper(item.id) });
}

void ContentView::showAllOperations()
{
    setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, std::nullopt });
}

void ContentView::closeRecords() { setRecordsRoute(std::nullopt); }

QList<PlanItem> ContentView::historyItems() const
{
    return WindowRules::historyItems(m_store->planner(),
        WindowRules::scopeDay(m_state.historyScope, m_store->now(), m_state.historyDate),
        m_state.historyState, m_store->calendar());
}

QList<Activity> ContentView::operationEntries(const std::optional<QUuid>& itemID) const
{
    return m_store->planner().historyEntries(itemID,
        WindowRules::scopeDay(m_state.operationScope, m_store->now(), m_state.operationDate),
        m_store->calendar());
}

// Actions ------------------------------------------------------------------------------------------

void ContentView::handle(const TimelineEvent& event, TimelineAction action)
{
    const std::optional<QUuid> id = UuidText::parse(event.rawID);
    if (!id)
        return;
    const QString source = ClientNames::application;
    switch (action) {
    case TimelineAction::visibility:
        m_state.visibilityEvent = event;
        break;
    case TimelineAction::replan:
        m_state.replanningDraft = ReplanningDraft(personalEvents());
        break;
    case TimelineAction::edit: {
        const PlanItem* item = m_store->planner().item(*id);
        if (!item)
            return;
        m_state.draft = EditorDraft { QUuid::createUuid(), *item, std::nullopt };
        break;
    }
    case TimelineAction::complete:
    case TimelineAction::snooze:
    case TimelineAction::skip:
        if (m_store->mutate(source, SyncRecording::on, [this, id, action](Planner& planner) {
                if (action == TimelineAction::complete)
                    m_store->completeEdit(planner, *id);
                else if (action == TimelineAction::snooze)
                    m_store->snoozeEdit(planner, *id);
                else
                    m_store->skipEdit(planner, *id);
            }))
            // The focus moves on from the row: what the action did is said ("已標記完成「吃藥」。").
            announce(this, QStringLiteral("已%1「%2」。").arg(TimelineActions::title(action), event.title));
        return;
    case TimelineAction::accept:
    case TimelineAction::decline:
    case TimelineAction::cancel:
        return;
    case TimelineAction::history:
        m_state.operationScope = 0;
        m_state.recordsRoute = RecordsRoute { RecordsRoute::Kind::Operations, UuidText::upper(*id) };
        break;
    case TimelineAction::sync:
        m_state.showAccount = true;
        break;
    }
    syncSheets();
    Q_EMIT stateChanged();
}

std::optional<QString> ContentView::savePersonalEvent(
    const QString& title, const QString& note, Date time, bool allowPast, bool isPrivate)
{
    try {
        CloudActions::eventPayload(
            nullptr, title, note, time, allowPast, m_store->now(), m_store->calendar(), false);
    } catch (const CloudInputError& error) {
        return error.localizedDescription();
    }
    const Date now = m_store->clock();
    if (m_store->mutate(ClientNames::application, isPrivate ? SyncRecording::onPrivate : SyncRecording::on,
            ItemEditor::saveItemClosure(m_store, std::nullopt, title, note, time, now))) {
        m_store->tick();
        return std::nullopt;
    }
    const QString message = m_store->error().value_or(QStringLiteral("無法保存安排，請重試。"));
    m_store->setError(std::nullopt);
    return message;
}

void ContentView::stopChime()
{
    const QList<QUuid> ids = m_store->soundingIDs();
    const bool sounding = m_store->sounding();
    m_rang = ids;
    if (sounding && !ids.isEmpty())
        m_store->saveStoppedRinging(ids, ClientNames::application, SyncRecording::on);
    m_store->stopSound();
    // Said once the keyboard has settled where the stop gave it back.
    if (sounding)
        QTimer::singleShot(0, this, [this] { announce(this, QStringLiteral("已停止鈴聲。")); });
}

// Sheets and alert ---------------------------------------------------------------------------------

void ContentView::syncSheets()
{
    for (const auto& sheet : m_sheets)
        sheet->follow(m_state);
}

void ContentView::showErrorAlert()
{
    // Deferred, so a sheet that shows a failed save in its own line can clear the error first.
    QTimer::singleShot(0, this, [this] {
        const std::optional<QString>& error = m_store->error();
        if (!error) {
            if (m_alert->isVisible())
                m_alert->close();
            return;
        }
        m_alert->setInformativeText(*error);
        // Store texts may carry item titles: never read as markup.
        if (auto* message = m_alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            message->setTextFormat(Qt::PlainText);
        if (!m_alert->isVisible())
            m_alert->open();
    });
}

}
