/*
 * Shows the getting-started area above one of two timelines and swaps them as the account or
 * section changes. follow compares the wanted form with the one built and rebuilds only on a
 * difference; planner and clock changes go straight to the timeline in place. m_unified tells the
 * handlers which kind is shown, so build must set it together with m_timeline.
 */
#include "app/pages/TimelinePage.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/account/DesktopConnection.h"
#include "app/account/DesktopGettingStarted.h"
#include "app/WindowRules.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/UnifiedTimeline.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/TimelinePresenter.h"

#include <QVBoxLayout>

namespace prane {

TimelinePage::TimelinePage(ContentView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    DeskStore* store = view.store();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(new DesktopGettingStarted(
        store, [&view] { view.openEditor(); }, [&view] { view.openAccount(); }));
    // Runs before the connections, so the handlers find a timeline in place.
    build(wantedForm());

    const auto personal = [this] {
        if (m_unified)
            m_unified->setPersonal(m_view.personalEvents());
        else
            m_timeline->setEvents(m_view.personalTimeline());
    };
    connect(store, &DeskStore::plannerChanged, this, personal);
    connect(view.account(), &DesktopConnection::signedInChanged, this, [this, personal] {
        // The form is settled first, so the personal events go to the timeline that stays.
        follow();
        personal();
    });
    connect(view.account(), &DesktopConnection::sharedSpaceChanged, this, &TimelinePage::follow);
    connect(&view, &ContentView::stateChanged, this, &TimelinePage::follow);
    // Shared events turn due with the store's clock alone.
    connect(store, &DeskStore::nowChanged, this, [this] {
        if (m_unified)
            m_unified->tick();
        else if (m_timeline)
            m_timeline->clockMoved();
    });
    // Another zone: every time and day shown is made again in it.
    connect(store, &DeskStore::calendarChanged, this, &TimelinePage::showClock);
}

TimelinePage::Form TimelinePage::wantedForm() const
{
    DesktopConnection* account = m_view.account();
    SharedSpace* space = account->sharedSpace();
    if (!WindowRules::isConnected(space != nullptr, account->signedIn()))
        return {};
    return { true, space, m_view.state().section == PraneSection::Home };
}

void TimelinePage::follow()
{
    const Form form = wantedForm();
    if (form != m_form)
        build(form);
}

void TimelinePage::showClock()
{
    DeskStore* store = m_view.store();
    // The timeline keeps this function, so it holds the store weakly and gives a default Date once
    // the store is gone.
    const auto now = [store = QPointer<DeskStore>(store)] { return store ? store->now() : Date(); };
    if (m_unified)
        m_unified->setClock(now, store->calendar());
    else
        m_timeline->setClock(now, store->calendar());
}

void TimelinePage::build(const Form& form)
{
    m_form = form;
    ContentView& view = m_view;
    const auto create = [&view] { view.openEditor(); };
    const auto action
        = [&view](const TimelineEvent& event, TimelineAction chosen) { view.handle(event, chosen); };
    const QString notice = QString::fromUtf16(TimelinePresenter::standardNotice);

    QWidget* shown;
    if (form.connected && form.space) {
        m_unified
            = new UnifiedTimeline(form.space, view.personalEvents(), notice, form.homeOnly, create, action);
        // This timeline is part of the unified one, so both pointers must be replaced together.
        m_timeline = m_unified->timeline();
        shown = m_unified;
    } else {
        m_unified = nullptr;
        m_timeline = new EventTimeline(
            view.personalTimeline(), notice, false, EventTimeline::AvatarBuilder(), create, action);
        shown = m_timeline;
    }
    showClock();
    m_timeline->setScrollsItself(false);
    if (m_shown) {
        // The new widget takes the old one's place below the getting-started area.
        m_layout->replaceWidget(m_shown, shown);
        m_shown->hide();
        // Deletion waits for the event loop, because a rebuild can start from an action of the
        // very timeline being replaced; hiding it keeps it out of sight until then.
        m_shown->deleteLater();
    } else {
        m_layout->addWidget(shown, 1);
    }
    m_shown = shown;
}

}
