#pragma once
// What the factorizations' row updates share: the path-dispatched scaled
// updates of kernels/scaled_updates.hpp and the scalar steps of
// core/complex_arithmetic.hpp, so that one algorithm serves both element types.

#include <complex>
#include <cstddef>

#include "core/complex_arithmetic.hpp"
#include "kernels/scaled_updates.hpp"
