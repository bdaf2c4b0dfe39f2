/*
 * Converts session records, deletion tickets and deletion statuses between their structs and JSON,
 * and checks a configured scope. Reading goes from text through JSONDocument to small helpers that
 * take one object each and throw at the first required member that is missing or of the wrong
 * type. Values that are already AccountJSON are serialized and parsed again, so both kinds of
 * input meet the same checks. Writing builds an AccountJSON object first, and the text form is
 * made from that.
 */
#include "account/AccountSessionRecord.h"

#include "account/AccountClientError.h"
#include "wire/JSONReader.h"

#include <QRegularExpression>

namespace prane {

namespace {

    using JSONRead::Element;
    using JSONRead::Object;

    // Absence gives an empty optional, but a member that is present goes through the same string
    // check as a required one, so a wrong type throws instead of passing as absent.
    std::optional<QString> optionalString(Object object, std::string_view key)
    {
        const std::optional<Element> member = JSONRead::member(object, key);
        if (!member)
            return std::nullopt;
        return JSONRead::string(*member, key);
    }

    QString requiredString(Object object, std::string_view key)
    {
        return JSONRead::string(JSONRead::required(object, key), key);
    }

    AccountIdentity readIdentity(Element element, std::string_view what)
    {
        return { requiredString(JSONRead::object(element, what), "id") };
    }

    // Takes the two strings as they are: the patterns of AccountScope::validated() are not applied
    // to a scope read from JSON.
    AccountScope readScope(Element element)
    {
        const Object object = JSONRead::object(element, "scope");
        return { requiredString(object, "product_id"), requiredString(object, "environment") };
    }

    AccountDeletionTicket readTicket(Element element)
    {
        const Object object = JSONRead::object(element, "deletion_ticket");
        return {
            requiredString(object, "deletion_id"),
            requiredString(object, "deletion_receipt"),
            requiredString(object, "status"),
            readScope(JSONRead::required(object, "scope")),
        };
    }

    AccountDeletionStatus readStatus(Element element)
    {
        const Object object = JSONRead::object(element, "deletion status");
        return {
            requiredString(object, "deletion_id"),
            requiredString(object, "status"),
            readScope(JSONRead::required(object, "scope")),
        };
    }

    AccountJSON scopeJSON(const AccountScope& scope)
    {
        return AccountJSON::Object {
            { QStringLiteral("environment"), scope.environment },
            { QStringLiteral("product_id"), scope.product_id },
        };
    }

    AccountJSON identityJSON(const AccountIdentity& identity)
    {
        return AccountJSON::Object { { QStringLiteral("id"), identity.id } };
    }

}

AccountScope AccountScope::validated(const QString& product_id, const QString& environment)
{
    // One letter plus 1 to 62 further characters makes 2 to 63 in all, so "a" fails and "a1"
    // passes. \z matches only at the very end, whereas $ would also accept a trailing newline.
    static const QRegularExpression product(QStringLiteral("\\A[a-z][a-z0-9_-]{1,62}\\z"));
    static const QStringList environments { QStringLiteral("development"), QStringLiteral("qa"),
        QStringLiteral("staging"), QStringLiteral("production") };
    if (!product.match(product_id).hasMatch() || !environments.contains(environment))
        throw AccountClientError(AccountClientError::invalidEndpoint);
    return { product_id, environment };
}

AccountSessionRecord AccountSessionRecord::fromJSON(QByteArrayView json)
{
    const JSONDocument document(json);
    const Object object = JSONRead::object(document.root(), "session record");
    // Filled locally and returned only at the end, so a member that fails to read throws before
    // the caller gets a half-read record.
    AccountSessionRecord record;
    record.user = readIdentity(JSONRead::required(object, "user"), "user");
    if (const std::optional<Element> device = JSONRead::member(object, "device"))
        record.device = readIdentity(*device, "device");
    record.data_generation = optionalString(object, "data_generation");
    record.access_token = requiredString(object, "access_token");
    record.refresh_token = requiredString(object, "refresh_token");
    record.refresh_request_id = optionalString(object, "refresh_request_id");
    record.endpoint = optionalString(object, "endpoint");
    if (const std::optional<Element> scope = JSONRead::member(object, "scope"))
        record.scope = readScope(*scope);
    record.deletion_request_id = optionalString(object, "deletion_request_id");
    if (const std::optional<Element> ticket = JSONRead::member(object, "deletion_ticket"))
        record.deletion_ticket = readTicket(*ticket);
    return record;
}

AccountSessionRecord AccountSessionRecord::fromAccountJSON(const AccountJSON& value)
{
    // The detour through text keeps one reader for both forms; a rule added to fromJSON() then
    // holds here too.
    return fromJSON(value.toJson());
}

AccountJSON AccountSessionRecord::toAccountJSON() const
{
    // The three members that fromJSON() requires are written unconditionally. Each optional one
    // below is inserted only when it has a value, so an absent member leaves no key, and reading
    // the result back gives an absent member again.
    AccountJSON::Object members {
        { QStringLiteral("user"), identityJSON(user) },
        { QStringLiteral("access_token"), access_token },
        { QStringLiteral("refresh_token"), refresh_token },
    };
    if (device)
        members.insert(QStringLiteral("device"), identityJSON(*device));
    if (data_generation)
        members.insert(QStringLiteral("data_generation"), *data_generation);
    if (refresh_request_id)
        members.insert(QStringLiteral("refresh_request_id"), *refresh_request_id);
    if (endpoint)
        members.insert(QStringLiteral("endpoint"), *endpoint);
    if (scope)
        members.insert(QStringLiteral("scope"), scopeJSON(*scope));
    if (deletion_request_id)
        members.insert(QStringLiteral("deletion_request_id"), *deletion_request_id);
    // Uses the ticket's own writer below, whose four keys are the ones readTicket() requires; a
    // change to either has to be made in both, or a saved record no longer loads.
    if (deletion_ticket)
        members.insert(QStringLiteral("deletion_ticket"), AccountDeletion::toAccountJSON(*deletion_ticket));
    return members;
}

QByteArray AccountSessionRecord::toJSON() const { return toAccountJSON().toJson(); }

namespace AccountDeletion {

    // The ticket is the root of its own document here, while in a session record it is a nested
    // member; readTicket() serves both.
    AccountDeletionTicket ticketFromAccountJSON(const AccountJSON& value)
    {
        const JSONDocument document(value.toJson());
        return readTicket(document.root());
    }

    AccountDeletionStatus statusFromAccountJSON(const AccountJSON& value)
    {
        const JSONDocument document(value.toJson());
        return readStatus(document.root());
    }

    AccountJSON toAccountJSON(const AccountDeletionTicket& ticket)
    {
        return AccountJSON::Object {
            { QStringLiteral("deletion_id"), ticket.deletion_id },
            { QStringLiteral("deletion_receipt"), ticket.deletion_receipt },
            { QStringLiteral("status"), ticket.status },
            { QStringLiteral("scope"), scopeJSON(ticket.scope) },
        };
    }

    // Differs from the ticket's form by having no "deletion_receipt", so ticketFromAccountJSON()
    // would throw on this output.
    AccountJSON toAccountJSON(const AccountDeletionStatus& status)
    {
        return AccountJSON::Object {
            { QStringLiteral("deletion_id"), status.deletion_id },
            { QStringLiteral("status"), status.status },
            { QStringLiteral("scope"), scopeJSON(status.scope) },
        };
    }

}

}
