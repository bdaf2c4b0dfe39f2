/*
 * Converts the synced preferences to and from JSON and checks them. Reading is strict about shape:
 * the helpers throw on a missing member or a wrong type, so a caller gets a whole payload or none.
 * The rules on content are separate, in validate(), so decoded data must pass through it before
 * its colours and categories can be relied on.
 */
#include "cloud/preferences/AccountPreferencePayload.h"

#include "account/AccountClientError.h"
#include "ui-kit/quick/QuickArrangements.h"
#include "wire/UuidText.h"

namespace prane {

namespace {

    // A member that is present but null is returned like any other value. The typed helpers below
    // then reject it for its type, not as missing.
    AccountJSON required(const AccountJSON& object, const QString& key)
    {
        const auto members = object.objectValue();
        if (!members)
            throw JSONDecodingError(QStringLiteral("expected an object"));
        const auto found = members->constFind(key);
        if (found == members->constEnd())
            throw JSONDecodingError(QStringLiteral("missing ") + key);
        return *found;
    }

    QString requiredText(const AccountJSON& object, const QString& key)
    {
        const auto text = required(object, key).stringValue();
        if (!text)
            throw JSONDecodingError(key + QStringLiteral(": expected text"));
        return *text;
    }

    AccountJSON::Array requiredArray(const AccountJSON& object, const QString& key)
    {
        const auto array = required(object, key).arrayValue();
        if (!array)
            throw JSONDecodingError(key + QStringLiteral(": expected an array"));
        return *array;
    }

    // Accepts exactly six ASCII hexadecimal digits in either case. "D1E5A5" passes, while "#D1E5A"
    // has six characters but fails at the first.
    bool isColour(const QString& text)
    {
        if (text.size() != 6)
            return false;
        return std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
    }

}

bool AccountPreferencePayload::operator==(const AccountPreferencePayload& other) const
{
    // Compares the categories as they stand. Callers that want differences removed by normalising
    // to be ignored must validate both sides first.
    return categories == other.categories && accent == other.accent && background == other.background;
}

AccountJSON AccountPreferencePayload::toJSON() const
{
    AccountJSON::Array list;
    for (const QuickCategory& category : categories) {
        AccountJSON::Array items;
        for (const QString& item : category.items)
            items.append(item);
        // The id is written in upper case, so the same category gives the same text each time.
        list.append(AccountJSON::Object { { QStringLiteral("id"), UuidText::upper(category.id) },
            { QStringLiteral("name"), category.name }, { QStringLiteral("items"), items } });
    }
    return AccountJSON::Object { { QStringLiteral("categories"), list }, { QStringLiteral("accent"), accent },
        { QStringLiteral("background"), background } };
}

AccountPreferencePayload AccountPreferencePayload::fromJSON(const AccountJSON& json)
{
    AccountPreferencePayload payload;
    // An empty list is accepted here. One bad category or item fails the whole payload, as the
    // exception leaves the loop and the partly filled result is dropped.
    for (const AccountJSON& element : requiredArray(json, QStringLiteral("categories"))) {
        QuickCategory category;
        const auto id = UuidText::parse(requiredText(element, QStringLiteral("id")));
        if (!id)
            throw JSONDecodingError(QStringLiteral("id: expected a UUID"));
        category.id = *id;
        category.name = requiredText(element, QStringLiteral("name"));
        for (const AccountJSON& item : requiredArray(element, QStringLiteral("items"))) {
            const auto text = item.stringValue();
            if (!text)
                throw JSONDecodingError(QStringLiteral("items: expected text"));
            category.items.append(*text);
        }
        payload.categories.append(category);
    }
    payload.accent = requiredText(json, QStringLiteral("accent"));
    payload.background = requiredText(json, QStringLiteral("background"));
    return payload;
}

AccountPreferencePayload AccountPreferencePayload::validate(const AccountPreferencePayload& payload)
{
    // The colours are checked before the categories are normalised, so a payload with both kinds
    // of fault reports the colour error.
    if (!isColour(payload.accent) || !isColour(payload.background))
        throw AccountClientError(AccountClientError::invalidResponse);
    // Returns a new payload and leaves the argument alone. Its categories may differ from those
    // passed in, so use the result where the normalised form matters.
    return { QuickArrangements::normalized(payload.categories), payload.accent, payload.background };
}

}
