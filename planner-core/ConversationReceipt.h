#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace prane {

// The record of one applied changing conversation request.
struct ConversationReceipt {
    QUuid requestID;
    // 64 lower-case hexadecimal digits.
    QString digest;
    // The affected items in request order.
    QList<QUuid> itemIDs;

    bool operator==(const ConversationReceipt&) const = default;
};

// What a changing conversation request did.
struct ConversationResult {
    // The affected items in request order.
    QList<QUuid> itemIDs;
    // Taken from the receipt of the same request made before; nothing changed.
    bool replayed = false;

    bool operator==(const ConversationResult&) const = default;
};

}
