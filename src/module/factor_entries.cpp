#include "module/entries.hpp"
#include "module/not_built.hpp"

namespace veldra::module {

tensor_value cholesky(tensor_value const&) { not_built_yet("cholesky"); }
std::tuple<tensor_value, tensor_value> qr(tensor_value const&) { not_built_yet("qr"); }

}  // namespace veldra::module
