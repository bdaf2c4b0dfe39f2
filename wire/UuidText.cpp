#include "wire/UuidText.h"

#include <array>
#include <cstdint>

namespace prane::UuidText {

namespace {

    // The hyphenated text written straight from the bytes: one allocation, no case pass. Items are
    // named this way by the thousand when a large planner is shown.
    QString format(const QUuid& uuid, const char* digits)
    {
        const std::uint8_t bytes[16] = { std::uint8_t(uuid.data1 >> 24), std::uint8_t(uuid.data1 >> 16),
            std::uint8_t(uuid.data1 >> 8), std::uint8_t(uuid.data1), std::uint8_t(uuid.data2 >> 8),
            std::uint8_t(uuid.data2), std::uint8_t(uuid.data3 >> 8), std::uint8_t(uuid.data3), uuid.data4[0],
            uuid.data4[1], uuid.data4[2], uuid.data4[3], uuid.data4[4], uuid.data4[5], uuid.data4[6],
            uuid.data4[7] };
        QString text(36, Qt::Uninitialized);
        QChar* out = text.data();
        for (int index = 0; index < 16; ++index) {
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

bool isValid(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype index = 0; index < 36; ++index) {
        const char16_t c = text[index].unicode();
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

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

}

std::optional<QUuid> parse(std::string_view text)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Byte offsets of the 16 two-digit groups.
    static constexpr std::uint8_t offsets[16] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };
    std::uint8_t bytes[16];
    unsigned invalid = 0;
    for (int index = 0; index < 16; ++index) {
        const std::uint8_t high = hexValues[std::uint8_t(text[offsets[index]])];
        const std::uint8_t low = hexValues[std::uint8_t(text[offsets[index] + 1])];
        invalid |= (high | low) & 0xF0;
        bytes[index] = std::uint8_t(high << 4 | low);
    }
    if (invalid)
        return std::nullopt;
    return QUuid(uint(bytes[0]) << 24 | uint(bytes[1]) << 16 | uint(bytes[2]) << 8 | bytes[3],
        ushort(bytes[4] << 8 | bytes[5]), ushort(bytes[6] << 8 | bytes[7]), bytes[8], bytes[9], bytes[10],
        bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::optional<QUuid> parse(QStringView text)
{
    if (!isValid(text))
        return std::nullopt;
    return QUuid::fromString(text);
}

}
