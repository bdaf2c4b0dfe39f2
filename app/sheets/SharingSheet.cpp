/*
 * Shows the sharing settings of the account's shared space, or a blank widget without an account
 * or a space.
 */
#include "app/sheets/SharingSheet.h"

#include "app/ContentView.h"
#include "app/account/DesktopConnection.h"
#include "cloud/friends/SharingSettingsPage.h"

namespace prane {

SharingSheet::SharingSheet(ContentView& view, QWidget* host)
    : FlagSheet(view, host, &ContentViewState::showSharing)
{
    // A space that arrives or goes while the sheet is up changes what it shows.
    if (DesktopConnection* account = m_view.account()) {
        m_spaceChanged = QObject::connect(account, &DesktopConnection::sharedSpaceChanged, m_modal, [this] {
            // While hidden there is nothing to rebuild, because build() runs again at the next
            // showing.
            if (m_modal->isPresented())
                m_modal->rebuildContent();
        });
    }
}

// The handler uses this sheet but its context is the modal, whose parent is the window, so it is
// disconnected by hand before the sheet goes.
SharingSheet::~SharingSheet() { QObject::disconnect(m_spaceChanged); }

QWidget* SharingSheet::build()
{
    DesktopConnection* account = m_view.account();
    if (SharedSpace* space = account ? account->sharedSpace() : nullptr)
        return new SharingSettingsPage(space);
    return new QWidget;
}

}
