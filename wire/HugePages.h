#pragma once

#include <cstddef>

namespace prane {

// Asks for huge pages over the whole pages of a buffer that nothing has touched yet: a large
// fresh buffer then costs a few page faults per 2 MiB instead of one per page. Only a hint,
// harmless where refused.
void preferHugePages(const void* start, std::size_t bytes);

}
