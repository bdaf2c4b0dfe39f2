/*
 * Holds a JSON value as a variant whose index is its kind; reading, comparing and writing build on
 * that. Objects are kept as a shared vector sorted by key without duplicates: both the constructor
 * from a QMap and fromMembers establish this, and binary search and comparison rely on it. Text
 * goes through parse, which tries JSONRead first and Qt's parser only after that has failed.
 * parseResponseBody wraps parse for callers that want a value rather than a decoding exception.
 */
#include "wire/AccountJSON.h"

#include "wire/Error.h"
#include "wire/JSONReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace prane {

namespace {

    bool keyBefore(const std::pair<QString, AccountJSON>& member, const QString& key) { return member.first < key; }

}

AccountJSON::AccountJSON(Object members)
{
    Members sorted;
    sorted.reserve(size_t(members.size()));
    // QMap iterates in ascending key order with each key once, so the vector is already sorted and
    // needs no pass through fromMembers.
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        sorted.emplace_back(it.key(), it.value());
    v.emplace<0>(std::make_shared<const Members>(std::move(sorted)));
}

AccountJSON::AccountJSON(Array elements)
    : v(std::in_place_index<1>, std::move(elements))
{
}

AccountJSON::AccountJSON(QString text)
    : v(std::in_place_index<2>, std::move(text))
{
}

// Without this overload a string literal would become a Boolean, since pointer to bool is a
// standard conversion and beats the one through QString.
AccountJSON::AccountJSON(const char* utf8Text)
    : AccountJSON(QString::fromUtf8(utf8Text))
{
}

AccountJSON::AccountJSON(double number)
    : v(std::in_place_index<3>, number)
{
}

// An int converts equally well to double and to bool, so without this overload a call with an int
// would be ambiguous.
AccountJSON::AccountJSON(int number)
    : AccountJSON(double(number))
{
}

AccountJSON::AccountJSON(bool value)
    : v(std::in_place_index<4>, value)
{
}

AccountJSON AccountJSON::fromMembers(Members members)
{
    // The positions are sorted, not the members: moving a member through the sort's merges makes
    // GCC 12 at -O3 take the variant for uninitialised (-Wmaybe-uninitialized). Stable, so among
    // equal keys the last in the document ends up last in its run, and that one is kept.
    std::vector<std::size_t> order(members.size());
    // For the keys b, a, b the order becomes 1, 0, 2; member 0 is skipped because the next key in
    // that order is equal, and members 1 and 2 are kept.
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&members](std::size_t left, std::size_t right) {
        return members[left].first < members[right].first;
    });
    Members unique;
    unique.reserve(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first)
            continue;
        // Moved only after its key has been compared for the last time; later rounds look at later
        // positions.
        unique.push_back(std::move(members[order[i]]));
    }
    members = std::move(unique);
    AccountJSON json;
    json.v.emplace<0>(std::make_shared<const Members>(std::move(members)));
    return json;
}

const AccountJSON::Members& AccountJSON::members() const
{
    static const Members none;
    return kind() == Kind::object ? *std::get<0>(v) : none;
}

// Kind's enumerators and the variant's alternatives must stay in the same order, or values are
// read as the wrong kind.
AccountJSON::Kind AccountJSON::kind() const { return Kind(v.index()); }

AccountJSON AccountJSON::value(const QString& key) const
{
    if (kind() != Kind::object)
        return {};
    const Members& all = *std::get<0>(v);
    // A service record has about a dozen members: a scan for an equal key (lengths compared first)
    // costs less than the ordered string comparisons of a binary search.
    if (all.size() <= 16) {
        for (const Member& member : all) {
            if (member.first == key)
                return member.second;
        }
        return {};
    }
    // lower_bound gives the first member not below the key, which may be the end or a larger key,
    // so both are checked.
    const auto found = std::lower_bound(all.cbegin(), all.cend(), key, keyBefore);
    if (found == all.cend() || found->first != key)
        return {};
    return found->second;
}

std::optional<QString> AccountJSON::stringValue() const
{
    if (kind() != Kind::string)
        return std::nullopt;
    return std::get<2>(v);
}

std::optional<AccountJSON::Array> AccountJSON::arrayValue() const
{
    if (kind() != Kind::array)
        return std::nullopt;
    return std::get<1>(v);
}

std::optional<bool> AccountJSON::boolValue() const
{
    if (kind() != Kind::boolean)
        return std::nullopt;
    return std::get<4>(v);
}

std::optional<double> AccountJSON::numberValue() const
{
    if (kind() != Kind::number)
        return std::nullopt;
    return std::get<3>(v);
}

std::optional<AccountJSON::Object> AccountJSON::objectValue() const
{
    if (kind() != Kind::object)
        return std::nullopt;
    // Members arrive in ascending key order, so the hint at the end is right each time and spares
    // a search of the tree.
    Object object;
    for (const Member& member : *std::get<0>(v))
        object.insert(object.cend(), member.first, member.second);
    return object;
}

bool AccountJSON::operator==(const AccountJSON& other) const
{
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::object: {
        // Both sides are sorted with unique keys, so equal objects pair up member by member.
        const Members& left = *std::get<0>(v);
        const Members& right = *std::get<0>(other.v);
        if (left.size() != right.size())
            return false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i].first != right[i].first || !(left[i].second == right[i].second))
                return false;
        }
        return true;
    }
    case Kind::array:
        return std::get<1>(v) == std::get<1>(other.v);
    case Kind::string:
        return std::get<2>(v) == std::get<2>(other.v);
    case Kind::number:
        return std::get<3>(v) == std::get<3>(other.v);
    case Kind::boolean:
        return std::get<4>(v) == std::get<4>(other.v);
    case Kind::null:
        return true;
    }
    return false;
}

namespace {

    AccountJSON fromQJsonValue(const QJsonValue& value)
    {
        switch (value.type()) {
        case QJsonValue::Object: {
            AccountJSON::Object members;
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                members.insert(it.key(), fromQJsonValue(it.value()));
            return AccountJSON(std::move(members));
        }
        case QJsonValue::Array: {
            AccountJSON::Array elements;
            for (const QJsonValue& element : value.toArray())
                elements.append(fromQJsonValue(element));
            return AccountJSON(std::move(elements));
        }
        case QJsonValue::String:
            return AccountJSON(value.toString());
        case QJsonValue::Double:
            // A number too large for a double must not get in as infinity, which toJson cannot
            // write.
            if (!std::isfinite(value.toDouble()))
                throw JSONDecodingError(QStringLiteral("number out of range"));
            return AccountJSON(value.toDouble());
        case QJsonValue::Bool:
            return AccountJSON(value.toBool());
        default:
            return {};
        }
    }

}

AccountJSON AccountJSON::parse(QByteArrayView json)
{
    try {
        const JSONDocument document(json);
        return JSONRead::accountJSON(document.root());
    } catch (const JSONDecodingError&) {
        // simdjson refuses integers beyond 64 bits; they are numbers like any other and read
        // as the nearest double. Every other failure stands.
        QJsonParseError error;
        // The brackets let a bare scalar through a parser that may take only arrays and objects at
        // the top level. They also admit text such as `1,2`, or nothing at all, so the array must
        // hold exactly one element; otherwise the bare throw passes on the first reader's error.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + json.toByteArray() + "]", &error);
        if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
            throw;
        return fromQJsonValue(wrapped.array().first());
    }
}

AccountJSON AccountJSON::parseResponseBody(QByteArrayView body)
{
    // An empty body and a broken one stay distinguishable by kind(), though value() gives null on
    // both.
    if (body.isEmpty())
        return AccountJSON(Object {});
    try {
        return parse(body);
    } catch (const JSONDecodingError&) {
        return {};
    }
}

QByteArray AccountJSON::toJson(JSONFormat format) const
{
    JSONWriter writer(format);
    writer.value(*this);
    return writer.take();
}

}
