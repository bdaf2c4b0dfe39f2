// Account deletion: the two operations of AccountClient that delete the signed-in account.
#include "account/AccountClient.h"

#include "account/AccountClientError.h"
#include "wire/AccountHTTPError.h"
#include "wire/UuidText.h"

#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>

namespace prane {

namespace {

    bool isDeletionState(const QString& status)
    {
        return status == QLatin1String("pending") || status == QLatin1String("processing")
            || status == QLatin1String("completed");
    }

    bool isDeletionReceipt(const QString& receipt)
    {
        // The anchors \A and \z cover the whole text, whereas $ would let a final line break
        // through. That matters because the receipt is later sent in the Authorization header.
        static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"));
        return pattern.match(receipt).hasMatch();
    }

    // Service codes after which the request is withdrawn and the next one gets a new identifier.
    bool withdrawsDeletion(const QString& code)
    {
        return code == QLatin1String("UNAUTHENTICATED") || code == QLatin1String("REAUTHENTICATION_REQUIRED")
            || code == QLatin1String("INVALID_INPUT");
    }

}

QCoro::Task<AccountDeletionTicket> AccountClient::requestDeletion()
{
    if (!m_configuration.scope() || !m_onDeletedAccount)
        throw AccountClientError(AccountClientError::deletionConfigurationRequired);
    // A renewal stores its reply without deletion state, so one running alongside would erase the
    // identifier saved below.
    if (m_deleting || m_refreshing)
        throw AccountClientError(AccountClientError::deletionPending);
    if (!m_tokens)
        throw AccountClientError(AccountClientError::loginRequired);
    if (m_tokens->deletion_ticket)
        co_return *m_tokens->deletion_ticket;

    m_deleting = true;
    const QPointer<AccountClient> self(this);
    // Resets the flag on every way out, exceptions included, unless the client has been destroyed
    // during a wait.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_deleting = false;
    });
    AccountSessionRecord pending = *m_tokens;
    // An identifier kept from an attempt without an answer is used again: if the first request
    // reached the service and only its reply was lost, the repeat carries the same identifier.
    const QString requestID = pending.deletion_request_id.value_or(UuidText::upper(QUuid::createUuid()));
    pending.deletion_request_id = requestID;
    // Stored before sending, so the identifier survives a restart. If this save fails, nothing is
    // sent and the session in memory is unchanged.
    m_vault->save(pending);
    // From here on signIn and authorizedSend refuse with deletionPending, which is why the request
    // below uses send directly.
    m_tokens = pending;

    std::optional<AccountHTTPError> withdrawing;
    try {
        const AccountJSON::Object body {
            { QStringLiteral("deletion_request_id"), requestID },
            { QStringLiteral("confirm"), true },
        };
        const AccountJSON reply = co_await send(
            QStringLiteral("POST"), QStringLiteral("account/deletion"), body, pending.access_token);
        if (!self)
            throw AccountClientError(AccountClientError::loginRequired);
        verifyScope(reply);
        const AccountDeletionTicket ticket = AccountDeletion::ticketFromAccountJSON(reply);
        // A reply refused here leaves the identifier in place, so calling again repeats the same
        // request.
        if (!UuidText::isValid(ticket.deletion_id) || !isDeletionReceipt(ticket.deletion_receipt)
            || !isDeletionState(ticket.status))
            throw AccountClientError(AccountClientError::invalidResponse);
        AccountSessionRecord ticketed = pending;
        ticketed.deletion_ticket = ticket;
        m_vault->save(ticketed);
        m_tokens = ticketed;
        co_return ticket;
    } catch (const AccountHTTPError& error) {
        // Only codes that withdraw the request go on to the clean-up. After any other one the
        // outcome counts as open and the identifier stays.
        if (!self || !withdrawsDeletion(error.code))
            throw;
        withdrawing = error;
    }
    AccountSessionRecord withdrawn = pending;
    withdrawn.deletion_request_id.reset();
    withdrawn.deletion_ticket.reset();
    // With the identifier gone from vault and memory the session works normally again, and the
    // caller still gets the service's own error.
    m_vault->save(withdrawn);
    m_tokens = withdrawn;
    throw *withdrawing;
}

QCoro::Task<AccountDeletionStatus> AccountClient::deletionStatus()
{
    if (m_deleting)
        throw AccountClientError(AccountClientError::deletionPending);
    if (!m_tokens || !m_tokens->deletion_ticket || !m_onDeletedAccount)
        throw AccountClientError(AccountClientError::deletionConfigurationRequired);

    m_deleting = true;
    const QPointer<AccountClient> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_deleting = false;
    });
    // Copied, because the waits below may outlast the current session.
    const AccountSessionRecord record = *m_tokens;
    const AccountDeletionTicket ticket = *record.deletion_ticket;
    // (Named values throughout: g++ 12 destroys a temporary inside "co_return co_await" twice.)
    if (ticket.status == QLatin1String("completed")) {
        // The ticket was marked completed by an earlier run that did not get through the callback
        // and the removal. The service is not asked again; only those last steps are repeated.
        const AccountDeletionStatus stored { ticket.deletion_id, ticket.status, ticket.scope };
        const AccountDeletionStatus completed = co_await completeDeletion(record, stored);
        co_return completed;
    }

    // The receipt takes the place of the access token; authorizedSend would refuse, as the session
    // carries a deletion request.
    const AccountJSON reply = co_await send(
        QStringLiteral("GET"), QStringLiteral("account/deletion"), {}, ticket.deletion_receipt);
    if (!self)
        throw AccountClientError(AccountClientError::loginRequired);
    verifyScope(reply);
    const AccountDeletionStatus status = AccountDeletion::statusFromAccountJSON(reply);
    if (status.deletion_id != ticket.deletion_id || !isDeletionState(status.status))
        throw AccountClientError(AccountClientError::invalidResponse);
    // Pending and processing change nothing in the stored record; the caller asks again later.
    if (status.status != QLatin1String("completed"))
        co_return status;
    const AccountDeletionStatus completed = co_await completeDeletion(record, status);
    co_return completed;
}

// The order makes an interrupted ending repeatable: completed is stored first, then the callback
// runs, and the session is removed last. If the callback throws, the next deletionStatus starts
// here again, so the callback must cope with being called more than once for the same user.
QCoro::Task<AccountDeletionStatus> AccountClient::completeDeletion(
    AccountSessionRecord record, AccountDeletionStatus result)
{
    AccountSessionRecord completed = std::move(record);
    // The record must hold a ticket; deletionStatus, which makes both calls, has checked that.
    completed.deletion_ticket->status = QStringLiteral("completed");
    m_vault->save(completed);
    m_tokens = completed;

    const QPointer<AccountClient> self(this);
    // A copy held by the coroutine, so that the function outlives a client destroyed while it
    // runs.
    const DeletedAccountCallback callback = m_onDeletedAccount;
    co_await callback(completed.user);
    if (!self)
        throw AccountClientError(AccountClientError::loginRequired);
    m_vault->remove();
    m_tokens.reset();
    co_return result;
}

}
