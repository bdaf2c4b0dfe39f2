/*
 * Describes the planner's tools to a client and turns each call into one exchange with the
 * planner. The JSON texts below are parsed once and serve both as the published definitions and as
 * the schemas that arguments are checked against. call() checks the arguments, adds the members
 * the planner needs, sends one line through m_client and turns the outcome into a tool result.
 * Failures come back as tool errors with a sentence to read; the failed exchanges, except a
 * cancelled one, are also logged to standard error.
 */
#include "mcp/PlannerTools.h"

#include "mcp/InputCheck.h"

#include "wire/Error.h"
#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

namespace prane {

namespace {

    // The tools without their output schema, which all four share (added by definitions()).
    constexpr char toolsJSON[] = R"json([
{
  "name": "status",
  "title": "Planner status",
  "description": "Reads the running planner's status and changes nothing: its current time and time zone, the planning window (planningStart up to planningEndExclusive: today and tomorrow), sound, notification and sync status. Call it first to learn the window before creating or rescheduling. Its now carries the zone's offset in force now; a time on another day can have another one where the zone changes its clocks. The planner's texts are Traditional Chinese.",
  "inputSchema": { "type": "object", "properties": {}, "additionalProperties": false },
  "annotations": { "title": "Planner status", "readOnlyHint": true, "openWorldHint": false }
},
{
  "name": "list",
  "title": "List planner items",
  "description": "Lists planner items and changes nothing. scope \"active\" (the default): the items still waiting or ringing, earliest first. \"today\" or \"tomorrow\": every item of that day, completed and skipped ones included, by time. Each item gives id, title, at (its time), state, stateLabel and scheduleRevision, which reschedule needs as expectedRevision. The planner plans only today and tomorrow. Finishing, skipping and snoozing an item happen only in the planner's window, by its user; no tool does them.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "scope": {
        "type": "string",
        "enum": ["active", "today", "tomorrow"],
        "default": "active",
        "description": "Which items: \"active\", \"today\" or \"tomorrow\"."
      }
    },
    "additionalProperties": false
  },
  "annotations": { "title": "List planner items", "readOnlyHint": true, "openWorldHint": false }
},
{
  "name": "create",
  "title": "Create planner items",
  "description": "Creates 1 to 20 items in one call, all or none. The planner plans only today and tomorrow: every time must lie from the start of today up to, not including, the start of the day after tomorrow in the planner's time zone (status gives planningStart and planningEndExclusive), and must be in the future unless allowPast is true (a past time rings at once). A time is ISO 8601 with seconds and the zone's UTC offset in force at that time, for example 2026-09-13T19:30:00+08:00 or 2026-09-13T11:30:00Z, without fractional seconds; where the planner's zone changes its clocks between now and that time, the offset differs from the one in status's now, so work it out for the time itself. Each item in the reply gives its time as the planner stored it, in the planner's zone: check it against the time you meant. A title is required, at most 120 characters after trimming; a note is optional, at most 2,000 characters. To retry safely, pass your own requestID (a UUID) and send the same content again with it: the planner answers from its receipt (replayed true) and creates nothing twice; the same requestID with other content is refused. A call cancelled or timed out may still have been applied: retry it with the same requestID and content, or call list first. Without one, each call gets a new requestID, returned in the reply. A refusal comes back as a tool error with the planner's sentence (Traditional Chinese) and changes nothing; arguments outside the schema are refused naming the argument. A new item is always waiting: finishing, skipping and snoozing happen only in the planner's window, by its user.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "items": {
        "type": "array",
        "minItems": 1,
        "maxItems": 20,
        "description": "The items to create, 1 to 20.",
        "items": {
          "type": "object",
          "properties": {
            "title": { "type": "string", "description": "The item's name: not blank, at most 120 characters after trimming, counted as a reader sees them (a letter with its accents or an emoji sequence is one)." },
            "note": { "type": "string", "description": "Optional note, at most 2,000 characters counted as a reader sees them, kept as written." },
            "at": {
              "type": "string",
              "pattern": "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$",
              "description": "When it rings: ISO 8601 with seconds and the zone's offset in force at that time, today or tomorrow, e.g. 2026-09-13T19:30:00+08:00."
            }
          },
          "required": ["title", "at"],
          "additionalProperties": false
        }
      },
      "allowPast": { "type": "boolean", "description": "Accept a time that has already passed today; such an item rings at once." },
      "requestID": {
        "type": "string",
        "pattern": "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$",
        "description": "Optional operation identifier (a UUID) that makes a retry safe: the same requestID with the same content is answered from the planner's receipt."
      }
    },
    "required": ["items"],
    "additionalProperties": false
  },
  "annotations": { "title": "Create planner items", "readOnlyHint": false, "destructiveHint": false, "idempotentHint": false, "openWorldHint": true }
},
{
  "name": "reschedule",
  "title": "Reschedule planner items",
  "description": "Moves 1 to 20 existing items to new times in one call, all or none. Each entry names the item's id and its expectedRevision (the scheduleRevision that list gave) and the new time; titles and notes cannot be changed here. Only waiting or ringing items can be moved: a ringing item moved to another time stops ringing and waits again. An item changed since it was listed is refused: list again and retry. Finishing, skipping and snoozing happen only in the planner's window, by its user; this tool only changes times. The planner plans only today and tomorrow: every time must lie from the start of today up to, not including, the start of the day after tomorrow in the planner's time zone (status gives planningStart and planningEndExclusive), and must be in the future unless allowPast is true. A time is ISO 8601 with seconds and the zone's UTC offset in force at that time, for example 2026-09-13T19:30:00+08:00, without fractional seconds; where the planner's zone changes its clocks between now and that time, the offset differs from the one in status's now, so work it out for the time itself. Each item in the reply gives its new time as the planner stored it, in the planner's zone. Pass your own requestID (a UUID) to retry safely; the same requestID with the same content is answered from the planner's receipt. A call cancelled or timed out may still have been applied: retry it with the same requestID and content, or call list first. A refusal comes back as a tool error with the planner's sentence (Traditional Chinese) and changes nothing.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "items": {
        "type": "array",
        "minItems": 1,
        "maxItems": 20,
        "description": "The items to move, 1 to 20, each at most once.",
        "items": {
          "type": "object",
          "properties": {
            "id": {
              "type": "string",
              "pattern": "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$",
              "description": "The item's id, as list gave it."
            },
            "expectedRevision": { "type": "integer", "minimum": 0, "description": "The item's scheduleRevision, as list gave it." },
            "at": {
              "type": "string",
              "pattern": "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$",
              "description": "The new time: ISO 8601 with seconds and the zone's offset in force at that time, today or tomorrow."
            }
          },
          "required": ["id", "expectedRevision", "at"],
          "additionalProperties": false
        }
      },
      "allowPast": { "type": "boolean", "description": "Accept a time that has already passed today; such an item rings at once." },
      "requestID": {
        "type": "string",
        "pattern": "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$",
        "description": "Optional operation identifier (a UUID) that makes a retry safe."
      }
    },
    "required": ["items"],
    "additionalProperties": false
  },
  "annotations": { "title": "Reschedule planner items", "readOnlyHint": false, "destructiveHint": true, "idempotentHint": true, "openWorldHint": true }
}
])json";

    // The planner's success reply; a refusal is a tool error and carries no structured content.
    constexpr char replySchemaJSON[] = R"json({
  "type": "object",
  "properties": {
    "ok": { "type": "boolean", "const": true },
    "operation": { "type": "string" },
    "replayed": { "type": "boolean", "description": "True when a create or reschedule was answered from the receipt of an earlier call with the same requestID." },
    "now": { "type": "string", "description": "The planner's current time, ISO 8601 with the zone's offset." },
    "timezone": { "type": "string" },
    "planningStart": { "type": "string", "description": "Start of today: the earliest time that can be planned." },
    "planningEndExclusive": { "type": "string", "description": "Start of the day after tomorrow: every planned time lies before it." },
    "dataVersion": { "type": "integer" },
    "qa": { "type": "boolean", "description": "True for an isolated test planner." },
    "runtime": { "type": "string" },
    "soundEnabled": { "type": "boolean" },
    "notificationStatus": { "type": "string" },
    "syncStatus": { "type": "string" },
    "pendingSyncBatches": { "type": "integer" },
    "items": {
      "type": "array",
      "description": "The listed, created or rescheduled items; empty for status.",
      "items": {
        "type": "object",
        "properties": {
          "id": { "type": "string" },
          "title": { "type": "string" },
          "at": { "type": "string" },
          "state": { "type": "string", "enum": ["pending", "ringing", "completed", "skipped", "missed"] },
          "stateLabel": { "type": "string" },
          "scheduleRevision": { "type": "integer" }
        },
        "required": ["id", "title", "at", "state", "stateLabel", "scheduleRevision"]
      }
    },
    "requestID": { "type": "string", "description": "The operation identifier of a create or reschedule." }
  },
  "required": ["ok", "operation", "replayed", "now", "timezone", "planningStart", "planningEndExclusive",
    "dataVersion", "qa", "runtime", "soundEnabled", "notificationStatus", "syncStatus", "pendingSyncBatches", "items"]
})json";

    // Parses the texts on first use and keeps the list for the life of the process; initialization
    // of a function's static is thread-safe in C++. Each definition gets the same output schema,
    // so a change to replySchemaJSON reaches all tools. A text that parses to something other than
    // an array would give an empty list, and then every tool name would be unknown.
    const QList<AccountJSON>& tools()
    {
        static const QList<AccountJSON> list = [] {
            const AccountJSON outputSchema = AccountJSON::parse(replySchemaJSON);
            QList<AccountJSON> made;
            for (const AccountJSON& tool :
                AccountJSON::parse(toolsJSON).arrayValue().value_or(AccountJSON::Array())) {
                AccountJSON::Object members = tool.objectValue().value_or(AccountJSON::Object());
                members.insert(QStringLiteral("outputSchema"), outputSchema);
                made.append(members);
            }
            return made;
        }();
        return list;
    }

    // Finds a definition by its exact name, so case matters. A definition without a string name
    // yields an empty optional, which equals no name and is passed over.
    std::optional<AccountJSON> tool(const QString& name)
    {
        for (const AccountJSON& definition : tools()) {
            if (definition[QStringLiteral("name")].stringValue() == name)
                return definition;
        }
        return std::nullopt;
    }

    // Makes a path usable as one word of a shell command, so that the command shown in a message
    // can be pasted. Text of plain characters stays as it is; the rest goes between single quotes,
    // where the shell expands nothing. Empty text does not match the pattern and becomes a pair of
    // quotes, which still counts as a word.
    QString shellWord(const QString& text)
    {
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:=@%-]+$"));
        if (plain.match(text).hasMatch())
            return text;
        QString quoted = text;
        // A single quote can't be escaped inside single quotes, so each one closes the quoting,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }

}

// m_client is built from the member, because the parameter has been moved from by then. It is
// given the request's lifetime in milliseconds plus five seconds, so a lifetime of 10 seconds
// would make 15000 ms. That reaches past the expiresAt that call() writes into the request; a
// change to requestLifetime moves both together.
PlannerTools::PlannerTools(QString dataFilePath, bool defaultDataFile)
    : m_dataFilePath(std::move(dataFilePath))
    , m_defaultDataFile(defaultDataFile)
    , m_client(m_dataFilePath, std::chrono::milliseconds(qint64(requestLifetime * 1000) + 5000))
{
}

// GenericDataLocation holds no application name, so programs with different names get the same
// path from it. PRANE_DATA_FILE must be a string literal, since QStringLiteral takes nothing else.
QString PlannerTools::defaultDataFilePath()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1Char('/') + QStringLiteral(PRANE_DATA_FILE));
}

AccountJSON PlannerTools::definitions() { return AccountJSON::Array(tools()); }

bool PlannerTools::isTool(const QString& name) { return tool(name).has_value(); }

// Builds the result shape the protocol uses for a tool that failed: the sentence as text content
// with isError set. It is a normal result and not a JSON-RPC error, so the sentence reaches
// whoever reads tool output. It leaves out structuredContent, because the output schema demands ok
// to be true.
AccountJSON PlannerTools::toolError(const QString& sentence)
{
    return AccountJSON::Object {
        { QStringLiteral("content"),
            AccountJSON::Array { AccountJSON::Object {
                { QStringLiteral("type"), QStringLiteral("text") },
                { QStringLiteral("text"), sentence },
            } } },
        { QStringLiteral("isError"), true },
    };
}

// Says which socket was tried and which command starts the planner. The data file is named in the
// command only when it isn't the default one, as the planner must be started on the same file to
// be reached. socketLeft tells a socket that nobody listens on from one that was not found.
QString PlannerTools::notRunningSentence(bool socketLeft) const
{
    const QString command = m_defaultDataFile
        ? QStringLiteral("divavozaz")
        : QStringLiteral("divavozaz --data-file ") + shellWord(m_dataFilePath);
    // Both values are filled in by one arg() call: a path that itself contains %2 is then left as
    // it is, where two chained calls would replace it.
    return (socketLeft ? QStringLiteral("普蘭沒有在執行：對話連接 %1 上沒有程式接聽。請先啟動普蘭（%2），再重試。")
                       : QStringLiteral("普蘭沒有在執行：找不到對話連接 %1。請先啟動普蘭（%2），再重試。"))
        .arg(m_client.socketPath(), command);
}

namespace {

    // The planner's limits on an item's texts, which the tool descriptions state.
    constexpr qsizetype longestTitle = 120;
    constexpr qsizetype longestNote = 2000;

}

// Picks the advice for a request line over requestLimit. Text over the planner's limits comes
// first, then splitting a call with several items, then shortening a single one. Three items of
// which one has a note of 2,001 characters therefore get the sentence about lengths, not the one
// about splitting. Arguments without an items array count as having no items and reach the last
// sentence.
QString PlannerTools::oversizedAdvice(const QString& name, const AccountJSON::Object& arguments)
{
    const AccountJSON::Array items
        = AccountJSON(arguments)[QStringLiteral("items")].arrayValue().value_or(AccountJSON::Array());
    // An item past the planner's own limits is refused as the planner would refuse it: splitting the
    // call would not help.
    for (const AccountJSON& item : items) {
        const QString title = item[QStringLiteral("title")].stringValue().value_or(QString());
        const QString note = item[QStringLiteral("note")].stringValue().value_or(QString());
        // The title is measured after trimming and the note as written, as the tool descriptions
        // promise. The input schemas set no maximum length, so a text that is too long but fits
        // the request limit is left for the planner to judge.
        if (!UnicodeText::withinLength(UnicodeText::trimmed(title), longestTitle)
            || !UnicodeText::withinLength(note, longestNote))
            return QStringLiteral("%1：行程名稱最多 120 字，備註最多 2,000 字。").arg(name);
    }
    if (items.size() > 1)
        return QStringLiteral("請求太大：普蘭每次最多讀取 %1 位元組；請分成幾次送出。").arg(requestLimit);
    // A single item can be within both length limits and still be too large, because those count
    // characters and requestLimit counts bytes.
    return QStringLiteral("請求太大：普蘭每次最多讀取 %1 位元組；請縮短名稱或備註。").arg(requestLimit);
}

// Returns the tool error for a call that must not be sent, or nothing when it may go on. The name
// is looked up first, since the schema to check against comes from the definition found.
std::optional<AccountJSON> PlannerTools::refusalOf(const QString& name, const AccountJSON::Object& arguments)
{
    const std::optional<AccountJSON> definition = tool(name);
    if (!definition)
        return toolError(QStringLiteral("沒有名為 %1 的工具。").arg(name));
    if (const std::optional<QString> violation
        = InputCheck::violation((*definition)[QStringLiteral("inputSchema")], arguments))
        return toolError(QStringLiteral("%1：%2").arg(name, *violation));
    return std::nullopt;
}

namespace {

    // A host keeps the server's standard error as its log: one line per call the planner could not
    // answer, naming the tool and why, never its arguments or a reply.
    void logUnanswered(const QString& name, const QString& why)
    {
        // The whole line goes out in one fputs: the reading thread logs through queueFullRefusal()
        // while the worker may be logging from call(), and stdio locks the stream for each call,
        // so the lines don't mix. The UTF-8 temporary lives until the end of the statement.
        std::fputs((QStringLiteral("divavozaz-mcp：%1 未完成：%2\n").arg(name, why)).toUtf8().constData(), stderr);
        std::fflush(stderr);
    }

}

// Used by the session for calls that waited behind one the planner never answered. It needs no
// planner and no instance, and nothing was sent, so a retry can't repeat a change from this call.
AccountJSON PlannerTools::plannerSilentRefusal(const QString& name)
{
    const QString sentence = QStringLiteral("普蘭沒有回覆前一個呼叫，到現在也還沒有回覆，所以這次沒有送出；"
                                            "請等普蘭恢復後再重試。");
    logUnanswered(name, sentence);
    return toolError(sentence);
}

// The waiting count comes from the session's queue and leaves out the call that is running. As the
// call was never queued, the client has to send it again.
AccountJSON PlannerTools::queueFullRefusal(const QString& name, int waiting)
{
    const QString sentence
        = QStringLiteral("已有 %1 個呼叫在等普蘭處理，這次沒有送出；請等前面的呼叫完成後再重試。").arg(waiting);
    logUnanswered(name, sentence);
    return toolError(sentence);
}

// Runs one tool call to its result and blocks while the exchange lasts. Everything up to the size
// check happens before the planner is contacted, so a refusal there changes nothing. heard may be
// null; when given, it tells the session whether the planner spoke, which decides the fate of the
// calls waiting behind this one.
AccountJSON PlannerTools::call(
    const QString& name, const AccountJSON::Object& arguments, int cancelDescriptor, Heard* heard) const
{
    // Set before the first return, so that a call refused here leaves the session's view of the
    // planner as it was: work() acts on silent and answered alone.
    if (heard)
        *heard = Heard::notAsked;
    if (std::optional<AccountJSON> refusal = refusalOf(name, arguments))
        return *refusal;

    // The request carries what the tool accepts, and the members that only this client sets.
    AccountJSON::Object request = arguments;
    // Added after the check, because the input schemas list neither operation nor expiresAt and
    // forbid members they don't list.
    request.insert(QStringLiteral("operation"), name);
    // Seconds since the epoch with the milliseconds as a fraction, independent of the time zone:
    // at 1700000000500 ms a lifetime of 10 seconds gives 1700000010.5.
    request.insert(
        QStringLiteral("expiresAt"), double(QDateTime::currentMSecsSinceEpoch()) / 1000 + requestLifetime);
    const bool changing = name == u"create" || name == u"reschedule";
    // An identifier the caller passed is kept, since a retry is recognized by it. Only the calls
    // that change something get a new one; status and list go out without.
    if (changing && request.value(QStringLiteral("requestID")).isNull())
        request.insert(QStringLiteral("requestID"), UuidText::upper(QUuid::createUuid()));
    // Read back from the request, so that it holds the caller's identifier or the new one alike;
    // the message about an uncertain outcome below names it.
    const QString requestID = request.value(QStringLiteral("requestID")).stringValue().value_or(QString());

    QByteArray line;
    // Writing the JSON can fail with an Error; nothing has been sent by then, so its description
    // is the whole answer.
    try {
        line = AccountJSON(request).toJson();
    } catch (const Error& failure) {
        return toolError(failure.description());
    }
    // One byte is counted on top for the line's end: with a limit of 1000, a line of 999 bytes
    // goes out and one of 1000 is refused.
    if (line.size() + 1 > requestLimit)
        return toolError(oversizedAdvice(name, arguments));

    const auto logged = [&name](const QString& why) { logUnanswered(name, why); };
    const BridgeClient::Exchange exchange = m_client.exchange(line, cancelDescriptor);
    if (heard) {
        // A reply too long to read still shows that the planner is serving, so it counts as
        // answered and ends the refusing of waiting calls. Of the other outcomes, only one that
        // ran into the deadline counts as silent; a planner that isn't running, for example, is
        // other and leaves the waiting calls to be tried.
        const bool answered = exchange.outcome == BridgeClient::Outcome::replied
            || exchange.outcome == BridgeClient::Outcome::oversized;
        *heard = answered ? Heard::answered : exchange.timedOut ? Heard::silent : Heard::other;
    }
    // Every case returns except replied, which goes on to the parsing below. An outcome added
    // without a case would go on there too.
    switch (exchange.outcome) {
    case BridgeClient::Outcome::notRunning:
        logged(notRunningSentence(exchange.socketLeft));
        return toolError(notRunningSentence(exchange.socketLeft));
    case BridgeClient::Outcome::unreachable: {
        const QString sentence
            = QStringLiteral("無法連上普蘭的對話連接 %1：%2").arg(m_client.socketPath(), exchange.failure);
        logged(sentence);
        return toolError(sentence);
    }
    // Not logged, as the client asked for it. When the cancellation came through the session,
    // work() drops this result unwritten.
    case BridgeClient::Outcome::cancelled:
        return toolError(QStringLiteral("已取消。"));
    case BridgeClient::Outcome::noReply:
    // In both cases the request may have been carried out although its reply wasn't read in full,
    // so the answer depends on whether the tool changes anything.
    case BridgeClient::Outcome::oversized: {
        const QString what = exchange.outcome == BridgeClient::Outcome::noReply
            ? QStringLiteral("普蘭沒有回覆")
            : QStringLiteral("普蘭的回覆超過 %1 位元組，沒有讀完").arg(BridgeClient::replyLimit);
        logged(what + u'。');
        // The sentence has to name the requestID: it may have been made in this call, and the
        // caller would otherwise have no way to know it and retry under the same one.
        if (changing)
            return toolError(QStringLiteral("%1，這次操作可能已完成也可能沒有。請用相同的 requestID "
                                            "%2 與相同內容重試：已完成的操作會從收據回覆，不會重複執行。")
                                 .arg(what, requestID));
        // Asking again would bring the same reply back.
        return toolError(what
            + (exchange.outcome == BridgeClient::Outcome::noReply ? QStringLiteral("；請稍後重試。")
                                                                  : QStringLiteral("。")));
    }
    case BridgeClient::Outcome::replied:
        break;
    }

    AccountJSON reply;
    // A parse failure leaves reply without an object, so broken JSON and valid JSON of another
    // kind, such as a bare number, meet in the one check below. The raw reply is shown with the
    // error.
    try {
        reply = AccountJSON::parse(exchange.reply);
    } catch (const Error&) {
    }
    if (!reply.objectValue())
        return toolError(QStringLiteral("普蘭的回覆無法讀取：") + QString::fromUtf8(exchange.reply));
    // Compares an optional with true, so a missing ok or one that isn't a boolean counts as a
    // refusal as well. The planner's own sentence is passed on when there is one. Nothing is
    // logged, because the planner did answer.
    if (reply[QStringLiteral("ok")].boolValue() != true) {
        return toolError(reply[QStringLiteral("error")].stringValue().value_or(
            QStringLiteral("普蘭拒絕了這個請求，沒有說明原因。")));
    }
    // The reply goes out twice: as text exactly as the planner sent it, for clients that read only
    // content, and parsed as structuredContent, which the output schema in the definition
    // describes.
    return AccountJSON::Object {
        { QStringLiteral("content"),
            AccountJSON::Array { AccountJSON::Object {
                { QStringLiteral("type"), QStringLiteral("text") },
                { QStringLiteral("text"), QString::fromUtf8(exchange.reply) },
            } } },
        { QStringLiteral("structuredContent"), reply },
        { QStringLiteral("isError"), false },
    };
}

}
