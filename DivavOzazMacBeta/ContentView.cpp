/*
 * Builds a window from one page for the selected section plus a stack of modal sheets, all driven
 * by a single presentation state, m_state. User actions either change the planner through the
 * store or write m_state, call syncSheets to push it to the sheets, and then emit stateChanged.
 * Store and account signals come back the other way: a planner change updates the current page in
 * place, while sign-in and shared space changes rebuild it. The page must exist before the sheets,
 * because they are wrapped around it, and the sheets must exist before any action that calls
 * syncSheets.
 */
#include "DivavOzazMacBeta/ContentView.h"

#include "cloud/CloudActions.h"
#include "cloud/CloudInputError.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/DesktopAccountView.h"
#include "DivavOzazMacBeta/DesktopConnection.h"
#include "DivavOzazMacBeta/DesktopGettingStarted.h"
#include "cloud/EventComposer.h"
#include "DivavOzazMacBeta/FocusKeeper.h"
#include "DivavOzazMacBeta/ItemEditor.h"
#include "cloud/TicketSectionHeader.h"
#include "wire/UuidText.h"
#include "ui-kit/chrome/PraneNavigation.h"
#include "ui-kit/chrome/PranePageHeader.h"
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/quick/QuickArrangementSettings.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/sheets/PersonalAppearanceView.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/ReplanningView.h"
#include "ui-kit/timeline/TimelinePresenter.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace prane {

// Order matters here: rebuildPage fills m_page, buildSheets wraps it, and only then are the
// store's signals connected, since their handlers use the banner, the page and the alert without
// null checks.
ContentView::ContentView(DeskStore* store, std::function<void()> hideWindow, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_hideWindow(std::move(hideWindow))
    , m_account(store->account())
{
    // Both date filters start at the current moment, so choosing the single-day scope for the
    // first time shows today rather than an unset date.
    m_state.historyDate = store->clock();
    m_state.operationDate = m_state.historyDate;

    setMinimumSize(390, 550);
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_page = new QWidget(this);
    m_pageLayout = new QVBoxLayout(m_page);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(0);

    rebuildPage();
    buildSheets();
    // Only the outermost sheet enters the window's layout. It hosts the next sheet, and so on
    // inward to m_page, so adding the page here as well would pull it out of that chain.
    root->addWidget(m_aboutSheet);

    m_alert = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("需要留意"), QString(), QMessageBox::NoButton, this);
    // Error texts are shown literally; with the automatic format, a message containing something
    // like a tag would be rendered as rich text.
    m_alert->setTextFormat(Qt::PlainText);
    m_alert->addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    // Dismissing the alert acknowledges the error in the store. The check avoids a needless
    // setError when showErrorAlert closed the box because the error had already gone.
    connect(m_alert, &QMessageBox::finished, this, [this] {
        if (m_store->error())
            m_store->setError(std::nullopt);
    });

    connect(store, &DeskStore::plannerChanged, this, [this] {
        refreshPage();
        refreshRecords();
    });
    connect(store, &DeskStore::soundingChanged, this, [this] { m_banner->setVisible(m_store->sounding()); });
    connect(store, &DeskStore::errorChanged, this, &ContentView::showErrorAlert);
    // The clock may advance often, but the records depend only on which calendar day is today.
    // refreshRecords stores that day even while no records are open, so this handler acts once per
    // day change and not on every tick.
    connect(store, &DeskStore::nowChanged, this, [this] {
        const QDate day = m_store->calendar().day(m_store->now());
        if (day != m_recordsDay)
            refreshRecords();
    });
    const auto settingsChanged = [this] {
        if (m_state.section == PraneSection::Me) {
            // The settings page shows the new texts where the user left it.
            auto* scroll = qobject_cast<QScrollArea*>(m_sectionBody);
            // The position is read before rebuildPage, which replaces the scroll area, and is 0 if
            // the body is not one.
            const int position = scroll ? scroll->verticalScrollBar()->value() : 0;
            rebuildPage();
            if (auto* rebuilt = qobject_cast<QScrollArea*>(m_sectionBody)) {
                // The new scroll bar gets its real range only after layout has run, so the old
                // position is applied on the next turn of the event loop. With the scroll area as
                // context, the call is dropped if another rebuild has destroyed it by then.
                QTimer::singleShot(
                    0, rebuilt, [rebuilt, position] { rebuilt->verticalScrollBar()->setValue(position); });
            }
        }
    };
    // The three signals can share this loop because they have the same pointer type; one with
    // different arguments would need its own connect.
    for (const auto signal :
        { &DeskStore::cloudStatusChanged, &DeskStore::notificationStatusChanged, &DeskStore::pinnedChanged })
        connect(store, signal, this, settingsChanged);
    // Signing in or out and gaining or losing the shared space change what the page is built from,
    // not just its event list, so the whole page is rebuilt instead of refreshed.
    connect(m_account, &DesktopConnection::signedInChanged, this, &ContentView::rebuildPage);
    connect(m_account, &DesktopConnection::sharedSpaceChanged, this, &ContentView::rebuildPage);

    // An error set before the connections above were made has already sent its signal, so it is
    // picked up here by hand.
    if (store->error())
        showErrorAlert();
}

// The callbacks given to these four sheets write to m_state. Deleting them in the destructor body
// happens while m_state still exists, whereas children left to the QWidget base destructor go
// after the members have been destroyed.
ContentView::~ContentView()
{
    delete m_visibilitySheet;
    delete m_draftSheet;
    delete m_recordsSheet;
    delete m_replanningSheet;
}

// Page ---------------------------------------------------------------------------------------------

void ContentView::rebuildPage()
{
    // Focus is captured before the old widgets leave the layout and restored at the very end, once
    // their replacements exist.
    const FocusKeeper focus(m_page);
    while (QLayoutItem* item = m_pageLayout->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the two are disposed of
        // separately. The widget goes through retire and not a plain delete because a rebuild can
        // start inside a child's own handler, for example when the navigation calls setSection.
        if (QWidget* widget = item->widget())
            FocusKeeper::retire(widget);
        delete item;
    }
    const PraneSection section = m_state.section;

    auto* header = new PranePageHeader(
        pageTitle(section), pageSubtitle(section), QStringLiteral("安排一件事"), [this] { openEditor(); },
        m_page);
    m_pageLayout->addWidget(header);

    m_banner = new QWidget(m_page);
    auto* bannerLayout = new QVBoxLayout(m_banner);
    bannerLayout->setContentsMargins(24, 0, 24, 12);
    auto* stop = new PraneButton(ButtonLook::Quiet, QStringLiteral("提醒響鈴中 · 停止鈴聲"), m_banner);
    connect(stop, &QAbstractButton::clicked, this, &ContentView::stopChime);
    bannerLayout->addWidget(stop);
    // A rebuilt banner takes its visibility from the store, since soundingChanged reports later
    // changes only and the ringing may have begun before this rebuild.
    m_banner->setVisible(m_store->sounding());
    m_pageLayout->addWidget(m_banner);

    const QList<TimelineEvent> events = personalEvents();
    auto* ticket = new TicketSectionHeader(section, activeCount(events), m_account->sharedSpace(), m_page);
    // Not every ticket header carries an environment ticket, hence the check. The clock closure
    // holds the store weakly and returns a default Date once the store is gone.
    if (ticket->environmentTicket()) {
        ticket->environmentTicket()->setClock(
            [store = QPointer<DeskStore>(m_store)] { return store ? store->now() : Date(); },
            m_store->calendar().timeZone());
    }
    m_pageLayout->addWidget(ticket);

    m_sectionBody = buildPageBody();
    m_pageLayout->addWidget(m_sectionBody, 1);

    // The navigation keeps no section of its own: it reads m_state through the first function and
    // requests a change through the second, which leads to a new page and a new navigation.
    auto* navigation = new PraneNavigation(
        { [this] { return m_state.section; }, [this](const PraneSection& next) { setSection(next); } },
        m_page);
    m_pageLayout->addWidget(navigation);

    // Planner changes run this closure instead of a rebuild, so the timeline widget survives and
    // only receives new events. The plain ticket pointer stays usable because each rebuild
    // replaces the closure together with the ticket. Sections without a timeline as direct child
    // of the body just get the new count.
    m_refreshSection = [this, ticket, body = QPointer<QWidget>(m_sectionBody)] {
        const QList<TimelineEvent> events = personalEvents();
        ticket->setActiveCount(activeCount(events));
        if (auto* timeline
            = body ? body->findChild<EventTimeline*>(QString(), Qt::FindDirectChildrenOnly) : nullptr)
            timeline->setEvents(events);
    };
    focus.restore();
}

QWidget* ContentView::buildPageBody()
{
    const bool connected = isConnected(m_account->sharedSpace() != nullptr, m_account->signedIn());
    switch (m_state.section) {
    case PraneSection::Home:
    case PraneSection::Events: {
        // Home and Events share one body; their differences lie in the title, subtitle and ticket
        // header that rebuildPage chooses from the section.
        auto* body = new QWidget(m_page);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new DesktopGettingStarted(
            m_store, [this] { openEditor(); }, [this] { openAccount(); }));
        // The unified timeline of a connected window arrives with the shared space.
        auto* timeline = new EventTimeline(
            personalEvents(), QString::fromUtf16(TimelinePresenter::standardNotice), false,
            EventTimeline::AvatarBuilder(), [this] { openEditor(); },
            [this](const TimelineEvent& event, TimelineAction action) { handle(event, action); });
        timeline->setClock([store = QPointer<DeskStore>(m_store)] { return store ? store->now() : Date(); },
            m_store->calendar());
        layout->addWidget(timeline, 1);
        return body;
    }
    case PraneSection::Friends:
        Q_UNUSED(connected);
        return buildSignInCard();
    case PraneSection::Me:
        break;
    }
    // The settings body is the scroll area itself, not a widget around it. The settings handler in
    // the constructor relies on this when it casts m_sectionBody to save the scroll position.
    auto* scroll = new QScrollArea(m_page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(buildSettingsPage());
    return scroll;
}

QWidget* ContentView::buildSignInCard()
{
    auto* card = new QWidget(m_page);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(
        new PraneText(QStringLiteral("登入後，邀請好友一起安排。"), PraneFont::size20(), PraneStyle::ink));
    layout->addWidget(new PraneText(
        QStringLiteral("私人行程仍只有自己看得到。"), PraneFont::iansui(14), PraneStyle::secondaryInk));
    auto* signIn = new PraneButton(ButtonLook::Primary, QStringLiteral("使用 Apple 繼續"));
    // The button opens the account sheet and starts no sign-in of its own; a successful sign-in
    // later reaches the page through signedInChanged.
    connect(signIn, &QAbstractButton::clicked, this, &ContentView::openAccount);
    layout->addWidget(signIn);
    layout->addStretch();
    return card;
}

void ContentView::refreshPage()
{
    // The closure is empty until the first rebuildPage, and calling an empty std::function throws.
    if (m_refreshSection)
        m_refreshSection();
}

TimelineEvent ContentView::timelineEvent(const PlanItem& item) const
{
    return timelineEvent(item, m_store->planner(), m_account->signedIn());
}

QList<TimelineEvent> ContentView::personalEvents() const
{
    return personalEvents(m_store->planner(), m_account->signedIn());
}

// State changes ------------------------------------------------------------------------------------

void ContentView::setSection(PraneSection section)
{
    // Selecting the current section again costs nothing: no rebuild, no lost scroll position and
    // no signal. Listeners to stateChanged find the new page already in place.
    if (m_state.section == section)
        return;
    m_state.section = section;
    rebuildPage();
    Q_EMIT stateChanged();
}

void ContentView::setRecordsRoute(const std::optional<RecordsRoute>& route)
{
    // Unlike setFlag, this does not compare with the old route, so even an equal route syncs the
    // sheets and emits stateChanged.
    m_state.recordsRoute = route;
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::setFlag(bool ContentViewState::*flag, bool value)
{
    // The member pointer lets one setter serve all boolean sheets. An unchanged value returns
    // early, so opening an open sheet emits nothing.
    if (m_state.*flag == value)
        return;
    m_state.*flag = value;
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::setHistoryFilters(int scope, std::optional<TaskState> state, Date day)
{
    // The three filters are written together before the single refresh, so the list is never built
    // from a mix of old and new values. Callers pass the current value for whatever they do not
    // change.
    m_state.historyScope = scope;
    m_state.historyState = state;
    m_state.historyDate = day;
    refreshRecords();
    Q_EMIT stateChanged();
}

void ContentView::setOperationFilters(int scope, Date day)
{
    m_state.operationScope = scope;
    m_state.operationDate = day;
    refreshRecords();
    Q_EMIT stateChanged();
}

void ContentView::openEditor(const std::optional<QString>& friendID)
{
    // The section changes first so that the composer lies over the events page. Opened from Home,
    // this emits stateChanged twice: once for the section, once for the draft.
    setSection(PraneSection::Events);
    // Each opening gets a fresh id, which is the key the draft sheet identifies its item by, so
    // two successive new drafts count as different ones. The missing item is what makes
    // buildEditorSheet choose the composer.
    m_state.draft = EditorDraft { QUuid::createUuid(), std::nullopt, friendID };
    syncSheets();
    Q_EMIT stateChanged();
}

void ContentView::openAccount() { setFlag(&ContentViewState::showAccount, true); }

void ContentView::proposalSent(SharedSpace*) { setSection(PraneSection::Events); }

void ContentView::showOperations(const PlanItem& item)
{
    // A date scope left from an earlier visit could hide this item's entries, so it goes back to
    // all dates. showAllOperations leaves the scope as it is.
    m_state.operationScope = 0;
    setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, UuidText::upper(item.id) });
}

void ContentView::showAllOperations()
{
    setRecordsRoute(RecordsRoute { RecordsRoute::Kind::Operations, std::nullopt });
}

void ContentView::closeRecords() { setRecordsRoute(std::nullopt); }

// Actions ------------------------------------------------------------------------------------------

void ContentView::handle(const TimelineEvent& event, TimelineAction action)
{
    // Every action below needs the planner's id, so an event whose raw id is not a UUID is ignored
    // altogether.
    const std::optional<QUuid> id = UuidText::parse(event.rawID);
    if (!id)
        return;
    const QString source = QString::fromLatin1(DeskStore::sourceApplication);
    switch (action) {
    case TimelineAction::visibility:
        m_state.visibilityEvent = event;
        break;
    case TimelineAction::replan:
        // Replanning works on all personal events, not just the one the action came from.
        m_state.replanningDraft = ReplanningDraft(personalEvents());
        break;
    case TimelineAction::edit: {
        // The item may have left the planner since the timeline was drawn, in which case nothing
        // opens. Otherwise the draft takes a copy, so it does not depend on the planner's pointer
        // staying valid.
        const PlanItem* item = m_store->planner().item(*id);
        if (!item)
            return;
        m_state.draft = EditorDraft { QUuid::createUuid(), *item, std::nullopt };
        break;
    }
    // The cases that mutate the planner return directly: they leave m_state alone, so there are no
    // sheets to sync and no presentation change to announce.
    case TimelineAction::complete:
        m_store->mutate(
            source, true, false, [this, id](Planner& planner) { m_store->completeEdit(planner, *id); });
        return;
    case TimelineAction::snooze:
        m_store->mutate(
            source, true, false, [this, id](Planner& planner) { m_store->snoozeEdit(planner, *id); });
        return;
    case TimelineAction::skip:
        m_store->mutate(
            source, true, false, [this, id](Planner& planner) { m_store->skipEdit(planner, *id); });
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
    // Reached only by the cases that changed m_state and left the switch with break.
    syncSheets();
    Q_EMIT stateChanged();
}

std::optional<QString> ContentView::savePersonalEvent(
    const QString& title, const QString& note, Date time, bool allowPast, bool isPrivate)
{
    // The payload is built for its checks alone and then discarded. A CloudInputError becomes the
    // message for the composer, and nothing has been written at that point; any other exception
    // passes through.
    try {
        CloudActions::eventPayload(
            nullptr, title, note, time, allowPast, m_store->now(), m_store->calendar(), false);
    } catch (const CloudInputError& error) {
        return error.localizedDescription();
    }
    const Date now = m_store->clock();
    if (m_store->mutate(QString::fromLatin1(DeskStore::sourceApplication), true, isPrivate,
            ItemEditor::saveItemClosure(m_store, std::nullopt, title, note, time, now))) {
        m_store->tick();
        return std::nullopt;
    }
    // The message is copied before the error is cleared. Since showErrorAlert waits one turn of
    // the event loop, it then finds no error, and the failure appears in the composer only, not in
    // the alert too.
    const QString message = m_store->error().value_or(QStringLiteral("無法保存安排，請重試。"));
    m_store->setError(std::nullopt);
    return message;
}

void ContentView::stopChime()
{
    // The ids are taken while the sound is still on, so the record names what was ringing at the
    // click. The sound is stopped in any case, even when there was nothing to record or saving
    // failed.
    const QList<QUuid> ids = m_store->soundingIDs();
    if (m_store->sounding() && !ids.isEmpty())
        m_store->saveStoppedRinging(ids, QString::fromLatin1(DeskStore::sourceApplication), true, false);
    m_store->stopSound();
}

// Sheets -------------------------------------------------------------------------------------------

void ContentView::buildSheets()
{
    // Each sheet wraps the one before it, the page innermost, so later sheets lie above earlier ones.
    QWidget* host = m_page;
    // host is captured by reference so that each call wraps the previous sheet and then becomes
    // the next host. That is sound only because flagSheet is used inside this function; the
    // connected handler below captures just this and flag.
    const auto flagSheet = [this, &host](bool ContentViewState::*flag, std::function<QWidget*()> content) {
        auto* sheet = new BottomModal(host, std::move(content), this);
        host = sheet;
        connect(sheet, &BottomModal::presentedChanged, this, [this, flag](bool presented) {
            // When syncSheets closes the sheet the flag is already false, so nothing is emitted
            // twice. The flag is still true only if the sheet closed by itself, and then the state
            // has to follow.
            if (!presented && m_state.*flag) {
                m_state.*flag = false;
                Q_EMIT stateChanged();
            }
        });
        return sheet;
    };
    // The parameter is generic because every optional field has a different type. The callback
    // resets the field without calling syncSheets, as it comes from the sheet's own side.
    const auto cleared = [this](auto field) {
        return [this, field] {
            (m_state.*field).reset();
            Q_EMIT stateChanged();
        };
    };

    m_visibilitySheet = new BottomModalItem<TimelineEvent, QString>(host,
        { [](const TimelineEvent& event) { return event.id(); },
            // The visibility sheet needs the shared space of a signed-in account.
            [](const TimelineEvent&) { return new QWidget; }, {},
            cleared(&ContentViewState::visibilityEvent) },
        this);
    host = m_visibilitySheet->modal();
    m_sharingSheet = flagSheet(&ContentViewState::showSharing, [] { return new QWidget; });
    m_quickSheet
        = flagSheet(&ContentViewState::showQuickSettings, [] { return new QuickArrangementSettings; });
    m_draftSheet = new BottomModalItem<EditorDraft, QUuid>(host,
        { [](const EditorDraft& draft) { return draft.id; },
            [this](const EditorDraft& draft) { return buildEditorSheet(draft); }, {},
            cleared(&ContentViewState::draft) },
        this);
    host = m_draftSheet->modal();
    m_accountSheet = flagSheet(&ContentViewState::showAccount, [this] { return buildAccountSheet(); });
    m_recordsSheet = new BottomModalItem<RecordsRoute, QString>(host,
        { [](const RecordsRoute& route) { return route.id(); },
            [this](const RecordsRoute& route) { return buildRecordsSheet(route); }, {},
            cleared(&ContentViewState::recordsRoute) },
        this);
    host = m_recordsSheet->modal();
    m_remindersSheet = flagSheet(&ContentViewState::showReminders, [this] { return buildRemindersSheet(); });
    m_replanningSheet = new BottomModalItem<ReplanningDraft, QUuid>(host,
        { [](const ReplanningDraft& draft) { return draft.id; },
            [this](const ReplanningDraft& draft) { return buildReplanningSheet(draft); }, {},
            cleared(&ContentViewState::replanningDraft) },
        this);
    host = m_replanningSheet->modal();
    m_appearanceSheet
        = flagSheet(&ContentViewState::showAppearance, [] { return new PersonalAppearanceView; });
    m_aboutSheet = flagSheet(&ContentViewState::showAbout, [this] { return buildAboutSheet(); });
}

// Sheets do not watch m_state, so any code that writes one of these fields must call this
// afterwards. It pushes all of them, whichever one changed.
void ContentView::syncSheets()
{
    m_visibilitySheet->setItem(m_state.visibilityEvent);
    m_sharingSheet->setPresented(m_state.showSharing);
    m_quickSheet->setPresented(m_state.showQuickSettings);
    m_draftSheet->setItem(m_state.draft);
    m_accountSheet->setPresented(m_state.showAccount);
    m_recordsSheet->setItem(m_state.recordsRoute);
    m_remindersSheet->setPresented(m_state.showReminders);
    m_replanningSheet->setItem(m_state.replanningDraft);
    m_appearanceSheet->setPresented(m_state.showAppearance);
    m_aboutSheet->setPresented(m_state.showAbout);
}

BottomModal* ContentView::sheet(const char* name) const
{
    // Wrapping the name in a QByteArray makes the comparisons look at the text and not at pointer
    // values. An unknown or null name matches nothing and yields nullptr.
    const QByteArray key(name);
    if (key == "visibility")
        return m_visibilitySheet->modal();
    if (key == "sharing")
        return m_sharingSheet;
    if (key == "quickSettings")
        return m_quickSheet;
    if (key == "draft")
        return m_draftSheet->modal();
    if (key == "account")
        return m_accountSheet;
    if (key == "records")
        return m_recordsSheet->modal();
    if (key == "reminders")
        return m_remindersSheet;
    if (key == "replanning")
        return m_replanningSheet->modal();
    if (key == "appearance")
        return m_appearanceSheet;
    if (key == "about")
        return m_aboutSheet;
    return nullptr;
}

QWidget* ContentView::buildEditorSheet(const EditorDraft& draft)
{
    // A draft that carries an item edits that item; without one it composes a new event, with the
    // friend's id left empty when none was given.
    if (draft.item)
        return new ItemEditor(m_store, *draft.item);
    // Shared events join the planned ones once the connection has a shared space.
    auto* composer = new EventComposer(
        m_account->signedIn() ? m_account->service() : nullptr, m_account->sharedSpace(),
        draft.friendID.value_or(QString()), personalEvents(),
        [view = QPointer<ContentView>(this)](QString title, QString note, Date date, bool allowPast,
            bool isPrivate) -> QCoro::Task<std::optional<QString>> {
            if (!view)
                co_return QStringLiteral("無法保存安排，請重試。");
            co_return view->savePersonalEvent(title, note, date, allowPast, isPrivate);
        },
        [view = QPointer<ContentView>(this)](SharedSpace* space) {
            if (view)
                view->proposalSent(space);
        });
    composer->setClock([store = QPointer<DeskStore>(m_store)] { return store ? store->now() : Date(); });
    return composer;
}

QWidget* ContentView::buildAccountSheet() { return new DesktopAccountView(m_store, m_account); }

QWidget* ContentView::buildReplanningSheet(const ReplanningDraft& draft)
{
    return new ReplanningView(draft,
        [store = QPointer<DeskStore>(m_store)](
            QList<PlanChange> changes) -> QCoro::Task<std::optional<QString>> {
            if (!store)
                co_return QStringLiteral("未保存，請重新查看安排。");
            co_return store->applyReplanning(changes);
        });
}

void ContentView::showErrorAlert()
{
    // Deferred, so a sheet that shows a failed save in its own line can clear the error first.
    QTimer::singleShot(0, this, [this] {
        // The error is read when the timer fires, not when it was scheduled, so several changes in
        // one turn end up showing the latest one.
        const std::optional<QString>& error = m_store->error();
        if (!error) {
            if (m_alert->isVisible())
                m_alert->close();
            return;
        }
        // A box that is already open just gets the new text. open() returns at once, whereas
        // exec() would run a nested event loop inside this callback.
        m_alert->setText(*error);
        if (!m_alert->isVisible())
            m_alert->open();
    });
}

QWidget* ContentView::sheetHeader(const QString& title, std::function<void()> close)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PraneText(title, PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, std::move(close));
    layout->addWidget(done, 0, Qt::AlignVCenter);
    return row;
}

}
