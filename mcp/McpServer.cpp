/*
 * Answers JSON-RPC messages of the Model Context Protocol, one message at a time. receive parses
 * the bytes, checks the envelope from the outside in, and either fills in a reply or returns a
 * ToolCall for the planner; handle runs that call at once through m_tools, and callReply wraps its
 * result for callers that run it themselves. Ids travel as JSON text, taken from the message as
 * written where it can be found, so that a reply echoes them unchanged and a cancellation can be
 * matched to its call. initialize and the initialized notification are what change the server's
 * own state.
 */
#include "mcp/McpServer.h"

#include "wire/Error.h"
#include "wire/JSONReader.h"

#include <cmath>

namespace prane {

namespace {

    const QString idKey = QStringLiteral("id");
    const QString paramsKey = QStringLiteral("params");
    // JSON text, ready to be spliced in, for replies to a message whose id is missing or unusable.
    const QByteArray nullId = QByteArrayLiteral("null");

    // The last member named `key`, as the parsed object keeps it.
    std::optional<JSONRead::Element> lastMember(JSONRead::Element object, std::string_view key)
    {
        std::optional<JSONRead::Element> found;
        if (object.type() != simdjson::dom::element_type::OBJECT)
            return found;
        // Runs to the end rather than stopping at the first match: {"id":1,"id":2} must give 2, or
        // the id echoed would differ from the one in the parsed object.
        for (const auto field : JSONRead::Object(object)) {
            if (field.key == key)
                found = field.value;
        }
        return found;
    }

    // A request id as JSON text exactly as it came: a string, or an integer of at most 64 bits
    // written without fraction or exponent. Any other number would be echoed changed.
    std::optional<QByteArray> idText(JSONRead::Element element)
    {
        switch (element.type()) {
        case simdjson::dom::element_type::STRING:
            return AccountJSON(JSONRead::string(element, "id")).toJson();
        // simdjson reports UINT64 just for integers above the signed range, such as
        // 9223372036854775808, so both cases are needed to cover 64 bits.
        case simdjson::dom::element_type::INT64:
            return QByteArray::number(qint64(std::int64_t(element)));
        case simdjson::dom::element_type::UINT64:
            return QByteArray::number(quint64(std::uint64_t(element)));
        // 7.0 and 1e3 arrive as doubles and end here, with null, booleans, arrays and objects.
        default:
            return std::nullopt;
        }
    }

    // The same for a message that only the lenient reader could read (it holds an integer beyond
    // 64 bits somewhere): only the integers a double holds exactly are known to be kept.
    std::optional<QByteArray> idText(const AccountJSON& id)
    {
        if (const std::optional<QString> text = id.stringValue())
            return AccountJSON(*text).toJson();
        const std::optional<double> number = id.numberValue();
        constexpr double exact = 9007199254740992.0; // 2^53
        // The range test comes before the cast: an infinity equals its own trunc and has no qint64
        // value.
        if (number && *number == std::trunc(*number) && std::abs(*number) <= exact)
            return QByteArray::number(qint64(*number));
        return std::nullopt;
    }

    bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    qsizetype skipSpace(QByteArrayView text, qsizetype at)
    {
        while (at < text.size() && isJsonSpace(text[at]))
            ++at;
        return at;
    }

    // Where the JSON value that starts at `at` ends, in text a parser has already accepted; -1 when
    // it does not.
    qsizetype valueEnd(QByteArrayView text, qsizetype at)
    {
        if (at >= text.size())
            return -1;
        if (text[at] == '"') {
            for (qsizetype i = at + 1; i < text.size(); ++i) {
                if (text[i] == '\\')
                    ++i;
                else if (text[i] == '"')
                    return i + 1;
            }
            return -1;
        }
        if (text[at] == '{' || text[at] == '[') {
            // One counter serves both kinds of bracket, because a parser has already found them
            // paired. [{"a":1}] goes 1, 2, 1, 0 and ends after the last bracket.
            int depth = 0;
            for (qsizetype i = at; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '"') {
                    // A string is skipped whole, so that a bracket inside it is not counted. The
                    // step back to end - 1 makes up for the loop's own increment.
                    const qsizetype end = valueEnd(text, i);
                    if (end < 0)
                        return -1;
                    i = end - 1;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return i + 1;
                }
            }
            return -1;
        }
        // A number, true, false or null has no end mark of its own: it runs to the next space,
        // comma or closing bracket, or to the end of the text.
        qsizetype i = at;
        while (i < text.size() && !isJsonSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
            ++i;
        return i;
    }

    // The text of the object's last member named `key`, exactly as written (a key may be written
    // with escapes); nothing when there is none or the text is not an object.
    std::optional<QByteArrayView> rawMember(QByteArrayView text, QStringView key)
    {
        qsizetype at = skipSpace(text, 0);
        if (at >= text.size() || text[at] != '{')
            return std::nullopt;
        // A view into `text`, not a copy: it holds just as long as the caller's bytes do.
        std::optional<QByteArrayView> found;
        at = skipSpace(text, at + 1);
        while (at < text.size() && text[at] != '}') {
            const qsizetype keyEnd = valueEnd(text, at);
            if (text[at] != '"' || keyEnd < 0)
                return std::nullopt;
            // Still with its quotes: for {"id": -0} the key is the four characters "id" and the
            // value found below is -0.
            const QByteArrayView writtenKey = text.sliced(at, keyEnd - at);
            at = skipSpace(text, keyEnd);
            if (at >= text.size() || text[at] != ':')
                return std::nullopt;
            at = skipSpace(text, at + 1);
            const qsizetype end = valueEnd(text, at);
            if (end < 0)
                return std::nullopt;
            const bool named = writtenKey.contains('\\')
                ? AccountJSON::parse(writtenKey).stringValue() == key
                : QString::fromUtf8(writtenKey.sliced(1, writtenKey.size() - 2)) == key;
            // A later duplicate replaces an earlier one, as in lastMember, so the text and the
            // parsed id come from the same member.
            if (named)
                found = text.sliced(at, end - at);
            at = skipSpace(text, end);
            if (at < text.size() && text[at] == ',')
                at = skipSpace(text, at + 1);
        }
        return found;
    }

    // A string or integer id as it was written: "-0" stays "-0" and an escape stays the escape.
    template <class Id>
    std::optional<QByteArray> writtenId(const Id& id, std::optional<QByteArrayView> written)
    {
        // idText decides whether the id is acceptable at all; the written text then only replaces
        // its spelling. Without written text, the id as idText formats it is used.
        std::optional<QByteArray> text = idText(id);
        if (text && written)
            return written->toByteArray();
        return text;
    }

    std::optional<QByteArrayView> writtenRequestId(QByteArrayView bytes)
    {
        const std::optional<QByteArrayView> params = rawMember(bytes, u"params");
        return params ? rawMember(*params, u"requestId") : std::nullopt;
    }

    // One message parsed, with its id and the id a cancellation names, as JSON text.
    struct Parsed {
        AccountJSON message;
        // Empty both when there is no id and when it has an unusable type; receive tells the two
        // apart by looking for the member.
        std::optional<QByteArray> id;
        std::optional<QByteArray> cancelledId;
    };

    Parsed parse(QByteArrayView bytes)
    {
        Parsed parsed;
        // The strict reader goes first because it still tells the integer 7 from 7.0 and keeps all
        // 64 bits, which a double does not.
        try {
            const JSONDocument document(bytes);
            parsed.message = JSONRead::accountJSON(document.root());
            if (const std::optional<JSONRead::Element> id = lastMember(document.root(), "id"))
                parsed.id = writtenId(*id, rawMember(bytes, u"id"));
            if (const std::optional<JSONRead::Element> params = lastMember(document.root(), "params")) {
                if (const std::optional<JSONRead::Element> id = lastMember(*params, "requestId"))
                    parsed.cancelledId = writtenId(*id, writtenRequestId(bytes));
            }
        } catch (const JSONDecodingError&) {
            // The lenient reader takes what the strict one refuses, a lone surrogate among them.
            parsed.message = AccountJSON::parse(bytes);
            // All three members are set again, because the exception may have come after some were
            // filled. An Error thrown by AccountJSON::parse passes on to receive, which answers it
            // as a parse error.
            parsed.id = writtenId(parsed.message[idKey], rawMember(bytes, u"id"));
            parsed.cancelledId
                = writtenId(parsed.message[paramsKey][QStringLiteral("requestId")], writtenRequestId(bytes));
        }
        return parsed;
    }

    // The id goes in as the text it came as; the rest is written with sorted keys.
    QByteArray encode(const QByteArray& id, AccountJSON::Object message)
    {
        message.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
        QByteArray body;
        try {
            body = AccountJSON(message).toJson();
        } catch (const Error&) {
            // Only a number without JSON form fails, and no reply holds one.
            body = QByteArrayLiteral(
                R"({"error":{"code":-32603,"message":"Internal error"},"jsonrpc":"2.0"})");
        }
        // mid(1) drops the opening brace so that the id can go in front: id 7 and
        // {"jsonrpc":"2.0","result":{}} give {"id":7,"jsonrpc":"2.0","result":{}}. The comma is
        // right because jsonrpc is in every body.
        return "{\"id\":" + id + ',' + body.mid(1);
    }

    QByteArray resultReply(const QByteArray& id, const AccountJSON& result)
    {
        return encode(id, { { QStringLiteral("result"), result } });
    }

    QByteArray errorReply(const QByteArray& id, int code, const QString& message)
    {
        return encode(id,
            { { QStringLiteral("error"),
                AccountJSON::Object {
                    { QStringLiteral("code"), code },
                    { QStringLiteral("message"), message },
                } } });
    }

    const char instructions[]
        = "Tools for the 普蘭 (DivavOzaz) planner running on this computer. The planner plans only today "
          "and tomorrow: call status for the planning window, list to read items, create to add 1 to 20 "
          "items and reschedule to move them. Finishing, skipping and snoozing an item happen only in the "
          "planner's window, by its user: no tool does them. Times are ISO 8601 with seconds and the "
          "zone's UTC offset in force at that time, which differs from today's on a day the clocks change. "
          "Pass a requestID with create or reschedule to retry safely: a call cancelled or timed out may "
          "still have reached the planner, so retry it with the same requestID and content, or call list "
          "first; a retry without one can add the items twice. Replies and refusals are in "
          "Traditional Chinese.";

}

const QStringList& McpServer::protocolVersions()
{
    // Newest first, and the order matters: initialize falls back to the first entry.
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

QByteArray McpServer::oversizedReply()
{
    return errorReply(nullId, invalidRequest,
        QStringLiteral("Invalid Request: message longer than %1 bytes").arg(messageLimit));
}

AccountJSON McpServer::initialize(const AccountJSON::Object& params)
{
    const QString requested
        = params.value(QStringLiteral("protocolVersion")).stringValue().value_or(QString());
    // A listed version is echoed and an unlisted one is answered with the newest; the client then
    // decides whether to go on.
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

McpServer::Received McpServer::receive(QByteArrayView message)
{
    Received received;
    QByteArray& reply = received.reply;
    Parsed parsed;
    try {
        parsed = parse(message);
    } catch (const Error&) {
        reply = errorReply(nullId, parseError, QStringLiteral("Parse error: the message is not JSON"));
        return received;
    }
    const std::optional<AccountJSON::Object> object = parsed.message.objectValue();
    if (!object) {
        reply = errorReply(nullId, invalidRequest,
            parsed.message.arrayValue() ? QStringLiteral("Invalid Request: batches are not supported")
                                        : QStringLiteral("Invalid Request: a message is a JSON object"));
        return received;
    }
    // Kept apart from parsed.id, which is empty for an unusable id too: without it a message with
    // "id":1.5 would pass for a notification.
    const bool hasId = object->contains(idKey);
    const QByteArray replyId = parsed.id.value_or(nullId);
    if (object->value(QStringLiteral("jsonrpc")).stringValue() != u"2.0") {
        reply = errorReply(
            replyId, invalidRequest, QStringLiteral("Invalid Request: \"jsonrpc\" must be \"2.0\""));
        return received;
    }

    const std::optional<QString> method = object->value(QStringLiteral("method")).stringValue();
    // Tested by presence, since `method` is empty for a number as well as for no member at all.
    if (!object->contains(QStringLiteral("method"))) {
        // A response to a request of ours: this server sends none, so there is nothing to match.
        if (hasId
            && (object->contains(QStringLiteral("result")) || object->contains(QStringLiteral("error"))))
            return received;
        reply = errorReply(replyId, invalidRequest, QStringLiteral("Invalid Request: \"method\" is missing"));
        return received;
    }
    if (!method) {
        reply = errorReply(
            replyId, invalidRequest, QStringLiteral("Invalid Request: \"method\" must be a string"));
        return received;
    }
    // A method under notifications/ that does carry an id goes on as a request and finds no
    // handler below.
    if (!hasId) {
        // Notifications get no reply, known or not; every other method is a request and needs an id.
        if (method->startsWith(u"notifications/")) {
            // The cancelled id has the same text form as the id of a ToolCall, so a caller can
            // compare the two byte for byte.
            if (*method == u"notifications/initialized")
                m_initialized = true;
            else if (*method == u"notifications/cancelled")
                received.cancelled = parsed.cancelledId;
            return received;
        }
        reply = errorReply(nullId, invalidRequest, QStringLiteral("Invalid Request: \"id\" is missing"));
        return received;
    }
    if (!parsed.id) {
        reply = errorReply(nullId, invalidRequest,
            QStringLiteral("Invalid Request: \"id\" must be a string or an integer of at most 64 bits, "
                           "written without fraction or exponent"));
        return received;
    }
    const QByteArray& id = *parsed.id;

    // Absent and null both count as no parameters; an array, which JSON-RPC itself permits, is
    // refused because members are looked up by name.
    const AccountJSON paramsValue = object->value(paramsKey);
    const std::optional<AccountJSON::Object> params
        = paramsValue.isNull() ? AccountJSON::Object() : paramsValue.objectValue();
    if (!params) {
        reply = errorReply(id, invalidParams, QStringLiteral("Invalid params: \"params\" must be an object"));
        return received;
    }

    if (*method == u"initialize") {
        if (!params->value(QStringLiteral("protocolVersion")).stringValue())
            reply = errorReply(
                id, invalidParams, QStringLiteral("Invalid params: \"protocolVersion\" must be a string"));
        else
            reply = resultReply(id, initialize(*params));
    } else if (*method == u"ping") {
        reply = resultReply(id, AccountJSON::Object());
    } else if (*method == u"tools/list") {
        reply = resultReply(
            id, AccountJSON::Object { { QStringLiteral("tools"), PlannerTools::definitions() } });
    } else if (*method == u"tools/call") {
        // The first three tests answer with protocol errors, a refusal with an ordinary result.
        // Their order matters: refusalOf gets a known tool and arguments that are an object, and
        // dereferencing either optional before its test would be undefined.
        const std::optional<QString> name = params->value(QStringLiteral("name")).stringValue();
        const AccountJSON argumentsValue = params->value(QStringLiteral("arguments"));
        const std::optional<AccountJSON::Object> arguments
            = argumentsValue.isNull() ? AccountJSON::Object() : argumentsValue.objectValue();
        if (!name)
            reply
                = errorReply(id, invalidParams, QStringLiteral("Invalid params: \"name\" must be a string"));
        else if (!PlannerTools::isTool(*name))
            reply = errorReply(
                id, invalidParams, QStringLiteral("Invalid params: unknown tool \"%1\"").arg(*name));
        else if (!arguments)
            reply = errorReply(
                id, invalidParams, QStringLiteral("Invalid params: \"arguments\" must be an object"));
        // A refusal needs no planner: it does not wait behind the calls that do.
        else if (const std::optional<AccountJSON> refusal = PlannerTools::refusalOf(*name, *arguments))
            reply = resultReply(id, *refusal);
        else
            received.call = ToolCall { id, *name, *arguments };
    } else {
        reply = errorReply(id, methodNotFound, QStringLiteral("Method not found: %1").arg(*method));
    }
    return received;
}

QByteArray McpServer::callReply(const ToolCall& call, const AccountJSON& result)
{
    // The call carries its own id, so the reply can be built long after the message is gone.
    return resultReply(call.id, result);
}

QByteArray McpServer::handle(QByteArrayView message)
{
    const Received received = receive(message);
    // A call and a reply are not both set: receive leaves the reply empty when it returns a call.
    // The tool runs inside handle, so the caller waits for it.
    if (received.call)
        return callReply(*received.call, m_tools.call(received.call->name, received.call->arguments));
    return received.reply;
}

}
