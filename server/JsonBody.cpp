/*
 * Turns the bytes of a request into a checked AccountJSON object, and AccountJSON values into
 * replies. A handler calls body() first, which tests the content type, then the UTF-8, then the
 * JSON, and takes members out of what it returns. Input that does not fit is thrown as a Refusal
 * with its status and code, so callers carry on with good values only and need no error path of
 * their own.
 */
#include "JsonBody.h"

#include "RequestContext.h"

#include "wire/Error.h"

namespace prane::server {

void Json::invalidInput() { throw Refusal { 422, "INVALID_INPUT" }; }

QString Json::qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

AccountJSON Json::body(const HttpRequest& request)
{
    const std::optional<std::string_view> type = request.header("content-type");
    // Parameters after the first ';' are dropped, so "application/json; charset=utf-8" passes. A
    // request without the header leaves an empty text here and gets the 415.
    const std::string_view media = type ? type->substr(0, type->find(';')) : std::string_view();
    if (media != "application/json")
        throw Refusal { 415, "UNSUPPORTED_MEDIA_TYPE" };
    // Invalid UTF-8 is refused rather than replaced, so that what is stored is what was sent.
    if (!QUtf8StringView(request.body).isValidUtf8())
        throw Refusal { 422, "INVALID_INPUT" };
    AccountJSON body;
    try {
        // The parser's own Error is turned into a Refusal, so malformed JSON is answered with a
        // status like other bad input.
        body = AccountJSON::parse(QByteArrayView(request.body.data(), qsizetype(request.body.size())));
    } catch (const Error&) {
        throw Refusal { 422, "INVALID_INPUT" };
    }
    if (body.kind() != AccountJSON::Kind::object)
        throw Refusal { 422, "INVALID_INPUT" };
    return body;
}

std::optional<std::string> Json::stringMember(const AccountJSON& object, const char* key)
{
    const std::optional<QString> value = object[QString::fromLatin1(key)].stringValue();
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

std::string Json::requiredString(const AccountJSON& object, const char* key, std::size_t longest)
{
    std::optional<std::string> value = stringMember(object, key);
    // Identifiers and tokens never hold a NUL; refused alike on both engines.
    if (!value || value->empty() || value->size() > longest || value->find('\0') != std::string::npos)
        throw Refusal { 422, "INVALID_INPUT" };
    return std::move(*value);
}

HttpResponse Json::reply(int status, const AccountJSON& body)
{
    return HttpResponse::json(status, body.toJson().toStdString());
}

AccountJSON Json::object(std::initializer_list<std::pair<const char*, AccountJSON>> members)
{
    AccountJSON::Object object;
    for (const auto& [key, value] : members)
        object.insert(QString::fromLatin1(key), value);
    return AccountJSON(object);
}

}
