#include "app/sheets/ReplanningSheet.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "ui-kit/timeline/ReplanningView.h"

namespace prane {

QWidget* ReplanningSheet::build(const ReplanningDraft& draft)
{
    const QPointer<DeskStore> store(m_view.store());
    auto* view = new ReplanningView(
        draft, [store](QList<PlanChange> changes) -> QCoro::Task<std::optional<QString>> {
            if (!store)
                co_return QStringLiteral("未保存，請重新查看安排。");
            co_return store->applyReplanning(changes);
        });
    // The store's clock, so the rows and their checks run on the scenario clock in isolated mode.
    const auto showClock = [view, store] {
        view->setClock([store] { return store ? store->clock() : Date(); }, store->calendar());
    };
    showClock();
    QObject::connect(store, &DeskStore::calendarChanged, view, showClock);
    return view;
}

}
