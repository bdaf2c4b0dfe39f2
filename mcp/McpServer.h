#pragma once

#include "mcp/PlannerTools.h"
#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace prane {

// The Model Context Protocol over JSON-RPC 2.0, one message per line: initialize with version
// negotiation, ping, tools/list and tools/call of the planner's tools. Every malformed message is
// answered with the JSON-RPC error the protocol names, and serving goes on.
class McpServer {
public:
    enum ErrorCode {
        parseError = -32700,
        invalidRequest = -32600,
        methodNotFound = -32601,
        invalidParams = -32602,
    };

    // The longest message read; a longer line is answered with an invalid-request error.
    static constexpr qsizetype messageLimit = 1024 * 1024;

    // Newest first: a client asking for another version is offered the first.
    static const QStringList& protocolVersions();

    explicit McpServer(PlannerTools tools);

    // One message (a line without its newline) in; the reply line (without newline) out, empty when
    // the message is a notification or a response, which get none.
    QByteArray handle(QByteArrayView message);
    // The reply to a line longer than messageLimit, which was not read.
    static QByteArray oversizedReply();

    // The version agreed at initialize; empty before it.
    const QString& protocolVersion() const { return m_protocolVersion; }
    bool initialized() const { return m_initialized; }

private:
    AccountJSON initialize(const AccountJSON::Object& params);
    static QByteArray errorReply(const AccountJSON& id, int code, const QString& message);

    PlannerTools m_tools;
    QString m_protocolVersion;
    bool m_initialized = false;
};

}
