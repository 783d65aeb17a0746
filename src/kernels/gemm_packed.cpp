#include "kernels/gemm_packed.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/complex_arithmetic.hpp"
#include "kernels/gemm_route.hpp"
#include "kernels/operand_reader.hpp"
#include "parallel/parallel_for.hpp"
#include "parallel/partition.hpp"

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

// Packs rows x kc values of op(X) from (r0, pc) into ceil(rows/MR) row
// panels, depth-major, rows past the block zero; full panels run loops of
// fixed length.
template <std::size_t MR, class T, class Reader>
void pack_a_panels(Reader const& x, std::size_t r0, std::size_t pc, std::size_t rows, std::size_t kc, T* out) {
    auto const pack = [&](auto height, std::size_t top, T* panel) {
        if constexpr (Reader::along_columns) {
            // Depth outside: the panel is written in order while the rows'
            // cache lines are each read across several depth steps.
            T const* src = x.at(top, pc);
            for (std::size_t p = 0; p < kc; ++p)
                for (std::size_t i = 0; i < height; ++i) panel[p * MR + i] = Reader::apply(src[i * x.ld + p]);
        } else {
            for (std::size_t p = 0; p < kc; ++p) {
                T const* src = x.at(top, pc + p);
                for (std::size_t i = 0; i < height; ++i) panel[p * MR + i] = Reader::apply(src[i]);
            }
        }
        for (std::size_t p = 0; p < kc; ++p)
            for (std::size_t i = height; i < MR; ++i) panel[p * MR + i] = T{};
    };
    for (std::size_t q = 0; q * MR < rows; ++q) {
        std::size_t const height = std::min(MR, rows - q * MR);
        if (height == MR)
            pack(std::integral_constant<std::size_t, MR>{}, r0 + q * MR, out + q * MR * kc);
        else
            pack(height, r0 + q * MR, out + q * MR * kc);
    }
}

// Packs one column panel: op(X) rows pc..pc+kc, columns col0..col0+width
// into kc rows of NR values, columns past width zero, reading stored rows
// along their contiguous direction.
template <std::size_t NR, class T, class Reader>
void pack_b_panel(Reader const& x, std::size_t pc, std::size_t kc, std::size_t col0, std::size_t width, T* out) {
    auto const pack = [&](auto width) {
        if constexpr (Reader::along_columns) {
            for (std::size_t p = 0; p < kc; ++p) {
                T const* src = x.at(pc + p, col0);
                for (std::size_t c = 0; c < width; ++c) out[p * NR + c] = Reader::apply(src[c]);
            }
        } else {
            for (std::size_t c = 0; c < width; ++c) {
                T const* src = x.at(pc, col0 + c);
                for (std::size_t p = 0; p < kc; ++p) out[p * NR + c] = Reader::apply(src[p]);
            }
        }
        for (std::size_t p = 0; p < kc; ++p)
            for (std::size_t c = width; c < NR; ++c) out[p * NR + c] = T{};
    };
    if (width == NR)
        pack(std::integral_constant<std::size_t, NR>{});
    else
        pack(width);
}

// The operands of a product taken through their forms, in depth blocks of
// gemm_kc.
template <class T>
struct direct_operands {
    using value_type = T;
    gemm_operand<T> a, b;
    std::size_t k;

    std::size_t depth_blocks() const { return detail::blocks_of(k, gemm_kc); }
    std::size_t depth(std::size_t d) const { return std::min(gemm_kc, k - d * gemm_kc); }
    std::size_t deepest() const { return std::min(k, gemm_kc); }

    template <std::size_t MR>
    void pack_a(std::size_t d, std::size_t r0, std::size_t rows, T* out) const {
        with_reader(a, [&](auto const& x) { pack_a_panels<MR>(x, r0, d * gemm_kc, rows, depth(d), out); });
    }
    template <std::size_t NR>
    void pack_b(std::size_t d, std::size_t col0, std::size_t width, T* out) const {
        with_reader(b, [&](auto const& x) { pack_b_panel<NR>(x, d * gemm_kc, depth(d), col0, width, out); });
    }
};

// Complex operands split into one float64 product while packed: a complex
// depth block of kc steps is one real depth block of 2·kc, a complex column
// two real columns (real part, imaginary part).
struct split_operands {
    using value_type = double;
    gemm_operand<complex> a, b;
    std::size_t first, k;

    std::size_t depth_blocks() const { return detail::blocks_of(k, gemm_split_depth); }
    std::size_t complex_depth(std::size_t d) const { return std::min(gemm_split_depth, k - d * gemm_split_depth); }
    std::size_t depth(std::size_t d) const { return 2 * complex_depth(d); }
    std::size_t deepest() const { return 2 * std::min(k, gemm_split_depth); }

    // Rows of [Re op(A) | −Im op(A)] over the block, as row panels; full
    // panels run loops of fixed length, each depth step's rows read through
    // one pointer.
    template <std::size_t MR>
    void pack_a(std::size_t d, std::size_t r0, std::size_t rows, double* out) const {
        std::size_t const pc = first + d * gemm_split_depth;
        std::size_t const kc = complex_depth(d);
        with_reader(a, [&](auto const& x) {
            using reader = std::decay_t<decltype(x)>;
            std::size_t const row_step = reader::along_columns ? x.ld : 1;
            std::size_t const depth_step = reader::along_columns ? 1 : x.ld;
            auto const pack = [&](auto height, std::size_t top, double* re) {
                double* const neg_im = re + kc * MR;
                complex const* src = x.at(top, pc);
                for (std::size_t p = 0; p < kc; ++p, src += depth_step) {
                    for (std::size_t i = 0; i < height; ++i) {
                        complex const z = reader::apply(src[i * row_step]);
                        re[p * MR + i] = z.real();
                        neg_im[p * MR + i] = -z.imag();
                    }
                    for (std::size_t i = height; i < MR; ++i) re[p * MR + i] = neg_im[p * MR + i] = 0.0;
                }
            };
            for (std::size_t q = 0; q * MR < rows; ++q) {
                std::size_t const height = std::min(MR, rows - q * MR);
                if (height == MR)
                    pack(std::integral_constant<std::size_t, MR>{}, r0 + q * MR, out + q * MR * 2 * kc);
                else
                    pack(height, r0 + q * MR, out + q * MR * 2 * kc);
            }
        });
    }

    // Rows p and kc + p of the real panel: (Re, Im) and (Im, −Re) of op(B)'s
    // row pc + p for each of the panel's complex columns, reading stored rows
    // along their contiguous direction. Real widths are even; a full panel
    // runs loops of fixed length.
    template <std::size_t NR>
    void pack_b(std::size_t d, std::size_t col0, std::size_t width, double* out) const {
        std::size_t const pc = first + d * gemm_split_depth;
        std::size_t const kc = complex_depth(d);
        with_reader(b, [&](auto const& x) {
            using reader = std::decay_t<decltype(x)>;
            auto const pack = [&](auto columns) {
                auto split = [&](std::size_t p, std::size_t c, complex stored) {
                    complex const z = reader::apply(stored);
                    double* top = out + p * NR + 2 * c;
                    double* bottom = out + (kc + p) * NR + 2 * c;
                    top[0] = z.real();
                    top[1] = z.imag();
                    bottom[0] = z.imag();
                    bottom[1] = -z.real();
                };
                if constexpr (reader::along_columns) {
                    for (std::size_t p = 0; p < kc; ++p) {
                        complex const* src = x.at(pc + p, col0 / 2);
                        for (std::size_t c = 0; c < columns; ++c) split(p, c, src[c]);
                    }
                } else {
                    for (std::size_t c = 0; c < columns; ++c) {
                        complex const* src = x.at(pc, col0 / 2 + c);
                        for (std::size_t p = 0; p < kc; ++p) split(p, c, src[p]);
                    }
                }
            };
            if (width == NR)
                pack(std::integral_constant<std::size_t, NR / 2>{});
            else
                pack(width / 2);
            for (std::size_t p = 0; p < 2 * kc; ++p)
                for (std::size_t c = width; c < NR; ++c) out[p * NR + c] = 0.0;
        });
    }
};

// Asks for the C tile at c (rows rows of NR values) to be brought into cache
// for writing; a hint only.
template <std::size_t NR, class T>
void prefetch_tile(T* c, std::size_t ldc, std::size_t rows) {
    for (std::size_t i = 0; i < rows; ++i) {
        __builtin_prefetch(c + i * ldc, 1, 3);
        __builtin_prefetch(c + i * ldc + NR - 1, 1, 3);
    }
}

// The tiles of one row block against the panels of one column group, row
// panels outside so each A panel stays in the first-level cache while it
// meets the group's B panels. packed_a holds the block's rows from its first,
// packed_b the column block's panels and C points at the block's top-left
// element. Each tile call prefetches the C tile of the next, whose loads
// would otherwise wait on memory before the first multiply-add.
template <class Kernel, class T>
void compute_block(std::size_t rows, std::size_t first_panel, std::size_t last_panel, std::size_t kc, std::size_t nc,
                   T const* packed_a, T const* packed_b, T* C, std::size_t ldc) {
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    for (std::size_t r = 0; r < rows; r += MR) {
        std::size_t const height = std::min(MR, rows - r);
        for (std::size_t j = first_panel; j < last_panel; ++j) {
            bool const row_ends = j + 1 == last_panel;
            std::size_t const next_r = row_ends ? r + MR : r;
            if (next_r < rows)
                prefetch_tile<NR>(C + next_r * ldc + (row_ends ? first_panel : j + 1) * NR, ldc,
                                  std::min(MR, rows - next_r));
            Kernel::tile(kc, packed_a + r * kc, packed_b + j * NR * kc, NR, C + r * ldc + j * NR, ldc, height,
                         std::min(NR, nc - j * NR));
        }
    }
}

// The part of C one participant owns: rows [row_begin, row_end) and columns
// [col_begin, col_end), both starting on a tile boundary.
struct product_cell {
    std::size_t row_begin, row_end, col_begin, col_end;
};

// The serial loop nest over one cell, on the calling thread's own packing
// buffer: for each outer column block and each depth block in increasing
// order, pack the cell's B panels, then row block by row block pack the
// block's A rows and run its tiles against every column group. Packed data
// is written and read by the thread that computes with it.
template <class Kernel, class Source>
void compute_cell(product_cell const& cell, Source const& source, typename Kernel::value_type* C, std::size_t ldc) {
    using T = typename Kernel::value_type;
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    constexpr std::size_t NC = Kernel::nc;
    constexpr std::size_t MC = MR * Kernel::row_panels;
    std::size_t const height = cell.row_end - cell.row_begin;
    std::size_t const width = cell.col_end - cell.col_begin;
    std::size_t const deepest = source.deepest();
    packing_storage<T> storage(MR * detail::blocks_of(std::min(height, MC), MR) * deepest,
                               NR * detail::blocks_of(std::min(width, NC), NR) * deepest);
    T* const packed_a = storage.packed_a;
    T* const packed_b = storage.packed_b;

    for (std::size_t jc = cell.col_begin; jc < cell.col_end; jc += NC) {
        std::size_t const nc = std::min(cell.col_end - jc, NC);
        std::size_t const panels = detail::blocks_of(nc, NR);
        for (std::size_t d = 0; d < source.depth_blocks(); ++d) {
            std::size_t const kc = source.depth(d);
            for (std::size_t j = 0; j < panels; ++j)
                source.template pack_b<NR>(d, jc + j * NR, std::min(NR, nc - j * NR), packed_b + j * NR * kc);
            for (std::size_t ic = cell.row_begin; ic < cell.row_end; ic += MC) {
                std::size_t const mc = std::min(cell.row_end - ic, MC);
                source.template pack_a<MR>(d, ic, mc, packed_a);
                for (std::size_t first = 0; first < panels; first += gemm_group_panels)
                    compute_block<Kernel>(mc, first, std::min(first + gemm_group_panels, panels), kc, nc, packed_a,
                                          packed_b, C + ic * ldc + jc, ldc);
            }
        }
    }
}

// Multiply-adds that admit one more participant: below about a million per
// thread, the packing each participant repeats and the dispatch cost more
// than the thread gains.
constexpr std::size_t multiply_adds_per_participant = std::size_t{1} << 20;

// Multiply-adds per cell above which each participant gets two cells to
// claim instead of one: a participant slowed by other work on its core then
// leaves part of its share to the others, for a little more packing.
constexpr double multiply_adds_per_spare_cell = double(std::size_t{1} << 25);

// A packed element costs about this many multiply-adds of time (it is read
// from memory or the shared cache and written once).
constexpr std::size_t pack_weight = 8;

// The cut of C into rows x cols cells, one per participant.
struct product_grid {
    std::size_t rows, cols;
};

// The grid for an m x n product of depth k in at most `most` cells: of all
// cuts into whole row panels and column panels with at most `most` cells,
// the one whose largest cell costs least, counting its multiply-adds and the
// A and B elements it packs (A once per outer column block, B once).
template <class Kernel>
product_grid grid_for(std::size_t m, std::size_t n, std::size_t k, std::size_t most) {
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    std::size_t const row_panels = detail::blocks_of(m, MR);
    std::size_t const col_panels = detail::blocks_of(n, NR);
    product_grid best{1, 1};
    double best_cost = 0;
    for (std::size_t rows = 1; rows <= std::min(most, row_panels); ++rows) {
        std::size_t const cols = std::min(most / rows, col_panels);
        double const height = double(std::min(m, MR * detail::blocks_of(row_panels, rows)));
        double const width = double(std::min(n, NR * detail::blocks_of(col_panels, cols)));
        double const column_blocks = double(detail::blocks_of(std::size_t(width), Kernel::nc));
        double const cost = height * width * double(k) +
                            double(pack_weight) * double(k) * (height * column_blocks + width);
        if (rows == 1 || cost < best_cost) {
            best = {rows, cols};
            best_cost = cost;
        }
    }
    return best;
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
    pack_a_panels<MR>(operand_reader<T, operand_form::as_is, false>{src, lda}, 0, 0, rows, kc, out);
}

namespace {

// The driver: C (m x n elements of the kernel's type) += the product the
// source packs. C is cut into a fixed grid of cells, one or two per
// participant, and one parallel loop runs each cell's serial loop nest as one
// index; no index waits for another, so cells that share a thread simply run
// one after the other. A product that cannot have the pool is one cell. Every element lies in one cell and gets its
// tile calls there in increasing depth, so the grid decides only which thread computes it.
template <class Kernel, class Source>
void packed_product(std::size_t m, std::size_t n, Source const& source, typename Kernel::value_type* C,
                    std::size_t ldc) {
    constexpr std::size_t MR = Kernel::mr;
    constexpr std::size_t NR = Kernel::nr;
    std::size_t k = 0;
    for (std::size_t d = 0; d < source.depth_blocks(); ++d) k += source.depth(d);
    if (m == 0 || n == 0 || k == 0) return;
    double const multiply_adds = double(m) * double(n) * double(k);
    std::size_t const admitted = std::size_t(std::min(multiply_adds / double(multiply_adds_per_participant), 1e6));
    std::size_t const threads = std::clamp<std::size_t>(admitted, 1, thread_budget());
    bool const spare = threads > 1 && multiply_adds / double(2 * threads) >= multiply_adds_per_spare_cell;
    product_grid const grid = grid_for<Kernel>(m, n, k, spare ? 2 * threads : threads);
    std::size_t const cells = grid.rows * grid.cols;
    std::size_t const row_panels = detail::blocks_of(m, MR);
    std::size_t const col_panels = detail::blocks_of(n, NR);
    auto const cell = [&](std::size_t t) {
        std::size_t const r = t / grid.cols, c = t % grid.cols;
        product_cell const part{std::min(m, MR * even_share_begin(row_panels, grid.rows, r)),
                                std::min(m, MR * even_share_begin(row_panels, grid.rows, r + 1)),
                                std::min(n, NR * even_share_begin(col_panels, grid.cols, c)),
                                std::min(n, NR * even_share_begin(col_panels, grid.cols, c + 1))};
        compute_cell<Kernel>(part, source, C, ldc);
    };
    // The cells together are given the work that admits `threads` threads;
    // each runs as a chunk of its own, claimed by the next free participant.
    // Where the loop would run serially (the pool busy, say, for a product
    // inside another loop), C is one cell, packed once.
    if (cells == 1 || !try_parallel_for(cells, detail::blocks_of(threads * work_per_thread, cells), cell))
        compute_cell<Kernel>(product_cell{0, m, 0, n}, source, C, ldc);
}

}  // namespace

template <class Kernel, class T>
void gemm_packed(std::size_t m, std::size_t n, std::size_t k, gemm_operand<T> const& A, gemm_operand<T> const& B, T* C,
                 std::size_t ldc) {
    packed_product<Kernel>(m, n, direct_operands<T>{A, B, k}, C, ldc);
}

template <class Kernel>
void gemm_split_packed(std::size_t m, std::size_t n, std::size_t first, std::size_t k,
                       gemm_operand<std::complex<double>> const& A, gemm_operand<std::complex<double>> const& B,
                       std::complex<double>* C, std::size_t ldc) {
    packed_product<Kernel>(m, 2 * n, split_operands{A, B, first, k}, reinterpret_cast<double*>(C), 2 * ldc);
}

template struct packing_storage<double>;
template struct packing_storage<std::complex<double>>;

template void gemm_pack_a<12, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<6, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<4, double>(double const*, std::size_t, std::size_t, std::size_t, double*);
template void gemm_pack_a<4, std::complex<double>>(std::complex<double> const*, std::size_t, std::size_t, std::size_t,
                                                   std::complex<double>*);

#define VELDRA_GEMM_PACKED(Kernel, T)                                                                   \
    template void gemm_packed<Kernel, T>(std::size_t, std::size_t, std::size_t, gemm_operand<T> const&, \
                                         gemm_operand<T> const&, T*, std::size_t)
VELDRA_GEMM_PACKED(avx512_tile_kernel, double);
VELDRA_GEMM_PACKED(avx2_tile_kernel, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<double>, double);
VELDRA_GEMM_PACKED(vector_tile_kernel<std::complex<double>>, std::complex<double>);
#undef VELDRA_GEMM_PACKED
template void gemm_split_packed<avx512_tile_kernel>(std::size_t, std::size_t, std::size_t, std::size_t,
                                                    gemm_operand<std::complex<double>> const&,
                                                    gemm_operand<std::complex<double>> const&, std::complex<double>*,
                                                    std::size_t);
template void gemm_split_packed<avx2_tile_kernel>(std::size_t, std::size_t, std::size_t, std::size_t,
                                                  gemm_operand<std::complex<double>> const&,
                                                  gemm_operand<std::complex<double>> const&, std::complex<double>*,
                                                  std::size_t);

}  // namespace veldra::detail
