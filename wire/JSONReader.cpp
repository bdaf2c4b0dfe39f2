/*
 * Turns JSON bytes into typed values, with simdjson doing the parsing. Building a JSONDocument
 * parses the bytes at once, with its own or a borrowed parser, and leaves the root element.
 * Decoders then pass elements to the JSONRead functions, which convert them and report a mismatch
 * by throwing through fail(). Elements point into the parser's memory, so they must be read before
 * that parser takes another document or goes away. accountJSON() copies a whole tree out
 * recursively, sharing short key strings through a per-thread table.
 */
#include "wire/JSONReader.h"

#include "wire/WholeNumber.h"

#include "wire/Error.h"
#include "wire/HugePages.h"
#include "wire/UuidText.h"

#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <cstring>

namespace prane {

JSONDocument::JSONDocument(QByteArrayView json)
    : JSONDocument(QByteArray::fromRawData(json.data(), json.size()))
{
}

// m_parser stays null here: the caller owns the parser and must keep it alive as long as the
// elements are used.
JSONDocument::JSONDocument(simdjson::dom::parser& parser, const QByteArray& json) { parse(parser, json); }

JSONDocument::JSONDocument(simdjson::dom::parser& parser, QByteArrayView json)
{
    parse(parser, QByteArray::fromRawData(json.data(), json.size()));
}

JSONDocument::JSONDocument(const char* json)
    : JSONDocument(QByteArrayView(json))
{
}

namespace {

    // The parser's buffers for a large document: fresh memory of several times its size, of which
    // the parse touches tens of megabytes. Backed by huge pages, that costs a few hundred page
    // faults instead of tens of thousands. The sizes are the parser's own (document::allocate and
    // dom_parser_implementation::set_capacity).
    void prepareForLargeDocument(simdjson::dom::parser& parser, size_t length)
    {
        // Allocating now, before the parse writes anything, is what lets the advice reach
        // untouched pages. A failure is left for parse() to meet and report.
        if (parser.allocate(length) != simdjson::SUCCESS || parser.doc.allocate(length) != simdjson::SUCCESS)
            return;
        // The tape takes eight bytes per unit: a length of 4194304 gives 4194307, rounded up to
        // 4194368, so 33554944 bytes.
        preferHugePages(parser.doc.tape.get(), SIMDJSON_ROUNDUP_N(length + 3, 64) * sizeof(std::uint64_t));
        preferHugePages(
            parser.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * length / 3 + simdjson::SIMDJSON_PADDING, 64));
        if (parser.implementation)
            preferHugePages(parser.implementation->structural_indexes.get(),
                (SIMDJSON_ROUNDUP_N(length, 64) + 2 + 7) * sizeof(std::uint32_t));
    }

}

JSONDocument::JSONDocument(const QByteArray& json)
    : m_parser(std::make_unique<simdjson::dom::parser>())
{
    parse(*m_parser, json);
}

void JSONDocument::parse(simdjson::dom::parser& parser, const QByteArray& json)
{
    // simdjson reads a little past the end of its input, so without enough spare capacity it must
    // work on a padded copy. An array made by fromRawData() reports a capacity of 0, which makes
    // the difference negative and forces the copy, so a view's neighbouring memory is not read.
    const bool copy = json.capacity() - json.size() < qsizetype(simdjson::SIMDJSON_PADDING);
    // A reused parser that is already large enough skips this, as its buffers are kept and have no
    // need to be allocated again.
    if (json.size() >= largeDocument && parser.capacity() < size_t(json.size()))
        prepareForLargeDocument(parser, size_t(json.size()));
    const auto result = parser.parse(json.constData(), size_t(json.size()), copy);
    if (result.error())
        JSONRead::fail(simdjson::error_message(result.error()));
    // The unchecked access is valid because fail() throws on any error above.
    m_root = result.value_unsafe();
}

// The reader builds an object's members straight into AccountJSON's own layout.
struct AccountJSONReading {
    using Members = AccountJSON::Members;
    static AccountJSON object(Members members) { return AccountJSON::fromMembers(std::move(members)); }
};

namespace {

    // The same few keys name the members of every record, document after document: each short
    // key is converted once per thread and shared from then on, instead of an allocation per
    // member. An open-addressed table that starts over when half full, so it stays small.
    class KeyStrings {
    public:
        QString text(std::string_view key)
        {
            // Longer keys are converted anew each time; the limit also keeps the length within the
            // entry's one byte.
            if (key.size() > maxLength)
                return JSONRead::text(key);
            // Probing moves on one slot at a time and wraps around. It ends because at least half
            // of the slots are free.
            for (size_t slot = hash(key);; ++slot) {
                Entry& entry = m_entries[slot % m_entries.size()];
                if (!entry.used) {
                    // With 256 slots, the 129th different key empties the table and is then looked
                    // up again. That second call finds a free slot at once, so it goes no deeper.
                    if (m_used == m_entries.size() / 2) {
                        clear();
                        return text(key);
                    }
                    ++m_used;
                    entry.used = true;
                    entry.length = std::uint8_t(key.size());
                    std::memcpy(entry.bytes, key.data(), key.size());
                    entry.text = JSONRead::text(key);
                    return entry.text;
                }
                // Different keys can land on the same slot, so the length and the bytes decide,
                // not the hash.
                if (entry.length == key.size() && std::memcmp(entry.bytes, key.data(), key.size()) == 0)
                    return entry.text;
            }
        }

    private:
        static constexpr size_t maxLength = 32;

        struct Entry {
            bool used = false;
            std::uint8_t length = 0;
            // Only the first `length` bytes hold the key, and only while `used` is set.
            char bytes[maxLength];
            QString text;
        };

        static size_t hash(std::string_view key)
        {
            // The first and last eight bytes and the length tell the keys of a document apart.
            std::uint64_t head = 0;
            std::uint64_t tail = 0;
            // Keys of 8 to 15 bytes have overlapping head and tail, which does no harm. A shorter
            // key goes into head alone, the rest of it staying zero, so no byte outside the key is
            // read.
            if (key.size() >= 8) {
                std::memcpy(&head, key.data(), 8);
                std::memcpy(&tail, key.data() + key.size() - 8, 8);
            } else {
                std::memcpy(&head, key.data(), key.size());
            }
            std::uint64_t mixed = head ^ (tail * 0x9E3779B97F4A7C15u) ^ key.size();
            mixed = (mixed ^ (mixed >> 29)) * 0xBF58476D1CE4E5B9u;
            // The slot comes from the low eight bits alone, so the high bits are folded down into
            // them.
            return size_t(mixed ^ (mixed >> 32));
        }

        void clear()
        {
            // Strings handed out earlier stay valid, since callers hold their own QString sharing
            // the text.
            for (Entry& entry : m_entries)
                entry = Entry();
            m_used = 0;
        }

        std::array<Entry, 256> m_entries;
        size_t m_used = 0;
    };

    // One table per thread, so lookups need no lock.
    thread_local KeyStrings keyStrings;

}

namespace JSONRead {

    void fail(std::string_view what, std::string_view key)
    {
        // The two parts join as "missing member: title"; without a key only the first is kept.
        QString detail = QString::fromUtf8(what.data(), qsizetype(what.size()));
        if (!key.empty())
            detail += QStringLiteral(": ") + QString::fromUtf8(key.data(), qsizetype(key.size()));
        throw JSONDecodingError(detail);
    }

    Object object(Element element, std::string_view what)
    {
        Object result;
        // get() returns an error code, where anything but zero means failure; `result` is set only
        // on success.
        if (element.get_object().get(result))
            fail("expected an object", what);
        return result;
    }

    Array array(Element element, std::string_view what)
    {
        Array result;
        if (element.get_array().get(result))
            fail("expected an array", what);
        return result;
    }

    std::optional<Element> member(Object object, std::string_view key)
    {
        Element result;
        // The error is tested first because `result` refers to no value when the key was not
        // found.
        if (object.at_key(key).get(result) || result.is_null())
            return std::nullopt;
        return result;
    }

    Element required(Object object, std::string_view key)
    {
        Element result;
        // Missing and null are told apart only for the message; both are refused.
        if (object.at_key(key).get(result))
            fail("missing member", key);
        if (result.is_null())
            fail("null member", key);
        return result;
    }

    QString text(std::string_view utf8)
    {
        // Only text that starts with these three bytes needs the slower decoder.
        if (!utf8.starts_with("\xEF\xBB\xBF"))
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    }

    QString string(Element element, std::string_view what)
    {
        std::string_view text;
        if (element.get_string().get(text))
            fail("expected a string", what);
        return JSONRead::text(text);
    }

    double number(Element element, std::string_view what)
    {
        double value;
        if (element.get_double().get(value))
            fail("expected a number", what);
        return value;
    }

    std::int64_t integer(Element element, std::string_view what)
    {
        std::int64_t value;
        // Integers are taken directly, so large ones keep every digit instead of passing through a
        // double.
        if (!element.get_int64().get(value))
            return value;
        double real;
        // Reached by values such as 3.0, which wholeNumber() turns into 3, and by integers too
        // large for a signed 64-bit value.
        if (element.get_double().get(real))
            fail("expected an integer", what);
        const std::optional<std::int64_t> whole = wholeNumber(real);
        if (!whole)
            fail("expected an integer", what);
        return *whole;
    }

    bool boolean(Element element, std::string_view what)
    {
        bool value;
        if (element.get_bool().get(value))
            fail("expected a Boolean", what);
        return value;
    }

    QUuid uuid(Element element, std::string_view what)
    {
        std::string_view text;
        if (element.get_string().get(text))
            fail("expected a string", what);
        const auto parsed = UuidText::parse(text);
        if (!parsed)
            fail("expected a UUID", what);
        return *parsed;
    }

    AccountJSON accountJSON(Element element)
    {
        // Each container calls this function again for its contents, so the stack depth follows
        // the nesting, which the parser limits.
        switch (element.type()) {
        case simdjson::dom::element_type::OBJECT: {
            const Object object(element);
            AccountJSONReading::Members members;
            members.reserve(object.size());
            // The reference saves a thread-local lookup for each member.
            KeyStrings& keys = keyStrings;
            for (const auto field : object)
                members.emplace_back(keys.text(field.key), accountJSON(field.value));
            return AccountJSONReading::object(std::move(members));
        }
        case simdjson::dom::element_type::ARRAY: {
            const Array array(element);
            AccountJSON::Array elements;
            elements.reserve(qsizetype(array.size()));
            for (const Element value : array)
                elements.append(accountJSON(value));
            return AccountJSON(std::move(elements));
        }
        case simdjson::dom::element_type::STRING:
            return AccountJSON(string(element, "string"));
        // All three number types end up as a double, so integers beyond 2^53 may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        case simdjson::dom::element_type::INT64:
        case simdjson::dom::element_type::UINT64:
        case simdjson::dom::element_type::DOUBLE:
            return AccountJSON(number(element, "number"));
        case simdjson::dom::element_type::BOOL:
            return AccountJSON(bool(element));
        case simdjson::dom::element_type::NULL_VALUE:
            return {};
        }
        return {};
    }

}

}
