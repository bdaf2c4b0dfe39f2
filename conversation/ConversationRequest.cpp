/*
 * Reads one JSON request line into a ConversationRequest and gives it a canonical form whose hash
 * tells whether two requests ask for the same change. decode parses the text, read takes the
 * members by type, and readItem does the same for each entry of items. Rules that depend on the
 * planner or the clock are left to the code that runs the request. applyConversationRequest
 * compares the digest with those in the planner's receipts.
 */
#include "conversation/ConversationRequest.h"

#include "conversation/ConversationError.h"

#include "wire/JSONWriter.h"
#include "wire/SHA256Digest.h"
#include "wire/UuidText.h"

namespace prane {

using namespace JSONRead;

namespace {

    // The call in the return type is unevaluated: Element() is never built and only serves to name
    // the type that read yields.
    template <typename Read>
    auto optionalMember(Object object, std::string_view key, Read read)
        -> std::optional<decltype(read(Element(), key))>
    {
        if (const auto value = member(object, key))
            return read(*value, key);
        return std::nullopt;
    }

    // A title or note is kept as written, so a control character in it (tab and newline aside) is
    // refused: no view shows one, and it cuts or garbles the text where it is passed on.
    void refuseControlCharacters(const std::optional<QString>& text, const QString& what)
    {
        if (!text)
            return;
        for (const QChar character : *text) {
            const char16_t code = character.unicode();
            // Tab is 0x09 and newline 0x0a, so they pass, while carriage return 0x0d and 0x85 are
            // refused. Surrogate halves start at 0xd800, outside both ranges, so emoji pass.
            if ((code < 0x20 && code != u'\t' && code != u'\n') || (code >= 0x7f && code <= 0x9f))
                throw ConversationError::invalid(what + QStringLiteral("不能含有控制字元（定位字元與換行除外）。"));
        }
    }

    ConversationItem readItem(Element element)
    {
        // The qualifier is needed because the new variable hides the function of the same name in
        // its own initializer.
        const Object object = JSONRead::object(element, "items");
        ConversationItem item;
        item.title = optionalMember(object, "title", string);
        item.note = optionalMember(object, "note", string);
        refuseControlCharacters(item.title, QStringLiteral("標題"));
        refuseControlCharacters(item.note, QStringLiteral("備註"));
        item.at = string(required(object, "at"), "at");
        item.id = optionalMember(object, "id", uuid);
        item.expectedRevision = optionalMember(object, "expectedRevision", integer);
        return item;
    }

    ConversationOperation operationNamed(QStringView name)
    {
        // An operation added to the enum must be listed here too, or its text is read as
        // unsupported.
        for (const auto operation : { ConversationOperation::status, ConversationOperation::list,
                 ConversationOperation::create, ConversationOperation::reschedule }) {
            if (name == operationName(operation))
                return operation;
        }
        return ConversationOperation::unsupported;
    }

}

QString operationName(ConversationOperation operation)
{
    switch (operation) {
    case ConversationOperation::status:
        return QStringLiteral("status");
    case ConversationOperation::list:
        return QStringLiteral("list");
    case ConversationOperation::create:
        return QStringLiteral("create");
    case ConversationOperation::reschedule:
        return QStringLiteral("reschedule");
    case ConversationOperation::unsupported:
        break;
    }
    return {};
}

ConversationRequest ConversationRequest::decode(QByteArrayView json)
{
    const JSONDocument document(json);
    return read(document.root());
}

ConversationRequest ConversationRequest::read(Element element)
{
    const Object object = JSONRead::object(element, "request");
    ConversationRequest request;
    request.operation = operationNamed(string(required(object, "operation"), "operation"));
    request.requestID = optionalMember(object, "requestID", uuid);
    // Missing items leave the optional unset, whereas [] gives an empty list. canonicalContent
    // tells the two apart, though applyConversationRequest refuses both.
    if (const auto items = member(object, "items")) {
        QList<ConversationItem> list;
        for (const Element entry : array(*items, "items"))
            list.append(readItem(entry));
        request.items = std::move(list);
    }
    request.allowPast = optionalMember(object, "allowPast", boolean);
    request.scope = optionalMember(object, "scope", string);
    request.expiresAt = optionalMember(object, "expiresAt", number);
    return request;
}

bool ConversationRequest::changesPlanner() const
{
    return operation == ConversationOperation::create || operation == ConversationOperation::reschedule;
}

// Keys are sorted by the order of the calls below. Receipts hold digests of this text, so changing
// that order or adding a member makes a repeat of an earlier request look like different content.
// One new item gives {"allowPast":false,"items":[{"at":"T","title":"A"}],"operation":"create"}.
QByteArray ConversationRequest::canonicalContent() const
{
    JSONWriter writer(JSONFormat::compact);
    writer.beginObject();
    writer.key("allowPast");
    // Absent and false share a digest, since both refuse past times.
    writer.boolean(allowPast.value_or(false));
    if (items) {
        writer.key("items");
        writer.beginArray();
        for (const ConversationItem& item : *items) {
            writer.beginObject();
            writer.member("at", item.at);
            if (item.expectedRevision) {
                writer.key("expectedRevision");
                writer.integer(*item.expectedRevision);
            }
            // Lower-case and upper-case spellings of one id hash alike, unlike two spellings of
            // the same time in at.
            if (item.id)
                writer.member("id", UuidText::upper(*item.id));
            // A missing note and an empty one give different digests, although a create passes
            // both on as empty text.
            if (item.note)
                writer.member("note", *item.note);
            if (item.title)
                writer.member("title", *item.title);
            writer.endObject();
        }
        writer.endArray();
    }
    writer.member("operation", operationName(operation));
    writer.endObject();
    return writer.take();
}

QString ConversationRequest::digest() const { return SHA256Digest::hash(canonicalContent()).hexText(); }

}
