/*
 * Fills the sheet with an account view over the window's store and account.
 */
#include "app/sheets/AccountSheet.h"

#include "app/ContentView.h"
#include "app/account/DesktopAccountView.h"

namespace prane {

QWidget* AccountSheet::build() { return new DesktopAccountView(m_view.store(), m_view.account()); }

}
