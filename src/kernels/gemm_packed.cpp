#include "kernels/gemm_packed.hpp"

#include <algorithm>
#include <utility>

#include "parallel/parallel_for.hpp"

namespace veldra::detail {

namespace {


// Extra elements past the two areas: enough to align both to 64 bytes.
template <class T>
constexpr std::size_t packing_slack = 64 / sizeof(T) + 64 / sizeof(T) + 2;  // 18 float64, 10 complex128

// Offset of packed B from the buffer start before alignment, in elements.
template <class T>
constexpr std::size_t packed_b_gap = 64 / sizeof(T) + 1;  // 9 float64, 5 complex128

template <class T>
T* align_64(T* p) {
    auto const address = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<T*>((address + 63) & ~std::uintptr_t{63});
}

// Packs column panels first..last-1 of B's block (rows pc.., columns jc..jc+nc)
// into packed B: panel j, depth p, column c at j·NR·kc + p·NR + c; columns
// past nc are zero.
template <std::size_t NR, class T>
void pack_b_panels(T const* B, std::size_t ldb, std::size_t nc, std::size_t kc, std::size_t first,
                   std::size_t last, T* packed_b) {
    for (std::size_t j = first; j < last; ++j) {
        std::size_t const width = std::min(NR, nc - j * NR);
        T* out = packed_b + j * NR * kc;
        T const* src = B + j * NR;
        if (width == NR) {
            for (std::size_t p = 0; p < kc; ++p, out += NR)
                for (std::size_t c = 0; c < NR; ++c) out[c] = src[p * ldb + c];
            continue;
        }
        for (std::size_t p = 0; p < kc; ++p, out += NR) {
            for (std::size_t c = 0; c < width; ++c) out[c] = src[p * ldb + c];
            for (std::size_t c = width; c < NR; ++c) out[c] = T{};
        }
    }
}

// The tiles of one compute task: row panels of one row block against the
// panels of one column group, row panels outside so each A panel stays in
// the first-level cache while it meets the group's B panels.
template <class Kernel, class T>
void compute_block(std::size_t row_begin, std::size_t row_end, std::size_t first_panel, std::size_t last_panel,
                   std::size_t kc, std::size_t nc, T const* packed_a, T const* packed_b, T* C, std::size_t ldc) {
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    for (std::size_t r = row_begin; r < row_end; r += MR) {
        std::size_t const rows = std::min(MR, row_end - r);
        for (std::size_t j = first_panel; j < last_panel; ++j)
            Kernel::tile(kc, packed_a + r * kc, packed_b + j * NR * kc, NR, C + r * ldc + j * NR, ldc, rows,
                         std::min(NR, nc - j * NR));
    }
}

// Height of the row blocks of a compute loop, in rows: about four compute
// tasks per thread, at most P row panels.
template <class Kernel>
std::size_t row_block_height(std::size_t m, std::size_t groups) {
    constexpr std::size_t MR = Kernel::mr;
    if (m == 0) return MR;
    std::size_t const want = detail::blocks_of(4 * thread_budget(), groups);
    std::size_t const panels = std::min(detail::blocks_of(detail::blocks_of(m, MR), want), Kernel::row_panels);
    return MR * panels;
}

}  // namespace

template <class T>
typename packing_storage<T>::storage_vector& packing_storage<T>::kept() {
    thread_local storage_vector kept_buffer;
    return kept_buffer;
}

template <class T>
packing_storage<T>::packing_storage(std::size_t a, std::size_t b) : buffer(std::move(kept())) {
    std::size_t const needed = a + b + packing_slack<T>;
    if (buffer.size() < needed) buffer.resize(needed, T{});
    packed_a = align_64(buffer.data());
    packed_b = align_64(buffer.data() + a + packed_b_gap<T>);
}

template <class T>
packing_storage<T>::~packing_storage() {
    if (buffer.size() * sizeof(T) > packing_keep_limit) return;  // freed with the member
    kept() = std::move(buffer);
}

template <std::size_t MR, class T>
void gemm_pack_a(T const* src, std::size_t lda, std::size_t rows, std::size_t kc, T* out) {
    for (std::size_t q = 0; q * MR < rows; ++q) {
        std::size_t const height = std::min(MR, rows - q * MR);
        T const* panel_src = src + q * MR * lda;
        T* panel = out + q * MR * kc;
        if (height == MR) {
            for (std::size_t p = 0; p < kc; ++p)
                for (std::size_t i = 0; i < MR; ++i) panel[p * MR + i] = panel_src[i * lda + p];
            continue;
        }
        for (std::size_t p = 0; p < kc; ++p) {
            for (std::size_t i = 0; i < height; ++i) panel[p * MR + i] = panel_src[i * lda + p];
            for (std::size_t i = height; i < MR; ++i) panel[p * MR + i] = T{};
        }
    }
}

template <class Kernel, class T>
void gemm_packed(std::size_t m, std::size_t n, std::size_t k, T const* A, std::size_t lda, T const* B,
                 std::size_t ldb, T* C, std::size_t ldc) {
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    constexpr std::size_t NC = Kernel::nc;
    constexpr std::size_t rows_per_pack = MR * Kernel::row_panels;
    bool const empty = m == 0 || n == 0 || k == 0;
    std::size_t const deepest = std::min(k, gemm_kc);
    packing_storage<T> storage(MR * detail::blocks_of(m, MR) * deepest, NR * detail::blocks_of(std::min(n, NC), NR) * deepest);
    T* const packed_a = storage.packed_a;
    T* const packed_b = storage.packed_b;

    for (std::size_t jc = 0; jc < n; jc += NC) {
        std::size_t const nc = std::min(n - jc, NC);
        std::size_t const panels = detail::blocks_of(nc, NR);
        std::size_t const groups = detail::blocks_of(panels, gemm_group_panels);
        for (std::size_t pc = 0; pc < k; pc += gemm_kc) {
            std::size_t const kc = std::min(k - pc, gemm_kc);
            std::size_t const pack_tasks = groups + detail::blocks_of(m, rows_per_pack);
            parallel_for(pack_tasks, empty ? 0 : Kernel::pack_cost(kc), [&](std::size_t t) {
                if (t < groups) {
                    std::size_t const first = t * gemm_group_panels;
                    pack_b_panels<NR>(B + pc * ldb + jc, ldb, nc, kc, first,
                                      std::min(first + gemm_group_panels, panels), packed_b);
                    return;
                }
                std::size_t const r0 = (t - groups) * rows_per_pack;
                gemm_pack_a<MR>(A + r0 * lda + pc, lda, std::min(rows_per_pack, m - r0), kc, packed_a + r0 * kc);
            });

            std::size_t const mc = row_block_height<Kernel>(m, groups);
            std::size_t const compute_tasks = groups * detail::blocks_of(m, mc);
            parallel_for(compute_tasks, empty ? 0 : Kernel::compute_cost(kc, mc), [&](std::size_t t) {
                std::size_t const row_begin = (t / groups) * mc;
                std::size_t const first = (t % groups) * gemm_group_panels;
                compute_block<Kernel>(row_begin, std::min(row_begin + mc, m), first,
                                      std::min(first + gemm_group_panels, panels), kc, nc, packed_a, packed_b,
                                      C + jc, ldc);
            });
        }
    }
}

template struct packing_storage<double>;
template struct packing_storage<std::complex<double>>;

template void gemm_pack_a<12, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<6, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<4, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<4, std::complex<double>>(std::complex<double> const*, std::size_t, std::size_t,
                                                   std::size_t, std::complex<double>*);

#define VELDRA_GEMM_PACKED(Kernel, T)                                                                     \
    template void gemm_packed<Kernel, T>(std::size_t, std::size_t, std::size_t, T const*, std::size_t, \
                                         T const*, std::size_t, T*, std::size_t)
VELDRA_GEMM_PACKED(avx512_tile_kernel, double);
VELDRA_GEMM_PACKED(avx2_tile_kernel, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<double>, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<std::complex<double>>, std::complex<double>);
#undef VELDRA_GEMM_PACKED

}  // namespace veldra::detail
