/*
 * Checks the text helpers: counting and trimming by Unicode rules, the strict text form of UUIDs,
 * and the hex forms of a SHA-256 digest. Expected values are literals, or Qt's own UUID text where
 * random input is used.
 */
#include "wire/SHA256Digest.h"
#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;

TEST(UnicodeText, CountsUserPerceivedCharacters)
{
    // Counts are of grapheme clusters, not UTF-16 units. The two flags are four regional
    // indicators that pair up, a carriage return with its line feed counts once, and the last row
    // has four units but three characters.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        { QString(), 0 }, { QStringLiteral("abc"), 3 }, { QStringLiteral("買牛奶"), 3 },
        { QStringLiteral("e\u0301"), 1 }, // e with a combining acute accent
        { QStringLiteral("👍🏽"), 1 }, // emoji with a skin-tone modifier
        { QStringLiteral("👩‍👩‍👧‍👦"), 1 }, // family joined by ZWJ
        { QStringLiteral("🇹🇼🇯🇵"), 2 }, // two flags
        { QStringLiteral("a\r\nb"), 3 }, { QStringLiteral("𠮷野家"), 3 }, // a character outside the BMP
    };
    for (const auto& entry : cases)
        EXPECT_EQ(UnicodeText::graphemeCount(entry.text), entry.count) << entry.text.toStdString();
}

TEST(UnicodeText, TrimsEveryUnicodeSpaceAndLineBreak)
{
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral("\u3000\u00A0\t\n\u2028 會議\u0085\r\n\u2029")),
        QStringLiteral("會議"));
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral(" a b ")), QStringLiteral("a b"));
    // A zero-width space is a format character, not a space.
    EXPECT_EQ(UnicodeText::trimmed(QStringLiteral("\u200Ba")), QStringLiteral("\u200Ba"));
}

TEST(UuidText, ParsesOnlyTheHyphenatedForm)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(UuidText::upper(uuid), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(UuidText::lower(uuid), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // Index 0 tries the null UUID and the rest are random. Qt writes lower case, so only the upper
    // form needs converting before the comparison.
    for (int index = 0; index < 1000; ++index) {
        const QUuid random = index ? QUuid::createUuid() : QUuid();
        ASSERT_EQ(UuidText::upper(random), random.toString(QUuid::WithoutBraces).toUpper());
        ASSERT_EQ(UuidText::lower(random), random.toString(QUuid::WithoutBraces));
    }
    EXPECT_EQ(UuidText::parse(u"0F8FAD5B-D9CB-469F-A165-70867728950E"), uuid);
    EXPECT_EQ(UuidText::parse(u"0f8fad5b-D9CB-469f-a165-70867728950e"), uuid);
    // Each entry breaks one rule, such as braces, missing hyphens, a leading space or a wrong
    // digit. U+0130 and U+012D end in the bytes of "0" and "-", so a parser that narrowed units to
    // bytes before checking would accept them.
    for (const char16_t* bad : { u"{0f8fad5b-d9cb-469f-a165-70867728950e}",
             u"0f8fad5bd9cb469fa16570867728950e", u" 0f8fad5b-d9cb-469f-a165-70867728950e",
             u"0f8fad5b-d9cb-469f-a165-70867728950g", u"0f8fad5b-d9cb-469f-a165_70867728950e", u"",
             // Units whose low byte is a digit or a hyphen.
             u"0f8fad5b-d9cb-469f-a165-70867728950\u0130", u"0f8fad5b\u012dd9cb-469f-a165-70867728950e" }) {
        EXPECT_FALSE(UuidText::parse(bad)) << QString::fromUtf16(bad).toStdString();
        EXPECT_FALSE(UuidText::isValid(bad)) << QString::fromUtf16(bad).toStdString();
        // The same text goes in as UTF-8, so the byte form of parse has to refuse it too.
        EXPECT_FALSE(UuidText::parse(QString::fromUtf16(bad).toStdString())) << QString::fromUtf16(bad).toStdString();
    }
    EXPECT_TRUE(UuidText::isValid(u"0f8fad5b-D9CB-469f-a165-70867728950e"));
}

TEST(SHA256Digest, HexDigitsAreTwoLowerCaseDigitsPerByte)
{
    const SHA256Digest digest = SHA256Digest::hash("abc");
    EXPECT_EQ(
        digest.hexText(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(digest.hexDigits().size(), 32);
    EXPECT_EQ(digest.hexDigits().join(QString()), digest.hexText());
    // The byte 0x0a must give "0a": a dropped leading zero would shift all digits after it in the
    // joined text.
    EXPECT_EQ(SHA256Digest(QByteArray("\x0a\xff", 2)).hexDigits(), QStringList({ "0a", "ff" }));
}
