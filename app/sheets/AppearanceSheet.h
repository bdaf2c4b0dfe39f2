/*
 * Shows the kit's appearance view while showAppearance is set; the view is created without
 * arguments, so it gets nothing from the window.
 */
#pragma once

#include "app/sheets/WindowSheet.h"
#include "ui-kit/sheets/PersonalAppearanceView.h"

namespace prane {

// The personal colours.
class AppearanceSheet final : public FlagSheet {
public:
    AppearanceSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showAppearance)
    {
    }

protected:
    QWidget* build() override { return new PersonalAppearanceView; }
};

}
