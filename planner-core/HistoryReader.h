#pragma once

#include "planner-core/History.h"

#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace prane::HistoryReader {

// The "activities" array at the start of a data file, when it is exactly what the writer gives:
// every entry in the writer's form (pretty, members sorted, escapes, numbers and UUIDs as written),
// so that reading it and writing it again gives the same bytes, its text valid UTF-8 and no two
// entries with one identifier. Such an entry is checked without being decoded and kept as its
// bytes, which share `bytes`. Anything else gives nothing; `end` is the offset after the array.
// `afterArray`, when given, is called with that offset as soon as it is known, possibly on another
// thread while the rest of the array is still being checked, and also when the result turns out
// to be nothing; what it throws makes the result nothing.
std::optional<History> readCanonical(
    const QByteArray& bytes, qsizetype& end, const std::function<void(qsizetype end)>& afterArray = {});

// Tells whether an identifier was added before, for a number of identifiers known beforehand:
// open addressing over twice that many slots.
class IdentifierTable {
public:
    explicit IdentifierTable(size_t count);
    // False when `id` was added before.
    bool add(const QUuid& id);
    // Occupied slots passed over by every add so far.
    size_t collisions() const { return m_collisions; }

private:
    struct Key {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> m_slots;
    bool m_hasNull = false;
    size_t m_collisions = 0;
};
}
