/*
 * Builds a replanning view whose changes go to the store when applied.
 */
#include "DivavOzazMacBeta/sheets/ReplanningSheet.h"

#include "DivavOzazMacBeta/ContentView.h"
#include "DivavOzazMacBeta/DeskStore.h"
#include "ui-kit/timeline/ReplanningView.h"

namespace prane {

QWidget* ReplanningSheet::build(const ReplanningDraft& draft)
{
    return new ReplanningView(draft,
        [store = QPointer<DeskStore>(m_view.store())](
            QList<PlanChange> changes) -> QCoro::Task<std::optional<QString>> {
            // QPointer is null once the store is destroyed, so a late call answers with text.
            if (!store)
                co_return QStringLiteral("未保存，請重新查看安排。");
            co_return store->applyReplanning(changes);
        });
}

}
