#pragma once
// The vectorised leading part of the float64 pivot search of LU: the entry of
// largest magnitude in a column, lowest index first among equals, NaN never
// chosen over an earlier candidate.

#include <cstddef>
#include <cstdint>

namespace veldra::detail {

// Scans p[1 …) in eight lanes against the candidate (max, index) the caller has
// set from p[0] (max = |p[0]|, index = 0) and returns how many leading
// elements it covered; the caller walks the rest with a strict comparison.
// The outcome equals that of the plain walk from element 0. The portable
// form keeps the eight lanes in an array (lane l walks elements 1 + l,
// 9 + l, …), the AVX2 form in two registers, the AVX-512F form in one; the
// SIMD forms run only where the processor has their instructions.
std::size_t portable_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index);
std::size_t avx2_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index);
std::size_t avx512_largest_magnitude(double const* p, std::size_t len, double& max, std::size_t& index);

// Elements the eight-lane scan covers for a column of len entries: element 0
// and whole groups of eight after it, or 1 when fewer than nine entries exist.
constexpr std::size_t lanes_covered(std::size_t len) { return len <= 8 ? 1 : 9 + (len - 9) / 8 * 8; }

}  // namespace veldra::detail
