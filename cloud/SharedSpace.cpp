#include "cloud/SharedSpace.h"

#include "cloud/AccountPreferences.h"
#include "cloud/ProfileServices.h"

namespace prane {

SharedSpace::SharedSpace(AccountClient* client, std::optional<QString> storageFolder, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_storageFolder(std::move(storageFolder))
    , m_preferences(new AccountPreferences(client, this))
    , m_service(new ProfileServices(client, this))
{
}

SharedSpace::~SharedSpace() = default;

QCoro::Task<> SharedSpace::refresh()
{
    // Sign-out may drop the store while the preference sync waits for the service.
    QPointer<AccountPreferences> preferences = m_preferences;
    if (preferences)
        co_await preferences->sync();
}

}
