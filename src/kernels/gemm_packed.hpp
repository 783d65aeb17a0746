#pragma once
// The packed blocked matrix product, C += op(A)·op(B) for large products. C
// is cut into a fixed grid of cells on tile boundaries, one per participant,
// and one parallel loop gives each cell to one thread, which runs the serial
// loop nest over it on its own packing buffer: for each outer column block of
// NC columns and each depth block of 256, it packs the cell's B panels
// (NR-wide, depth-major), then row block by row block (MR·P rows) packs A
// into row panels of MR rows and runs the tile kernel over the block's tiles,
// reading each operand through its form. Packed data thus stays with the
// core that computes with it, and a product costs one dispatch.
//
// Every element of C lies in one cell, one column block, one row block and
// one column panel, so it gets exactly one tile call per depth block, and the
// depth blocks run in increasing order: each element receives its k terms in
// increasing depth whatever the grid and the thread count.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/allocator.hpp"
#include "kernels/gemm_operand.hpp"
#include "kernels/tile_kernels.hpp"

namespace veldra::detail {

// The calling thread's packing buffer for one product: taken over from the
// thread's kept buffer on construction and handed back on destruction, unless
// it grew beyond 32 MiB, in which case it is freed.
template <class T>
struct packing_storage {
    using storage_vector = std::vector<T, default_init_allocator<T>>;

    storage_vector buffer;
    T* packed_a = nullptr;
    T* packed_b = nullptr;

    // Room for a packed-A area of a elements and a packed-B area of b
    // elements, both 64-byte aligned and disjoint.
    packing_storage(std::size_t a, std::size_t b);
    ~packing_storage();
    packing_storage(packing_storage const&) = delete;
    packing_storage& operator=(packing_storage const&) = delete;

    // The calling thread's kept buffer, empty on its first use.
    static storage_vector& kept();
};

// Largest buffer kept between products, in bytes.
inline constexpr std::size_t packing_keep_limit = std::size_t{32} << 20;

// Packs rows x kc values of the row-major block at src (row stride lda) into
// ceil(rows/MR) depth-major row panels at out: row q·MR+i of panel q at depth
// p goes to out[q·MR·kc + p·MR + i]; rows past the block are zero.
template <std::size_t MR, class T>
void gemm_pack_a(T const* src, std::size_t lda, std::size_t rows, std::size_t kc, T* out);

// C += op(A)·op(B) with the tile policy Kernel; called only for k >= 8 and
// m·n >= 1. Kernel's value type is T.
template <class Kernel, class T>
void gemm_packed(std::size_t m, std::size_t n, std::size_t k, gemm_operand<T> const& A, gemm_operand<T> const& B, T* C,
                 std::size_t ldc);

// The complex product of the SIMD paths, C += op(A)·op(B), as one float64
// product on the tile policy Kernel whose operands are split while they are
// packed: per depth block of kc <= 256 complex steps, packed A holds Re op(A)
// for the first kc real depth steps and −Im op(A) for the next kc; packed B
// row p holds (Re, Im) of op(B) for each complex column side by side, row
// kc + p (Im, −Re); C is updated in place as pairs of doubles. Each part of
// an element thus receives first the block's kc real-part terms, then its kc
// cross terms, each by one fused multiply-add, block after block. Depth
// blocks start at depth `first`; the caller decides the route.
template <class Kernel>
void gemm_split_packed(std::size_t m, std::size_t n, std::size_t first, std::size_t k,
                       gemm_operand<std::complex<double>> const& A, gemm_operand<std::complex<double>> const& B,
                       std::complex<double>* C, std::size_t ldc);

extern template struct packing_storage<double>;
extern template struct packing_storage<std::complex<double>>;

#define VELDRA_GEMM_PACKED(Kernel, T)                                                                          \
    extern template void gemm_packed<Kernel, T>(std::size_t, std::size_t, std::size_t, gemm_operand<T> const&, \
                                                gemm_operand<T> const&, T*, std::size_t)
VELDRA_GEMM_PACKED(avx512_tile_kernel, double);
VELDRA_GEMM_PACKED(avx2_tile_kernel, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<double>, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<std::complex<double>>, std::complex<double>);
#undef VELDRA_GEMM_PACKED
extern template void gemm_split_packed<avx512_tile_kernel>(std::size_t, std::size_t, std::size_t, std::size_t,
                                                           gemm_operand<std::complex<double>> const&,
                                                           gemm_operand<std::complex<double>> const&,
                                                           std::complex<double>*, std::size_t);
extern template void gemm_split_packed<avx2_tile_kernel>(std::size_t, std::size_t, std::size_t, std::size_t,
                                                         gemm_operand<std::complex<double>> const&,
                                                         gemm_operand<std::complex<double>> const&,
                                                         std::complex<double>*, std::size_t);

}  // namespace veldra::detail
