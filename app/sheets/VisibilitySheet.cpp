#include "app/sheets/VisibilitySheet.h"

#include "app/ContentView.h"
#include "app/account/DesktopConnection.h"
#include "cloud/composer/EventVisibilitySheet.h"
#include "cloud/collaboration/SharedSpace.h"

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
