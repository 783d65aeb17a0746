#pragma once
// Argument checks shared by the linear-algebra entries.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "binding/errors.hpp"
#include "module/tensor_value.hpp"

namespace veldra::module {

// Refuses a tensor of rank other than 2: "<entry> expects a matrix (rank-2 tensor)".
inline void require_matrix(tensor_value const& a, char const* entry) {
    if (shape_of(a).size() != 2) throw std::runtime_error(std::string(entry) + " expects a matrix (rank-2 tensor)");
}

// Refuses a method name: "unknown method '<name>'", the name whole even when
// it holds NUL bytes.
[[noreturn]] inline void unknown_method(std::string const& method) {
    throw tarnwell::binding::with_whole_message<std::invalid_argument>("unknown method '" + method + "'");
}

// The method a name stands for, by exact, case-sensitive comparison with the
// entry's table; other names are refused by unknown_method.
template <class Method>
Method method_named(std::string const& method, std::initializer_list<std::pair<char const*, Method>> table) {
    for (auto const& [name, value] : table)
        if (method == name) return value;
    unknown_method(method);
}

}  // namespace veldra::module
