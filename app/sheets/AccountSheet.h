/*
 * Ties a sheet to the showAccount flag of the view's state and leaves its content to build().
 */
#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// The account and sync sheet.
class AccountSheet final : public FlagSheet {
public:
    AccountSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showAccount)
    {
    }

protected:
    QWidget* build() override;
};

}
