#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// About: the name and version, the service note, the privacy page and the conversation link status.
class AboutSheet final : public FlagSheet {
public:
    AboutSheet(ContentView& view, QWidget* host)
        : FlagSheet(view, host, &ContentViewState::showAbout)
    {
    }

protected:
    QWidget* build() override;
};

}
