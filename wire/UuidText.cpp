/*
 * Converts between QUuid and its hyphenated text without going through QUuid's own parser or
 * formatter. Writing takes the bytes in text order and looks up each half in a digit string, which
 * alone decides the letter case. Reading goes the other way through a table of digit values, in
 * one template for both Latin-1 and UTF-16 text; the public functions check the length before they
 * call it.
 */
#include "wire/UuidText.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace prane::UuidText {

namespace {

    // The hyphenated text written straight from the bytes: one allocation, no case pass. Items are
    // named this way by the thousand when a large planner is shown.
    QString format(const QUuid& uuid, const char* digits)
    {
        // Shifts put the high byte of each field first, the order of the text, whatever the
        // machine's byte order.
        const std::uint8_t bytes[16] = { std::uint8_t(uuid.data1 >> 24), std::uint8_t(uuid.data1 >> 16),
            std::uint8_t(uuid.data1 >> 8), std::uint8_t(uuid.data1), std::uint8_t(uuid.data2 >> 8),
            std::uint8_t(uuid.data2), std::uint8_t(uuid.data3 >> 8), std::uint8_t(uuid.data3), uuid.data4[0],
            uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6],
            uuid.data4[7] };
        // 32 digits and 4 hyphens; the loop below writes all 36, so nothing stays uninitialized.
        QString text(36, Qt::Uninitialized);
        QChar* out = text.data();
        for (int index = 0; index < 16; ++index) {
            // Before these bytes the hyphens land at text positions 8, 13, 18 and 23, where
            // readBytes() expects them.
            if (index == 4 || index == 6 || index == 8 || index == 10)
                *out++ = u'-';
            *out++ = QLatin1Char(digits[bytes[index] >> 4]);
            *out++ = QLatin1Char(digits[bytes[index] & 0xF]);
        }
        return text;
    }

}

QString upper(const QUuid& uuid) { return format(uuid, "0123456789ABCDEF"); }

QString lower(const QUuid& uuid) { return format(uuid, "0123456789abcdef"); }

namespace {

    // Hexadecimal digit values by character; 255 for every other character.
    constexpr auto hexValues = [] {
        std::array<std::uint8_t, 256> table {};
        table.fill(255);
        for (int c = 0; c < 10; ++c)
            table['0' + c] = std::uint8_t(c);
        for (int c = 0; c < 6; ++c) {
            table['a' + c] = std::uint8_t(10 + c);
            table['A' + c] = std::uint8_t(10 + c);
        }
        return table;
    }();

    // Reads the 16 bytes of 36 characters of 8-4-4-4-12 text; false for any other character
    // (code units beyond one byte included).
    template <typename Char>
    bool readBytes(const Char* text, std::uint8_t (&bytes)[16])
    {
        // Reads up to index 35 with no length check, so callers must have made sure of 36
        // characters.
        if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
            return false;
        // Offsets of the 16 two-digit groups.
        static constexpr std::uint8_t offsets[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };
        unsigned invalid = 0;
        for (int index = 0; index < 16; ++index) {
            // Going through the unsigned type keeps a byte above 0x7F within 0 to 255 where char
            // is signed.
            const auto high = unsigned(std::make_unsigned_t<Char>(text[offsets[index]]));
            const auto low = unsigned(std::make_unsigned_t<Char>(text[offsets[index] + 1]));
            const std::uint8_t highValue = hexValues[high & 0xFF];
            const std::uint8_t lowValue = hexValues[low & 0xFF];
            // Digit values stay below 16, so bits in 0xF0 come only from the 255 entries. The
            // first half catches wide code units: U+0141 masked to 0x41 would otherwise read as
            // 'A'. Errors are gathered and tested once, after the loop.
            invalid |= ((high | low) & ~0xFFu) | ((highValue | lowValue) & 0xF0);
            // '3' and 'f' give 3 << 4 | 15 = 0x3F. After an invalid character the bytes mean
            // nothing and callers drop them.
            bytes[index] = std::uint8_t(highValue << 4 | lowValue);
        }
        return !invalid;
    }

    QUuid fromBytes(const std::uint8_t (&bytes)[16])
    {
        // The inverse of the split in format(): the first byte of each field is its highest.
        return QUuid(uint(bytes[0]) << 24 | uint(bytes[1]) << 16 | uint(bytes[2]) << 8 | bytes[3],
            ushort(bytes[4] << 8 | bytes[5]), ushort(bytes[6] << 8 | bytes[7]), bytes[8], bytes[9], bytes[10],
            bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    }

}

bool isValid(QStringView text)
{
    std::uint8_t bytes[16];
    // The size test must come first, since it keeps readBytes() within the text.
    return text.size() == 36 && readBytes(text.utf16(), bytes);
}

std::optional<QUuid> parse(std::string_view text)
{
    std::uint8_t bytes[16];
    if (text.size() != 36 || !readBytes(text.data(), bytes))
        return std::nullopt;
    return fromBytes(bytes);
}

std::optional<QUuid> parse(QStringView text)
{
    std::uint8_t bytes[16];
    if (text.size() != 36 || !readBytes(text.utf16(), bytes))
        return std::nullopt;
    return fromBytes(bytes);
}

}
