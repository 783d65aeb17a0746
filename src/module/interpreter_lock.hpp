#pragma once
// Releasing the interpreter lock around heavy library work. The lock is taken
// back before the result or the exception leaves, so every Python object is
// made and every Python error set with the lock held.
//
// Taking the lock back may end the thread: at interpreter exit a daemon
// thread that asks for the lock is stopped by a forced unwind started inside
// PyEval_RestoreThread. That unwind must be able to pass through here, so the
// lock is never taken back in a destructor (destructors are noexcept, and the
// unwind would end in std::terminate), and the error translation lets it
// through (tarnwell::binding::set_cpp_error).

#include <cstddef>
#include <optional>
#include <utility>

#include "binding/python.hpp"

namespace veldra::module {

// Operands above this many elements are worth releasing the lock for.
inline constexpr std::size_t lock_release_threshold = 4095;

// Runs f, without the interpreter lock when `release` is true, and returns its
// result (or lets its exception leave) with the lock held again. f must not
// touch Python.
template <class F>
auto without_lock_if(bool release, F&& f) -> decltype(f()) {
    if (!release) return f();
    PyThreadState* const state = PyEval_SaveThread();
    std::optional<decltype(f())> result;
    try {
        result.emplace(f());
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
    PyEval_RestoreThread(state);
    return std::move(*result);
}

// Runs f without the interpreter lock when `elements` is large.
template <class F>
auto without_lock_if_large(std::size_t elements, F&& f) -> decltype(f()) {
    return without_lock_if(elements > lock_release_threshold, std::forward<F>(f));
}

}  // namespace veldra::module
