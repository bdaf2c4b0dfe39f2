/*
 * Turns one line of JSON into a ConversationRequest, checking shape and types only. Whether the
 * operation is known, or has the members it needs, is not decided here. Members are read one after
 * another, and the first one of a wrong type ends decoding with an exception, so no partly filled
 * request is returned.
 */
#include "ConversationRequest.h"

#include "JSONReader.h"

namespace prane {

namespace {

    // The result type follows from the reader passed in: JSONRead::integer gives an optional
    // integer, the lambda in decode an optional list.
    template <typename Read>
    auto optional(JSONRead::Object object, std::string_view key, Read read)
        -> std::optional<decltype(read(std::declval<JSONRead::Element>(), key))>
    {
        if (const auto element = JSONRead::member(object, key))
            return read(*element, key);
        return std::nullopt;
    }

    ConversationItem decodeItem(JSONRead::Element element)
    {
        const JSONRead::Object object = JSONRead::object(element, "items");
        // Values are matched to ConversationItem by position. The first three are all strings, so
        // swapping them would still compile and mix up the fields.
        return {
            optional(object, "title", JSONRead::string),
            optional(object, "note", JSONRead::string),
            optional(object, "at", JSONRead::string),
            optional(object, "id", JSONRead::uuid),
            optional(object, "expectedRevision", JSONRead::integer),
        };
    }

}

ConversationRequest ConversationRequest::decode(QByteArrayView json)
{
    const JSONDocument document(json);
    const JSONRead::Object object = JSONRead::object(document.root(), "request");
    ConversationRequest request;
    request.operation = JSONRead::string(JSONRead::required(object, "operation"), "operation");
    request.requestID = optional(object, "requestID", JSONRead::uuid);
    // An absent "items" stays empty as an optional, while [] gives a list with no elements;
    // callers can tell the two apart.
    request.items = optional(object, "items", [](JSONRead::Element element, std::string_view key) {
        QList<ConversationItem> items;
        for (const JSONRead::Element item : JSONRead::array(element, key))
            items.append(decodeItem(item));
        return items;
    });
    request.allowPast = optional(object, "allowPast", JSONRead::boolean);
    request.scope = optional(object, "scope", JSONRead::string);
    request.expiresAt = optional(object, "expiresAt", JSONRead::number);
    return request;
}

}
