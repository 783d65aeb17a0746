/*
 * Checks that replaying a recorded list of row operations gives the same bits as applying them one
 * at a time, and tests the small helpers that build a rotation and turn two columns. The expected
 * result comes from replay_one_by_one, a plain loop defined here; apply_row_operations works on a
 * copy of the same start buffer, and the two are compared without a tolerance. The lists are
 * either written by hand or made by sweep, whose seed fixes the angles. Some comparisons are
 * repeated through for_each_path, others under different thread caps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "factor_test_support.hpp"
#include "kernels/plane_rotation.hpp"

using veldra::detail::apply_row_operations;
using veldra::detail::plane_rotation;
using veldra::detail::rotate_columns;
using veldra::detail::rotation_length;
using veldra::detail::rotation_of;
using veldra::detail::row_operation;
using kind = veldra::detail::row_operation_kind;
using namespace factor_test;

namespace {

double times(double c, double x) { return c * x; }
// Widening c to c + 0i makes this a full complex product, whose cross terms with the zero
// imaginary part matter for infinities and signed zeros. Scaling the two parts by c would give
// other bits there.
cplx times(double c, cplx x) { return cplx(c, 0.0) * x; }

// Operation after operation on whole rows: the order every replay must match.
template <class T>
void replay_one_by_one(buffer<T>& a, std::size_t ncols, std::vector<row_operation> const& ops) {
    for (row_operation const& op : ops)
        for (std::size_t k = 0; k < ncols; ++k) {
            T& x = a[op.i * ncols + k];
            T& y = a[op.j * ncols + k];
            if (op.kind == kind::rotation) {
                // Both old values are copied first, because the new y still needs the x that the
                // first assignment overwrites.
                T const xi = x, yj = y;
                x = times(op.c, xi) + times(op.s, yj);
                y = times(op.c, yj) - times(op.s, xi);
            } else if (op.kind == kind::negation) {
                // The negations in these lists name one row twice (i == j), so x and y are the
                // same element and flipping x is enough.
                x = -x;
            } else {
                // Whatever is neither a rotation nor a negation lands here, which is how the case
                // with kind value 7 gets its expected result.
                std::swap(x, y);
            }
        }
}

row_operation rotation(std::size_t i, std::size_t j, double angle) {
    return {kind::rotation, i, j, std::cos(angle), std::sin(angle)};
}

// A sweep of rotations of rows (k, k + 1), k descending (as the QL iteration
// records them) or ascending (as the bidiagonal QR iteration does), with
// negations and exchanges mixed in when asked.
std::vector<row_operation> sweep(std::size_t rows, bool descending, bool mixed, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<row_operation> ops;
    for (std::size_t step = 0; step + 1 < rows; ++step) {
        // With 40 rows, k runs from 38 down to 0 or from 0 up to 38, so k + 1 is a valid row. The
        // loop test step + 1 < rows also yields an empty list for zero rows, where rows - 1 would
        // wrap round.
        std::size_t const k = descending ? rows - 2 - step : step;
        // One angle is drawn per step whether or not mixed is set, so a seed gives the same
        // rotations either way.
        ops.push_back(rotation(k, k + 1, angle(rng)));
        // Negations follow steps 3, 8, 13 and so on, exchanges steps 6, 13, 20; at step 13 both
        // are added, the negation first.
        if (mixed && step % 5 == 3) ops.push_back({kind::negation, k, k, 0.0, 0.0});
        // The partner is the mirrored row: for 40 rows and k = 6 it is row 33. An even row count
        // keeps k and its mirror apart.
        if (mixed && step % 7 == 6) ops.push_back({kind::exchange, k, rows - 1 - k, 0.0, 0.0});
    }
    return ops;
}

// The test sizes its buffer from rows and a column count, so every row index in ops must be below
// rows.
struct replay_case {
    std::string name;
    std::size_t rows;
    std::vector<row_operation> ops;
};

std::vector<replay_case> replay_cases() {
    // In the backward chain each rotation's second row is the first row of the one before, as in
    // (5, 6), (4, 5); in the forward chain its first row is the previous second row. The pair (1,
    // 2), (2, 1) fits both patterns at once.
    return {
        {"empty list", 4, {}},
        {"single rotation", 4, {rotation(1, 3, 0.3)}},
        {"negation then rotation", 4, {{kind::negation, 2, 2, 0, 0}, rotation(2, 3, 0.7)}},
        {"rotation then exchange", 4, {rotation(0, 1, 1.1), {kind::exchange, 1, 3, 0, 0}}},
        {"backward chain", 8, {rotation(5, 6, 0.1), rotation(4, 5, 0.2), rotation(3, 4, 0.3)}},
        {"forward chain", 8, {rotation(3, 4, 0.1), rotation(4, 5, 0.2), rotation(5, 6, 0.3)}},
        {"pair meeting both chain tests", 4, {rotation(1, 2, 0.4), rotation(2, 1, 0.9)}},
        {"unknown kind exchanges", 4, {{static_cast<kind>(7), 0, 3, 0, 0}, rotation(0, 3, 0.5)}},
        {"chains broken by other kinds",
         9,
         {rotation(6, 7, 0.1),
          rotation(5, 6, 0.2),
          {kind::negation, 5, 5, 0, 0},
          rotation(4, 5, 0.3),
          rotation(3, 4, 0.4),
          rotation(2, 3, 0.5),
          {kind::exchange, 0, 8, 0, 0},
          rotation(1, 2, 0.6),
          rotation(2, 3, 0.7)}},
        {"descending sweeps", 40,
         [] {
             // The first sweep ends at rows (0, 1) and the second starts again at (38, 39), so the
             // chain breaks in the middle of the list.
             auto ops = sweep(40, true, false, 1);
             auto more = sweep(40, true, false, 2);
             ops.insert(ops.end(), more.begin(), more.end());
             return ops;
         }()},
        {"ascending sweeps with negations and exchanges", 40,
         [] {
             // Each of these sweeps holds 39 rotations, 8 negations and 5 exchanges, so the runs
             // of rotations between other kinds are short.
             auto ops = sweep(40, false, true, 3);
             auto more = sweep(40, false, true, 4);
             ops.insert(ops.end(), more.begin(), more.end());
             return ops;
         }()},
    };
}

template <class T>
void expect_replay_matches_one_by_one() {
    for (replay_case const& c : replay_cases())
        for (std::size_t ncols : {0u, 1u, 63u, 64u, 65u, 200u}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(ncols) + " columns");
            // With zero columns both buffers are empty and the replay must cope with a list that
            // has nothing to act on.
            buffer<T> expected = random_buffer<T>(c.rows * ncols, 17);
            buffer<T> actual = expected;
            replay_one_by_one(expected, ncols, c.ops);
            apply_row_operations(actual, ncols, c.ops);
            EXPECT_TRUE(bitwise_equal(expected, actual));
        }
}

}  // namespace

// The rotation step has a kernel per path; each must round like the plain loop.
TEST(RowOperationsThreads, ReplayEqualsOneByOneReplayFloat64) {
    for_each_path(expect_replay_matches_one_by_one<double>);
}
TEST(RowOperationsThreads, ReplayEqualsOneByOneReplayComplex128) {
    for_each_path(expect_replay_matches_one_by_one<cplx>);
}

TEST(RowOperationsThreads, ResultDoesNotDependOnThreadCount) {
    std::size_t const rows = 300;
    std::size_t const ncols = 1000;
    std::vector<row_operation> ops;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // Even seeds descend and multiples of three are mixed, so 20 seeds cover all four
        // combinations of the two flags.
        auto s = sweep(rows, seed % 2 == 0, seed % 3 == 0, seed);
        ops.insert(ops.end(), s.begin(), s.end());
    }
    buffer<double> const start = random_buffer<double>(rows * ncols, 5);
    buffer<double> serial = start;
    buffer<double> parallel = start;
    with_thread_cap(1, [&] { apply_row_operations(serial, ncols, ops); });
    with_thread_cap(0, [&] { apply_row_operations(parallel, ncols, ops); });
    EXPECT_TRUE(bitwise_equal(serial, parallel));

    // Equal results under both caps could still be equally wrong, so the plain loop is the final
    // judge.
    buffer<double> expected = start;
    replay_one_by_one(expected, ncols, ops);
    EXPECT_TRUE(bitwise_equal(expected, parallel));
}

TEST(RowOperationsThreads, ComplexRotationFollowsTheComplexProductRule) {
    // (1 + 0i)(inf + 0i) has the imaginary part 1*0 + 0*inf = NaN; scaling the
    // parts separately would give (inf, 0).
    double const inf = std::numeric_limits<double>::infinity();
    buffer<cplx> a = {cplx(inf, 0.0), cplx(0.0, 0.0)};
    apply_row_operations(a, 1, {{kind::rotation, 0, 1, 1.0, 0.0}});
    EXPECT_EQ(a[0].real(), inf);
    EXPECT_TRUE(std::isnan(a[0].imag()));
    // The same inside rows long enough for the vector kernels, with an
    // infinity among finite entries and signed zeros around it.
    for_each_path([&] {
        // Two rows of 70 entries: index 70 + 9 is column 9 of the second row, and column 12 holds
        // signed zeros in both rows.
        buffer<cplx> rows = random_buffer<cplx>(2 * 70, 3);
        rows[5] = cplx(inf, 0.0);
        rows[70 + 9] = cplx(-0.0, inf);
        rows[12] = cplx(-0.0, 0.0);
        rows[70 + 12] = cplx(0.0, -0.0);
        buffer<cplx> expected = rows;
        // The second rotation names the rows in reverse and has c = -0.0, so a signed zero also
        // enters as a coefficient.
        std::vector<row_operation> const ops = {{kind::rotation, 0, 1, 0.6, -0.8}, {kind::rotation, 1, 0, -0.0, 1.0}};
        replay_one_by_one(expected, 70, ops);
        apply_row_operations(rows, 70, ops);
        EXPECT_TRUE(bitwise_equal(expected, rows));
    });
}

TEST(RowOperationsThreads, RotationLength) {
    struct length_case {
        double a, b, expected;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // Squaring 1e300 overflows and squaring 1e-300 underflows to zero, so these rows fail if the
    // squares are simply summed.
    for (length_case const& c : std::vector<length_case>{
             {3.0, 4.0, 5.0},
             {-3.0, 4.0, 5.0},
             {1e300, 1e300, std::hypot(1e300, 1e300)},
             {1e-300, 0.0, 1e-300},
             {0.0, 0.0, 0.0},
             {0.0, -2.5, 2.5},
             {inf, 1.0, inf},
         }) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(rotation_length(c.a, c.b), c.expected);
    }
    // Inside (2^-500, 2^500) the squares are summed directly, outside hypot
    // guards against overflow and underflow.
    EXPECT_EQ(rotation_length(0.1, 0.2), std::sqrt(0.1 * 0.1 + 0.2 * 0.2));
    EXPECT_EQ(rotation_length(1e200, 1e200), std::hypot(1e200, 1e200));
    // Had hypot itself returned infinity, the equality above would pass with an infinite length.
    EXPECT_TRUE(std::isfinite(rotation_length(1e200, 1e200)));
    EXPECT_TRUE(std::isnan(rotation_length(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(rotation_length(1.0, std::nan(""))));
}

// The maker with the length it computes and with a length the caller passes:
// two zeros give the identity, so that no 0/0 enters an iteration.
TEST(PlaneRotation, RotationOfTwoZerosIsTheIdentity) {
    struct maker_case {
        char const* name;
        plane_rotation made;
        plane_rotation expected;
    };
    for (maker_case const& c : std::vector<maker_case>{
             {"zeros, own length", rotation_of(0.0, 0.0), {1.0, 0.0, 0.0}},
             {"zeros, given length", rotation_of(0.0, 0.0, 0.0), {1.0, 0.0, 0.0}},
             {"ordinary, own length", rotation_of(3.0, -4.0), {0.6, -0.8, 5.0}},
             {"ordinary, given length", rotation_of(3.0, -4.0, 5.0), {0.6, -0.8, 5.0}},
             {"given length used as it is", rotation_of(3.0, -4.0, 10.0), {0.3, -0.4, 10.0}},
         }) {
        SCOPED_TRACE(c.name);
        // Exact equality holds because 3 / 5 rounds to the literal 0.6. Multiplying by a rounded 1
        // / 5 would give 0.6000000000000001 and fail.
        EXPECT_EQ(c.made.c, c.expected.c);
        EXPECT_EQ(c.made.s, c.expected.s);
        EXPECT_EQ(c.made.r, c.expected.r);
    }
}

// Column a becomes c a + s b and column b becomes c b - s a on the rows asked
// for; the other columns and the rows past `rows` keep their values.
TEST(PlaneRotation, RotateColumnsTurnsTwoColumnsOfTheRowsAsked) {
    // The buffer has four rows of five, one row more than is rotated, so a write past the third
    // row shows up.
    std::size_t const ld = 5, rows = 3;
    buffer<double> x = random_buffer<double>(4 * ld, 11);
    buffer<double> expected = x;
    double const c = 0.6, s = -0.8;
    for (std::size_t r = 0; r < rows; ++r) {
        // Old values are read from x, which stays unrotated until the call below; a is column 3
        // and b is column 1.
        double const xa = x[r * ld + 3], xb = x[r * ld + 1];
        expected[r * ld + 3] = c * xa + s * xb;
        expected[r * ld + 1] = c * xb - s * xa;
    }
    rotate_columns(x.data(), ld, rows, 3, 1, c, s);
    EXPECT_TRUE(bitwise_equal(expected, x));
}
