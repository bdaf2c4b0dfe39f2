#pragma once

#include "conversation/ConversationRequest.h"
#include "planner-core/Planner.h"
#include "wire/Calendar.h"

#include <QList>
#include <QUuid>

namespace prane {

// What a changing conversation request did.
struct ConversationResult {
    // The affected items in request order.
    QList<QUuid> itemIDs;
    // Taken from the receipt of the same request made before; nothing changed.
    bool replayed = false;

    bool operator==(const ConversationResult&) const = default;
};

// A "create" or "reschedule" applied to the planner through its item rules, all or nothing, leaving
// one receipt; a request whose identifier has a receipt with the same digest is answered from it,
// the one place receipts are looked up. Throws ConversationError or the item rules' PlannerError.
ConversationResult applyConversationRequest(
    Planner& planner, const ConversationRequest& request, Date now, const Calendar& calendar);

}
