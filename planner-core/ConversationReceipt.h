#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace prane {

// The record of one applied changing conversation request, kept in the data file so that the same
// request made again is answered from it.
struct ConversationReceipt {
    QUuid requestID;
    // 64 lower-case hexadecimal digits.
    QString digest;
    // The affected items in request order.
    QList<QUuid> itemIDs;

    bool operator==(const ConversationReceipt&) const = default;
};
}
