#pragma once
// Releasing the interpreter lock around heavy library work. The lock is taken
// back when the scope ends, also while an exception unwinds, so the error is
// always set with the lock held.

#include <cstddef>

#include "binding/python.hpp"

namespace veldra::module {

// Operands above this many elements are worth releasing the lock for.
inline constexpr std::size_t lock_release_threshold = 4095;

class lock_released_if {
public:
    explicit lock_released_if(bool release) : state_(release ? PyEval_SaveThread() : nullptr) {}
    lock_released_if(lock_released_if const&) = delete;
    lock_released_if& operator=(lock_released_if const&) = delete;
    ~lock_released_if() { reacquire(); }

    // Takes the lock back early, before Python objects are made.
    void reacquire() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
        state_ = nullptr;
    }

private:
    PyThreadState* state_;
};

// Runs f without the interpreter lock when `elements` is large, and returns its
// result with the lock held again.
template <class F>
decltype(auto) without_lock_if_large(std::size_t elements, F&& f) {
    lock_released_if unlocked(elements > lock_release_threshold);
    return f();
}

}  // namespace veldra::module
