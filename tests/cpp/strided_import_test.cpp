/*
 * Tests how a type string is parsed and how strided memory of that type is gathered into a
 * contiguous array of double or complex. Most gather tests go through gathered, which parses the
 * string with type_of and calls gather on a prefilled output. Strides count bytes and may be zero
 * or negative, and the data pointer addresses the element at index zero, not the lowest address.
 * Layouts that as_single_run can reduce to a count and one stride are also read through
 * append_run. The last test compares both routes with an index walk written out here.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "module/strided_gather.hpp"
#include "module/typestr.hpp"

using veldra::detail::element_type;
using veldra::detail::gather;
using veldra::detail::parse_typestr;
using cplx = std::complex<double>;

namespace {

element_type type_of(char const* text) {
    auto type = parse_typestr(text);
    EXPECT_TRUE(type.has_value()) << text;
    // A refused string has already been recorded as a failure; the fallback type only lets the
    // test carry on without reading an empty optional.
    return type.value_or(element_type{'f', 8, false});
}

template <class Out>
std::vector<Out> gathered(void const* data, std::vector<std::size_t> const& shape, std::vector<long> const& strides,
                          char const* typestr, std::size_t count) {
    // Slots that gather leaves alone keep -7, so a missing write is visible. count must match the
    // product of the extents, as gather is given only a bare output pointer.
    std::vector<Out> out(count, Out(-7.0));
    gather<Out>(static_cast<unsigned char const*>(data), shape, strides, type_of(typestr), out.data());
    return out;
}

}  // namespace

TEST(Typestr, AcceptedStringsAndTheirSwapFlag) {
    struct accepted_case {
        char const* text;
        char kind;
        std::size_t size;
        bool swap;
    };
    // One-byte types report no swap even when marked big-endian, as >i1 and >b1 show. A size may
    // have a leading zero, so <f08 means eight bytes. The expected flags assume a little-endian
    // host, where = and < both mean no swap.
    accepted_case const cases[] = {
        {"<f8", 'f', 8, false},  {"=f8", 'f', 8, false},   {">f8", 'f', 8, true},  {"<f4", 'f', 4, false},
        {"<i4", 'i', 4, false},  {"|i1", 'i', 1, false},   {">i1", 'i', 1, false}, {">i2", 'i', 2, true},
        {"<u8", 'u', 8, false},  {"|u1", 'u', 1, false},   {"|b1", 'b', 1, false}, {"<b1", 'b', 1, false},
        {">b1", 'b', 1, false},  {"=c16", 'c', 16, false}, {"<c8", 'c', 8, false}, {">c16", 'c', 16, true},
        {"<f08", 'f', 8, false}, {">u08", 'u', 8, true},
    };
    for (auto const& c : cases) {
        auto type = parse_typestr(c.text);
        // This must be an assertion that stops the test, since the lines after it dereference the
        // optional.
        ASSERT_TRUE(type.has_value()) << c.text;
        EXPECT_EQ(type->kind, c.kind) << c.text;
        EXPECT_EQ(type->size, c.size) << c.text;
        EXPECT_EQ(type->swap, c.swap) << c.text;
    }
}

TEST(Typestr, RefusedStrings) {
    // The bar is refused for types wider than one byte, so |f8 fails although |i1 is accepted. The
    // order mark is required, case matters (<U8 against <u8), and nothing may follow the size, not
    // even a space.
    for (char const* text : {"<f2", "|f8", "|i4", "<i3",   "<c4", "<c32", "f8",  "<f8 ", "<U8",  "<M8",  "|O8",
                             "",    "<",   "<f",  "<f123", "<fx", "<f-8", "?f8", "<b2",  "|c16", "<i16", "<V8"})
        EXPECT_FALSE(parse_typestr(text).has_value()) << '"' << text << '"';
}

TEST(Gather, ElementConversions) {
    // Read big-endian the bytes give 256; without the swap a little-endian host would read 65536.
    std::uint8_t const big_i4[] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(gathered<double>(big_i4, {}, {}, ">i4", 1)[0], 256.0);

    // The largest unsigned value, 2^64 - 1, rounds up to 2^64 as a double; a signed read would
    // give -1 instead.
    std::uint64_t const u8_max = ~std::uint64_t{0};
    EXPECT_EQ(gathered<double>(&u8_max, {}, {}, "<u8", 1)[0], 18446744073709551616.0);
    std::int64_t const minus_one = -1;
    EXPECT_EQ(gathered<double>(&minus_one, {}, {}, "<i8", 1)[0], -1.0);
    std::int64_t const odd_large = (std::int64_t{1} << 53) + 1;  // rounds to the even neighbour
    EXPECT_EQ(gathered<double>(&odd_large, {}, {}, "<i8", 1)[0], 9007199254740992.0);

    // The same three bytes go through three types: as booleans any nonzero byte becomes 1, while
    // 255 is -1 as a signed byte and 255 as an unsigned one.
    std::uint8_t const flags[] = {2, 0, 255};
    EXPECT_EQ(gathered<double>(flags, {}, {}, "|b1", 1)[0], 1.0);
    EXPECT_EQ(gathered<double>(flags, {3}, {1}, "|b1", 3), (std::vector<double>{1.0, 0.0, 1.0}));
    EXPECT_EQ(gathered<double>(flags, {3}, {1}, "|i1", 3), (std::vector<double>{2.0, 0.0, -1.0}));
    EXPECT_EQ(gathered<double>(flags, {3}, {1}, "|u1", 3), (std::vector<double>{2.0, 0.0, 255.0}));

    // The expected value is the float widened to double, which differs from the double literal
    // 0.1.
    float const single = 0.1f;
    EXPECT_EQ(gathered<double>(&single, {}, {}, "<f4", 1)[0], static_cast<double>(0.1f));
    std::int16_t const shorts[] = {-300, 7};
    EXPECT_EQ(gathered<cplx>(shorts, {2}, {2}, "<i2", 2), (std::vector<cplx>{{-300, 0}, {7, 0}}));

    float const pair[] = {1.5f, -2.25f};
    EXPECT_EQ(gathered<cplx>(pair, {}, {}, "<c8", 1)[0], cplx(1.5, -2.25));
}

TEST(Gather, SwappedComplexReversesEachHalfInPlace) {
    double const parts[] = {1.25, -3.5};
    std::array<unsigned char, 16> bytes;
    std::memcpy(bytes.data(), parts, 16);
    // Each eight-byte half is reversed on its own, so the real part stays first. Reversing all 16
    // bytes at once would also exchange the two parts.
    std::reverse(bytes.begin(), bytes.begin() + 8);
    std::reverse(bytes.begin() + 8, bytes.end());
    EXPECT_EQ(gathered<cplx>(bytes.data(), {}, {}, ">c16", 1)[0], cplx(1.25, -3.5));

    // The same with four-byte halves, this time through a one-element axis instead of an empty
    // shape.
    float const small_parts[] = {0.5f, 4.0f};
    std::array<unsigned char, 8> small_bytes;
    std::memcpy(small_bytes.data(), small_parts, 8);
    std::reverse(small_bytes.begin(), small_bytes.begin() + 4);
    std::reverse(small_bytes.begin() + 4, small_bytes.end());
    EXPECT_EQ(gathered<cplx>(small_bytes.data(), {1}, {8}, ">c8", 1)[0], cplx(0.5, 4.0));
}

TEST(Gather, ComplexSourceIntoDoubleWritesNothing) {
    double const parts[] = {1.0, 2.0};
    // The -7 from the prefilled output must survive, which shows that the real part is not quietly
    // kept.
    EXPECT_EQ(gathered<double>(parts, {1}, {16}, "<c16", 1), (std::vector<double>{-7.0}));
    veldra::buffer<double> appended;
    // The run is one element with a stride of 16 bytes; the appending route must add nothing
    // either.
    veldra::detail::append_run(appended, reinterpret_cast<unsigned char const*>(parts), {1, 16}, type_of("<c16"));
    EXPECT_TRUE(appended.empty());
}

TEST(Gather, SingleRunsAfterMergingAxes) {
    using veldra::detail::as_single_run;
    // count and stride are compared only when single is true; the zeros in the other rows are
    // placeholders.
    struct run_case {
        std::vector<std::size_t> shape;
        std::vector<long> strides;
        bool single;
        std::size_t count;
        long stride;
    };
    // Axes merge when an outer stride equals the inner extent times the inner stride: for {4, 5,
    // 6} the checks are 6 * 8 = 48 and 5 * 48 = 240, giving 120 elements 8 bytes apart. An axis of
    // extent 1 is never stepped along, so its stride of 999 is ignored. With strides {48, 8} the
    // rows are 40 bytes long but 48 apart, and the gap prevents a single run.
    run_case const cases[] = {
        {{}, {}, true, 1, 0},
        {{1, 1}, {800, -8}, true, 1, 0},
        {{4, 5, 6}, {240, 48, 8}, true, 120, 8},
        {{4, 5}, {-80, -16}, true, 20, -16},
        {{3, 1, 4}, {32, 999, 8}, true, 12, 8},
        {{0, 3}, {24, 8}, true, 0, 0},
        {{4, 5}, {8, 32}, false, 0, 0},
        {{4, 5}, {48, 8}, false, 0, 0},
    };
    for (auto const& c : cases) {
        auto run = as_single_run(c.shape, c.strides);
        ASSERT_EQ(run.has_value(), c.single);
        if (!run) continue;
        EXPECT_EQ(run->count, c.count);
        EXPECT_EQ(run->stride, c.stride);
    }
}

TEST(Gather, NegativeAndZeroStrides) {
    double const block[] = {0, 1, 2, 3, 4, 5};
    // Starting at the last element, both axes step backwards, so the block comes out reversed.
    EXPECT_EQ(gathered<double>(block + 5, {2, 3}, {-24, -8}, "<f8", 6), (std::vector<double>{5, 4, 3, 2, 1, 0}));
    // A zero outer stride reads the same row twice; in the next check a zero inner stride repeats
    // each element.
    EXPECT_EQ(gathered<double>(block + 2, {2, 3}, {0, -8}, "<f8", 6), (std::vector<double>{2, 1, 0, 2, 1, 0}));
    EXPECT_EQ(gathered<double>(block + 3, {3, 2}, {8, 0}, "<f8", 6), (std::vector<double>{3, 3, 4, 4, 5, 5}));
}

TEST(Gather, EmptyShapesReadNoMemory) {
    for (auto shape : {std::vector<std::size_t>{0, 5}, std::vector<std::size_t>{5, 0}, std::vector<std::size_t>{0}}) {
        std::vector<double> out;
        // The null pointer makes any read of the source a likely crash, and the output is empty
        // too, so a zero extent on any axis has to end the walk before it touches memory.
        gather<double>(nullptr, shape, std::vector<long>(shape.size(), 8), type_of("<f8"), out.data());
        std::vector<cplx> complex_out;
        gather<cplx>(nullptr, shape, std::vector<long>(shape.size(), 8), type_of(">c16"), complex_out.data());
        auto const run = veldra::detail::as_single_run(shape, std::vector<long>(shape.size(), 8));
        // An empty shape still counts as a single run, whatever its strides, and appending that
        // run adds nothing.
        ASSERT_TRUE(run.has_value());
        veldra::buffer<cplx> appended;
        veldra::detail::append_run(appended, nullptr, *run, type_of("<f8"));
        EXPECT_TRUE(appended.empty());
    }
}

// Every route of the walk (single runs, merged axes, column bands of a
// far-strided last axis with a partial last band) against a plain odometer
// over the source's own byte addresses.
TEST(Gather, MatchesAPlainOdometerForPermutedSlicedArrays) {
    // extents and steps are indexed by block axis, while order[k] names the block axis that
    // becomes axis k of the gathered view.
    struct layout_case {
        std::vector<std::size_t> extents;  // of the underlying C-ordered block
        std::vector<std::size_t> order;    // axis permutation
        std::vector<long> steps;           // slicing step per block axis (negative reverses)
    };
    layout_case const cases[] = {
        {{7}, {0}, {1}},
        {{9}, {0}, {-2}},
        {{70, 45}, {0, 1}, {1, 1}},
        {{70, 45}, {1, 0}, {1, 1}},
        {{70, 45}, {1, 0}, {-1, 2}},
        {{33, 65}, {1, 0}, {3, -1}},
        {{5, 40, 37}, {2, 1, 0}, {1, 1, 1}},
        {{5, 40, 37}, {0, 2, 1}, {-1, 1, -2}},
        {{40, 1, 37}, {2, 1, 0}, {1, 1, 1}},
        {{6, 8, 10, 12}, {3, 1, 0, 2}, {2, -1, 1, -3}},
        {{2, 3, 4, 5}, {0, 1, 2, 3}, {1, 1, 1, 1}},
        {{4100, 9}, {1, 0}, {-1, 1}},
        {{4500, 2, 3}, {2, 1, 0}, {-1, 1, 1}},
    };
    // One generator serves all cases, so the blocks differ from case to case but repeat from run
    // to run.
    std::mt19937_64 rng(11);
    for (char const* typestr : {"<f8", "<f4", ">f8", "<i4", ">i8", "<u2", "|b1", "<c16", ">c8"}) {
        element_type const type = type_of(typestr);
        for (auto const& c : cases) {
            std::size_t const block_count = std::accumulate(c.extents.begin(), c.extents.end(), std::size_t{1},
                                                            std::multiplies<>());
            std::vector<unsigned char> block(block_count * type.size);
            // Bytes of 0 to 6 also rule out NaN, which would make the vector comparisons below
            // fail even for a correct gather.
            for (auto& byte : block) byte = static_cast<unsigned char>(rng() % 7);  // small values keep floats finite
            std::size_t const rank = c.extents.size();
            std::vector<long> block_strides(rank);
            long stride = static_cast<long>(type.size);
            // Strides are built from the last axis outwards: extents {5, 40, 37} of eight-byte
            // elements give 11840, 296 and 8.
            for (std::size_t k = rank; k-- > 0;) {
                block_strides[k] = stride;
                stride *= static_cast<long>(c.extents[k]);
            }
            // Slice each block axis by its step, starting from its far end for negative steps.
            std::ptrdiff_t start = 0;
            std::vector<std::size_t> sliced(rank);
            std::vector<long> sliced_strides(rank);
            for (std::size_t k = 0; k < rank; ++k) {
                long const step = c.steps[k];
                std::size_t const magnitude = static_cast<std::size_t>(std::labs(step));
                // The division rounds up, because the first element counts even if the last step
                // is cut short: 45 elements with step 2 leave 23.
                sliced[k] = (c.extents[k] + magnitude - 1) / magnitude;
                sliced_strides[k] = block_strides[k] * step;
                // A negative step begins at the last element of its axis. For extent 9 and step -2
                // the walk starts at index 8 and visits 8, 6, 4, 2, 0.
                if (step < 0) start += static_cast<std::ptrdiff_t>(c.extents[k] - 1) * block_strides[k];
            }
            std::vector<std::size_t> shape(rank);
            std::vector<long> strides(rank);
            for (std::size_t k = 0; k < rank; ++k) {
                // Extent and stride are permuted together, so the view changes its axis order
                // while no byte moves.
                shape[k] = sliced[c.order[k]];
                strides[k] = sliced_strides[c.order[k]];
            }
            std::size_t const count = std::accumulate(shape.begin(), shape.end(), std::size_t{1}, std::multiplies<>());

            std::vector<cplx> expected;
            std::vector<std::size_t> index(rank, 0);
            for (std::size_t e = 0; e < count; ++e) {
                // Negative strides are added to a start that already points at the far end, which
                // keeps the offset inside the block.
                std::ptrdiff_t offset = start;
                for (std::size_t k = 0; k < rank; ++k) offset += static_cast<std::ptrdiff_t>(index[k]) * strides[k];
                unsigned char const* p = block.data() + offset;
                // The element reader is the library's own, so this comparison tests which bytes
                // are read and in what order; the conversions have their own test above.
                veldra::detail::visit_reader(type, [&](auto reader) {
                    expected.push_back(decltype(reader)::template read<cplx>(p));
                });
                // The last axis turns fastest and a full axis resets and carries to the one before
                // it: in shape {2, 3}, index (0, 2) is followed by (1, 0).
                for (std::size_t k = rank; k-- > 0;) {
                    if (++index[k] < shape[k]) break;
                    index[k] = 0;
                }
            }
            std::string const label = std::string(typestr) + " case of rank " + std::to_string(rank);
            auto const as_complex = gathered<cplx>(block.data() + start, shape, strides, typestr, count);
            EXPECT_EQ(as_complex, expected) << label;
            // Only some layouts merge into one run, such as the plain {2, 3, 4, 5} block or a
            // one-axis slice, so this route is tested where it applies.
            if (auto run = veldra::detail::as_single_run(shape, strides)) {
                veldra::buffer<cplx> appended;
                veldra::detail::append_run(appended, block.data() + start, *run, type);
                EXPECT_EQ(std::vector<cplx>(appended.begin(), appended.end()), expected) << label << " as one run";
            }
            // Complex sources are left out because gathering them into doubles writes nothing.
            if (type.kind != 'c') {
                auto const as_real = gathered<double>(block.data() + start, shape, strides, typestr, count);
                std::vector<double> expected_real;
                for (auto const& z : expected) expected_real.push_back(z.real());
                EXPECT_EQ(as_real, expected_real) << label;
            }
        }
    }
}
