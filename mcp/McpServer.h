#pragma once

#include "mcp/PlannerTools.h"
#include "wire/AccountJSON.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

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

    // A tools/call to run: its id as JSON text, exactly as it came, and the tool with its arguments.
    struct ToolCall {
        QByteArray id;
        QString name;
        AccountJSON::Object arguments;
    };
    // What one message asks for. A tool call waits on the planner, so it is run apart from reading;
    // everything else is answered at once.
    struct Received {
        QByteArray reply; // the reply line to write now; empty when there is none
        std::optional<ToolCall> call;
        std::optional<QByteArray> cancelled; // the id (JSON text) of a request the client cancelled
    };

    // Newest first: a client asking for another version is offered the first.
    static const QStringList& protocolVersions();

    explicit McpServer(PlannerTools tools);

    Received receive(QByteArrayView message);
    // The reply line to a tool call that `tools()` ran.
    static QByteArray callReply(const ToolCall& call, const AccountJSON& result);

    // One message (a line without its newline) in; the reply line (without newline) out, empty when
    // the message is a notification or a response, which get none. A tool call is run before it returns.
    QByteArray handle(QByteArrayView message);
    // The reply to a line longer than messageLimit, which was not read.
    static QByteArray oversizedReply();

    const PlannerTools& tools() const { return m_tools; }
    // The version agreed at initialize; empty before it.
    const QString& protocolVersion() const { return m_protocolVersion; }
    bool initialized() const { return m_initialized; }

private:
    AccountJSON initialize(const AccountJSON::Object& params);

    PlannerTools m_tools;
    QString m_protocolVersion;
    bool m_initialized = false;
};

}
