#pragma once

#include <cstddef>
#include <utility>

namespace prane {

// Asks for huge pages over the whole pages of a buffer that nothing has touched yet: a large
// fresh buffer then costs a few page faults per 2 MiB instead of one per page. Only a hint,
// harmless where refused.
void preferHugePages(const void* start, std::size_t bytes);

// Reserves room for `count` elements, on huge pages when that is a few megabytes: the lists made
// per item of a large planner are then filled without a fault per page.
template <typename List> void reserveOnHugePages(List& list, decltype(list.size()) count)
{
    list.reserve(count);
    const auto* const start = std::as_const(list).data();
    const std::size_t bytes = std::size_t(list.capacity()) * sizeof(*start);
    if (bytes >= (std::size_t(4) << 20))
        preferHugePages(start, bytes);
}

}
