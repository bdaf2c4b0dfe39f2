#include "wire/AccountJSON.h"

#include "wire/Error.h"
#include "wire/JSONReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <variant>

namespace prane {

struct AccountJSON::Data {
    std::variant<Object, Array, QString, double, bool> value;
};

AccountJSON::AccountJSON(Object members)
    : d(std::make_shared<const Data>(Data { std::move(members) }))
{
}

AccountJSON::AccountJSON(Array elements)
    : d(std::make_shared<const Data>(Data { std::move(elements) }))
{
}

AccountJSON::AccountJSON(QString text)
    : d(std::make_shared<const Data>(Data { std::move(text) }))
{
}

AccountJSON::AccountJSON(const char* utf8Text)
    : AccountJSON(QString::fromUtf8(utf8Text))
{
}

AccountJSON::AccountJSON(double number)
    : d(std::make_shared<const Data>(Data { number }))
{
}

AccountJSON::AccountJSON(int number)
    : AccountJSON(double(number))
{
}

AccountJSON::AccountJSON(bool value)
    : d(std::make_shared<const Data>(Data { value }))
{
}

AccountJSON::Kind AccountJSON::kind() const { return d ? Kind(d->value.index()) : Kind::null; }

AccountJSON AccountJSON::value(const QString& key) const
{
    if (kind() != Kind::object)
        return {};
    return std::get<Object>(d->value).value(key);
}

std::optional<QString> AccountJSON::stringValue() const
{
    if (kind() != Kind::string)
        return std::nullopt;
    return std::get<QString>(d->value);
}

std::optional<AccountJSON::Array> AccountJSON::arrayValue() const
{
    if (kind() != Kind::array)
        return std::nullopt;
    return std::get<Array>(d->value);
}

std::optional<bool> AccountJSON::boolValue() const
{
    if (kind() != Kind::boolean)
        return std::nullopt;
    return std::get<bool>(d->value);
}

std::optional<double> AccountJSON::numberValue() const
{
    if (kind() != Kind::number)
        return std::nullopt;
    return std::get<double>(d->value);
}

std::optional<AccountJSON::Object> AccountJSON::objectValue() const
{
    if (kind() != Kind::object)
        return std::nullopt;
    return std::get<Object>(d->value);
}

bool AccountJSON::operator==(const AccountJSON& other) const
{
    if (kind() != other.kind())
        return false;
    if (kind() == Kind::null || d == other.d) {
        // Shared data is only unequal to itself when it holds a NaN somewhere.
        if (kind() == Kind::number)
            return std::get<double>(d->value) == std::get<double>(other.d->value);
        if (kind() == Kind::null)
            return true;
    }
    switch (kind()) {
    case Kind::object: {
        const Object& left = std::get<Object>(d->value);
        const Object& right = std::get<Object>(other.d->value);
        if (left.size() != right.size())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            const auto found = right.constFind(it.key());
            if (found == right.cend() || !(it.value() == found.value()))
                return false;
        }
        return true;
    }
    case Kind::array:
        return std::get<Array>(d->value) == std::get<Array>(other.d->value);
    case Kind::string:
        return std::get<QString>(d->value) == std::get<QString>(other.d->value);
    case Kind::number:
        return std::get<double>(d->value) == std::get<double>(other.d->value);
    case Kind::boolean:
        return std::get<bool>(d->value) == std::get<bool>(other.d->value);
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
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + json.toByteArray() + "]", &error);
        if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
            throw;
        return fromQJsonValue(wrapped.array().first());
    }
}

AccountJSON AccountJSON::parseResponseBody(QByteArrayView body)
{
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
