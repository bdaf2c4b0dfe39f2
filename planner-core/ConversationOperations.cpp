// Applying changing conversation requests to a planner.
#include "ConversationError.h"
#include "Planner.h"

namespace prane {

// Refuses every request until the create and reschedule operations exist.
QList<QUuid> Planner::applyConversationRequest(const ConversationRequest&, Date, const Calendar&)
{
    throw ConversationError::invalid(QStringLiteral("此版本尚未支援建立或改期。"));
}

}
