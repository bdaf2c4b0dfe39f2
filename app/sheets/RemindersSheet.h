#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// Reminders and sound: the in-app chime, the system notification status and access, a chime preview.
class RemindersSheet final : public FlagSheet {
public:
    RemindersSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showReminders)
    {
    }

protected:
    QWidget* build() override;
};

}
