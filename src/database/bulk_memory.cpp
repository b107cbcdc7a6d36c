/*
 * Hands out byte blocks for large read results. A block under LARGE_PAGE_SIZE comes from plain
 * operator new. A larger one comes from the aligned operator new and is then advised for
 * transparent large pages on Linux. free_bulk must get the same size, because the size alone
 * decides which delete form matches.
 */
#include "database/bulk_memory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mirelund {

namespace {

bool is_large(std::size_t size)
{
    return size >= LARGE_PAGE_SIZE;
}

} // namespace

char* allocate_bulk(std::size_t size)
{
    if (!is_large(size))
        return static_cast<char*>(::operator new(size));
    char* block = static_cast<char*>(::operator new(size, std::align_val_t(LARGE_PAGE_SIZE)));
    advise_large_pages(block, size);
    return block;
}

void free_bulk(char* block, std::size_t size)
{
    if (!block)
        return;
    if (is_large(size))
        ::operator delete(block, std::align_val_t(LARGE_PAGE_SIZE));
    else
        ::operator delete(block);
}

void advise_large_pages(void* begin, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // first rounds begin up and end rounds down to a 2 MiB boundary: a 5 MiB block starting at
    // address 4096 advises only the range from 2 MiB to 4 MiB.
    const std::uintptr_t first = (start + LARGE_PAGE_SIZE - 1) & ~(std::uintptr_t(LARGE_PAGE_SIZE) - 1);
    const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t(LARGE_PAGE_SIZE) - 1);
    // Only an advice: a refusal (no transparent large pages) leaves ordinary pages.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}

} // namespace mirelund
