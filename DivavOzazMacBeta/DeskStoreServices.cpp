// The store's conversation bridge, system notifications and export.
#include "DeskStore.h"

namespace prane {

void DeskStore::startConversationBridge() { }

void DeskStore::refreshNotificationStatus() { }

void DeskStore::scheduleNotifications() { }

void DeskStore::exportPlanner() { }

}
