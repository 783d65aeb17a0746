/*
 * Defines the constructors that tie a matrix or tensor's extents to its element count. Each tensor
 * constructor ends in finalize(), which derives the strides and refuses a buffer whose size
 * disagrees with the shape.
 */
#include "core/tensor.hpp"

#include "core/errors.hpp"

namespace veldra {

namespace {

constexpr char const* overflow_message = "dimension product overflows std::size_t";

bool product_overflows(std::size_t a, std::size_t b) {
    std::size_t product;
    return __builtin_mul_overflow(a, b, &product);
}

}  // namespace

template <class T>
matrix<T>::matrix(std::size_t rows_, std::size_t cols_, buffer<T> data_)
    : rows(rows_), cols(cols_), data(std::move(data_)) {
    // Checked before the size comparison, since a wrapped product could equal a small buffer's
    // size and pass.
    if (rows != 0 && product_overflows(rows, cols)) throw dimension_error(overflow_message);
    if (data.size() != rows * cols) throw dimension_error("matrix buffer size does not match dimensions");
}

template <class T>
tensor<T>::tensor(std::vector<std::size_t> shape_, buffer<T> data_) : shape(std::move(shape_)), data(std::move(data_)) {
    finalize();
}

template <class T>
tensor<T>::tensor(matrix<T>&& m) : shape{m.rows, m.cols}, data(std::move(m.data)) {
    // The source is left as a consistent 0 x 0 matrix, its extents agreeing with its emptied
    // buffer.
    m.rows = 0;
    m.cols = 0;
    m.data.clear();
    finalize();
}

template <class T>
tensor<T>::tensor(vector<double> const& v) requires std::is_same_v<T, double> : shape{v.data.size()}, data(v.data) {
    finalize();
}

template <class T>
void tensor<T>::finalize() {
    strides.assign(shape.size(), 1);
    std::size_t count = 1;
    // Shape (2, 3, 4) gives strides 12, 4, 1 and count 24. An empty shape keeps count 1, so a
    // scalar needs one element.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = count;
        if (count != 0 && product_overflows(count, shape[i])) throw dimension_error(overflow_message);
        count *= shape[i];
    }
    if (count != data.size()) throw dimension_error("tensor: data size does not match the shape");
}

template struct matrix<double>;
template struct matrix<std::complex<double>>;
template struct tensor<double>;
template struct tensor<std::complex<double>>;

}  // namespace veldra
