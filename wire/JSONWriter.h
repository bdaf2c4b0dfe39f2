#pragma once

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <cstdint>

namespace prane {

class AccountJSON;

enum class JSONFormat {
    compact, // the wire: no white space at all
    pretty, // files: one member per line, two spaces per level, "key" : value
};

// The one writer of every JSON text the system produces: UTF-8 without escaping non-ASCII,
// "/" written as "\/", control characters escaped, integral numbers without a fraction and other
// numbers in their shortest form that reads back to the same double.
//
// Keys are written in the order given: callers write the members of an object in ascending
// order (AccountJSON does so by itself), so every object comes out sorted.
class JSONWriter {
public:
    explicit JSONWriter(JSONFormat format = JSONFormat::compact);

    void reserve(qsizetype bytes) { m_out.reserve(bytes); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next member's key; ASCII keys written by the code itself.
    void key(std::string_view asciiKey);
    void key(QStringView key);

    void string(QStringView text);
    void asciiString(std::string_view text);
    // Throws JSONEncodingError for NaN and infinity.
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    void value(const AccountJSON& value);

    const QByteArray& bytes() const { return m_out; }
    QByteArray take();

    // Writes one string member in a sorted run of members: shorthand for key() then string().
    void member(std::string_view asciiKey, QStringView text)
    {
        key(asciiKey);
        string(text);
    }

private:
    void beforeValue();
    void newline();
    void open(char bracket);
    void close(char bracket);
    void appendEscaped(QStringView text);

    QByteArray m_out;
    JSONFormat m_format;
    // Members written so far in each open container.
    QList<int> m_counts;
    bool m_afterKey = false;
};

}
