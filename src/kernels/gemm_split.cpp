#include "kernels/gemm_split.hpp"

#include "core/complex_arithmetic.hpp"
#include "kernels/gemm_route.hpp"
#include "kernels/operand_reader.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

using operand = gemm_operand<complex>;

// Columns j0 … j1 − 1 of one depth block (pc, kc) row by row: for each row
// the 2·kc real steps in order, each over the block's columns, every product
// rounded before it is added.
void split_rows(std::size_t m, std::size_t j0, std::size_t j1, std::size_t pc, std::size_t kc, operand const& A,
                operand const& B, complex* C, std::size_t ldc) {
    std::size_t const nc = j1 - j0;
    with_reader(A, [&](auto const& a) {
        with_reader(B, [&](auto const& b) {
            parallel_for(m, 2 * nc * 2 * kc / 4, [&](std::size_t i) {
                double* row = reinterpret_cast<double*>(C + i * ldc + j0);
                for (std::size_t p = 0; p < kc; ++p) {
                    double const re_a = a(i, pc + p).real();
                    for (std::size_t j = 0; j < nc; ++j) row[2 * j] += re_a * b(pc + p, j0 + j).real();
                    for (std::size_t j = 0; j < nc; ++j) row[2 * j + 1] += re_a * b(pc + p, j0 + j).imag();
                }
                for (std::size_t p = 0; p < kc; ++p) {
                    double const neg_im_a = -a(i, pc + p).imag();
                    for (std::size_t j = 0; j < nc; ++j) row[2 * j] += neg_im_a * b(pc + p, j0 + j).imag();
                    for (std::size_t j = 0; j < nc; ++j) row[2 * j + 1] += neg_im_a * -b(pc + p, j0 + j).real();
                }
            });
        });
    });
}

// Columns j0 … j1 − 1 over depth pc … pc + count − 1 (whole depth blocks from
// pc on), by the route given.
void split_block(bool packed, split_tile_product const& product, std::size_t m, std::size_t j0, std::size_t j1,
                 std::size_t pc, std::size_t count, operand const& A, operand const& B, complex* C, std::size_t ldc) {
    if (j0 == j1 || count == 0) return;
    if (!packed) return split_rows(m, j0, j1, pc, count, A, B, C, ldc);
    product(m, j1 - j0, pc, count, A, operand_from(B, 0, j0), C + j0, ldc);
}

}  // namespace

void gemm_split(split_tile_product product, std::size_t m, std::size_t n, std::size_t k, operand const& A,
                operand const& B, complex* C, std::size_t ldc) {
    // Every whole depth block (2·256 real steps) takes the packed route in
    // every column block; only the last depth block, in the full column
    // blocks and in the last one, may not.
    std::size_t const last_depth = smallest_block(k, gemm_split_depth);
    std::size_t const whole_depth = k - last_depth;
    split_block(true, product, m, 0, n, 0, whole_depth, A, B, C, ldc);

    std::size_t const last_width = smallest_block(n, gemm_split_columns);
    std::size_t const full_columns = n - last_width;
    bool const full_packed = gemm_takes_packed_route(m, 2 * gemm_split_columns, 2 * last_depth);
    bool const last_packed = gemm_takes_packed_route(m, 2 * last_width, 2 * last_depth);
    if (full_columns == 0 || full_packed == last_packed)
        return split_block(last_packed, product, m, 0, n, whole_depth, last_depth, A, B, C, ldc);
    split_block(full_packed, product, m, 0, full_columns, whole_depth, last_depth, A, B, C, ldc);
    split_block(last_packed, product, m, full_columns, n, whole_depth, last_depth, A, B, C, ldc);
}

}  // namespace veldra::detail
