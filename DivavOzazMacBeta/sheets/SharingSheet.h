#pragma once

#include "DivavOzazMacBeta/sheets/WindowSheet.h"

namespace prane {

// Sharing per friend. It needs the shared space of a signed-in account, which arrives with it.
class SharingSheet final : public FlagSheet {
public:
    SharingSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showSharing)
    {
    }

protected:
    QWidget* build() override { return new QWidget; }
};

}
