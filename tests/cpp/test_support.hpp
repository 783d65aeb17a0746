#pragma once
// Small helpers shared by the C++ tests.

#include <exception>
#include <string>

namespace test_support {

// The message of the exception f throws, or "<no exception>" when it returns.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace test_support
