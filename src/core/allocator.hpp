#pragma once
// The allocator of every element buffer: like std::allocator, except that
// construction without arguments default-initialises. A sized float64 buffer
// is therefore allocated without being written; producers write each element.
// Large buffers are backed by huge pages where the kernel allows, which makes
// their first touch several times cheaper.
//
// An allocator made with `zeroed` allocates zero-filled storage instead, from
// the system's lazily zeroed pages for large sizes, and constructs elements
// without arguments by leaving those zero bits (the value T{} of float64 and
// complex128), so a sized buffer touches none of its pages until written;
// huge pages are not advised for it, as a touch would zero a whole huge page.
// Once such a buffer destroys an element (it shrinks or is cleared), later
// elements are constructed as usual.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace veldra::detail {

// Asks the kernel to back the whole pages inside [p, p + bytes) with
// transparent huge pages when bytes reaches 4 MiB; a hint only, never fails.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// Selects the zero-filling allocator.
struct zeroed_t {};
inline constexpr zeroed_t zeroed{};

template <class T>
class default_init_allocator : public std::allocator<T> {
public:
    using value_type = T;

    template <class U>
    struct rebind {
        using other = default_init_allocator<U>;
    };

    default_init_allocator() noexcept = default;
    explicit default_init_allocator(zeroed_t) noexcept : zeroed_(true) {}
    template <class U>
    default_init_allocator(default_init_allocator<U> const&) noexcept {}

    // A copied buffer is written element by element: it gets a plain allocator.
    default_init_allocator select_on_container_copy_construction() const noexcept { return {}; }

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        void* p = zeroed_ ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
        if (p == nullptr && n != 0) throw std::bad_alloc();
        if (!zeroed_) advise_huge_pages(p, n * sizeof(T));
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        // Zero bits are the value U{} of the element types.
        if constexpr (std::is_trivially_copyable_v<U>)
            if (zeroed_) return;
        ::new (static_cast<void*>(p)) U;
    }

    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    void destroy(U* p) noexcept {
        zeroed_ = false;
        p->~U();
    }

private:
    bool zeroed_ = false;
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
