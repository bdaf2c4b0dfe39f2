#pragma once

#include "platform/Keychain.h"

#include <QHash>
#include <QPair>

namespace prane::testing {

// A keychain in memory, with a switch that refuses every call with `refusal`: a plain failure,
// a locked keychain or none at all.
class MemoryKeychain final : public KeychainBackend {
public:
    QHash<QPair<QString, QString>, QByteArray> items;
    bool refuses = false;
    Status refusal = Status::failure;

    ReadResult read(const QString& service, const QString& account) override
    {
        if (refuses)
            return { refusal, {} };
        const auto found = items.constFind({ service, account });
        if (found == items.cend())
            return { Status::itemNotFound, {} };
        return { Status::success, *found };
    }
    Status write(const QString& service, const QString& account, const QByteArray& data) override
    {
        if (refuses)
            return refusal;
        items.insert({ service, account }, data);
        return Status::success;
    }
    Status remove(const QString& service, const QString& account) override
    {
        if (refuses)
            return refusal;
        return items.remove({ service, account }) ? Status::success : Status::itemNotFound;
    }
};

}
