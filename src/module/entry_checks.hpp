#pragma once
// Argument checks shared by the linear-algebra entries.

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "binding/errors.hpp"
#include "module/tensor_value.hpp"

namespace veldra::module {

// Refuses a tensor of rank other than 2: "<entry> expects a matrix (rank-2 tensor)".
inline void require_matrix(tensor_value const& a, char const* entry) {
    if (shape_of(a).size() != 2) throw std::runtime_error(std::string(entry) + " expects a matrix (rank-2 tensor)");
}

// Refuses a method name outside the entry's table: "unknown method '<name>'",
// the name whole even when it holds NUL bytes.
inline void require_method(std::string const& method, std::initializer_list<char const*> known) {
    for (char const* name : known)
        if (method == name) return;
    throw tarnwell::binding::with_whole_message<std::invalid_argument>("unknown method '" + method + "'");
}

}  // namespace veldra::module
