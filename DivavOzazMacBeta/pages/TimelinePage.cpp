/*
 * Stacks the getting-started panel over the personal timeline and keeps the timeline current. User
 * actions go out through callbacks to the content view, while planner and account signals come
 * back in and make the page fetch the events again. The view is captured by reference, so it must
 * outlive the page.
 */
#include "DivavOzazMacBeta/pages/TimelinePage.h"

#include "DivavOzazMacBeta/ContentView.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "DivavOzazMacBeta/DesktopConnection.h"
#include "DivavOzazMacBeta/DesktopGettingStarted.h"
#include "ui-kit/timeline/EventTimeline.h"
#include "ui-kit/timeline/TimelinePresenter.h"

#include <QVBoxLayout>

namespace prane {

TimelinePage::TimelinePage(ContentView& view, QWidget* parent)
    : QWidget(parent)
{
    DeskStore* store = view.store();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new DesktopGettingStarted(
        store, [&view] { view.openEditor(); }, [&view] { view.openAccount(); }));
    // The unified timeline of a connected window arrives with the shared space.
    m_timeline = new EventTimeline(
        view.personalEvents(), QString::fromUtf16(TimelinePresenter::standardNotice), false,
        EventTimeline::AvatarBuilder(), [&view] { view.openEditor(); },
        [&view](const TimelineEvent& event, TimelineAction action) { view.handle(event, action); });
    m_timeline->setScrollsItself(false);
    // The clock is a callback, so the timeline can ask for the store's present time whenever it
    // needs it; with the store gone it gets a default date.
    m_timeline->setClock(
        [store = QPointer<DeskStore>(store)] { return store ? store->now() : Date(); }, store->calendar());
    layout->addWidget(m_timeline, 1);

    const auto follow = [this, &view] { m_timeline->setEvents(view.personalEvents()); };
    connect(store, &DeskStore::plannerChanged, this, follow);
    connect(view.account(), &DesktopConnection::signedInChanged, this, follow);
}

}
