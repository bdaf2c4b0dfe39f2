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

    [[noreturn]] void failKeychain(KeychainBackend::Status status = KeychainBackend::Status::failure)
    {
        switch (status) {
        case KeychainBackend::Status::locked:
            throw AccountClientError(AccountClientError::keychainLocked);
        case KeychainBackend::Status::unavailable:
            throw AccountClientError(AccountClientError::keychainUnavailable);
        default:
            throw AccountClientError(AccountClientError::keychain);
        }
    }

    void removeItem(KeychainBackend& backend, const QString& service, const QString& account)
    {
        const KeychainBackend::Status status = backend.remove(service, account);
        if (status != KeychainBackend::Status::success && status != KeychainBackend::Status::itemNotFound)
            failKeychain(status);
    }

    // The stored installation identifier, or none when nothing is stored.
    std::optional<QString> readInstallation(KeychainBackend& backend, const QString& service)
    {
        const KeychainBackend::ReadResult result = backend.read(service, installationAccount);
        if (result.status == KeychainBackend::Status::itemNotFound)
            return std::nullopt;
        if (result.status != KeychainBackend::Status::success)
            failKeychain(result.status);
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
        failKeychain(result.status);
    return AccountSessionRecord::fromJSON(result.data);
}

void KeychainSessionVault::save(const AccountSessionRecord& record)
{
    const QByteArray json = record.toJSON();
    if (const KeychainBackend::Status status = m_backend->write(m_service, currentAccount, json);
        status != KeychainBackend::Status::success)
        failKeychain(status);
}

void KeychainSessionVault::remove() { removeItem(*m_backend, m_service, currentAccount); }

namespace KeychainInstallation {

    QString identifier(const QString& service, const std::shared_ptr<KeychainBackend>& given)
    {
        const std::shared_ptr<KeychainBackend> backend = orShared(given);
        if (const std::optional<QString> stored = readInstallation(*backend, service))
            return *stored;
        const QString created = UuidText::lower(QUuid::createUuid());
        if (const KeychainBackend::Status status = backend->write(service, installationAccount, created.toUtf8());
            status != KeychainBackend::Status::success)
            failKeychain(status);
        // Writing replaces: reading back answers whatever a creator that raced us stored last,
        // which narrows the race the header describes without closing it.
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
