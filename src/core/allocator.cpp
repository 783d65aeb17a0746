/*
 * Passes huge-page advice for large buffers to the kernel and ignores whether it was taken.
 */
#include "core/allocator.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace veldra::detail {

namespace {

constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;
constexpr std::uintptr_t page_size = 4096;

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    if (bytes < huge_page_threshold) return;
    auto const first = reinterpret_cast<std::uintptr_t>(p);
    // madvise needs a page-aligned start, so the range shrinks inward: a start of 0x1010 becomes
    // 0x2000.
    std::uintptr_t const begin = (first + page_size - 1) & ~(page_size - 1);
    std::uintptr_t const end = (first + bytes) & ~(page_size - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace veldra::detail
