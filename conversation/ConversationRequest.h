#pragma once

#include "wire/JSONReader.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace prane {

// One item of a changing request.
struct ConversationItem {
    std::optional<QString> title;
    std::optional<QString> note;
    // The time text exactly as received; read by ConversationTime.
    QString at;
    std::optional<QUuid> id;
    std::optional<std::int64_t> expectedRevision;

    bool operator==(const ConversationItem&) const = default;
};

// What a request asks for, read once from its "operation" text by exact, case-sensitive comparison;
// any other text is `unsupported`, which the protocol refuses after its other checks.
enum class ConversationOperation { status, list, create, reschedule, unsupported };

// The operation's text as the agent writes it and the reply repeats it; empty for `unsupported`.
QString operationName(ConversationOperation operation);

// One request line of the conversation bridge.
struct ConversationRequest {
    ConversationOperation operation = ConversationOperation::unsupported;
    // The operation identifier.
    std::optional<QUuid> requestID;
    std::optional<QList<ConversationItem>> items;
    std::optional<bool> allowPast;
    std::optional<QString> scope;
    // Seconds since 1970-01-01 UTC.
    std::optional<double> expiresAt;

    bool operator==(const ConversationRequest&) const = default;

    // One JSON object; unknown keys are ignored, missing and null members are absent. Throws
    // JSONDecodingError for anything else, a malformed UUID or a revision that is not a 64-bit
    // integer included.
    static ConversationRequest decode(QByteArrayView json);
    static ConversationRequest read(JSONRead::Element element);

    // "create" and "reschedule", the operations that change the planner.
    bool changesPlanner() const;

    // The canonical JSON the digest is taken of: no operation identifier, scope or expiry,
    // "allowPast" always present, keys sorted, "/" escaped, item texts as received. Only changing
    // requests are digested, so the operation's text is the one received.
    QByteArray canonicalContent() const;
    // SHA-256 of canonicalContent() as 64 lower-case hexadecimal digits.
    QString digest() const;
};

}
