#include "ops/result_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace veldra::detail {

namespace {

// Below this size a buffer spans too few huge pages to be worth the call.
constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;
constexpr std::uintptr_t page_bytes = 4096;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < huge_page_threshold) return;
    auto const first = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t const begin = (first + page_bytes - 1) & ~(page_bytes - 1);
    std::uintptr_t const end = (first + bytes) & ~(page_bytes - 1);
    // Only advice: a refusal leaves ordinary pages, which are just as correct.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace veldra::detail
