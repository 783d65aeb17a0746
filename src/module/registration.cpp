// Module start-up: the module object, the veldra.error type, the Tensor class
// and the table of the 31 module functions in their fixed order.

#include <vector>

#include "binding/call_wrapper.hpp"
#include "module/entries.hpp"
#include "module/module_error.hpp"
#include "module/tensor_type.hpp"

namespace veldra::module {
namespace {

namespace binding = tarnwell::binding;
using binding::call_wrapper;

// An accessor rather than the type itself: a template argument must be a constant, while the
// veldra.error type is created at run time and replaced at each successful initialisation.
constexpr binding::error_type_accessor err = &tarnwell_module_error;

// F is a template argument, not a run-time one, because a PyCFunction is a bare function pointer
// with no room for captured state. Each bound function so gets its own instantiation.
template <auto F>
PyCFunction varargs() {
    return &call_wrapper<err, F>;
}

// Python picks the real signature of an entry from its METH_ flags, so the flags beside each use
// must match the function given: METH_KEYWORDS passes a third argument, for instance. The compiler
// cannot check this after the cast. The step through void (*)() is the form that GCC's
// -Wcast-function-type accepts.
template <class F>
PyCFunction function_cast(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

template <auto Get>
getter attribute_getter() {
    return &binding::property_getter<tensor_value, err, Get>;
}

// The size -1 declares that the module keeps its state in globals, such as the kept error type and
// the function table. The method slot is null because the functions are added later, from a table
// built at start-up.
PyModuleDef tarnwell_module_def = {
    PyModuleDef_HEAD_INIT, "_veldra", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Static because the function objects Python creates keep pointers to these PyMethodDef entries,
// so the entries must outlive the call that registers them.
std::vector<PyMethodDef>& tarnwell_module_table() {
    static std::vector<PyMethodDef> table;
    return table;
}

// Bundles what registration writes to. Both pointers are borrowed: initialise_module still owns
// the module and releases it on failure.
struct module_builder {
    std::vector<PyMethodDef>* table;
    PyObject* module;
};

void register_tensor_class(PyObject* module) {
    binding::class_<tensor_value, err> tensor_class(module, "veldra.Tensor");
    // The definitions below are made while no type is registered for tensor_value; if there is one
    // already, they are skipped. The default for shape increments None to hold an owned reference,
    // just as PyUnicode_FromString returns one for dtype.
    if (binding::class_type<tensor_value>() != nullptr) return;
    tensor_class
        .constructor<&tensor_factory>({{"data"},
                                       {"shape", true, (Py_INCREF(Py_None), Py_None)},
                                       {"dtype", true, PyUnicode_FromString("float64")}})
        .method("__dlpack_device__", function_cast(&binding::call_method<tensor_value, err, &tensor_dlpack_device>),
                METH_VARARGS, "__dlpack_device__() -> (device_type, device_id)\nThe DLPack device (always CPU).")
        .method("__dlpack__", function_cast(&tensor_dlpack), METH_VARARGS | METH_KEYWORDS,
                "__dlpack__(stream=None) -> PyCapsule\nExport a DLPack capsule sharing this tensor's buffer.")
        .method("_matmul", function_cast(&tensor_matmul), METH_O,
                "_matmul(other) -> Tensor or number\nself @ other (Tensor.__matmul__).")
        .method("tolist", function_cast(&tensor_tolist), METH_NOARGS,
                "tolist() -> list\nThe elements as nested Python lists (a bare scalar when rank-0).")
        .attribute("shape", attribute_getter<&get_shape>(), "The size of each axis, as a tuple.")
        .attribute("ndim", attribute_getter<&get_ndim>(), "The number of axes.")
        .attribute("size", attribute_getter<&get_size>(), "The total number of elements.")
        .attribute("dtype", attribute_getter<&get_dtype>(), "'float64' or 'complex128'.")
        .attribute("__array_interface__", attribute_getter<&get_array_interface>(),
                   "NumPy array-interface (v3) describing the shared, read-only buffer.");
}

// Reports failure in two ways, by a C++ exception or by a Python error left set, so the caller has
// to look for both. When adding a function, raise the reserved table size in initialise_module
// too.
void tarnwell_module_register(module_builder& builder) {
    register_tensor_class(builder.module);
    std::vector<PyMethodDef>& t = *builder.table;
    // The entry stores the name and doc pointers without copying the text, so both must be string
    // literals or live as long as the process.
    auto add = [&t](char const* name, PyCFunction f, int flags, char const* doc) {
        t.push_back({name, f, flags, doc});
    };
    add("_set_num_threads", varargs<&set_num_threads>(), METH_VARARGS,
        "_set_num_threads(n)\nCap the threads a kernel uses at n (see veldra.set_num_threads).");
    add("get_num_threads", varargs<&get_num_threads>(), METH_VARARGS,
        "get_num_threads() -> int\nThe threads a kernel may use.");
    add("_limit_gemm_path", varargs<&limit_gemm_path_code>(), METH_VARARGS,
        "_limit_gemm_path(code) -> int\nThe path code now in use (see veldra.limit_gemm_path).");
    add("_gemm_path", varargs<&gemm_path_code>(), METH_VARARGS,
        "_gemm_path() -> int\nThe path code float64 matrix products take.");
    add("_amx_probed", varargs<&amx_probed>(), METH_VARARGS,
        "_amx_probed() -> bool\nWhether the AMX's self-test has run in this process.");
    // solve and inverse take and return C++ values and throw on bad input, so they go through the
    // wrapper; determinant and slogdet, from the same source, have the PyCFunction signature and
    // are entered directly.
    add("solve", varargs<&solve>(), METH_VARARGS,
        "solve(a, b) -> Tensor\nSolve the linear system a @ x = b (a rank-2; b rank-1, or rank-2 with one "
        "right-hand side per column).");
    add("inverse", varargs<&inverse>(), METH_VARARGS, "inverse(a) -> Tensor\nThe inverse of a square matrix.");
    add("lstsq", varargs<&lstsq>(), METH_VARARGS,
        "lstsq(a, b) -> (x, residuals, rank, s)\nThe minimum-norm least-squares solution of a @ x \u2248 b with its "
        "residual sums of squares, the rank and the singular values of a, as numpy.linalg.lstsq (SVD; a rank-2; b "
        "rank-1, or rank-2 with one right-hand side per column).");
    add("cholesky", varargs<&cholesky>(), METH_VARARGS,
        "cholesky(a) -> Tensor\nThe lower factor L of A = L L\u1d34 (Hermitian positive-definite).");
    add("qr", varargs<&qr>(), METH_VARARGS,
        "qr(a) -> (Q, R)\nThe QR factorisation of an m\u00d7n matrix, as numpy.linalg.qr (reduced): Q is m\u00d7k, R "
        "k\u00d7n, k = min(m, n).");
    add("eigh", varargs<&eigh>(), METH_VARARGS,
        "eigh(a, method) -> (values, vectors)\nEigenpairs of a real symmetric or complex Hermitian matrix (real "
        "values, ascending); its lower triangle is read, as numpy.linalg.eigh reads it.");
    add("eigvalsh", varargs<&eigvalsh>(), METH_VARARGS,
        "eigvalsh(a) -> Tensor\nThe eigenvalues alone of a real symmetric or complex Hermitian matrix, ascending, as "
        "numpy.linalg.eigvalsh (its lower triangle is read).");
    add("matrix_rank", varargs<&matrix_rank>(), METH_VARARGS,
        "matrix_rank(a) -> int\nThe numerical rank of a matrix, as numpy.linalg.matrix_rank.");
    add("pinv", varargs<&pinv>(), METH_VARARGS,
        "pinv(a) -> Tensor\nThe Moore\u2013Penrose pseudo-inverse of an m\u00d7n matrix, as numpy.linalg.pinv.");
    add("svd", varargs<&svd>(), METH_VARARGS,
        "svd(a, method) -> (U, S, Vh)\nThe singular value decomposition a = U @ diag(S) @ Vh of an m\u00d7n matrix, "
        "as numpy.linalg.svd(a, full_matrices=False).");
    // From here on the entries are hand-written: they receive the raw argument tuple and must
    // return null with a Python error set, as no wrapper stands between them and the interpreter
    // to catch an exception.
    add("determinant", &module_determinant, METH_VARARGS,
        "determinant(a) -> number\nThe determinant of a square matrix (float or complex).");
    add("_take", &module_take, METH_VARARGS,
        "_take(t, starts, steps, counts, keep) -> Tensor or number\nThe strided copy behind Tensor.__getitem__.");
    add("_binary", &module_binary, METH_VARARGS,
        "_binary(op, a, b) -> Tensor\nElement-wise a op b (op one of + - * /), broadcast; one dtype.");
    add("_negate", &module_negate, METH_VARARGS, "_negate(a) -> Tensor\nElement-wise negation.");
    add("_equal", &module_equal, METH_VARARGS,
        "_equal(a, b) -> bool\nWhether two tensors of one dtype and size hold equal elements (a NaN equals nothing).");
    add("_unary", &module_unary, METH_VARARGS,
        "_unary(name, a) -> Tensor\nexp, log, sqrt, sin, cos, tan, tanh or abs of every element.");
    add("_reduce", &module_reduce, METH_VARARGS,
        "_reduce(op, a, axis) -> number or Tensor\nsum, mean, max or min of every element (axis -1) or along an "
        "axis.");
    add("_reshape", &module_reshape, METH_VARARGS, "_reshape(a, shape) -> Tensor\nThe elements under another shape.");
    add("_full", &module_full, METH_VARARGS, "_full(shape, value, complex) -> Tensor\nA tensor of one value.");
    add("_eye", &module_eye, METH_VARARGS, "_eye(n, complex) -> Tensor\nThe n\u00d7n identity.");
    add("_arange", &module_arange, METH_VARARGS, "_arange(start, stop, step) -> Tensor\nAs numpy.arange (float64).");
    add("_linspace", &module_linspace, METH_VARARGS,
        "_linspace(start, stop, num) -> Tensor\nAs numpy.linspace with the end point (float64).");
    add("slogdet", &module_slogdet, METH_VARARGS,
        "slogdet(a) -> (sign, logabsdet)\nThe sign and the natural log of |det(a)|, as numpy.linalg.slogdet; it\n"
        "does not underflow or overflow where determinant(a) does.");
    // METH_O passes the single argument itself as the second parameter, not a tuple around it.
    add("_set_matmul_fallback", &module_set_matmul_fallback, METH_O,
        "_set_matmul_fallback(f)\nThe Python product Tensor._matmul hands every case it does not take.");
    add("einsum", &module_einsum, METH_VARARGS,
        "einsum(spec, *operands) -> Tensor\nEinstein summation, e.g. 'ij,jk->ik' (matmul), 'i,i->' (dot), "
        "'ij->ji'.");
    // Keyword entries take a third parameter, the keyword dictionary, hence the cast.
    add("asarray", function_cast(&module_asarray), METH_VARARGS | METH_KEYWORDS,
        "asarray(obj, dtype=None) -> Tensor\nA Tensor (converted if dtype differs), or a copy of a C-contiguous "
        "array via\n__array_interface__. dtype is honoured: real->complex128 widens (zero imaginary\npart); "
        "complex128->float64 is refused.");
}

// Creates veldra.error and adds it to the module. A failed creation keeps the
// type of an earlier initialisation in force, so the entries of earlier module
// objects still have a type to raise.
bool add_error_type(PyObject* module) {
    // Returns a new reference, owned by this function until it is passed on below.
    PyObject* type = PyErr_NewException("veldra.error", nullptr, nullptr);
    if (type == nullptr) return false;
    // PyModule_AddObjectRef takes its own reference and does not consume ours, on success or
    // failure, so the failure path must drop it.
    if (PyModule_AddObjectRef(module, "error", type) < 0) {
        Py_DECREF(type);
        return false;
    }
    // Comes last, so that a type that could not be added to the module never replaces the kept
    // one. Our reference is not released here after this call.
    keep_module_error(type);
    return true;
}

// Builds the module in a fixed order: error type, cleared table, class and functions, end marker,
// then the functions into the module. Every failure after creation releases the module and returns
// null with a Python error set.
PyObject* initialise_module() {
    PyObject* module = PyModule_Create2(&tarnwell_module_def, 3);
    if (module == nullptr) return nullptr;
    // Must run before registration, because the catch block below translates exceptions into the
    // type kept here.
    if (!add_error_type(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    std::vector<PyMethodDef>& table = tarnwell_module_table();
    table.clear();
    // Room for the 31 functions and the end marker, so push_back never moves the entries. Clearing
    // keeps the storage, and a repeated initialisation writes the same entries in the same order
    // to the same addresses, where function objects of an earlier module still point.
    table.reserve(32);
    ++binding::registration_epoch();
    try {
        module_builder builder{&table, module};
        tarnwell_module_register(builder);
        // Registration returns nothing, so a Python error raised without an exception, such as a
        // failed string creation, shows up only here.
        if (PyErr_Occurred()) {
            Py_DECREF(module);
            return nullptr;
        }
        // PyModule_AddFunctions gets no length and stops at a null name; without this entry it
        // would read past the table.
        table.push_back({nullptr, nullptr, 0, nullptr});
    } catch (...) {
        // No C++ exception may cross into the interpreter's C code, so even a failed allocation in
        // push_back ends here as a Python error.
        binding::set_cpp_error(tarnwell_module_error());
        Py_DECREF(module);
        return nullptr;
    }
    if (PyModule_AddFunctions(module, table.data()) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace
}  // namespace veldra::module

// The import system looks this symbol up as PyInit_ followed by the module name _veldra. It
// therefore needs C linkage and default visibility, and must be renamed together with the module.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__veldra() {
    return veldra::module::initialise_module();
}
