#include "JSONWriter.h"

#include "AccountJSON.h"
#include "Error.h"

#include <charconv>
#include <cmath>

namespace prane {

JSONWriter::JSONWriter(JSONFormat format)
    : m_format(format)
{
}

QByteArray JSONWriter::take()
{
    m_counts.clear();
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

void JSONWriter::newline()
{
    m_out.append('\n');
    m_out.append(m_counts.size() * 2, ' ');
}

void JSONWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_counts.isEmpty())
        return;
    if (m_counts.last()++ > 0)
        m_out.append(',');
    if (m_format == JSONFormat::pretty)
        newline();
}

void JSONWriter::open(char bracket)
{
    beforeValue();
    m_out.append(bracket);
    m_counts.append(0);
}

void JSONWriter::close(char bracket)
{
    const int count = m_counts.takeLast();
    if (count > 0 && m_format == JSONFormat::pretty)
        newline();
    m_out.append(bracket);
}

void JSONWriter::beginObject() { open('{'); }

void JSONWriter::endObject() { close('}'); }

void JSONWriter::beginArray() { open('['); }

void JSONWriter::endArray() { close(']'); }

void JSONWriter::key(std::string_view asciiKey)
{
    beforeValue();
    m_out.append('"');
    m_out.append(asciiKey.data(), qsizetype(asciiKey.size()));
    m_out.append(m_format == JSONFormat::pretty ? "\" : " : "\":");
    m_afterKey = true;
}

void JSONWriter::key(QStringView key)
{
    beforeValue();
    appendEscaped(key);
    m_out.append(m_format == JSONFormat::pretty ? " : " : ":");
    m_afterKey = true;
}

void JSONWriter::appendEscaped(QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    m_out.append('"');
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype index = 0; index < size; ++index) {
        const char16_t c = data[index];
        if (c < 0x80) {
            switch (c) {
            case u'"':
                m_out.append("\\\"", 2);
                break;
            case u'\\':
                m_out.append("\\\\", 2);
                break;
            case u'/':
                m_out.append("\\/", 2);
                break;
            case u'\b':
                m_out.append("\\b", 2);
                break;
            case u'\f':
                m_out.append("\\f", 2);
                break;
            case u'\n':
                m_out.append("\\n", 2);
                break;
            case u'\r':
                m_out.append("\\r", 2);
                break;
            case u'\t':
                m_out.append("\\t", 2);
                break;
            default:
                if (c < 0x20) {
                    const char escape[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF] };
                    m_out.append(escape, 6);
                } else {
                    m_out.append(char(c));
                }
            }
            continue;
        }
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && index + 1 < size && QChar::isLowSurrogate(data[index + 1])) {
            code = QChar::surrogateToUcs4(c, data[index + 1]);
            ++index;
        } else if (QChar::isSurrogate(c)) {
            code = 0xFFFD;
        }
        if (code < 0x800) {
            m_out.append(char(0xC0 | (code >> 6)));
            m_out.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            m_out.append(char(0xE0 | (code >> 12)));
            m_out.append(char(0x80 | ((code >> 6) & 0x3F)));
            m_out.append(char(0x80 | (code & 0x3F)));
        } else {
            m_out.append(char(0xF0 | (code >> 18)));
            m_out.append(char(0x80 | ((code >> 12) & 0x3F)));
            m_out.append(char(0x80 | ((code >> 6) & 0x3F)));
            m_out.append(char(0x80 | (code & 0x3F)));
        }
    }
    m_out.append('"');
}

void JSONWriter::string(QStringView text)
{
    beforeValue();
    appendEscaped(text);
}

void JSONWriter::asciiString(std::string_view text)
{
    beforeValue();
    m_out.append('"');
    m_out.append(text.data(), qsizetype(text.size()));
    m_out.append('"');
}

void JSONWriter::number(double value)
{
    if (!std::isfinite(value))
        throw JSONEncodingError();
    // Integral values that a double holds exactly are written as plain integers.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        integer(std::int64_t(value));
        return;
    }
    beforeValue();
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JSONWriter::integer(std::int64_t value)
{
    beforeValue();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JSONWriter::boolean(bool value)
{
    beforeValue();
    m_out.append(value ? "true" : "false");
}

void JSONWriter::null()
{
    beforeValue();
    m_out.append("null", 4);
}

void JSONWriter::value(const AccountJSON& json)
{
    switch (json.kind()) {
    case AccountJSON::Kind::object: {
        const AccountJSON::Object members = *json.objectValue();
        beginObject();
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            key(it.key());
            value(it.value());
        }
        endObject();
        break;
    }
    case AccountJSON::Kind::array: {
        const AccountJSON::Array elements = *json.arrayValue();
        beginArray();
        for (const AccountJSON& element : elements)
            value(element);
        endArray();
        break;
    }
    case AccountJSON::Kind::string:
        string(*json.stringValue());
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
