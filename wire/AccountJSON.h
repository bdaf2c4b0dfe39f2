#pragma once

#include "wire/JSONWriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace prane {

// One JSON value of any kind: every service body, the outbox batches and remote copies of the
// sync state, and other stored service JSON. Numbers are doubles (integers beyond 2^53 round).
// Immutable; copies share their data.
class AccountJSON {
public:
    enum class Kind { object, array, string, number, boolean, null };
    using Object = QMap<QString, AccountJSON>;
    using Array = QList<AccountJSON>;

    AccountJSON() = default; // null
    AccountJSON(std::nullptr_t) { }
    AccountJSON(Object members);
    AccountJSON(Array elements);
    AccountJSON(QString text);
    AccountJSON(const char* utf8Text);
    AccountJSON(double number);
    AccountJSON(int number);
    AccountJSON(bool value);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // The member under `key` of an object; null for a missing key, a JSON null member and for
    // every value that is not an object, so lookups chain.
    AccountJSON value(const QString& key) const;
    AccountJSON operator[](const QString& key) const { return value(key); }

    std::optional<QString> stringValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    std::optional<Object> objectValue() const;

    // Deep equality: object members regardless of order, numbers by IEEE (NaN equals nothing).
    bool operator==(const AccountJSON& other) const;

    // Any JSON value, scalars included, in any layout. Throws JSONDecodingError.
    static AccountJSON parse(QByteArrayView json);
    // A service response body: empty counts as an empty object, text that is not JSON as null.
    static AccountJSON parseResponseBody(QByteArrayView body);
    // Keys sorted; throws JSONEncodingError for NaN and infinity.
    QByteArray toJson(JSONFormat format = JSONFormat::compact) const;

private:
    friend class JSONWriter;
    friend struct AccountJSONReading;

    // An object's members sorted by key (the order QMap keeps), each key once: lookups are a
    // binary search and the writer walks them in output order, without a node per member.
    using Member = std::pair<QString, AccountJSON>;
    using Members = std::vector<Member>;

    // Members in document order; a repeated key keeps its last value, as QMap::insert does.
    static AccountJSON fromMembers(Members members);
    const Members& members() const;

    // Alternatives in the order of Kind. Strings and arrays are implicitly shared already;
    // numbers and Booleans need no block of their own.
    std::variant<std::shared_ptr<const Members>, Array, QString, double, bool, std::monostate> v {
        std::in_place_index<5>
    };
};

}
