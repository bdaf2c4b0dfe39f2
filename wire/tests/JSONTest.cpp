/*
 * Checks how JSON text becomes AccountJSON values or a JSONDocument read through JSONRead, and how
 * JSONWriter turns values back into text. Many cases go round the whole path: a value is built or
 * parsed, written, and compared as a value, as bytes or as the bits of a double. Malformed text
 * has to throw JSONDecodingError, while a lookup that finds nothing answers null, and the HTTP
 * error cases depend on that difference. The tests share no state; within the large document test,
 * one parser is deliberately used again from document to document.
 */
#include "wire/AccountHTTPError.h"
#include "wire/AccountJSON.h"
#include "wire/Error.h"
#include "wire/JSONReader.h"
#include "wire/JSONWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace prane;

TEST(AccountJSON, ReadsEachKindIntoItsOwnCase)
{
    // The string "true" must stay a string, and white space around and between tokens must not
    // change the kind.
    const struct {
        const char* json;
        AccountJSON::Kind kind;
    } cases[] = {
        { "true", AccountJSON::Kind::boolean },
        { "1", AccountJSON::Kind::number },
        { "\"true\"", AccountJSON::Kind::string },
        { "[]", AccountJSON::Kind::array },
        { "{}", AccountJSON::Kind::object },
        { "null", AccountJSON::Kind::null },
        { " \n{ \"a\" :\t[1, 2.5, \"x\"] }\n", AccountJSON::Kind::object },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(AccountJSON::parse(entry.json).kind(), entry.kind) << entry.json;
    // These cover empty and unclosed text, a trailing comma, a missing colon, a cut-off literal, a
    // byte that is not UTF-8, a second root value, and numbers JSON or a double cannot hold: 1e400
    // is above the largest double, about 1.8e308.
    for (const char* bad : { "", "{", "[1,]", "{\"a\" 1}", "nul", "\"\xff\"", "1 2", "NaN", "1e400", "] [" })
        EXPECT_THROW(AccountJSON::parse(bad), JSONDecodingError) << bad;
}

TEST(AccountJSON, LookupsNeverFail)
{
    const AccountJSON json = AccountJSON::parse(R"({"error": {"code": "VERSION_CONFLICT"}, "gone": null})");
    EXPECT_EQ(json.value("error").value("code").stringValue(), QStringLiteral("VERSION_CONFLICT"));
    EXPECT_TRUE(json.value("gone").isNull());
    // A missing member reads as null, and null can itself be asked for a member, so a chain of
    // lookups needs no check between its steps. A member that is present but null looks the same
    // from here.
    EXPECT_TRUE(json.value("missing").value("deeper").isNull());
    for (const char* notObject : { "[1]", "\"s\"", "null", "3" })
        EXPECT_TRUE(AccountJSON::parse(notObject).value("a").isNull()) << notObject;
    // The typed getters do not convert: the number 1 is neither a string nor true, and the string
    // "1" is not a number.
    EXPECT_FALSE(AccountJSON::parse("1").stringValue());
    EXPECT_FALSE(AccountJSON::parse("\"1\"").numberValue());
    EXPECT_FALSE(AccountJSON::parse("1").boolValue());
}

TEST(AccountJSON, FindsEveryMemberOfSmallAndLargeObjects)
{
    // Each size is searched for all its keys. The index is padded to two digits so that the keys
    // sort in the order of their numbers, k00 to k39 at the largest size.
    for (const int size : { 1, 16, 17, 40 }) {
        AccountJSON::Object members;
        for (int index = 0; index < size; ++index)
            members.insert(QStringLiteral("k%1").arg(index, 2, 10, QLatin1Char('0')), index);
        const AccountJSON json(members);
        for (int index = 0; index < size; ++index)
            EXPECT_EQ(json.value(QStringLiteral("k%1").arg(index, 2, 10, QLatin1Char('0'))).numberValue(),
                double(index))
                << size;
        // The misses fall at different places in key order: k99 after every key, k before every
        // key, and k000 just after k00, which it begins with.
        for (const QString& missing : { QStringLiteral("k99"), QStringLiteral("k"), QStringLiteral("k000") })
            EXPECT_TRUE(json.value(missing).isNull()) << size;
    }
}

TEST(AccountJSON, DeepEquality)
{
    auto json = [](const char* text) { return AccountJSON::parse(text); };
    // Both spellings give the same double, so how a number was written plays no part in equality.
    // The order of array items counts; the order of object members does not.
    EXPECT_EQ(json(R"({"a": 1})"), json(R"({"a": 1.0})"));
    EXPECT_NE(json(R"({"a": 1})"), json(R"({"a": "1"})"));
    EXPECT_NE(json("[1, 2]"), json("[2, 1]"));
    EXPECT_EQ(json(R"({"a": 1, "b": [true, null]})"), json(R"({"b": [true, null], "a": 1})"));
    EXPECT_NE(json(R"({"a": 1})"), json(R"({"a": 1, "b": 2})"));
    EXPECT_EQ(AccountJSON(0.0), AccountJSON(-0.0));
    // NaN differs from itself as in plain double comparison, also inside arrays. A shortcut that
    // took a value to be equal to itself without looking inside would break this.
    const AccountJSON nan(std::nan(""));
    EXPECT_NE(nan, nan);
    EXPECT_NE(AccountJSON(AccountJSON::Array { nan }), AccountJSON(AccountJSON::Array { nan }));
    EXPECT_NE(json("null"), json("false"));
}

TEST(AccountJSON, ObjectsReadInAnyOrderMatchBuiltOnes)
{
    // Keys out of order, repeated (the last one stands) and beyond ASCII, where order is by UTF-16 unit.
    const AccountJSON read = AccountJSON::parse(
        R"({"b": 1, "\ud83d\ude00": 2, "a": {"y": 1, "x": 2}, "b": 3, "\uffee": 4, "B": 5, "a": [6]})");
    // By UTF-16 unit the emoji, which starts with D83D, sorts before U+FFEE, although its code
    // point is the higher one. The expected key order is therefore B, a, b, emoji, U+FFEE. The
    // repeated b ends as 3 and the repeated a as [6], not as its earlier object.
    const AccountJSON built(AccountJSON::Object {
        { QStringLiteral("b"), 3 },
        { QString::fromUtf8("\xf0\x9f\x98\x80"), 2 },
        { QString::fromUtf8("\xef\xbf\xae"), 4 },
        { QStringLiteral("B"), 5 },
        { QStringLiteral("a"), AccountJSON::Array { 6 } },
    });
    EXPECT_EQ(read, built);
    EXPECT_EQ(read.toJson(), built.toJson());
    EXPECT_EQ(read.value("b").numberValue(), 3.0);
    EXPECT_EQ(read.objectValue()->keys(), built.objectValue()->keys());
    // An object taken out and wrapped again has to write the same text, so its members must still
    // be in order.
    EXPECT_EQ(AccountJSON(*read.objectValue()).toJson(), read.toJson());
    EXPECT_TRUE(read.value("c").isNull());
}

// U+FEFF is a character like any other in a string or a key, at its start too: only a file's
// first bytes can be a byte order mark.
TEST(AccountJSON, ALeadingZeroWidthNoBreakSpaceIsKept)
{
    const QString bom(QChar(0xFEFF));
    // The character comes both as an escape and as its raw bytes EF BB BF, because the two may be
    // decoded differently. The keys with and without it must stay two separate members.
    const AccountJSON read = AccountJSON::parse(
        "{\"\\ufeffa\": 1, \"a\": 2, \"\xEF\xBB\xBF\xEF\xBB\xBF\": 3, \"b\": [\"\xEF\xBB\xBF\xE6\x9C\x83\", "
        "\"\\ufeff\\ufeff\", \"x\\ufeff\"]}");
    const AccountJSON::Array texts { AccountJSON(QString(bom + QStringLiteral("會"))),
        AccountJSON(QString(bom + bom)), AccountJSON(QString(QStringLiteral("x") + bom)) };
    EXPECT_EQ(read,
        AccountJSON(
            AccountJSON::Object { { QString(bom + QStringLiteral("a")), 1 }, { QStringLiteral("a"), 2 },
                { QString(bom + bom), 3 }, { QStringLiteral("b"), AccountJSON(texts) } }));
    // Keys longer than those shared, and the typed reader.
    const QString longKey = bom + QStringLiteral("a_key_that_is_longer_than_thirty_two_bytes");
    // This key has 43 characters, the first of them U+FEFF. It is read through JSONRead here, so
    // the typed path is held to the same rule as AccountJSON.
    const JSONDocument document(QByteArray("{\"" + longKey.toUtf8() + "\": \"\\ufeff\"}"));
    for (const auto field : JSONRead::object(document.root(), "root")) {
        EXPECT_EQ(JSONRead::text(field.key), longKey);
        EXPECT_EQ(JSONRead::string(field.value, "value"), bom);
    }
    EXPECT_EQ(AccountJSON::parse(AccountJSON(read).toJson()), read);
}

TEST(AccountJSON, RepeatedKeysReadAsTheirOwnText)
{
    // Keys repeated across records, more distinct keys than are kept shared, keys too long to be
    // shared, keys beyond ASCII and the empty key.
    const QString longKey = QStringLiteral("a_key_that_is_longer_than_thirty_two_bytes");
    QByteArray text = "[";
    AccountJSON::Array built;
    // With 300 distinct keys over 600 records, each numbered key appears twice: k299 is in records
    // 299 and 599. A key mixed up with another would show in the comparison with the built array.
    for (int index = 0; index < 600; ++index) {
        const QString distinct = QStringLiteral("k%1").arg(index % 300);
        text += QStringLiteral(R"(%1{"id": %2, "%3": %2, "%4": "x", "鍵": true, "": null})")
                    .arg(index ? QStringLiteral(",") : QString())
                    .arg(index)
                    .arg(distinct, longKey)
                    .toUtf8();
        built.append(AccountJSON::Object { { QStringLiteral("id"), index }, { distinct, index },
            { longKey, "x" }, { QStringLiteral("鍵"), true }, { QString(), nullptr } });
    }
    text += "]";
    const AccountJSON read = AccountJSON::parse(text);
    EXPECT_EQ(read, AccountJSON(built));
    EXPECT_EQ(read.toJson(), AccountJSON(built).toJson());
    // Record 599 has the key k299, since 599 % 300 is 299, and its value is the index itself.
    EXPECT_EQ(read.arrayValue()->at(599).value(QStringLiteral("k299")).numberValue(), 599.0);
}

// A large document's parser is made ready for it before the parse: what it reads must be what the
// text says, from a fresh parser, one that read a small document before and one that read a
// larger one.
TEST(JSONDocument, LargeDocumentsReadWhole)
{
    QByteArray text = "[";
    qsizetype count = 0;
    // The text grows until it is at least 4096 bytes past the limit, so it counts as large
    // whatever value largeDocument has.
    while (text.size() < JSONDocument::largeDocument + 4096) {
        text += (count ? "," : "") + QByteArray(R"({"n":)") + QByteArray::number(count) + R"(,"t":"第)"
            + QByteArray::number(count) + R"(項"})";
        ++count;
    }
    text += "]";
    // Each record holds its own position twice, as a number and inside a text, so a shifted or
    // damaged record is noticed. The final count catches a document that ends early with all its
    // records right.
    const auto readsWhole = [&](const JSONDocument& document) {
        qsizetype index = 0;
        for (const auto element : JSONRead::array(document.root(), "root")) {
            const auto object = JSONRead::object(element, "item");
            if (JSONRead::integer(JSONRead::required(object, "n"), "n") != index
                || JSONRead::string(JSONRead::required(object, "t"), "t")
                    != QStringLiteral("第%1項").arg(index))
                return false;
            ++index;
        }
        return index == count;
    };
    EXPECT_TRUE(readsWhole(JSONDocument(text)));
    // The same parser serves all the documents below. A simdjson parser reuses its buffers, so a
    // new parse invalidates what the previous one produced; the inner scopes end each document
    // before the next parse begins.
    simdjson::dom::parser parser;
    {
        const JSONDocument small(parser, QByteArrayView("[1]"));
    }
    EXPECT_TRUE(readsWhole(JSONDocument(parser, text)));
    {
        // The 4 MiB of trailing spaces are valid JSON and make the input larger without changing
        // its content.
        const JSONDocument larger(parser, text + QByteArray(4 << 20, ' '));
    }
    EXPECT_TRUE(readsWhole(JSONDocument(parser, text)));
}

TEST(JSONWriter, WritesCanonicalText)
{
    // Compact output sorts the keys, escapes the slash and leaves characters beyond ASCII as they
    // are. Whole numbers keep their digits from -2^63 up to just below 2^64: 18446744073709550000
    // rounds to the double 2^64 - 2048 and is written out in full, while 2^64 itself gets an
    // exponent.
    const struct {
        const char* input;
        const char* compact;
    } cases[] = {
        { R"({"b": 1, "a": {"d": [], "c": {}}})", R"({"a":{"c":{},"d":[]},"b":1})" },
        { "5.0", "5" },
        { "-0.5", "-0.5" },
        { "0.1", "0.1" },
        { "787654321.123456", "787654321.123456" },
        { "1e21", "1e+21" },
        // Beyond 2^53 the value is rounded on reading, also beyond 64 bits; whole numbers past 64
        // bits are written with an exponent, which the strict reader takes.
        { "9007199254740993", "9007199254740992" },
        { "[100000000000000000000000, -18446744073709551617]", "[1e+23,-1.8446744073709552e+19]" },
        { "[18446744073709550000, -9223372036854775807]", "[18446744073709549568,-9223372036854775808]" },
        { "[18446744073709551616, -9223372036854777856]", "[1.8446744073709552e+19,-9.223372036854778e+18]" },
        { R"("a/b \"q\" \\ é 中 😀")", R"("a\/b \"q\" \\ é 中 😀")" },
        { R"("\u0001\b\f\n\r\t\u001f")", R"("\u0001\b\f\n\r\t\u001f")" },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(AccountJSON::parse(entry.input).toJson(), QByteArray(entry.compact)) << entry.input;

    // Pretty output indents by two spaces a level and puts a space on both sides of the colon; an
    // empty array stays on one line.
    EXPECT_EQ(AccountJSON::parse(R"({"b": [1, {"c": null}], "a": true, "e": []})").toJson(JSONFormat::pretty),
        QByteArray("{\n  \"a\" : true,\n  \"b\" : [\n    1,\n    {\n      \"c\" : null\n    }\n  ],\n  \"e\" "
                   ": []\n}"));
}

namespace {

// Writes one string with a fresh writer, without going through AccountJSON, so the text can hold
// units that no valid JSON input would produce.
QByteArray written(QStringView text)
{
    JSONWriter writer;
    writer.string(text);
    return writer.take();
}

}

TEST(JSONWriter, EscapesStringsUnitByUnit)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the length, without which the row starting with U+0000 would be empty.
    // The code points around U+07FF, U+0800 and the surrogate range sit where the UTF-8 length or
    // the handling changes. In the row de00 d83d d83d de00, the first two units are alone and the
    // last two form a pair: a high surrogate must not swallow a unit that does not complete it.
    // Some literals are split because a hex escape would otherwise take in the following letter or
    // digit.
    const struct {
        std::u16string_view text;
        const char* json;
    } cases[] = {
        { u""sv, "\"\"" },
        { u"plain ascii text, longer than a block"sv, "\"plain ascii text, longer than a block\"" },
        { u"a/b\"c\\d"sv, "\"a\\/b\\\"c\\\\d\"" },
        { u"\u0000\u0001\u001f\u007f \b\f\n\r\t"sv, "\"\\u0000\\u0001\\u001f\x7f \\b\\f\\n\\r\\t\"" },
        { u"\u00e9\u07ff\u0800\u4e2d\ud7ff\ue000\uffff"sv, "\"\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe4\xb8\xad\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\"" },
        { u"\U0001F600\U0010FFFF"sv, "\"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"" },
        // Lone surrogates, at either end and in the middle, become U+FFFD.
        { u"\xd800"sv, "\"\xef\xbf\xbd\"" },
        { u"a\xdc00" "b\xd83d"sv, "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"" },
        { u"\xde00\xd83d\xd83d\xde00"sv, "\"\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\x98\x80\"" },
        { u"\u958b\u6703\u6e96\u5099\u5831\u544a\u0033\u6708\uff1a"sv, "\"\xe9\x96\x8b\xe6\x9c\x83\xe6\xba\x96\xe5\x82\x99\xe5\xa0\xb1\xe5\x91\x8a" "3\xe6\x9c\x88\xef\xbc\x9a\"" },
    };
    for (const auto& entry : cases) {
        const QStringView text(entry.text.data(), qsizetype(entry.text.size()));
        EXPECT_EQ(written(text), QByteArray(entry.json)) << text.toString().toStdString();
    }
}

TEST(JSONWriter, FragmentsWrittenAheadMatchWritingInPlace)
{
    const AccountJSON inner = AccountJSON::parse(R"({"b": [1, {"c": "x/y"}], "a": {}})");
    for (const JSONFormat format : { JSONFormat::compact, JSONFormat::pretty }) {
        JSONWriter direct(format);
        direct.beginObject();
        direct.key("list");
        direct.beginArray();
        direct.value(inner);
        direct.value(inner);
        direct.endArray();
        direct.endObject();

        JSONWriter ahead(format);
        // The fragment starts at depth 2, the level inside the object and its array, so that its
        // pretty lines are indented for the place they will go.
        ahead.beginFragment(2);
        ahead.value(inner);
        const QByteArray text = ahead.take();
        JSONWriter spliced(format);
        spliced.beginObject();
        spliced.key("list");
        spliced.beginArray();
        // The depth must equal the one given to beginFragment, or the spliced lines would be
        // indented wrongly.
        ASSERT_EQ(spliced.depth(), 2);
        // The same bytes go in first and second place, so the comma between them has to come from
        // the receiving writer and not from the fragment.
        spliced.fragment(text);
        spliced.fragment(text);
        spliced.endArray();
        spliced.endObject();
        EXPECT_EQ(spliced.take(), direct.take()) << int(format);
    }
}

TEST(JSONWriter, RefusesNumbersWithoutJSONForm)
{
    // JSON has no NaN or infinity. The writer throws instead of putting null in their place, also
    // when the number lies deep in an object.
    EXPECT_THROW(AccountJSON(std::nan("")).toJson(), JSONEncodingError);
    EXPECT_THROW(
        AccountJSON(AccountJSON::Object { { "a", AccountJSON(HUGE_VAL) } }).toJson(), JSONEncodingError);
}

TEST(JSONWriter, ShortestDoublesReadBackExactly)
{
    // These need up to 17 significant digits, such as 0.1 + 0.2, or lie at the ends of the range:
    // the smallest subnormal and the largest finite double.
    for (double value : { 0.1 + 0.2, 1.0 / 3.0, 797000000.000001, -1e-7, 5e-324, 1.7976931348623157e308 }) {
        const QByteArray text = AccountJSON(value).toJson();
        EXPECT_EQ(*AccountJSON::parse(text).numberValue(), value) << text.constData();
    }
}

// Every number the writer prints reads back through the strict reader of stored files as the same
// double: the edges of 64-bit integers and random bits of every magnitude.
TEST(JSONWriter, PrintsNoNumberItsReaderRefuses)
{
    std::vector<double> values
        = { 9007199254740992.0, 9223372036854775807.0, 18446744073709549568.0, 18446744073709551616.0,
              -9223372036854775808.0, -9223372036854774784.0, 1e20, -1e20, 1.2345678901234567e20,
              -1.2345678901234567e21, 0.0, -0.0, 5e-324, 1.7976931348623157e308, -1.7976931348623157e308 };
    // The fixed seed makes each run try the same numbers, so a failure can be repeated.
    std::mt19937_64 random(20261215);
    while (values.size() < 20000) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits can also spell infinity or NaN, which the writer refuses, so those draws are
        // dropped.
        if (!std::isfinite(value))
            continue;
        // Each accepted draw adds two values: the random double, and a signed whole number from 1
        // to below 2^80. For example, a remainder of 500 with k = 60 gives 1.5 * 2^60.
        values.push_back(value);
        // Whole numbers around 2^k, where the integer and exponent forms meet.
        values.push_back(std::trunc(std::ldexp(1.0 + double(bits % 1000) / 1000.0, int(bits % 80)))
            * ((bits >> 40) % 2 ? -1 : 1));
    }
    for (const double value : values) {
        JSONWriter writer;
        writer.beginArray();
        writer.number(value);
        writer.endArray();
        const QByteArray text = writer.take();
        double read = 0;
        // A refusal is reported together with its text and the loop goes on, so one bad number
        // does not hide the others.
        try {
            const JSONDocument document(text);
            read = JSONRead::number(document.root().at(0), "number");
        } catch (const JSONDecodingError&) {
            ADD_FAILURE() << "refused: " << text.constData();
            continue;
        }
        // Bit for bit: -0 keeps its sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value))
            << text.constData();
    }
}

TEST(AccountHTTPError, CodeComesFromTheErrorObject)
{
    // Only a string at error.code is taken. A number there, a code at the top level, an empty body
    // and a body that is not JSON all end as HTTP_ERROR, and the status is kept in every case.
    const struct {
        int status;
        const char* body;
        const char* code;
    } cases[] = {
        { 409, R"({"error": {"code": "VERSION_CONFLICT"}})", "VERSION_CONFLICT" },
        { 500, "", "HTTP_ERROR" },
        { 500, R"({"error": {"code": 7}})", "HTTP_ERROR" },
        { 502, "<html>bad gateway</html>", "HTTP_ERROR" },
        { 400, R"({"code": "TOP_LEVEL"})", "HTTP_ERROR" },
    };
    for (const auto& entry : cases) {
        const AccountHTTPError error
            = AccountHTTPError::fromResponse(entry.status, AccountJSON::parseResponseBody(entry.body));
        EXPECT_EQ(error.status, entry.status);
        EXPECT_EQ(error.code, QString::fromUtf8(entry.code)) << entry.body;
    }
    // An empty body becomes an empty object and unreadable text becomes null, neither of which
    // throws. Looking up error in either gives null, so fromResponse can treat them alike.
    EXPECT_EQ(AccountJSON::parseResponseBody(""), AccountJSON(AccountJSON::Object {}));
    EXPECT_TRUE(AccountJSON::parseResponseBody("not json").isNull());
}
