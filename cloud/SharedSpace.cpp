#include "cloud/SharedSpace.h"

namespace prane {

SharedSpace::SharedSpace(AccountClient* client, std::optional<QString> storageFolder, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_storageFolder(std::move(storageFolder))
{
}

SharedSpace::~SharedSpace() = default;

QCoro::Task<> SharedSpace::refresh() { co_return; }

}
