/*
 * Turns an account client into a transport function: each call starts a coroutine that checks the
 * client still exists, then awaits its authorised request.
 */
#include "sync/AccountTransport.h"

#include "account/AccountClient.h"
#include "account/AccountClientError.h"

#include <QPointer>

namespace prane {

namespace {

    // A free function taking values, because its coroutine frame keeps them across the await; a
    // lambda coroutine's captures would die with the lambda.
    QCoro::Task<AccountJSON> send(
        QPointer<AccountClient> client, QString method, QString path, std::optional<AccountJSON> body)
    {
        if (!client)
            throw AccountClientError(AccountClientError::loginRequired);
        co_return co_await client->authorizedSend(std::move(method), std::move(path), std::move(body));
    }

}

ReplicaTransport accountTransport(AccountClient* client)
{
    return [client = QPointer<AccountClient>(client)](
               QString method, QString path, std::optional<AccountJSON> body) {
        return send(client, std::move(method), std::move(path), std::move(body));
    };
}

}
