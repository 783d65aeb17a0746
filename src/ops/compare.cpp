/*
 * Compares two tensors' data pairwise in storage order.
 */
#include "ops/compare.hpp"

namespace veldra {

template <class T>
bool elements_equal(tensor<T> const& a, tensor<T> const& b) {
    // Checked first because the loop bounds its index by a's size alone; two empty tensors come
    // out equal.
    if (a.data.size() != b.data.size()) return false;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        if (!(a.data[i] == b.data[i])) return false;
    return true;
}

template bool elements_equal<double>(tensor<double> const&, tensor<double> const&);
template bool elements_equal<std::complex<double>>(tensor<std::complex<double>> const&,
                                                   tensor<std::complex<double>> const&);

}  // namespace veldra
