#include "wire/JSONWriter.h"

#include "wire/AccountJSON.h"
#include "wire/Error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace prane {

JSONWriter::JSONWriter(JSONFormat format)
    : m_format(format)
{
}

JSONWriter::JSONWriter(JSONFormat format, std::function<void(QByteArrayView)> sink, qsizetype pieceSize)
    : m_format(format)
    , m_sink(std::move(sink))
{
    expand(pieceSize);
}

void JSONWriter::finish()
{
    if (m_sink && m_next) {
        m_sink(QByteArrayView(m_out.constData(), m_next - m_out.constData()));
        m_next = m_out.data();
    }
}

void JSONWriter::reserve(qsizetype bytes)
{
    if (m_end - m_next < bytes)
        expand(bytes);
}

void JSONWriter::expand(qsizetype bytes)
{
    qsizetype used = m_next ? m_next - m_out.data() : 0;
    // Only called from grow(), before it hands out room: everything up to m_next is final.
    if (m_sink && used > 0) {
        m_sink(QByteArrayView(m_out.constData(), used));
        m_next = m_out.data();
        used = 0;
        if (m_out.size() >= bytes)
            return;
    }
    const qsizetype wanted = std::max(used + bytes, qsizetype(m_out.size() * 2) + 256);
    // The QByteArray stays sized to its whole capacity, so writing needs no further checks.
    m_out.resize(wanted);
    m_next = m_out.data() + used;
    m_end = m_out.data() + m_out.size();
}

void JSONWriter::put(const char* text, qsizetype length) { std::memcpy(grow(length), text, size_t(length)); }

QByteArray JSONWriter::take()
{
    m_out.truncate(m_next ? m_next - m_out.data() : 0);
    m_next = m_end = nullptr;
    m_counts.clear();
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

void JSONWriter::newline()
{
    const qsizetype indent = qsizetype(m_counts.size()) * 2;
    char* at = grow(1 + indent);
    *at = '\n';
    std::memset(at + 1, ' ', size_t(indent));
}

void JSONWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_counts.empty())
        return;
    if (m_counts.back()++ > 0)
        put(',');
    if (m_format == JSONFormat::pretty)
        newline();
}

void JSONWriter::open(char bracket)
{
    beforeValue();
    put(bracket);
    m_counts.push_back(0);
}

void JSONWriter::close(char bracket)
{
    const int count = m_counts.back();
    m_counts.pop_back();
    if (count > 0 && m_format == JSONFormat::pretty)
        newline();
    put(bracket);
}

void JSONWriter::beginObject() { open('{'); }

void JSONWriter::endObject() { close('}'); }

void JSONWriter::beginArray() { open('['); }

void JSONWriter::endArray() { close(']'); }

void JSONWriter::key(std::string_view asciiKey)
{
    // The separator, line break, indent and key in one step: the bulk of every file.
    const bool pretty = m_format == JSONFormat::pretty;
    const bool first = m_counts.back()++ == 0;
    const qsizetype indent = pretty ? qsizetype(m_counts.size()) * 2 : 0;
    const auto length = qsizetype(asciiKey.size());
    char* out = grow(1 + (pretty ? 1 + indent : 0) + 1 + length + (pretty ? 4 : 2));
    if (!first)
        *out++ = ',';
    else
        m_next -= 1;
    if (pretty) {
        *out++ = '\n';
        std::memset(out, ' ', size_t(indent));
        out += indent;
    }
    *out++ = '"';
    std::memcpy(out, asciiKey.data(), size_t(length));
    out += length;
    *out++ = '"';
    if (pretty) {
        std::memcpy(out, " : ", 3);
    } else {
        *out = ':';
    }
    m_afterKey = true;
}

void JSONWriter::key(QStringView key)
{
    beforeValue();
    appendEscaped(key);
    if (m_format == JSONFormat::pretty)
        put(" : ", 3);
    else
        put(':');
    m_afterKey = true;
}

namespace {

    // The escape letter of each ASCII character that JSON text needs escaped, 'u' for those
    // written as \u00XX, 0 for those written as they are.
    constexpr auto asciiEscapes = [] {
        std::array<char, 128> table {};
        for (int c = 0; c < 0x20; ++c)
            table[c] = 'u';
        table['\b'] = 'b';
        table['\f'] = 'f';
        table['\n'] = 'n';
        table['\r'] = 'r';
        table['\t'] = 't';
        table['"'] = '"';
        table['\\'] = '\\';
        table['/'] = '/';
        return table;
    }();

    char* putThreeBytes(char* out, char16_t c)
    {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return out + 3;
    }

    // One character at `index` of any kind: an escape, two-byte UTF-8, a surrogate pair or a lone
    // surrogate (written as U+FFFD).
    char* putCharacter(char* out, const char16_t* data, qsizetype size, qsizetype& index)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const char16_t c = data[index++];
        if (c < 0x80) {
            const char escape = asciiEscapes[c];
            if (!escape) {
                *out++ = char(c);
            } else if (escape != 'u') {
                *out++ = '\\';
                *out++ = escape;
            } else {
                std::memcpy(out, "\\u00", 4);
                out[4] = hex[c >> 4];
                out[5] = hex[c & 0xF];
                out += 6;
            }
            return out;
        }
        if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
            return out;
        }
        if (!QChar::isSurrogate(c))
            return putThreeBytes(out, c);
        if (QChar::isHighSurrogate(c) && index < size && QChar::isLowSurrogate(data[index])) {
            const char32_t code = QChar::surrogateToUcs4(c, data[index++]);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
            return out;
        }
        return putThreeBytes(out, 0xFFFD);
    }

    // Writes `size` code units as the inside of a JSON string; room for six bytes per unit must be
    // ready at `out`.
    char* escapeUnits(char* out, const char16_t* data, qsizetype size)
    {
        qsizetype index = 0;
        while (index < size) {
            const char16_t c = data[index];
            if (c < 0x80 && !asciiEscapes[c]) {
                *out++ = char(c);
                ++index;
            } else if (c >= 0x800 && !QChar::isSurrogate(c)) {
                out = putThreeBytes(out, c);
                ++index;
            } else {
                out = putCharacter(out, data, size, index);
            }
        }
        return out;
    }

}

void JSONWriter::appendEscaped(QStringView text)
{
    const qsizetype size = text.size();
    // At most six bytes per code unit (an escaped control character), plus the quotes.
    const qsizetype room = size * 6 + 2;
    char* const start = grow(room);
    char* out = start;
    *out++ = '"';
    out = escapeUnits(out, text.utf16(), size);
    *out++ = '"';
    // Give back what the worst case reserved but the text did not use.
    m_next -= room - (out - start);
}

void JSONWriter::string(QStringView text)
{
    beforeValue();
    appendEscaped(text);
}

void JSONWriter::asciiString(std::string_view text)
{
    beforeValue();
    char* out = grow(qsizetype(text.size()) + 2);
    *out = '"';
    std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
}

void JSONWriter::uuid(const QUuid& uuid, bool upperCase)
{
    const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    beforeValue();
    char* out = grow(38);
    *out++ = '"';
    auto bytes = [&](std::uint64_t value, int count) {
        for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
            *out++ = hex[(value >> (shift + 4)) & 0xF];
            *out++ = hex[(value >> shift) & 0xF];
        }
    };
    bytes(uuid.data1, 4);
    *out++ = '-';
    bytes(uuid.data2, 2);
    *out++ = '-';
    bytes(uuid.data3, 2);
    *out++ = '-';
    bytes(uuid.data4[0], 1);
    bytes(uuid.data4[1], 1);
    *out++ = '-';
    for (int index = 2; index < 8; ++index)
        bytes(uuid.data4[index], 1);
    *out = '"';
}

char* JSONWriter::numberText(double value, char* out)
{
    // Negative zero keeps its sign only with a fraction: "-0" reads back as the integer 0.
    if (value == 0 && std::signbit(value)) {
        std::memcpy(out, "-0.0", 4);
        return out + 4;
    }
    // Integral values that a double holds exactly are written as plain integers.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return std::to_chars(out, out + numberTextSize, std::int64_t(value)).ptr;
    // A whole number in plain notation comes out as its exact digits, which read as an integer
    // and must fit 64 bits (signed, or unsigned when positive): beyond that only the exponent
    // form reads back.
    if (value >= 18446744073709551616.0 || value < -9223372036854775808.0)
        return std::to_chars(out, out + numberTextSize, value, std::chars_format::scientific).ptr;
    return std::to_chars(out, out + numberTextSize, value).ptr;
}

void JSONWriter::number(double value)
{
    if (!std::isfinite(value))
        throw JSONEncodingError();
    beforeValue();
    m_next = numberText(value, grow(numberTextSize));
}

void JSONWriter::integer(std::int64_t value)
{
    beforeValue();
    char* out = grow(24);
    m_next = std::to_chars(out, out + 24, value).ptr;
}

void JSONWriter::beginFragment(int depth)
{
    // Members already written in each container, and a key just given: no separator comes first.
    m_counts.assign(size_t(depth), 1);
    m_afterKey = true;
}

void JSONWriter::fragment(QByteArrayView encoded)
{
    beforeValue();
    put(encoded.data(), encoded.size());
}

void JSONWriter::boolean(bool value)
{
    beforeValue();
    if (value)
        put("true", 4);
    else
        put("false", 5);
}

void JSONWriter::null()
{
    beforeValue();
    put("null", 4);
}

void JSONWriter::value(const AccountJSON& json)
{
    switch (json.kind()) {
    case AccountJSON::Kind::object: {
        beginObject();
        for (const auto& [name, member] : json.members()) {
            key(name);
            value(member);
        }
        endObject();
        break;
    }
    case AccountJSON::Kind::array: {
        beginArray();
        for (const AccountJSON& element : std::get<1>(json.v))
            value(element);
        endArray();
        break;
    }
    case AccountJSON::Kind::string:
        string(std::get<2>(json.v));
        break;
    case AccountJSON::Kind::number:
        number(*json.numberValue());
        break;
    case AccountJSON::Kind::boolean:
        boolean(*json.boolValue());
        break;
    case AccountJSON::Kind::null:
        null();
        break;
    }
}

}
