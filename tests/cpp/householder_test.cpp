/*
 * Checks Householder reflectors, the blocks gathered from them and the QR factorization built on
 * both against references put together from simpler steps. Random segments become unit reflectors,
 * gather_reflectors packs a range of them into the V and T of Q = I - V T V^H, and the block
 * routines are compared with the explicit m x m product. Comparisons come in two strengths: a
 * tolerance where the reference does different arithmetic, and bit equality where chunking,
 * look-ahead or the thread count must not alter a result. Matrices are row-major, entry (i, c) at
 * i * lda + c, and inputs come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/complex_arithmetic.hpp"
#include "factor/householder.hpp"
#include "factor/qr.hpp"
#include "factor_test_support.hpp"
#include "kernels/gemm.hpp"
#include "kernels/scaled_updates.hpp"

using namespace veldra::detail;
using namespace factor_test;

namespace {

// Bound for results whose reference rounds differently. Tests that demand the same arithmetic use
// bitwise_equal instead, and the QR reconstructions allow 1e-12.
constexpr double tolerance = 1e-13;

// The vector x is passed to multiply as an m x 1 matrix, so h must be m x m.
template <class T>
buffer<T> apply_dense(buffer<T> const& h, std::size_t m, buffer<T> const& x) {
    return multiply(h, x, m, m, 1);
}

// Entries first .. last - 1 of a reflector list in dimension m, formed from
// random segments; the entries in `empty` stay empty.
template <class T>
reflector_list<T> random_list(std::size_t m, std::size_t first, std::size_t last, std::set<std::size_t> const& empty,
                              std::uint64_t seed) {
    // The list is indexed by absolute position: entries below first exist but stay empty buffers.
    reflector_list<T> list(last);
    for (std::size_t j = first; j < last; ++j) {
        if (empty.count(j)) continue;
        // Reflector j acts on coordinates j .. m - 1, hence the length m - j, which needs last <=
        // m. Adding j to the seed gives neighbouring entries different seeds.
        list[j] = random_buffer<T>(m - j, seed + j);
        // form_reflector works in place and reports false for an all-zero segment, so this also
        // checks that the random segment was usable.
        EXPECT_TRUE(form_reflector(list[j]));
    }
    return list;
}

// H_first ... H_last-1 as a dense m x m matrix.
template <class T>
buffer<T> dense_product(reflector_list<T> const& list, std::size_t first, std::size_t last, std::size_t m) {
    // Starts from the identity, which is also the result for an empty range.
    buffer<T> q(m * m, T(0));
    for (std::size_t i = 0; i < m; ++i) q[i * m + i] = T(1);
    // Multiplying on the right keeps H_first leftmost, so on a column vector H_last-1 acts first.
    // Swapping the factors would give the reverse product. Empty entries go through
    // dense_reflector too and have to act as the identity here, to agree with the zero they leave
    // on the diagonal of T.
    for (std::size_t j = first; j < last; ++j) q = multiply(q, dense_reflector(list[j], m, j), m, m, m);
    return q;
}

// Columns c0 .. c1 - 1 of the m x lda matrix a replaced by q times them.
template <class T>
buffer<T> columns_times(buffer<T> const& q, buffer<T> a, std::size_t m, std::size_t lda, std::size_t c0,
                        std::size_t c1) {
    // Works on the by-value copy of a, so entries outside c0 .. c1 - 1 come back unchanged and the
    // caller can compare the whole matrix at once.
    for (std::size_t c = c0; c < c1; ++c) {
        buffer<T> column(m);
        for (std::size_t i = 0; i < m; ++i) column[i] = a[i * lda + c];
        column = apply_dense(q, m, column);
        for (std::size_t i = 0; i < m; ++i) a[i * lda + c] = column[i];
    }
    return a;
}

// One range first .. last - 1 of reflectors in dimension m. The indices in `empty` are absolute
// like first and last: with first = 2, the entry 5 is column 3 of the block.
struct block_case {
    std::string name;
    std::size_t m, first, last;
    std::set<std::size_t> empty;
};

// The ranges cover an offset, empty entries at the front, inside and throughout, and the end of
// the space. In {9, 4, 9} the last segment has length 9 - 8 = 1; with only empty entries Q is the
// identity.
std::vector<block_case> block_cases() {
    return {
        {"one reflector", 6, 0, 1, {}},
        {"five from an offset", 12, 3, 8, {}},
        {"an empty entry inside", 12, 2, 9, {5}},
        {"an empty first entry", 10, 1, 6, {1}},
        {"only empty entries", 8, 2, 5, {2, 3, 4}},
        {"a full panel of 32 in a tall space", 70, 32, 64, {40}},
        {"reaching the last coordinate", 9, 4, 9, {}},
    };
}

// Gathers each case's reflectors into a block, checks its shape and T, then compares three uses of
// it with the dense Q: Q A, Q^H A, and Q applied to vectors stored as rows.
template <class T>
void expect_blocks_match_dense_products() {
    for (block_case const& c : block_cases()) {
        SCOPED_TRACE(c.name);
        reflector_list<T> const list = random_list<T>(c.m, c.first, c.last, c.empty, 100);
        reflector_block<T> const block = gather_reflectors(list, c.first, c.last, c.m);
        std::size_t const k = c.last - c.first;
        EXPECT_EQ(block.offset, c.first);
        EXPECT_EQ(block.rows, c.m - c.first);
        EXPECT_EQ(block.count, k);
        for (std::size_t i = 0; i < k; ++i) {
            // A unit vector v gives H = I - 2 v v^H, so its diagonal entry of T is exactly 2; an
            // empty entry contributes nothing and has 0. Below the diagonal T must be exactly
            // zero, since H_first ... H_last-1 in this order makes T upper triangular.
            EXPECT_EQ(block.t[i * k + i], T(c.empty.count(c.first + i) ? 0.0 : 2.0));
            for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(block.t[i * k + j], T(0));
        }

        buffer<T> const q = dense_product(list, c.first, c.last, c.m);
        buffer<T> const qh = adjoint(q, c.m, c.m);
        // The stride 11 exceeds c1 = 9, so columns 0, 1, 9 and 10 act as guards around the updated
        // range.
        std::size_t const lda = 11, c0 = 2, c1 = 9;
        buffer<T> const a = random_buffer<T>(c.m * lda, 7);
        for (bool transposed : {false, true}) {
            SCOPED_TRACE(transposed ? "Q^H A" : "Q A");
            buffer<T> actual = a;
            apply_reflector_block(block, transposed, actual, lda, c0, c1);
            buffer<T> const expected = columns_times(transposed ? qh : q, a, c.m, lda, c0, c1);
            EXPECT_LT(max_difference(actual, expected), tolerance);
            // Columns outside [c0, c1) and rows above the block are not touched.
            for (std::size_t i = 0; i < c.m; ++i)
                for (std::size_t j = 0; j < lda; ++j)
                    if (i < c.first || j < c0 || j >= c1) {
                        // Exact equality, not a tolerance: these entries must never be written,
                        // and even adding a rounding-sized correction would fail.
                        EXPECT_EQ(actual[i * lda + j], a[i * lda + j]);
                    }
        }

        // Q is unitary, so Q^H followed by Q has to restore a up to rounding.
        buffer<T> round_trip = a;
        apply_reflector_block(block, true, round_trip, lda, c0, c1);
        apply_reflector_block(block, false, round_trip, lda, c0, c1);
        EXPECT_LT(max_difference(round_trip, a), tolerance);

        // Rows r0 .. r1 - 1 read as column vectors x become Q x (plain Q).
        std::size_t const rows = 7, width = c.m + 3, r0 = 1, r1 = 6;
        // Rows 0 and 6 and the three columns past c.m are guards. They keep b's values in
        // `expected`, so the single comparison below covers them as well.
        buffer<T> const b = random_buffer<T>(rows * width, 9);
        buffer<T> actual = b;
        // A row holding x^T becomes (Q x)^T = x^T Q^T. For complex data that is the plain
        // transpose, not Q^H, and mixing the two would still pass for double.
        apply_transposed_reflector_block(block, actual, width, r0, r1);
        buffer<T> expected = b;
        for (std::size_t row = r0; row < r1; ++row) {
            // Coordinates before c.first can stay zero because Q is the identity there and does
            // not mix them with the rest; `expected` keeps b's values in those places.
            buffer<T> x(c.m, T(0));
            for (std::size_t i = c.first; i < c.m; ++i) x[i] = b[row * width + i];
            x = apply_dense(q, c.m, x);
            for (std::size_t i = c.first; i < c.m; ++i) expected[row * width + i] = x[i];
        }
        EXPECT_LT(max_difference(actual, expected), tolerance);
    }
}

// Compares reflect_rows, which updates columns col0 .. n - 1 in place, with the dense reflector,
// and checks that an empty reflector changes nothing.
template <class T>
void expect_reflect_rows_matches_dense() {
    struct rows_case {
        std::size_t n, col0;
    };
    // The widths n - col0 are 0, 1, 65, 130, 64 and 130, so an empty range, a single column and
    // ranges of different lengths are all met.
    for (rows_case c : std::vector<rows_case>{{5, 5}, {6, 5}, {70, 5}, {135, 5}, {64, 0}, {200, 70}}) {
        SCOPED_TRACE(std::to_string(c.n) + " columns from " + std::to_string(c.col0));
        std::size_t const rows = 9, row0 = 2;
        // With 9 rows and row0 = 2 the vector has 6 entries and covers rows 2 .. 7. Rows 0, 1 and
        // 8 lie outside it, and the dense reference leaves them as they were.
        buffer<T> v = random_buffer<T>(rows - row0 - 1, 3);
        ASSERT_TRUE(form_reflector(v));
        buffer<T> const a = random_buffer<T>(rows * c.n, 4);
        buffer<T> actual = a;
        reflect_rows(actual, c.n, v, row0, c.col0);
        buffer<T> const expected = columns_times(dense_reflector(v, rows, row0), a, rows, c.n, c.col0, c.n);
        EXPECT_LT(max_difference(actual, expected), tolerance);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < c.col0; ++j) EXPECT_EQ(actual[i * c.n + j], a[i * c.n + j]);
    }
    buffer<T> a = random_buffer<T>(12, 5);
    buffer<T> const before = a;
    // An empty vector stands for no reflection: the 3 x 4 matrix must come back bit for bit,
    // although row0 and col0 select all of it.
    reflect_rows(a, 4, buffer<T>{}, 0, 0);
    EXPECT_TRUE(bitwise_equal(a, before));
}

// Q^H S or Q S as three whole products, the middle one row by row with
// zero coefficients skipped: the computation the block routines must match
// bit for bit however they cut it.
template <class T>
void apply_by_three_products(reflector_block<T> const& block, bool transposed, buffer<T>& a, std::size_t lda,
                             std::size_t c0, std::size_t c1) {
    std::size_t const k = block.count, r = block.rows, w = c1 - c0;
    // The block acts from its offset down, so s is the r x w part of a that starts at row
    // block.offset and column c0. It is both the input of the first product and the target of the
    // last.
    T* const s = a.data() + block.offset * lda + c0;
    buffer<T> vh = adjoint(block.v, r, k);
    buffer<T> minus_v(r * k);
    // gemm adds into its last matrix. Negating V lets the final product subtract V W2 from S in
    // place.
    for (std::size_t i = 0; i < r * k; ++i) minus_v[i] = -block.v[i];
    buffer<T> w1(k * w, T(0)), w2(k * w, T(0));
    // W1 = V^H S. The product adds to what is there, which is why w1 has to start at zero.
    gemm<T>(k, w, r, vh.data(), r, s, lda, w1.data(), w);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            // Q^H = I - V T^H V^H differs from Q only in its middle factor, so the transposed form
            // reads T with swapped indices and conjugated, while both outer products stay the
            // same.
            T const c = transposed ? conj_of(block.t[j * k + i]) : block.t[i * k + j];
            // T is upper triangular, so about half of its entries are skipped here: for k = 32,
            // the 496 below the diagonal.
            if (c == T(0)) continue;
            if constexpr (std::is_same_v<T, double>)
                add_scaled(w2.data() + i * w, w1.data() + j * w, c, w);
            else
                for (std::size_t e = 0; e < w; ++e) w2[i * w + e] += c * w1[j * w + e];
        }
    gemm<T>(r, w, k, minus_v.data(), k, w2.data(), w, s, lda);
}

// Rows r0 .. r1 - 1 times Q^T as three whole products.
template <class T>
void apply_transposed_by_three_products(reflector_block<T> const& block, buffer<T>& a, std::size_t lda, std::size_t r0,
                                        std::size_t r1) {
    std::size_t const k = block.count, r = block.rows, h = r1 - r0;
    // Here the vectors are rows, so s starts at row r0 and column block.offset and spans h x r
    // entries.
    T* const s = a.data() + r0 * lda + block.offset;
    buffer<T> conj_v(r * k), minus_vt(k * r), tt(k * k);
    // From Q^T = I - conj(V) T^T V^T, the update is S - ((S conj(V)) T^T) V^T. V is therefore
    // needed once conjugated, and once transposed and negated but not conjugated.
    for (std::size_t q = 0; q < r; ++q)
        for (std::size_t i = 0; i < k; ++i) {
            conj_v[q * k + i] = conj_of(block.v[q * k + i]);
            minus_vt[i * r + q] = -block.v[q * k + i];
        }
    // Plain transpose of T; conjugating it here would give the middle factor of another matrix for
    // complex data.
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) tt[i * k + j] = block.t[j * k + i];
    buffer<T> w1(h * k, T(0)), w2(h * k, T(0));
    // W1 = S conj(V) is h x k, W2 = W1 T^T has the same shape, and the last product adds W2 (-V^T)
    // into S. S must not change before W1 is complete.
    gemm<T>(h, k, r, s, lda, conj_v.data(), k, w1.data(), k);
    gemm<T>(h, k, k, w1.data(), k, tt.data(), k, w2.data(), k);
    gemm<T>(h, r, k, w2.data(), k, minus_vt.data(), r, s, lda);
}

// Requires the block routines, however they divide the work, to equal the undivided three-product
// references bit for bit. A tolerance would hide a chunk that rounds differently.
template <class T>
void expect_chunked_blocks_equal_whole_products() {
    struct shape {
        std::size_t m, reflectors, columns;
    };
    // Many columns, and few reflectors over long or short ranges, where a
    // narrow last chunk would take another product route.
    for (shape c : std::vector<shape>{{600, 32, 500}, {102, 2, 130}, {41, 1, 300}, {705, 5, 129}, {300, 32, 17}}) {
        SCOPED_TRACE(std::to_string(c.m) + " rows, " + std::to_string(c.reflectors) + " reflectors, " +
                     std::to_string(c.columns) + " columns");
        reflector_list<T> const list = random_list<T>(c.m, 0, c.reflectors, {}, 21);
        reflector_block<T> const block = gather_reflectors(list, 0, c.reflectors, c.m);
        // Three spare columns leave two guards on the left and one on the right of the updated
        // range 2 .. columns + 1. The bitwise comparison includes them.
        buffer<T> const a = random_buffer<T>(c.m * (c.columns + 3), 22);
        for (bool transposed : {false, true}) {
            buffer<T> actual = a, expected = a;
            apply_reflector_block(block, transposed, actual, c.columns + 3, 2, c.columns + 2);
            apply_by_three_products(block, transposed, expected, c.columns + 3, 2, c.columns + 2);
            EXPECT_TRUE(bitwise_equal(actual, expected));
        }
        buffer<T> const b = random_buffer<T>((c.columns + 3) * (c.m + 1), 23);
        buffer<T> actual = b, expected = b;
        // Updates rows 1 .. columns + 1; the first and last rows and the one extra column must
        // keep their bits.
        apply_transposed_reflector_block(block, actual, c.m + 1, 1, c.columns + 2);
        apply_transposed_by_three_products(block, expected, c.m + 1, 1, c.columns + 2);
        EXPECT_TRUE(bitwise_equal(actual, expected));
    }
}

}  // namespace

// householder_in_place overwrites x with the unit vector v and returns beta, the first entry of H
// x. For {-1, 2, -2} the norm is 3, so beta = 3 and v is proportional to (-4, 2, -2).
TEST(HouseholderThreads, InPlaceReflectorMapsTheVectorOntoTheFirstAxis) {
    struct in_place_case {
        std::string name;
        buffer<double> x;
    };
    for (in_place_case const& c : std::vector<in_place_case>{
             {"one positive element", {2.5}},
             {"one negative element", {-0.75}},
             {"zero first element", {0.0, 3.0, 4.0}},
             {"negative first element", {-1.0, 2.0, -2.0}},
             {"random", random_buffer<double>(9, 1)},
             {"tiny entries", {1e-200, -3e-200, 2e-200}},
             {"huge entries", {1e200, 1e200, -1e200}},
         }) {
        SCOPED_TRACE(c.name);
        buffer<double> v = c.x;
        double const beta = householder_in_place(v);
        // Dividing by the norm makes the checks relative. Entries near 1e-200 would meet an
        // absolute tolerance whatever the result, and those near 1e200 could not meet it. Their
        // squares also underflow or overflow in double, so these cases exercise the scaling.
        double const scale = norm_of(c.x);
        // Zero counts as positive, so {0, 3, 4} must give beta = -5.
        double const sign = c.x[0] < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(beta / scale, -sign, tolerance);
        EXPECT_NEAR(norm_of(v), 1.0, tolerance);
        // v[0] keeps the sign of x[0]: with beta of the opposite sign, x[0] - beta adds two
        // magnitudes instead of cancelling.
        EXPECT_GE(v[0] * sign, 0.0);
        buffer<double> const image = apply_dense(dense_reflector(v, v.size(), 0), v.size(), c.x);
        EXPECT_NEAR(image[0] / scale, beta / scale, tolerance);
        for (std::size_t i = 1; i < image.size(); ++i) EXPECT_NEAR(image[i] / scale, 0.0, tolerance);
    }
    // A single element is still reflected: H = -1 turns -3 into 3, and v is exactly -1, not merely
    // close to it.
    buffer<double> one = {-3.0};
    EXPECT_EQ(householder_in_place(one), 3.0);
    EXPECT_EQ(one[0], -1.0);
}

TEST(HouseholderThreads, TinyVectorsAreRescaledExactlyByAPowerOfTwo) {
    buffer<double> const tiny = {1e-200, -3e-200, 2e-200};
    // For 3e-200 the exponent is -663, so s = 2^663 and the largest entry becomes about 1.15.
    // Multiplying by a power of two keeps every significand bit here, which is what allows exact
    // comparisons below.
    double const s = std::ldexp(1.0, -std::ilogb(3e-200));
    buffer<double> scaled(tiny.size());
    for (std::size_t i = 0; i < tiny.size(); ++i) scaled[i] = tiny[i] * s;
    buffer<double> v_tiny = tiny;
    buffer<double> v_scaled = scaled;
    double const beta_tiny = householder_in_place(v_tiny);
    double const beta_scaled = householder_in_place(v_scaled);
    // Both calls must see the same digits, so v agrees bit for bit, and beta differs by exactly
    // the factor s.
    EXPECT_TRUE(bitwise_equal(v_tiny, v_scaled));
    EXPECT_EQ(beta_tiny, beta_scaled / s);

    // Without entries there is no magnitude to scale by; the factor expected is still finite,
    // 2^1022.
    buffer<cplx> empty;
    EXPECT_EQ(rescale_tiny(empty), std::ldexp(1.0, 1022));
    // The largest entry decides: 2^-500 is big enough to leave the buffer alone, so the factor is
    // 1 and the 1e-300 beside it stays unscaled.
    buffer<cplx> ordinary = {cplx(1e-300, 0.0), cplx(0.0, 0x1p-500)};
    EXPECT_EQ(rescale_tiny(ordinary), 1.0);
    EXPECT_EQ(ordinary[0], cplx(1e-300, 0.0));
    // The size of a complex entry is its modulus: 3e-210 and 4e-210 give 5e-210, whose exponent is
    // -696. The factor 2^696 brings that modulus to about 1.64, inside the range [1, 2) checked
    // below.
    buffer<cplx> small = {cplx(3e-210, -4e-210), cplx(1e-220, 0.0)};
    double const factor = rescale_tiny(small);
    EXPECT_EQ(factor, std::ldexp(1.0, -std::ilogb(5e-210)));
    EXPECT_EQ(small[0], cplx(3e-210 * factor, -4e-210 * factor));
    EXPECT_GE(std::abs(small[0]), 1.0);
    EXPECT_LT(std::abs(small[0]), 2.0);
}

// The complex form of the sign rule: the segment maps to -phase(x[0]) times its norm on the first
// axis. For the single entry -2i the phase is -i, so the image is 2i. With a zero first entry the
// check holds only if phase_of gives a value of modulus one.
TEST(HouseholderThreads, ComplexReflectorMapsTheSegmentToMinusPhaseTimesNorm) {
    for_each_path([] {
        for (buffer<cplx> const& x : std::vector<buffer<cplx>>{random_buffer<cplx>(6, 2),
                                                               {cplx(0.0, 0.0), cplx(1.0, -2.0)},
                                                               {cplx(0.0, -2.0)},
                                                               {cplx(2e-250, 1e-250), cplx(-1e-250, 3e-250)}}) {
            buffer<cplx> v = x;
            ASSERT_TRUE(form_reflector(v));
            EXPECT_NEAR(norm_of(v), 1.0, tolerance);
            buffer<cplx> const image = apply_dense(dense_reflector(v, v.size(), 0), v.size(), x);
            double const scale = norm_of(x);
            cplx const expected = -phase_of(x[0]) * scale;
            EXPECT_LT(std::abs(image[0] - expected) / scale, tolerance);
            for (std::size_t i = 1; i < image.size(); ++i) EXPECT_LT(std::abs(image[i]) / scale, tolerance);
        }
        // A zero segment has no direction to reflect, so form_reflector must return false instead
        // of dividing by a zero norm.
        buffer<cplx> zero(4, cplx(0.0, 0.0));
        EXPECT_FALSE(form_reflector(zero));
        buffer<double> real_zero(3, 0.0);
        EXPECT_FALSE(form_reflector(real_zero));
    });
}

TEST(HouseholderThreads, BlocksEqualTheProductOfTheirReflectorsFloat64) {
    for_each_path(expect_blocks_match_dense_products<double>);
}
TEST(HouseholderThreads, BlocksEqualTheProductOfTheirReflectorsComplex128) {
    for_each_path(expect_blocks_match_dense_products<cplx>);
}

TEST(HouseholderThreads, ChunkedBlocksEqualWholeProductsBitForBitFloat64) {
    for_each_path(expect_chunked_blocks_equal_whole_products<double>);
}
TEST(HouseholderThreads, ChunkedBlocksEqualWholeProductsBitForBitComplex128) {
    for_each_path(expect_chunked_blocks_equal_whole_products<cplx>);
}

// A QR's blocks (offsets 0, 32, 64, ..., the last one short) applied as a
// sequence, column chunks taking all blocks in turn, give bit for bit what
// the blocks give one after the other, in both orders and both forms.
template <class T>
void expect_block_sequence_equals_block_by_block() {
    std::size_t const m = 300;
    // 100 columns in panels of 32 give blocks at offsets 0, 32, 64 and 96, the last with 4
    // reflectors.
    qr_reflections<T> const f = householder_reflect(random_buffer<T>(m * 100, 24), m, 100);
    for (std::size_t columns : {1, 3, 64, 150}) {
        buffer<T> const a = random_buffer<T>(m * (columns + 2), 25);
        for (bool reversed : {false, true})
            for (bool transposed : {false, true}) {
                SCOPED_TRACE(std::to_string(columns) + " columns, reversed " + std::to_string(reversed) +
                             ", transposed " + std::to_string(transposed));
                // The reference finishes one block over all columns before it starts the next.
                // Block order matters because the blocks do not commute: forward with Q^H gives
                // Q^H A, reversed with plain Q gives Q A.
                buffer<T> expected = a;
                for (std::size_t i = 0; i < f.blocks.size(); ++i)
                    apply_reflector_block(f.blocks[reversed ? f.blocks.size() - 1 - i : i], transposed, expected,
                                          columns + 2, 1, columns + 1);
                // Cap 1 is the serial run and 0 the one the other tests call parallel; 3 divides
                // the work differently again. All must yield the same bits.
                for (std::size_t cap : {1, 3, 0})
                    with_thread_cap(cap, [&] {
                        buffer<T> actual = a;
                        apply_reflector_blocks(f.blocks, reversed, transposed, actual, columns + 2, 1, columns + 1);
                        EXPECT_TRUE(bitwise_equal(actual, expected)) << cap;
                    });
            }
    }
}

TEST(HouseholderThreads, BlockSequenceEqualsBlockByBlockBitForBit) {
    for_each_path([] {
        expect_block_sequence_equals_block_by_block<double>();
        expect_block_sequence_equals_block_by_block<cplx>();
    });
}

TEST(HouseholderThreads, ReflectRowsMatchesDenseReflectorFloat64) {
    for_each_path(expect_reflect_rows_matches_dense<double>);
}
TEST(HouseholderThreads, ReflectRowsMatchesDenseReflectorComplex128) {
    for_each_path(expect_reflect_rows_matches_dense<cplx>);
}

// The vectors lie along storage rows here: entries off .. off + 4 of rows c0 .. c1 - 1 are each
// replaced by H x, with no conjugation of x. Rows 0 and 4 must keep their segments.
TEST(HouseholderThreads, ReflectColumnsReflectsEachStorageRowSegment) {
    for_each_path([] {
        std::size_t const lda = 10, off = 3, c0 = 1, c1 = 4;
        buffer<cplx> v = random_buffer<cplx>(5, 8);
        ASSERT_TRUE(form_reflector(v));
        buffer<cplx> const a = random_buffer<cplx>(5 * lda, 9);
        buffer<cplx> actual = a;
        reflect_columns(actual, lda, v, off, c0, c1);
        buffer<cplx> const h = dense_reflector(v, v.size(), 0);
        for (std::size_t c = 0; c < 5; ++c) {
            buffer<cplx> const x(a.begin() + c * lda + off, a.begin() + c * lda + off + v.size());
            buffer<cplx> const expected = c >= c0 && c < c1 ? apply_dense(h, v.size(), x) : x;
            buffer<cplx> const got(actual.begin() + c * lda + off, actual.begin() + c * lda + off + v.size());
            EXPECT_LT(max_difference(got, expected), tolerance);
        }
    });
}

// Compares serial and parallel runs bit for bit, so work may be divided among threads only in ways
// that leave the rounding alone.
TEST(HouseholderThreads, ParallelRoutinesDoNotDependOnThreadCount) {
    std::size_t const rows = 300, n = 2000;
    buffer<double> v = random_buffer<double>(rows, 1);
    ASSERT_TRUE(form_reflector(v));
    buffer<double> const a = random_buffer<double>(rows * n, 2);
    buffer<double> serial = a, parallel = a;
    with_thread_cap(1, [&] { reflect_rows(serial, n, v, 0, 3); });
    with_thread_cap(0, [&] { reflect_rows(parallel, n, v, 0, 3); });
    EXPECT_TRUE(bitwise_equal(serial, parallel));

    std::size_t const m = 600;
    reflector_list<cplx> const list = random_list<cplx>(m, 0, 32, {}, 3);
    buffer<cplx> const b = random_buffer<cplx>(m * 500, 4);
    buffer<cplx> block_serial = b, block_parallel = b;
    // gather_reflectors runs inside the capped call too, so forming T is covered along with
    // applying the block.
    with_thread_cap(1,
                    [&] { apply_reflector_block(gather_reflectors(list, 0, 32, m), true, block_serial, 500, 0, 500); });
    with_thread_cap(0, [&] {
        apply_reflector_block(gather_reflectors(list, 0, 32, m), true, block_parallel, 500, 0, 500);
    });
    EXPECT_TRUE(bitwise_equal(block_serial, block_parallel));
}

TEST(HouseholderQrThreads, BlocksReproduceRFromTheMatrix) {
    // 80 x 70: panels of 32, 32 and 6 columns. Applying the blocks' Q^H in
    // order to A gives R, the route least squares takes on right-hand sides.
    std::size_t const m = 80, n = 70;
    buffer<double> const a = random_buffer<double>(m * n, 11);
    qr_reflections<double> const f = householder_reflect(a, m, n);
    // Stops the test here if the count is wrong, before blocks[2] is read.
    ASSERT_EQ(f.blocks.size(), 3u);
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(f.blocks[b].offset, 32 * b);
        EXPECT_EQ(f.blocks[b].rows, m - 32 * b);
        EXPECT_EQ(f.blocks[b].count, b < 2 ? 32u : 6u);
    }
    buffer<double> reduced = a;
    // Q = Q_0 Q_1 Q_2, so Q^H A needs block 0 first. Another order would not reduce A to R.
    for (reflector_block<double> const& block : f.blocks) apply_reflector_block(block, true, reduced, n, 0, n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Rows 70 .. 79 and the part below the diagonal should vanish, but in `reduced` only
            // up to rounding.
            double const expected = i < n && j >= i ? f.r[i * n + j] : 0.0;
            EXPECT_NEAR(reduced[i * n + j], expected, 1e-12);
            // r has just 70 rows, so i < n keeps the index inside it. Its lower part is exactly
            // zero because it is filled in, not computed.
            if (i < n && j < i) {
                EXPECT_EQ(f.r[i * n + j], 0.0);
            }
        }
}

// Panel by panel: factor, gather, apply the block to every later column.
template <class T>
qr_reflections<T> panel_by_panel(buffer<T> a, std::size_t m, std::size_t n) {
    std::size_t const k = std::min(m, n);
    reflector_list<T> list(k);
    qr_reflections<T> f;
    // The last panel may be short: 40 x 300 has k = 40 and panels 0 .. 31 and 32 .. 39.
    for (std::size_t i = 0; i < k; i += 32) {
        std::size_t const e = std::min(i + 32, k);
        factor_qr_panel(a, m, n, list, i, e);
        f.blocks.push_back(gather_reflectors(list, i, e, m));
        // Later columns must receive this block's Q^H before their own panel is factored. In a
        // wide matrix the last panel still has columns to its right, 40 .. 299 for 40 x 300; when
        // e == n nothing is left to update.
        if (e < n) apply_reflector_block(f.blocks.back(), true, a, n, e, n);
    }
    // R is k x n, upper triangular or trapezoidal. Only entries from the diagonal on are copied,
    // so whatever the panels leave below it in a does not reach r.
    f.r.assign(k * n, T(0));
    for (std::size_t j = 0; j < k; ++j)
        for (std::size_t c = j; c < n; ++c) f.r[j * n + c] = a[j * n + c];
    return f;
}

// The factorization overlaps each next panel with the update of the columns
// beyond it; every factor stays that of the plain order, bit for bit.
template <class T>
void expect_panel_by_panel_order(std::size_t m, std::size_t n) {
    SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
    buffer<T> const a = random_buffer<T>(m * n, m + n);
    qr_reflections<T> const reference = panel_by_panel(a, m, n);
    for (std::size_t cap : {1, 3, 0})
        with_thread_cap(cap, [&] {
            qr_reflections<T> const f = householder_reflect(a, m, n);
            EXPECT_TRUE(bitwise_equal(f.r, reference.r)) << cap;
            // ASSERT returns from the lambda alone: a wrong block count skips the loop below,
            // which would index past the end, and the next cap still runs.
            ASSERT_EQ(f.blocks.size(), reference.blocks.size());
            for (std::size_t b = 0; b < f.blocks.size(); ++b) {
                EXPECT_TRUE(bitwise_equal(f.blocks[b].v, reference.blocks[b].v)) << cap;
                EXPECT_TRUE(bitwise_equal(f.blocks[b].t, reference.blocks[b].t)) << cap;
            }
        });
}

// The shapes vary where the overlap ends: 400 x 200 takes seven panels, 70 x 70 ends with no
// columns beyond the last panel, and the wide 40 x 300 and 100 x 250 keep columns to update after
// it. 300 x 130 closes with a panel of 2.
TEST(HouseholderQrThreads, LookAheadKeepsThePanelByPanelResult) {
    for_each_path([] {
        expect_panel_by_panel_order<double>(400, 200);
        expect_panel_by_panel_order<double>(40, 300);
        expect_panel_by_panel_order<double>(70, 70);
        expect_panel_by_panel_order<cplx>(300, 130);
        expect_panel_by_panel_order<cplx>(100, 250);
    });
}

TEST(HouseholderQrThreads, ResultDoesNotDependOnThreadCount) {
    std::size_t const m = 300, n = 200;
    buffer<cplx> const a = random_buffer<cplx>(m * n, 12);
    thin_qr<cplx> serial, parallel;
    with_thread_cap(1, [&] { serial = householder_qr(a, m, n); });
    with_thread_cap(0, [&] { parallel = householder_qr(a, m, n); });
    EXPECT_TRUE(bitwise_equal(serial.q, parallel.q));
    EXPECT_TRUE(bitwise_equal(serial.r, parallel.r));
    // Equal bits only show that both runs agree, so Q R is also compared with A.
    EXPECT_LT(max_difference(multiply(parallel.q, parallel.r, m, n, n), a), 1e-12);
}
