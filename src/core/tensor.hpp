#pragma once
// The value types every computation passes around: a dense row-major tensor
// (what a veldra.Tensor holds), a dense row-major matrix (argument and result of
// the linear-algebra routines) and a float64 vector (eigenvalues, singular
// values, residuals).

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/allocator.hpp"

namespace veldra {

template <class T>
using buffer = std::vector<T, detail::default_init_allocator<T>>;

template <class T>
struct matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    buffer<T> data;

    matrix() = default;
    matrix(std::size_t rows, std::size_t cols, buffer<T> data);
    matrix(matrix const&) = default;
    matrix(matrix&& other) noexcept
        : rows(std::exchange(other.rows, 0)), cols(std::exchange(other.cols, 0)), data(std::move(other.data)) {
        other.data.clear();
    }
    matrix& operator=(matrix const&) = default;
    matrix& operator=(matrix&& other) noexcept {
        rows = std::exchange(other.rows, 0);
        cols = std::exchange(other.cols, 0);
        data = std::move(other.data);
        other.data.clear();
        return *this;
    }

    T& operator()(std::size_t i, std::size_t j) { return data[i * cols + j]; }
    T const& operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }
};

template <class T>
struct vector {
    buffer<T> data;
};

template <class T>
struct tensor {
    std::vector<std::size_t> shape;
    std::vector<std::size_t> strides;
    buffer<T> data;

    tensor() = default;
    tensor(std::vector<std::size_t> shape, buffer<T> data);
    explicit tensor(matrix<T>&& m);
    explicit tensor(vector<double> const& v) requires std::is_same_v<T, double>;

    // Sets the row-major strides and checks that the extents multiply to the
    // element count; routines that fill shape and data in place call it too.
    void finalize();
};

extern template struct matrix<double>;
extern template struct matrix<std::complex<double>>;
extern template struct tensor<double>;
extern template struct tensor<std::complex<double>>;

}  // namespace veldra
