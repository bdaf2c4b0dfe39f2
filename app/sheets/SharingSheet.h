#pragma once

#include "app/sheets/WindowSheet.h"

namespace prane {

// Sharing per friend, for the connection's shared space while one exists; empty otherwise.
class SharingSheet final : public FlagSheet {
public:
    SharingSheet(ContentView& view, QWidget* host);
    ~SharingSheet() override;

protected:
    QWidget* build() override;

private:
    QMetaObject::Connection m_spaceChanged;
};

}
