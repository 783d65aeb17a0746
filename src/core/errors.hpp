#pragma once
// The library's error classes. Each carries only its message; the module layer
// translates every one of them (but std::bad_alloc) into veldra.error.

#include <stdexcept>
#include <string>

namespace veldra {

struct dimension_error : std::runtime_error {
    explicit dimension_error(std::string const& message) : std::runtime_error(message) {}
};

struct singular_matrix_error : std::runtime_error {
    explicit singular_matrix_error(std::string const& message) : std::runtime_error(message) {}
};

struct not_positive_definite_error : std::runtime_error {
    explicit not_positive_definite_error(std::string const& message) : std::runtime_error(message) {}
};

struct convergence_error : std::runtime_error {
    explicit convergence_error(std::string const& message) : std::runtime_error(message) {}
};

struct einsum_error : std::runtime_error {
    explicit einsum_error(std::string const& message) : std::runtime_error(message) {}
};

// An infinite or NaN matrix entry; raised only by the finiteness checks.
struct non_finite_error : std::domain_error {
    explicit non_finite_error(std::string const& message) : std::domain_error(message) {}
};

}  // namespace veldra
