#include "mcp/McpServer.h"

#include "wire/Error.h"

namespace prane {

namespace {

    const QString idKey = QStringLiteral("id");
    const QString paramsKey = QStringLiteral("params");

    // Request identifiers are strings or integers; null stands for "unknown" in an error reply.
    bool isValidId(const AccountJSON& id)
    {
        return id.kind() == AccountJSON::Kind::string || id.kind() == AccountJSON::Kind::number;
    }

    QByteArray encode(AccountJSON::Object message)
    {
        message.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
        try {
            return AccountJSON(message).toJson();
        } catch (const Error&) {
            // Only a number without JSON form fails, and no reply holds one.
            return QByteArrayLiteral(
                R"({"error":{"code":-32603,"message":"Internal error"},"id":null,"jsonrpc":"2.0"})");
        }
    }

    QByteArray resultReply(const AccountJSON& id, const AccountJSON& result)
    {
        return encode({ { idKey, id }, { QStringLiteral("result"), result } });
    }

    const char instructions[]
        = "Tools for the 普蘭 (DivavOzaz) planner running on this computer. The planner plans only today "
          "and tomorrow: call status for the planning window, list to read items, create to add 1 to 20 "
          "items and reschedule to move them. Times are ISO 8601 with seconds and a zone. Pass a requestID "
          "with create or reschedule to retry safely. Replies and refusals are in Traditional Chinese.";

}

const QStringList& McpServer::protocolVersions()
{
    static const QStringList versions {
        QStringLiteral("2025-11-25"),
        QStringLiteral("2025-06-18"),
        QStringLiteral("2025-03-26"),
        QStringLiteral("2024-11-05"),
    };
    return versions;
}

McpServer::McpServer(PlannerTools tools)
    : m_tools(std::move(tools))
{
}

QByteArray McpServer::errorReply(const AccountJSON& id, int code, const QString& message)
{
    return encode({
        { idKey, id },
        { QStringLiteral("error"),
            AccountJSON::Object {
                { QStringLiteral("code"), code },
                { QStringLiteral("message"), message },
            } },
    });
}

QByteArray McpServer::oversizedReply()
{
    return errorReply(nullptr, invalidRequest,
        QStringLiteral("Invalid Request: message longer than %1 bytes").arg(messageLimit));
}

AccountJSON McpServer::initialize(const AccountJSON::Object& params)
{
    const QString requested
        = params.value(QStringLiteral("protocolVersion")).stringValue().value_or(QString());
    m_protocolVersion = protocolVersions().contains(requested) ? requested : protocolVersions().first();
    return AccountJSON::Object {
        { QStringLiteral("protocolVersion"), m_protocolVersion },
        { QStringLiteral("capabilities"),
            AccountJSON::Object {
                { QStringLiteral("tools"), AccountJSON::Object { { QStringLiteral("listChanged"), false } } },
            } },
        { QStringLiteral("serverInfo"),
            AccountJSON::Object {
                { QStringLiteral("name"), QStringLiteral("divavozaz-mcp") },
                { QStringLiteral("title"), QStringLiteral("普蘭 planner") },
                { QStringLiteral("version"), QStringLiteral(PRANE_VERSION) },
            } },
        { QStringLiteral("instructions"), QString::fromUtf8(instructions) },
    };
}

QByteArray McpServer::handle(QByteArrayView message)
{
    AccountJSON parsed;
    try {
        parsed = AccountJSON::parse(message);
    } catch (const Error&) {
        return errorReply(nullptr, parseError, QStringLiteral("Parse error: the message is not JSON"));
    }
    const std::optional<AccountJSON::Object> object = parsed.objectValue();
    if (!object) {
        return errorReply(nullptr, invalidRequest,
            parsed.arrayValue() ? QStringLiteral("Invalid Request: batches are not supported")
                                : QStringLiteral("Invalid Request: a message is a JSON object"));
    }
    const bool hasId = object->contains(idKey);
    const AccountJSON id = object->value(idKey);
    const AccountJSON replyId = isValidId(id) ? id : AccountJSON();
    if (object->value(QStringLiteral("jsonrpc")).stringValue() != u"2.0")
        return errorReply(
            replyId, invalidRequest, QStringLiteral("Invalid Request: \"jsonrpc\" must be \"2.0\""));

    const std::optional<QString> method = object->value(QStringLiteral("method")).stringValue();
    if (!object->contains(QStringLiteral("method"))) {
        // A response to a request of ours: this server sends none, so there is nothing to match.
        if (hasId
            && (object->contains(QStringLiteral("result")) || object->contains(QStringLiteral("error"))))
            return {};
        return errorReply(replyId, invalidRequest, QStringLiteral("Invalid Request: \"method\" is missing"));
    }
    if (!method)
        return errorReply(
            replyId, invalidRequest, QStringLiteral("Invalid Request: \"method\" must be a string"));
    if (!hasId) {
        // Notifications get no reply, known or not; every other method is a request and needs an id.
        if (method->startsWith(u"notifications/")) {
            if (*method == u"notifications/initialized")
                m_initialized = true;
            return {};
        }
        return errorReply(nullptr, invalidRequest, QStringLiteral("Invalid Request: \"id\" is missing"));
    }
    if (!isValidId(id)) {
        return errorReply(nullptr, invalidRequest,
            QStringLiteral("Invalid Request: \"id\" must be a string or an integer"));
    }

    const AccountJSON paramsValue = object->value(paramsKey);
    const std::optional<AccountJSON::Object> params
        = paramsValue.isNull() ? AccountJSON::Object() : paramsValue.objectValue();
    if (!params)
        return errorReply(id, invalidParams, QStringLiteral("Invalid params: \"params\" must be an object"));

    if (*method == u"initialize") {
        if (!params->value(QStringLiteral("protocolVersion")).stringValue())
            return errorReply(
                id, invalidParams, QStringLiteral("Invalid params: \"protocolVersion\" must be a string"));
        return resultReply(id, initialize(*params));
    }
    if (*method == u"ping")
        return resultReply(id, AccountJSON::Object());
    if (*method == u"tools/list")
        return resultReply(
            id, AccountJSON::Object { { QStringLiteral("tools"), PlannerTools::definitions() } });
    if (*method == u"tools/call") {
        const std::optional<QString> name = params->value(QStringLiteral("name")).stringValue();
        if (!name)
            return errorReply(id, invalidParams, QStringLiteral("Invalid params: \"name\" must be a string"));
        if (!PlannerTools::isTool(*name))
            return errorReply(
                id, invalidParams, QStringLiteral("Invalid params: unknown tool \"%1\"").arg(*name));
        const AccountJSON argumentsValue = params->value(QStringLiteral("arguments"));
        const std::optional<AccountJSON::Object> arguments
            = argumentsValue.isNull() ? AccountJSON::Object() : argumentsValue.objectValue();
        if (!arguments)
            return errorReply(
                id, invalidParams, QStringLiteral("Invalid params: \"arguments\" must be an object"));
        return resultReply(id, m_tools.call(*name, *arguments));
    }
    return errorReply(id, methodNotFound, QStringLiteral("Method not found: %1").arg(*method));
}

}
