#include "DivavOzazMacBeta/sheets/VisibilitySheet.h"

#include "DivavOzazMacBeta/ContentView.h"
#include "DivavOzazMacBeta/DesktopConnection.h"
#include "cloud/EventVisibilitySheet.h"
#include "cloud/SharedSpace.h"

namespace prane {

QWidget* VisibilitySheet::build(const TimelineEvent& event)
{
    SharedSpace* space = m_view.account()->sharedSpace();
    if (!space)
        return new QWidget;
    // Our files write item ids in upper case; the service and the outbox write them in lower case.
    return new EventVisibilitySheet(space->profileServices(), event.rawID.toLower());
}

}
