// The portable tiles: a 4x12 float64 tile and a 4x6 complex128 tile, each
// computed through a local array. No fused multiply-add: every product is
// rounded before it is added.

#include <complex>

#include "kernels/tile_kernels.hpp"

namespace veldra::detail {

namespace {

// Copies the rows x cols part of a C tile into (or out of) a local tile of
// row stride NR.
template <std::size_t NR, class T>
void load_tile(T* tile, T const* c, std::size_t ldc, std::size_t rows, std::size_t cols) {
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) tile[i * NR + j] = c[i * ldc + j];
}

template <std::size_t NR, class T>
void store_tile(T const* tile, T* c, std::size_t ldc, std::size_t rows, std::size_t cols) {
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) c[i * ldc + j] = tile[i * NR + j];
}

}  // namespace

template <>
void gemm_kernel<double>(std::size_t kc, double const* a, double const* b, std::size_t ldb,
                         std::array<double, gemm_mr * gemm_nr<double>>& acc) {
    constexpr std::size_t mr = gemm_mr;
    constexpr std::size_t nr = gemm_nr<double>;
    // A local copy lets the compiler keep all 48 accumulators in registers.
    double t[mr * nr];
    for (std::size_t e = 0; e < mr * nr; ++e) t[e] = acc[e];
    for (std::size_t p = 0; p < kc; ++p) {
        double const* ap = a + p * mr;
        double const* bp = b + p * ldb;
        for (std::size_t i = 0; i < mr; ++i)
            for (std::size_t j = 0; j < nr; ++j) t[i * nr + j] = t[i * nr + j] + ap[i] * bp[j];
    }
    for (std::size_t e = 0; e < mr * nr; ++e) acc[e] = t[e];
}

void vector_tile_kernel<double>::tile(std::size_t kc, double const* a, double const* b, std::size_t ldb, double* c,
                                      std::size_t ldc, std::size_t rows, std::size_t cols) {
    std::array<double, mr * nr> acc{};
    if (rows != 0 && cols != 0) load_tile<nr>(acc.data(), c, ldc, rows, cols);
    gemm_kernel<double>(kc, a, b, ldb, acc);
    store_tile<nr>(acc.data(), c, ldc, rows, cols);
}

void vector_tile_kernel<std::complex<double>>::tile(std::size_t kc, std::complex<double> const* a,
                                                    std::complex<double> const* b, std::size_t ldb,
                                                    std::complex<double>* c, std::size_t ldc, std::size_t rows,
                                                    std::size_t cols) {
    // std::complex's product is the plain formula, with the infinity-recovering
    // one taken when both parts of the plain result are NaN; += then adds the
    // real and imaginary parts separately.
    std::complex<double> acc[mr * nr] = {};
    if (rows != 0 && cols != 0) load_tile<nr>(acc, c, ldc, rows, cols);
    for (std::size_t p = 0; p < kc; ++p) {
        std::complex<double> const* ap = a + p * mr;
        std::complex<double> const* bp = b + p * ldb;
        for (std::size_t i = 0; i < mr; ++i)
            for (std::size_t j = 0; j < nr; ++j) acc[i * nr + j] += ap[i] * bp[j];
    }
    store_tile<nr>(acc, c, ldc, rows, cols);
}

}  // namespace veldra::detail
