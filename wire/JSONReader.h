#pragma once

#include "wire/AccountJSON.h"

#include <QUuid>

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace prane {

// A parsed JSON document for decoders that read straight into their own structs. Elements stay
// valid while the document lives. Every failure throws JSONDecodingError naming the member.
class JSONDocument {
public:
    // Throws JSONDecodingError when the bytes are not one JSON value. Bytes with at least
    // simdjson::SIMDJSON_PADDING bytes of spare capacity are parsed in place, others copied.
    explicit JSONDocument(const QByteArray& json);
    explicit JSONDocument(QByteArrayView json);
    explicit JSONDocument(const char* json);
    // Parses with `parser`, reusing its memory; elements stay valid until its next document.
    JSONDocument(simdjson::dom::parser& parser, const QByteArray& json);
    JSONDocument(simdjson::dom::parser& parser, QByteArrayView json);
    JSONDocument(const JSONDocument&) = delete;
    JSONDocument& operator=(const JSONDocument&) = delete;

    simdjson::dom::element root() const { return m_root; }

    // From this size on the parser's memory is prepared for a large document.
    static constexpr qsizetype largeDocument = 4 << 20;

private:
    void parse(simdjson::dom::parser& parser, const QByteArray& json);

    std::unique_ptr<simdjson::dom::parser> m_parser;
    simdjson::dom::element m_root;
};

namespace JSONRead {

    using Element = simdjson::dom::element;
    using Object = simdjson::dom::object;
    using Array = simdjson::dom::array;

    [[noreturn]] void fail(std::string_view what, std::string_view key = {});

    Object object(Element element, std::string_view what);
    Array array(Element element, std::string_view what);

    // A member that is missing or null reads as absent.
    std::optional<Element> member(Object object, std::string_view key);
    Element required(Object object, std::string_view key);

    // The text of UTF-8 bytes read from a document, a U+FEFF at its start kept like any other
    // character (QString::fromUtf8 drops it as a byte order mark).
    QString text(std::string_view utf8);
    QString string(Element element, std::string_view what);
    double number(Element element, std::string_view what);
    // An integral number that fits 64 bits (3 and 3.0 both read as 3).
    std::int64_t integer(Element element, std::string_view what);
    bool boolean(Element element, std::string_view what);
    // Strict 36-character UUID text in either letter case.
    QUuid uuid(Element element, std::string_view what);

    AccountJSON accountJSON(Element element);

}

}
