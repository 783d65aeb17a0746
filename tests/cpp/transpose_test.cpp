#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <vector>

#include "kernels/transpose.hpp"

using namespace veldra;
using cplx = std::complex<double>;

namespace {

struct block_shape {
    std::size_t rows, cols, lds, ldd;
};

// Empty blocks, blocks smaller than a tile, edges that are not whole tiles
// or bands, and leading dimensions beyond the block on either side.
block_shape const shapes[] = {{0, 5, 5, 0},   {5, 0, 0, 5},    {1, 1, 1, 1},        {8, 8, 8, 8},
                              {3, 13, 13, 3}, {17, 9, 12, 20}, {33, 64, 70, 40},    {64, 33, 33, 65},
                              {31, 1, 1, 31}, {1, 40, 40, 1},  {257, 130, 131, 258}};

cplx value_at(std::size_t i) { return {static_cast<double>(i) + 0.25, -static_cast<double>(i % 7)}; }

// dst[j·ldd + i] = f(src[i·lds + j]) element by element; everything outside
// the block keeps its fill.
template <class F>
std::vector<cplx> reference(std::vector<cplx> const& src, block_shape s, F const& f) {
    std::vector<cplx> dst(s.cols * s.ldd, cplx(-1.0, -1.0));
    for (std::size_t i = 0; i < s.rows; ++i)
        for (std::size_t j = 0; j < s.cols; ++j) dst[j * s.ldd + i] = f(src[i * s.lds + j]);
    return dst;
}

template <class Transpose>
void expect_each_shape_matches_reference(Transpose const& transpose) {
    auto const conjugated = [](cplx const& x) { return std::conj(x); };
    for (block_shape const s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " lds " << s.lds << " ldd " << s.ldd);
        std::vector<cplx> src(s.rows * s.lds);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = value_at(i);
        std::vector<cplx> dst(s.cols * s.ldd, cplx(-1.0, -1.0));
        transpose(src.data(), s, dst.data(), conjugated);
        EXPECT_EQ(dst, reference(src, s, conjugated));
    }
}

}  // namespace

TEST(Transpose, SerialCopyMatchesElementCopy) {
    expect_each_shape_matches_reference([](cplx const* src, block_shape s, cplx* dst, auto const& f) {
        detail::transpose_into(src, s.lds, s.rows, s.cols, dst, s.ldd, f);
    });
}

// Large enough that the bands run on the pool.
TEST(TransposeThreads, ParallelCopyMatchesElementCopy) {
    expect_each_shape_matches_reference([](cplx const* src, block_shape s, cplx* dst, auto const& f) {
        detail::parallel_transpose_into(src, s.lds, s.rows, s.cols, dst, s.ldd, f);
    });
    std::size_t const rows = 1000, cols = 700;
    std::vector<double> src(rows * cols), dst(rows * cols), expected(rows * cols);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) expected[j * rows + i] = src[i * cols + j];
    detail::parallel_transpose_into(src.data(), cols, rows, cols, dst.data(), rows);
    EXPECT_EQ(dst, expected);
}

// Rows taken in a shuffled order (as the eigensolvers sort their vectors)
// become the destination's columns in that order; large enough that the bands
// run on the pool.
TEST(TransposeThreads, RowListBecomesColumnsInListOrder) {
    std::size_t const n = 1000, cols = 700;
    std::vector<double> src(n * cols);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i) - 0.5;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = (i * 7 + 3) % n;
    std::vector<double> dst(cols * n), expected(cols * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < cols; ++j) expected[j * n + i] = src[order[i] * cols + j];
    detail::parallel_transpose_rows_into(src.data(), cols, order.data(), n, cols, dst.data(), n);
    EXPECT_EQ(dst, expected);
}
