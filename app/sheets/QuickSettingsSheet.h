/*
 * Shows the kit's quick arrangement settings while showQuickSettings is set; the settings view is
 * created without arguments and gets nothing from the window.
 */
#pragma once

#include "app/sheets/WindowSheet.h"
#include "ui-kit/quick/QuickArrangementSettings.h"

namespace prane {

// The quick arrangement categories and items.
class QuickSettingsSheet final : public FlagSheet {
public:
    QuickSettingsSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showQuickSettings)
    {
    }

protected:
    QWidget* build() override { return new QuickArrangementSettings; }
};

}
