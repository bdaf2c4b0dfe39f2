/*
 * Fills the sheet with the account view, using the content view's store and connection.
 */
#include "DivavOzazMacBeta/sheets/AccountSheet.h"

#include "DivavOzazMacBeta/ContentView.h"
#include "DivavOzazMacBeta/DesktopAccountView.h"

namespace prane {

QWidget* AccountSheet::build() { return new DesktopAccountView(m_view.store(), m_view.account()); }

}
