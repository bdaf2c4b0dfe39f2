/*
 * Holds the space it was given and answers state() from that pointer alone: none without a space,
 * a default ComposerSpace with one. The coroutines finish without waiting, and send() reports
 * false.
 */
#include "cloud/ComposerConnection.h"

namespace prane {

ComposerConnection::ComposerConnection(AccountClient*, SharedSpace* space, QObject* parent)
    : QObject(parent)
    , m_space(space)
{
}

std::optional<ComposerSpace> ComposerConnection::state() const
{
    if (!m_space)
        return std::nullopt;
    return ComposerSpace {};
}

QCoro::Task<> ComposerConnection::refresh() { co_return; }

QCoro::Task<> ComposerConnection::loadProfileServices() { co_return; }

QCoro::Task<bool> ComposerConnection::send(AccountJSON) { co_return false; }

QCoro::Task<> ComposerConnection::retry() { co_return; }

void ComposerConnection::discard() { }

}
