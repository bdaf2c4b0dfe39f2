/*
 * Picks the editor for a draft: one that carries an item opens that item, and one without opens a
 * composer for a new event. The composer is given a list of what is already planned, two callbacks
 * into the window, and the store's clock and calendar signals, so it needs no pointer to the
 * window itself.
 */
#include "app/sheets/DraftSheet.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/ItemEditor.h"
#include "app/account/DesktopConnection.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/SharedTimelineProjection.h"
#include "cloud/composer/EventComposer.h"
#include "ui-kit/pickers/PlanningTimePicker.h"

namespace prane {

QWidget* DraftSheet::build(const EditorDraft& draft)
{
    DeskStore* store = m_view.store();
    if (draft.item)
        return new ItemEditor(store, *draft.item);
    DesktopConnection* account = m_view.account();
    // A list of its own, since shared events are appended to it and it is then moved into the
    // composer; it holds what was planned when the sheet was built.
    QList<TimelineEvent> planned = m_view.personalEvents();
    if (const SharedSpace* space = account->sharedSpace())
        planned += SharedTimelineProjection::events(space->snapshot(), store->now());
    auto* composer = new EventComposer(
        account->signedIn() ? account->service() : nullptr, account->sharedSpace(),
        draft.friendID.value_or(QString()), std::move(planned),
        [view = QPointer<ContentView>(&m_view)](QString title, QString note, Date date, bool allowPast,
            bool isPrivate) -> QCoro::Task<std::optional<QString>> {
            // The window may be gone when the composer calls back, so the guarded pointer is
            // tested first and the failure is returned as text.
            if (!view)
                co_return QStringLiteral("無法保存安排，請重試。");
            co_return view->savePersonalEvent(title, note, date, allowPast, isPrivate);
        },
        [view = QPointer<ContentView>(&m_view)](SharedSpace* space) {
            if (view)
                view->proposalSent(space);
        });
    // Once the store is gone, the clock gives a default Date instead of reading through a dead
    // pointer.
    composer->setClock([store = QPointer<DeskStore>(store)] { return store ? store->now() : Date(); });
    QObject::connect(store, &DeskStore::nowChanged, composer, &EventComposer::clockMoved);
    // The picker reads the system's calendar at each use; a new zone is shown at once.
    QObject::connect(store, &DeskStore::calendarChanged, composer, [composer] {
        if (auto* picker = composer->findChild<PlanningTimePicker*>())
            picker->refresh();
    });
    return composer;
}

}
