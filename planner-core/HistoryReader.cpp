#include "planner-core/HistoryReader.h"

#include "planner-core/Parallel.h"
#include "wire/JSONWriter.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace prane::HistoryReader {

namespace {

    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;

    // Whether any byte of `word` is below `limit` (at most 128).
    constexpr std::uint64_t anyBelow(std::uint64_t word, std::uint64_t limit)
    {
        return (word - ones * limit) & ~word & highs;
    }

    constexpr std::uint64_t anyEqual(std::uint64_t word, std::uint64_t byte) { return anyBelow(word ^ (ones * byte), 1); }

    // The value of each upper-case hexadecimal digit, -1 for every other byte.
    constexpr auto upperHexDigits = [] {
        std::array<std::int8_t, 256> values {};
        for (int byte = 0; byte < 256; ++byte)
            values[size_t(byte)] = -1;
        for (int digit = 0; digit < 10; ++digit)
            values[size_t('0' + digit)] = std::int8_t(digit);
        for (int digit = 0; digit < 6; ++digit)
            values[size_t('A' + digit)] = std::int8_t(10 + digit);
        return values;
    }();

    int upperHex(char c) { return upperHexDigits[static_cast<unsigned char>(c)]; }

    // Walks the bytes as the writer lays out an entry; every step fails on the first difference.
    class Matcher {
    public:
        Matcher(const char* begin, const char* end)
            : m_at(begin)
            , m_end(end)
        {
        }

        const char* at() const { return m_at; }

        // Of a length known when compiled, so that the comparison is inlined.
        template <size_t size>
        bool literal(const char (&text)[size])
        {
            constexpr size_t length = size - 1;
            if (size_t(m_end - m_at) < length)
                return false;
            if constexpr (length < 8) {
                if (std::memcmp(m_at, text, length) != 0)
                    return false;
            } else {
                // Word by word, the last word overlapping the one before.
                std::uint64_t difference = 0;
                for (size_t offset = 0; offset < length; offset += 8) {
                    const size_t at = std::min(offset, length - 8);
                    std::uint64_t mine;
                    std::uint64_t theirs;
                    std::memcpy(&mine, m_at + at, 8);
                    std::memcpy(&theirs, text + at, 8);
                    difference |= mine ^ theirs;
                }
                if (difference != 0)
                    return false;
            }
            m_at += length;
            return true;
        }

        // Text the writer escapes: quote, backslash and "/" escaped, control characters by their
        // short escape or else \u00xx; everything else as it is (UTF-8 is checked apart).
        bool string()
        {
            if (!literal("\""))
                return false;
            while (true) {
#ifdef __SSE2__
                const __m128i quote = _mm_set1_epi8('"');
                const __m128i backslash = _mm_set1_epi8('\\');
                const __m128i slash = _mm_set1_epi8('/');
                const __m128i control = _mm_set1_epi8(0x1F);
                while (m_end - m_at >= 16) {
                    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_at));
                    const __m128i special = _mm_or_si128(
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, slash),
                            _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control)));
                    const int mask = _mm_movemask_epi8(special);
                    if (mask != 0) {
                        m_at += __builtin_ctz(unsigned(mask));
                        break;
                    }
                    m_at += 16;
                }
#endif
                while (m_end - m_at >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, m_at, 8);
                    if (anyEqual(word, '"') | anyEqual(word, '\\') | anyEqual(word, '/') | anyBelow(word, 0x20))
                        break;
                    m_at += 8;
                }
                if (m_at == m_end)
                    return false;
                const auto c = static_cast<unsigned char>(*m_at);
                if (c == '"') {
                    ++m_at;
                    return true;
                }
                if (c < 0x20 || c == '/')
                    return false;
                if (c != '\\') {
                    ++m_at;
                    continue;
                }
                if (m_end - m_at < 2)
                    return false;
                switch (m_at[1]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    m_at += 2;
                    continue;
                case 'u': {
                    if (m_end - m_at < 6 || m_at[2] != '0' || m_at[3] != '0' || (m_at[4] != '0' && m_at[4] != '1'))
                        return false;
                    const char low = m_at[5];
                    int value = (m_at[4] - '0') * 16;
                    if (low >= '0' && low <= '9')
                        value += low - '0';
                    else if (low >= 'a' && low <= 'f')
                        value += low - 'a' + 10;
                    else
                        return false;
                    if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r')
                        return false;
                    m_at += 6;
                    continue;
                }
                default:
                    return false;
                }
            }
        }

        // A number as JSONWriter::number writes the double it reads as.
        bool number(double* value = nullptr)
        {
            const char* start = m_at;
            const bool negative = m_at < m_end && *m_at == '-';
            if (negative)
                ++m_at;
            const char* digits = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            const qsizetype whole = m_at - digits;
            if (whole == 0 || (whole > 1 && *digits == '0'))
                return false;
            qsizetype fraction = 0;
            if (m_at < m_end && *m_at == '.') {
                const char* first = ++m_at;
                while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                    ++m_at;
                fraction = m_at - first;
                if (fraction == 0)
                    return false;
            }
            bool exponent = false;
            if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
                exponent = true;
                if (++m_at < m_end && (*m_at == '+' || *m_at == '-'))
                    ++m_at;
                const char* first = m_at;
                while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                    ++m_at;
                if (m_at == first)
                    return false;
            }
            // Up to 15 significant digits every decimal reads as a double of its own, so such text
            // without a zero at either end is the shortest that reads back; in plain notation it is
            // shorter than in exponent notation once the whole part is not 0.
            const bool plain = !exponent && whole + fraction <= 15 && *digits != '0'
                && (fraction == 0 || m_at[-1] != '0');
            if (!plain && !writtenAs(start))
                return false;
            if (value && std::from_chars(start, m_at, *value).ec != std::errc())
                return false;
            return true;
        }

        // Written by JSONWriter::integer: no sign on zero, no leading zeros; fits 64 bits.
        bool integer()
        {
            const bool negative = literal("-");
            const char* digits = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            const qsizetype count = m_at - digits;
            if (count == 0 || count > 18)
                return false;
            return *digits != '0' || (count == 1 && !negative);
        }

        bool uuid(QUuid* value = nullptr)
        {
            if (m_end - m_at < 38 || *m_at != '"' || m_at[37] != '"')
                return false;
            std::uint8_t bytes[16];
            int index = 0;
            for (int position = 1; position < 37;) {
                if (position == 9 || position == 14 || position == 19 || position == 24) {
                    if (m_at[position++] != '-')
                        return false;
                    continue;
                }
                const int high = upperHex(m_at[position]);
                const int low = upperHex(m_at[position + 1]);
                if (high < 0 || low < 0)
                    return false;
                bytes[index++] = std::uint8_t(high << 4 | low);
                position += 2;
            }
            if (value)
                *value = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
            m_at += 38;
            return true;
        }

        template <size_t... sizes>
        bool oneOf(const char (&... texts)[sizes])
        {
            return (literal(texts) || ...);
        }

        // An item inside an entry: members at eight spaces.
        bool item()
        {
            return literal("{\n        \"createdAt\" : ") && number()
                && literal(",\n        \"id\" : ") && uuid()
                && (!literal(",\n        \"lastScheduleAction\" : ") || string())
                && literal(",\n        \"note\" : ") && string()
                && literal(",\n        \"originalAt\" : ") && number()
                && (!literal(",\n        \"scheduleRevision\" : ") || integer())
                && literal(",\n        \"scheduledAt\" : ") && number()
                && literal(",\n        \"state\" : ")
                && oneOf("\"pending\"", "\"ringing\"", "\"completed\"", "\"skipped\"", "\"missed\"")
                && (!literal(",\n        \"statusChangedAt\" : ") || number())
                && literal(",\n        \"title\" : ") && string()
                && (!literal(",\n        \"updatedAt\" : ") || number())
                && literal("\n      }");
        }

        // An element of the "activities" array: members at six spaces.
        bool entry(QUuid& id, QUuid& itemID, double& at)
        {
            return literal("{\n      \"action\" : ") && string()
                && (!literal(",\n      \"after\" : ") || item())
                && literal(",\n      \"at\" : ") && number(&at)
                && (!literal(",\n      \"before\" : ") || item())
                && literal(",\n      \"id\" : ") && uuid(&id)
                && literal(",\n      \"itemID\" : ") && uuid(&itemID)
                && (!literal(",\n      \"source\" : ") || oneOf("\"user\"", "\"system\""))
                && literal(",\n      \"title\" : ") && string()
                && literal("\n    }");
        }

    private:
        // The exact test for the rarer numbers: the text is what the writer makes of its value.
        bool writtenAs(const char* start) const
        {
            double value;
            if (std::from_chars(start, m_at, value).ec != std::errc() || !std::isfinite(value))
                return false;
            char text[JSONWriter::numberTextSize];
            const char* const end = JSONWriter::numberText(value, text);
            return std::string_view(text, size_t(end - text)) == std::string_view(start, size_t(m_at - start));
        }

        const char* m_at;
        const char* m_end;
    };

}

namespace {

    // The entries of one run of the array, from "\n    {" of its first to "}" of its last.
    struct Run {
        Run(const char* from, const char* to)
            : begin(from)
            , end(to)
        {
        }

        const char* begin;
        const char* end;
        std::vector<std::shared_ptr<HistoryBlock>> blocks;
        qsizetype count = 0;
        // The last run goes on to the end of the array, which it finds; `end` is then where the
        // bytes end and becomes where the array's last entry ends.
        bool last = false;
        bool matched = false;

        void match(const QByteArray& bytes)
        {
            // UTF-8 is checked every few entries, while their bytes are still in the cache; entries
            // end on ASCII, so no character spans two checks.
            constexpr qsizetype checkedTogether = 64 << 10;
            const char* unchecked = begin;
            Matcher matcher(begin, end);
            while (true) {
                if (!matcher.literal("\n    "))
                    return;
                const char* const start = matcher.at();
                QUuid id;
                QUuid itemID;
                double at = 0;
                if (!matcher.entry(id, itemID, at))
                    return;
                if (blocks.empty() || blocks.back()->size() == blocks.back()->capacity()) {
                    // Sized for entries of half a kilobyte (one with a copy of its item is longer);
                    // a block that fills is followed by another.
                    blocks.push_back(std::make_shared<HistoryBlock>(bytes, (end - matcher.at()) / 512 + 16));
                }
                blocks.back()->emplace(id, itemID, Date(at), QByteArrayView(start, matcher.at() - start));
                ++count;
                if (matcher.at() - unchecked >= checkedTogether) {
                    if (!simdjson::validate_utf8(unchecked, size_t(matcher.at() - unchecked)))
                        return;
                    unchecked = matcher.at();
                }
                if (!last && matcher.at() == end)
                    break;
                if (matcher.literal(","))
                    continue;
                // The last run ends with the array.
                if (!last || !matcher.literal("\n  ]"))
                    return;
                end = matcher.at() - 4;
                break;
            }
            matched = simdjson::validate_utf8(unchecked, size_t(end - unchecked));
        }
    };

    // Where the array probably ends: in the writer's layout the array's "]" is followed by the next
    // member of the planner, which is "cloud" or "conversationReceipts", and strings hold no raw
    // line break, so that text occurs once. Searched from the end over the second half of the bytes
    // at most, since the history is most of the file. Only a guess: the runs find where the array
    // really ends.
    const char* likelyEnd(const char* first, const char* end)
    {
        static constexpr std::string_view after = "\n  ],\n  \"c";
        const char* const limit = first + (end - first) / 2;
        const char* before = end;
        while (const void* found = ::memrchr(limit, ']', size_t(before - limit))) {
            const char* bracket = static_cast<const char*>(found);
            if (bracket - limit >= 3 && size_t(end - bracket) >= after.size() - 3
                && std::memcmp(bracket - 3, after.data(), after.size()) == 0)
                return bracket + 1;
            before = bracket;
        }
        return nullptr;
    }

    // Splits the bytes from the array's first entry on into `count` runs at entry boundaries, of
    // about the same work each: the last run, which reads what follows the array, checks fewer
    // entries. Strings hold no raw line break, so in the writer's layout this text occurs only
    // between two entries (elements of other arrays at this depth start with other members).
    std::vector<Run> split(const char* begin, const char* end, size_t count)
    {
        static constexpr std::string_view boundary = "\n    },\n    {\n      \"action\" : ";
        // Reading the rest of the file costs about three times as much per byte as checking entries.
        constexpr qsizetype restCost = 3;
        const char* const arrayEnd = count > 1 ? likelyEnd(begin, end) : nullptr;
        const qsizetype entries = (arrayEnd ? arrayEnd : end) - begin;
        const qsizetype work = entries + (arrayEnd ? restCost * (end - arrayEnd) : 0);
        std::vector<Run> runs;
        const char* from = begin;
        for (size_t index = 1; index < count; ++index) {
            const char* target = begin + std::min(entries, work * qsizetype(index) / qsizetype(count));
            if (target <= from)
                continue;
            const auto found = std::string_view(target, size_t(end - target)).find(boundary);
            if (found == std::string_view::npos)
                break;
            const char* cut = target + found + 6; // after "\n    }"
            runs.emplace_back(from, cut);
            from = cut + 1; // after ","
        }
        runs.emplace_back(from, end);
        runs.back().last = true;
        return runs;
    }

    bool unique(const std::vector<Run>& runs, size_t total)
    {
        IdentifierTable table(total);
        for (const Run& run : runs) {
            for (const std::shared_ptr<HistoryBlock>& block : run.blocks) {
                for (qsizetype index = 0; index < block->size(); ++index) {
                    if (!table.add(block->at(index).id()))
                        return false;
                }
            }
        }
        return true;
    }

    // The runs' entries in order, when every run matched and no identifier repeats.
    std::optional<History> gather(const std::vector<Run>& runs)
    {
        size_t total = 0;
        for (const Run& run : runs) {
            if (!run.matched)
                return std::nullopt;
            total += size_t(run.count);
        }
        if (!unique(runs, total))
            return std::nullopt;
        QList<History::Entry> entries;
        entries.reserve(qsizetype(total));
        for (const Run& run : runs) {
            for (const std::shared_ptr<HistoryBlock>& block : run.blocks) {
                for (qsizetype index = 0; index < block->size(); ++index)
                    entries.append(HistoryBlock::share(block, index));
            }
        }
        return History(std::move(entries));
    }

}

IdentifierTable::IdentifierTable(size_t count)
    : m_slots(std::bit_ceil(count * 2 + 1))
{
}

namespace {

    // The finaliser of splitmix64: every bit of the input reaches every bit of the output.
    constexpr std::uint64_t mixed(std::uint64_t value)
    {
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
        return value ^ (value >> 31);
    }

}

bool IdentifierTable::add(const QUuid& id)
{
    static_assert(sizeof(QUuid) == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &id, sizeof halves);
    const Key key { halves[0], halves[1] };
    if (key == Key {}) {
        // The null identifier marks a free slot, so it is counted apart.
        const bool first = !m_hasNull;
        m_hasNull = true;
        return first;
    }
    // Identifiers from other sources than a random generator may differ in a few bytes anywhere,
    // their last ones as often as not: the slot depends on all 128 bits.
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = size_t(mixed(key.first ^ mixed(key.second))) & mask;; slot = (slot + 1) & mask) {
        Key& held = m_slots[slot];
        if (held == Key {}) {
            held = key;
            return true;
        }
        if (held == key)
            return false;
        ++m_collisions;
    }
}

std::optional<History> readCanonical(
    const QByteArray& bytes, qsizetype& end, const std::function<void(qsizetype end)>& afterArray)
{
    const char* const begin = bytes.constData();
    Matcher matcher(begin, begin + bytes.size());
    if (!matcher.literal("{\n  \"activities\" : ["))
        return std::nullopt;
    if (matcher.literal("]")) {
        end = matcher.at() - begin;
        if (afterArray)
            afterArray(end);
        return History();
    }
    const char* const first = matcher.at();
    const char* const fileEnd = begin + bytes.size();

    // A long history is checked in runs on several threads; the history is most of the file.
    constexpr qsizetype runLength = 1 << 20;
    const size_t threads = std::min<size_t>(4, Parallel::usableProcessors());
    std::vector<Run> runs = split(first, fileEnd, std::min(threads, size_t((fileEnd - first) / runLength) + 1));
    // The run that finds the array's end goes on with what follows it; meanwhile, once every run
    // is checked, the calling thread gathers the entries.
    std::latch checked(std::ptrdiff_t(runs.size()));
    std::atomic<bool> afterArrayFailed = false;
    std::optional<History> history;
    Parallel::forEachIndex(runs.size(), [&](size_t index) {
        Run& run = runs[index];
        // A run that throws is one that failed.
        try {
            run.match(bytes);
        } catch (...) {
            run.matched = false;
        }
        checked.count_down();
        if (run.last && run.matched && afterArray) {
            try {
                afterArray(run.end + 4 - begin);
            } catch (...) {
                afterArrayFailed = true;
            }
        }
        if (index == 0) {
            checked.wait();
            history = gather(runs);
        }
    });
    if (!history || afterArrayFailed)
        return std::nullopt;
    end = runs.back().end + 4 - begin;
    return history;
}

}
