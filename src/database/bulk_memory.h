#pragma once
#include <cstddef>

namespace mirelund {

// Memory for large read results. Touching fresh memory costs one page fault per 4 KiB page; on some
// machines (virtualised ones above all) those faults cost more than the whole read. Blocks of a
// large-page size or more are therefore aligned to large pages and marked for them, so a 50 MB list
// costs a few dozen faults instead of twelve thousand. Where the system has no such hint the blocks
// are ordinary memory.
inline constexpr std::size_t LARGE_PAGE_SIZE = std::size_t(2) << 20;

// A block of `size` bytes, aligned to LARGE_PAGE_SIZE when it is at least that large. Release it with
// free_bulk and the same size.
char* allocate_bulk(std::size_t size);
void free_bulk(char* block, std::size_t size);

// Asks for large pages under the whole large pages inside [begin, begin + bytes) that are not touched
// yet; harmless on memory in use and a no-op where unsupported.
void advise_large_pages(void* begin, std::size_t bytes);

} // namespace mirelund
