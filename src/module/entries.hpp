#pragma once
// Every Python entry of the module, by family. The binding-framework entries
// are plain native functions wrapped by call_wrapper in the registration
// table; the hand-written ones take the interpreter's arguments themselves.

#include <cstddef>
#include <string>
#include <tuple>

#include "module/tensor_value.hpp"

namespace veldra::module {

// Threads (thread_entries.cpp).
void set_num_threads(std::size_t n);
std::size_t get_num_threads();

// Kernel path (gemm_entries.cpp).
int limit_gemm_path_code(int code);
int gemm_path_code();
bool amx_probed();

// LU family (lu_entries.cpp).
tensor_value solve(tensor_value const& a, tensor_value const& b);
tensor_value inverse(tensor_value const& a);
PyObject* module_determinant(PyObject* self, PyObject* args);
PyObject* module_slogdet(PyObject* self, PyObject* args);

// Cholesky and QR (factor_entries.cpp).
tensor_value cholesky(tensor_value const& a);
std::tuple<tensor_value, tensor_value> qr(tensor_value const& a);

// Eigensolvers (eigen_entries.cpp).
std::tuple<tensor_value, tensor_value> eigh(tensor_value const& a, std::string const& method);
tensor_value eigvalsh(tensor_value const& a);

// SVD and least squares (svd_entries.cpp).
std::tuple<tensor_value, tensor_value, std::size_t, tensor_value> lstsq(tensor_value const& a, tensor_value const& b);
std::size_t matrix_rank(tensor_value const& a);
tensor_value pinv(tensor_value const& a);
std::tuple<tensor_value, tensor_value, tensor_value> svd(tensor_value const& a, std::string const& method);

// Reshape and strided take (shape_entries.cpp).
PyObject* module_take(PyObject* self, PyObject* args);
PyObject* module_reshape(PyObject* self, PyObject* args);

// Broadcast arithmetic and reductions (arithmetic_entries.cpp).
PyObject* module_binary(PyObject* self, PyObject* args);
PyObject* module_reduce(PyObject* self, PyObject* args);

// Unary functions, negation, equality (elementwise_entries.cpp).
PyObject* module_negate(PyObject* self, PyObject* args);
PyObject* module_equal(PyObject* self, PyObject* args);
PyObject* module_unary(PyObject* self, PyObject* args);

// Constructors (constructor_entries.cpp).
PyObject* module_full(PyObject* self, PyObject* args);
PyObject* module_eye(PyObject* self, PyObject* args);
PyObject* module_arange(PyObject* self, PyObject* args);
PyObject* module_linspace(PyObject* self, PyObject* args);

// Einstein summation and the Tensor product (einsum_entries.cpp).
PyObject* module_set_matmul_fallback(PyObject* self, PyObject* f);
PyObject* module_einsum(PyObject* self, PyObject* args);
PyObject* tensor_matmul(PyObject* self, PyObject* other);

// Foreign-array import (interop_entries.cpp).
PyObject* module_asarray(PyObject* self, PyObject* args, PyObject* kwargs);

// Buffer export (buffer_export.cpp).
PyObject* get_array_interface(tensor_value const& v);
std::tuple<int, int> tensor_dlpack_device(tensor_value const& v);
PyObject* tensor_dlpack(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace veldra::module
