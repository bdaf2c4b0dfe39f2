#include "account/KeychainSessionVault.h"

#include "account/AccountClientError.h"
#include "platform/Keychain.h"
#include "wire/UuidText.h"

#include <QStringDecoder>

namespace prane {

namespace {

    const QString currentAccount = QStringLiteral("current");
    const QString installationAccount = QStringLiteral("installation-id");

    std::shared_ptr<KeychainBackend> orShared(std::shared_ptr<KeychainBackend> backend)
    {
        return backend ? std::move(backend) : SecretServiceKeychain::shared();
    }

    [[noreturn]] void failKeychain() { throw AccountClientError(AccountClientError::keychain); }

    void removeItem(KeychainBackend& backend, const QString& service, const QString& account)
    {
        if (backend.remove(service, account) == KeychainBackend::Status::failure)
            failKeychain();
    }

    // The stored installation identifier, or none when nothing is stored.
    std::optional<QString> readInstallation(KeychainBackend& backend, const QString& service)
    {
        const KeychainBackend::ReadResult result = backend.read(service, installationAccount);
        if (result.status == KeychainBackend::Status::itemNotFound)
            return std::nullopt;
        if (result.status != KeychainBackend::Status::success)
            failKeychain();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(result.data);
        if (decoder.hasError() || !UuidText::isValid(text))
            failKeychain();
        return text;
    }

}

KeychainSessionVault::KeychainSessionVault(QString service, std::shared_ptr<KeychainBackend> backend)
    : m_service(std::move(service))
    , m_backend(orShared(std::move(backend)))
{
}

std::optional<AccountSessionRecord> KeychainSessionVault::load()
{
    const KeychainBackend::ReadResult result = m_backend->read(m_service, currentAccount);
    if (result.status == KeychainBackend::Status::itemNotFound)
        return std::nullopt;
    if (result.status != KeychainBackend::Status::success)
        failKeychain();
    return AccountSessionRecord::fromJSON(result.data);
}

void KeychainSessionVault::save(const AccountSessionRecord& record)
{
    const QByteArray json = record.toJSON();
    if (m_backend->write(m_service, currentAccount, json) != KeychainBackend::Status::success)
        failKeychain();
}

void KeychainSessionVault::remove() { removeItem(*m_backend, m_service, currentAccount); }

namespace KeychainInstallation {

    QString identifier(const QString& service, const std::shared_ptr<KeychainBackend>& given)
    {
        const std::shared_ptr<KeychainBackend> backend = orShared(given);
        if (const std::optional<QString> stored = readInstallation(*backend, service))
            return *stored;
        const QString created = UuidText::lower(QUuid::createUuid());
        if (backend->write(service, installationAccount, created.toUtf8())
            != KeychainBackend::Status::success)
            failKeychain();
        // Writing replaces, so a creator that raced us may have stored its own text in between:
        // whatever is stored now is the identifier.
        const std::optional<QString> stored = readInstallation(*backend, service);
        if (!stored)
            failKeychain();
        return *stored;
    }

    void remove(const QString& service, const std::shared_ptr<KeychainBackend>& backend)
    {
        removeItem(*orShared(backend), service, installationAccount);
    }

}

}
