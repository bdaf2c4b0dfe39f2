/*
 * Ties replanning to the optional draft in the window's state and builds the content from that
 * draft.
 */
#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// Replanning the open items at once.
class ReplanningSheet final : public ItemSheet<ReplanningDraft, QUuid> {
public:
    // The draft's id is its identity: other values under the same id do not rebuild the content.
    ReplanningSheet(ContentView& view, QWidget* host)
        : ItemSheet(view, host, &ContentViewState::replanningDraft,
            [](const ReplanningDraft& draft) { return draft.id; })
    {
    }

protected:
    QWidget* build(const ReplanningDraft& draft) override;
};

}
