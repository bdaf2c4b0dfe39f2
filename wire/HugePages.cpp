/*
 * Advises the kernel to use huge pages inside a buffer.
 */
#include "wire/HugePages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace prane {

void preferHugePages(const void* start, std::size_t bytes)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounds inwards to stay inside the buffer: with 4096-byte pages, 5000 to 13000 becomes 8192
    // to 12288.
    const std::uintptr_t begin = (std::uintptr_t(start) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(start) + bytes) & ~(page - 1);
    if (start && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}
