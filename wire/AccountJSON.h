#pragma once

#include "wire/JSONWriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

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
    struct Data;
    std::shared_ptr<const Data> d;
};

}
