#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QString>

namespace prane {

// One entry of a snapshot array (a friend, an invitation) as an identifiable list element.
struct FriendItem {
    // The entry exactly as received.
    AccountJSON value;

    explicit FriendItem(AccountJSON entry)
        : value(std::move(entry))
    {
    }

    // The entry's "id" when it is a string, else the empty text.
    QString id() const { return value.value(QStringLiteral("id")).stringValue().value_or(QString()); }

    // Every element of an array, in order.
    static QList<FriendItem> items(const AccountJSON::Array& entries)
    {
        QList<FriendItem> result;
        result.reserve(entries.size());
        for (const AccountJSON& entry : entries)
            result.append(FriendItem(entry));
        return result;
    }

    bool operator==(const FriendItem& other) const { return value == other.value; }
};

}
