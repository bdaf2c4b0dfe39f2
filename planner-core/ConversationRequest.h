#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace prane {

// One item of a changing conversation request; members left out (or null) are absent.
struct ConversationItem {
    std::optional<QString> title;
    std::optional<QString> note;
    std::optional<QString> at;
    std::optional<QUuid> id;
    std::optional<std::int64_t> expectedRevision;
    bool operator==(const ConversationItem&) const = default;
};

// One request line of the conversation bridge.
struct ConversationRequest {
    QString operation;
    std::optional<QUuid> requestID;
    std::optional<QList<ConversationItem>> items;
    std::optional<bool> allowPast;
    std::optional<QString> scope;
    // Seconds since 1970.
    std::optional<double> expiresAt;
    bool operator==(const ConversationRequest&) const = default;

    // Throws JSONDecodingError for bytes that are not a request object: not JSON, no "operation", or
    // a member of the wrong type (a malformed UUID included). Unknown members are ignored.
    static ConversationRequest decode(QByteArrayView json);
};

}
