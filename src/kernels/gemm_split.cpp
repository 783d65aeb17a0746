#include "kernels/gemm_split.hpp"

#include <algorithm>
#include <memory>

#include "kernels/gemm.hpp"
#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {

using complex = std::complex<double>;

// Column and depth blocks of the complex operands.
constexpr std::size_t split_nb = 512;
constexpr std::size_t split_kb = 256;

void split_c_block(complex const* C, std::size_t ldc, std::size_t m, std::size_t nc, double* Cs) {
    parallel_for(m, nc, [=](std::size_t i) {
        complex const* c = C + i * ldc;
        double* re = Cs + i * 2 * nc;
        double* im = re + nc;
        for (std::size_t j = 0; j < nc; ++j) {
            re[j] = c[j].real();
            im[j] = c[j].imag();
        }
    });
}

void join_c_block(double const* Cs, std::size_t m, std::size_t nc, complex* C, std::size_t ldc) {
    parallel_for(m, nc, [=](std::size_t i) {
        complex* c = C + i * ldc;
        double const* re = Cs + i * 2 * nc;
        double const* im = re + nc;
        for (std::size_t j = 0; j < nc; ++j) c[j] = complex(re[j], im[j]);
    });
}

// Row i of As: [Re A | −Im A]. Negation flips the sign bit, exact for every value.
void split_a_block(complex const* A, std::size_t lda, std::size_t m, std::size_t kc, double* As) {
    parallel_for(m, kc, [=](std::size_t i) {
        complex const* a = A + i * lda;
        double* re = As + i * 2 * kc;
        double* neg_im = re + kc;
        for (std::size_t p = 0; p < kc; ++p) {
            re[p] = a[p].real();
            neg_im[p] = -a[p].imag();
        }
    });
}

// Rows p and kc+p of Bs: [Re B | Im B] and [Im B | −Re B].
void split_b_block(complex const* B, std::size_t ldb, std::size_t kc, std::size_t nc, double* Bs) {
    parallel_for(kc, 2 * nc, [=](std::size_t p) {
        complex const* b = B + p * ldb;
        double* top = Bs + p * 2 * nc;
        double* bottom = Bs + (kc + p) * 2 * nc;
        for (std::size_t j = 0; j < nc; ++j) {
            top[j] = b[j].real();
            top[nc + j] = b[j].imag();
            bottom[j] = b[j].imag();
            bottom[nc + j] = -b[j].real();
        }
    });
}

}  // namespace

template <>
void gemm_split<complex>(std::size_t m, std::size_t n, std::size_t k, complex const* A, std::size_t lda,
                         complex const* B, std::size_t ldb, complex* C, std::size_t ldc) {
    std::size_t const nb = std::min(n, split_nb);
    std::size_t const kb = std::min(k, split_kb);
    std::unique_ptr<double[]> const As(new double[2 * m * kb]);
    std::unique_ptr<double[]> const Bs(new double[4 * kb * nb]);
    std::unique_ptr<double[]> const Cs(new double[2 * m * nb]);
    for (std::size_t jc = 0; jc < n; jc += split_nb) {
        std::size_t const nc = std::min(split_nb, n - jc);
        split_c_block(C + jc, ldc, m, nc, Cs.get());
        for (std::size_t pc = 0; pc < k; pc += split_kb) {
            std::size_t const kc = std::min(split_kb, k - pc);
            split_a_block(A + pc, lda, m, kc, As.get());
            split_b_block(B + pc * ldb + jc, ldb, kc, nc, Bs.get());
            // The float64 product routes by its own sizes and reads the path now.
            gemm<double>(m, 2 * nc, 2 * kc, As.get(), 2 * kc, Bs.get(), 2 * nc, Cs.get(), 2 * nc);
        }
        join_c_block(Cs.get(), m, nc, C + jc, ldc);
    }
}

}  // namespace veldra::detail
