#pragma once
// The allocator of every element buffer: like std::allocator, except that
// construction without arguments default-initialises. A sized float64 buffer
// is therefore allocated without being written; producers write each element.
// Large buffers are backed by huge pages where the kernel allows, which makes
// their first touch several times cheaper.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace veldra::detail {

// Asks the kernel to back the whole pages inside [p, p + bytes) with
// transparent huge pages when bytes reaches 4 MiB; a hint only, never fails.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

template <class T>
class default_init_allocator : public std::allocator<T> {
    using base = std::allocator<T>;

public:
    using value_type = T;

    template <class U>
    struct rebind {
        using other = default_init_allocator<U>;
    };

    default_init_allocator() noexcept = default;
    template <class U>
    default_init_allocator(default_init_allocator<U> const&) noexcept {}

    T* allocate(std::size_t n) {
        T* p = base::allocate(n);
        advise_huge_pages(p, n * sizeof(T));
        return p;
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }

    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(default_init_allocator<T> const&, default_init_allocator<U> const&) noexcept {
    return true;
}

template <class T, class U>
bool operator!=(default_init_allocator<T> const&, default_init_allocator<U> const&) noexcept {
    return false;
}

}  // namespace veldra::detail
