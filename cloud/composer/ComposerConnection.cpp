/*
 * Ties an event composer to a shared space held through a guarded pointer, so calls made after the
 * space has gone return an empty answer. The constructor settles which space is used and relays
 * its signals; state() copies the space's values into one plain struct for the rules; the
 * coroutines hand commands on. Each coroutine waits on its own local pointer, since this object
 * may be destroyed before it resumes.
 */
#include "cloud/composer/ComposerConnection.h"

#include "cloud/profile/ProfileServices.h"
#include "cloud/collaboration/SharedSpace.h"

namespace prane {

ComposerConnection::ComposerConnection(AccountClient* client, SharedSpace* space, QObject* parent)
    : QObject(parent)
    , m_space(space)
{
    if (!m_space && client) {
        // Made without a parent, so the destructor has to release it; a space handed in stays with
        // its owner.
        m_space = new SharedSpace(client);
        m_ownsSpace = true;
    }
    if (!m_space)
        return;
    connect(m_space, &SharedSpace::changed, this, &ComposerConnection::changed);
    if (ProfileServices* profile = m_space->profileServices()) {
        connect(profile, &ProfileServices::configurationChanged, this, &ComposerConnection::changed);
        connect(profile, &ProfileServices::busyChanged, this, &ComposerConnection::changed);
        connect(profile, &ProfileServices::messageChanged, this, &ComposerConnection::changed);
    }
}

ComposerConnection::~ComposerConnection()
{
    if (!m_ownsSpace || !m_space)
        return;
    // A refresh may still wait on the service: the lock goes now, the store once it has returned.
    disconnect(m_space, nullptr, this, nullptr);
    m_space->close();
    m_space->deleteLater();
}

SharedSpace* ComposerConnection::space() const { return m_space; }

std::optional<ComposerSpace> ComposerConnection::state() const
{
    if (!m_space)
        return std::nullopt;
    ComposerSpace state;
    state.snapshot = m_space->snapshot();
    state.ready = m_space->ready();
    state.busy = m_space->busy();
    state.rejected = m_space->rejected();
    state.pending = m_space->pending();
    state.retryable = m_space->retryable();
    state.message = m_space->actionMessage();
    const ProfileServices* profile = m_space->profileServices();
    // Without profile services this is false rather than an error, which hides the private toggle.
    state.profileConfigured = profile && !profile->configuration().isNull();
    return state;
}

QCoro::Task<> ComposerConnection::refresh()
{
    QPointer<SharedSpace> space = m_space;
    if (space)
        co_await space->refresh();
}

QCoro::Task<> ComposerConnection::loadProfileServices()
{
    QPointer<ProfileServices> profile = m_space ? m_space->profileServices() : nullptr;
    if (profile)
        co_await profile->load();
}

QCoro::Task<bool> ComposerConnection::send(AccountJSON::Object command)
{
    QPointer<SharedSpace> space = m_space;
    if (!space)
        co_return false;
    const bool sent = co_await space->send(std::move(command));
    // The space is checked again after the wait; if it has gone, the result of send() alone
    // decides.
    co_return sent || (space && space->lastSendConfirmed());
}

QCoro::Task<bool> ComposerConnection::retry()
{
    QPointer<SharedSpace> space = m_space;
    if (!space || !space->pending())
        co_return false;
    co_await space->retry();
    // A command still pending counts as unconfirmed, whatever the last send reported.
    co_return space && space->lastSendConfirmed() && !space->pending();
}

void ComposerConnection::discard()
{
    if (m_space)
        m_space->discard();
}

}
