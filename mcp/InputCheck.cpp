/*
 * Walks a JSON value and its schema side by side and returns the first mismatch as a sentence in
 * Chinese. violation starts check at the root with an empty path; check tests the value itself,
 * then calls itself for array items and object members with a longer path, and the first sentence
 * found goes straight back up. Each test runs when the schema holds its keyword, and the type test
 * comes first, so later tests can count on the kind the schema names. No state is kept between
 * calls.
 */
#include "mcp/InputCheck.h"

#include <QRegularExpression>

#include <cmath>

namespace prane::InputCheck {

namespace {

    QString kindName(const AccountJSON& value)
    {
        switch (value.kind()) {
        case AccountJSON::Kind::object:
            return QStringLiteral("物件");
        case AccountJSON::Kind::array:
            return QStringLiteral("陣列");
        case AccountJSON::Kind::string:
            return QStringLiteral("字串");
        case AccountJSON::Kind::number:
            return QStringLiteral("數字");
        case AccountJSON::Kind::boolean:
            return QStringLiteral("布林值");
        case AccountJSON::Kind::null:
            return QStringLiteral("null");
        }
        return {};
    }

    QString typeName(const QString& type)
    {
        if (type == u"object")
            return QStringLiteral("物件");
        if (type == u"array")
            return QStringLiteral("陣列");
        if (type == u"string")
            return QStringLiteral("字串");
        if (type == u"integer")
            return QStringLiteral("整數");
        if (type == u"number")
            return QStringLiteral("數字");
        if (type == u"boolean")
            return QStringLiteral("布林值（true 或 false）");
        return type;
    }

    bool hasType(const AccountJSON& value, const QString& type)
    {
        const std::optional<double> number = value.numberValue();
        // Only integers a JSON number carries exactly: beyond 2^53 one integer reads as another.
        constexpr double exact = 9007199254740991.0;
        // The value is judged, not its spelling: 3.0 passes as an integer and 3.5 does not.
        if (type == u"integer")
            return number && std::isfinite(*number) && *number == std::trunc(*number) && std::abs(*number) <= exact;
        if (type == u"number")
            return number.has_value();
        if (type == u"object")
            return value.kind() == AccountJSON::Kind::object;
        if (type == u"array")
            return value.kind() == AccountJSON::Kind::array;
        if (type == u"string")
            return value.kind() == AccountJSON::Kind::string;
        if (type == u"boolean")
            return value.kind() == AccountJSON::Kind::boolean;
        // A type name not listed above accepts every value, so a misspelled one in a schema turns
        // the test off.
        return true;
    }

    // What a string of the pattern looks like, in words an agent can act on.
    QString patternWords(const QString& pattern)
    {
        // Looks for this piece of regular expression inside the schema's pattern, not for a time.
        // A schema that spells the same pattern another way falls through to the general sentence
        // below.
        if (pattern.contains(u"T\\d{2}:\\d{2}:\\d{2}"))
            return QStringLiteral("含秒與時區、不含小數秒的 ISO 8601 時間，例如 2026-09-13T19:30:00+08:00");
        if (pattern.contains(u"[0-9A-Fa-f]{8}-"))
            return QStringLiteral("UUID，例如 0A1B2C3D-0000-4000-8000-000000000001");
        return QStringLiteral("符合 %1 的字串").arg(pattern);
    }

    QString shown(const AccountJSON& value)
    {
        // Lengths are in UTF-8 bytes: 80 are shown whole, while 81 or more become 77 and three
        // dots.
        const QByteArray json = value.toJson();
        return json.size() > 80 ? QString::fromUtf8(json.left(77)) + QStringLiteral("...")
                                : QString::fromUtf8(json);
    }

    // An empty path is the root: the key at alone gives at, and under items[2] it gives
    // items[2].at.
    QString memberPath(const QString& path, const QString& key)
    {
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }

    std::optional<QString> check(const AccountJSON& schema, const AccountJSON& value, const QString& path)
    {
        const QString type = schema[QStringLiteral("type")].stringValue().value_or(QString());
        if (!type.isEmpty() && !hasType(value, type)) {
            // The root has no name to put in the sentence, and it is described by its kind rather
            // than its text.
            if (path.isEmpty())
                return QStringLiteral("參數需要是%1，收到的是%2。").arg(typeName(type), kindName(value));
            return QStringLiteral("參數 %1 需要是%2，收到的是 %3。").arg(path, typeName(type), shown(value));
        }

        if (const std::optional<AccountJSON::Array> allowed = schema[QStringLiteral("enum")].arrayValue();
            allowed && !allowed->contains(value)) {
            QStringList names;
            for (const AccountJSON& entry : *allowed)
                names << QString::fromUtf8(entry.toJson());
            return QStringLiteral("參數 %1 需要是 %2 之一，收到的是 %3。")
                .arg(path, names.join(u'、'), shown(value));
        }

        // A value that is not a string is matched as empty text, so it is the type test above that
        // gives such a value a fitting message.
        if (const std::optional<QString> pattern = schema[QStringLiteral("pattern")].stringValue()) {
            // The whole text: "$" alone also matches before a final newline.
            const QRegularExpression expression(QRegularExpression::anchoredPattern(*pattern));
            if (!expression.match(value.stringValue().value_or(QString())).hasMatch())
                return QStringLiteral("參數 %1 需要是%2，收到的是 %3。")
                    .arg(path, patternWords(*pattern), shown(value));
        }

        // An empty optional compares less than any number, so a value that is not a number fails
        // here too. With a minimum of 1, 0 is refused and 1 passes.
        if (const std::optional<double> minimum = schema[QStringLiteral("minimum")].numberValue();
            minimum && value.numberValue() < *minimum)
            return QStringLiteral("參數 %1 不能小於 %2，收到的是 %3。")
                .arg(path)
                .arg(*minimum)
                .arg(shown(value));

        if (const std::optional<AccountJSON::Array> elements = value.arrayValue()) {
            const qsizetype count = elements->size();
            const std::optional<double> least = schema[QStringLiteral("minItems")].numberValue();
            const std::optional<double> most = schema[QStringLiteral("maxItems")].numberValue();
            // Both bounds are inclusive: with minItems 1 and maxItems 20, 20 items pass and 21 are
            // refused. A missing bound is shown as 0 or as 任意.
            if ((least && double(count) < *least) || (most && double(count) > *most))
                return QStringLiteral("參數 %1 需要 %2 至 %3 項，收到 %4 項。")
                    .arg(path)
                    .arg(least.value_or(0))
                    .arg(most ? QString::number(*most) : QStringLiteral("任意"))
                    .arg(count);
            const AccountJSON itemSchema = schema[QStringLiteral("items")];
            if (itemSchema.objectValue()) {
                for (qsizetype index = 0; index < count; ++index) {
                    const QString itemPath = QStringLiteral("%1[%2]").arg(path).arg(index);
                    if (std::optional<QString> found = check(itemSchema, elements->at(index), itemPath))
                        return found;
                }
            }
        }

        if (const std::optional<AccountJSON::Object> members = value.objectValue()) {
            const AccountJSON::Object properties
                = schema[QStringLiteral("properties")].objectValue().value_or(AccountJSON::Object());
            // Compared with false, not negated: an absent keyword gives an empty optional, which
            // is not equal to false, and so leaves extra members allowed.
            if (schema[QStringLiteral("additionalProperties")].boolValue() == false) {
                for (auto member = members->cbegin(); member != members->cend(); ++member) {
                    if (properties.contains(member.key()))
                        continue;
                    const QStringList names = properties.keys();
                    return QStringLiteral("不接受參數 %1；%2可用的參數：%3。")
                        .arg(memberPath(path, member.key()),
                            path.isEmpty() ? QString() : path + QStringLiteral(" "),
                            names.isEmpty() ? QStringLiteral("無") : names.join(u'、'));
                }
            }
            // Comes after the test for unknown names, so a misspelled argument is answered with
            // the list of usable names and not just as missing.
            for (const AccountJSON& required :
                schema[QStringLiteral("required")].arrayValue().value_or(AccountJSON::Array())) {
                const QString key = required.stringValue().value_or(QString());
                if (!members->contains(key))
                    return QStringLiteral("缺少參數 %1。").arg(memberPath(path, key));
            }
            // A member without an entry in properties gets here only where extra members are
            // allowed; its empty schema then asks for nothing.
            for (auto member = members->cbegin(); member != members->cend(); ++member) {
                if (std::optional<QString> found
                    = check(properties.value(member.key()), member.value(), memberPath(path, member.key())))
                    return found;
            }
        }
        return std::nullopt;
    }

}

std::optional<QString> violation(const AccountJSON& schema, const AccountJSON& arguments)
{
    return check(schema, arguments, QString());
}

}
