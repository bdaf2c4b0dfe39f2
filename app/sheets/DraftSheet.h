#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// The draft: the editor of an existing item, or the composer of a new one.
class DraftSheet final : public ItemSheet<EditorDraft, QUuid> {
public:
    DraftSheet(ContentView& view, QWidget* host)
        : ItemSheet(view, host, &ContentViewState::draft, [](const EditorDraft& draft) { return draft.id; })
    {
    }

protected:
    QWidget* build(const EditorDraft& draft) override;
};

}
