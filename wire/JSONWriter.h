#pragma once

#include <QByteArray>
#include <QList>
#include <QStringView>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <vector>

namespace prane {

class AccountJSON;

enum class JSONFormat {
    compact, // the wire: no white space at all
    pretty, // files: one member per line, two spaces per level, "key" : value
};

// The one writer of every JSON text the system produces: UTF-8 without escaping non-ASCII,
// "/" written as "\/", control characters escaped, integral numbers without a fraction (but -0 as
// "-0.0") and other numbers in their shortest form that reads back to the same double.
//
// Keys are written in the order given: callers write the members of an object in ascending
// order (AccountJSON does so by itself), so every object comes out sorted.
class JSONWriter {
public:
    explicit JSONWriter(JSONFormat format = JSONFormat::compact);
    // Hands the text to `sink` in pieces of about `pieceSize` bytes as it grows, instead of
    // keeping it whole; finish() passes on the rest.
    JSONWriter(JSONFormat format, std::function<void(QByteArrayView)> sink, qsizetype pieceSize = 1 << 18);
    void finish();

    void reserve(qsizetype bytes);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next member's key; ASCII keys written by the code itself.
    void key(std::string_view asciiKey);
    void key(QStringView key);

    void string(QStringView text);
    void asciiString(std::string_view text);
    // 36-character hyphenated text with upper- or lower-case digits.
    void uuid(const QUuid& uuid, bool upperCase = true);
    // Throws JSONEncodingError for NaN and infinity.
    void number(double value);
    // The text number() writes for a finite value, at `out` with room for numberTextSize bytes;
    // returns its end. Every such text reads back as the same double.
    static constexpr qsizetype numberTextSize = 32;
    static char* numberText(double value, char* out);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    void value(const AccountJSON& value);

    // Lays out the next value as if `depth` containers were open around it, so that its text can
    // later be put into a writer of the same format at that depth with fragment().
    void beginFragment(int depth);
    // A value written beforehand after beginFragment() at this writer's current depth.
    void fragment(QByteArrayView encoded);
    // Containers open right now.
    int depth() const { return int(m_counts.size()); }
    JSONFormat format() const { return m_format; }

    QByteArray take();

    // Writes one string member in a sorted run of members: shorthand for key() then string().
    void member(std::string_view asciiKey, QStringView text)
    {
        key(asciiKey);
        string(text);
    }

private:
    // Room for `bytes` more bytes; returns where they go.
    char* grow(qsizetype bytes)
    {
        if (m_end - m_next < bytes)
            expand(bytes);
        char* at = m_next;
        m_next += bytes;
        return at;
    }
    void put(char c) { *grow(1) = c; }
    void put(const char* text, qsizetype length);
    void expand(qsizetype bytes);
    void beforeValue();
    void newline();
    void open(char bracket);
    void close(char bracket);
    void appendEscaped(QStringView text);

    // m_out is sized to its capacity; m_next is the end of what was written.
    QByteArray m_out;
    char* m_next = nullptr;
    char* m_end = nullptr;
    JSONFormat m_format;
    std::function<void(QByteArrayView)> m_sink;
    // Members written so far in each open container.
    std::vector<int> m_counts;
    bool m_afterKey = false;
};

}
