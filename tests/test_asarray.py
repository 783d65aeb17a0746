"""asarray: Tensors, Python numbers and foreign arrays, with NumPy as the oracle."""

import ctypes

import numpy as np
import pytest

import veldra
from veldra import Tensor, asarray
from factor_support import releases_interpreter_lock
from numpy_bridge import to_numpy

UNSUPPORTED = "^asarray: unsupported typestr \\(bool, integers, float32/64 and complex64/128 are read\\)$"
COMPLEX_TO_REAL = "^asarray: refusing to cast a complex array to float64 \\(discards the imaginary part\\)$"
OVERFLOW = "^asarray: the shape's element count overflows$"
NULL_ADDRESS = "^asarray: __array_interface__ gives a null data address$"
NO_INTERFACE = "^asarray: object exposes no __array_interface__$"
MALFORMED = "^asarray: malformed __array_interface__$"


def assert_imported(t, expected):
    expected_dtype = np.complex128 if expected.dtype.kind == "c" else np.float64
    assert t.dtype == np.dtype(expected_dtype).name
    assert t.shape == expected.shape
    np.testing.assert_array_equal(to_numpy(t), expected.astype(expected_dtype))


class DictExporter:
    """Exposes only the dictionary form of the array interface."""

    def __init__(self, interface, keep=None):
        self.__array_interface__ = interface
        self.keep = keep


class StructExporter:
    """Exposes a hand-made __array_struct__ capsule, and optionally a dictionary."""

    def __init__(self, capsule, keep, interface=None):
        self.__array_struct__ = capsule
        self.keep = keep
        if interface is not None:
            self.__array_interface__ = interface


def interface_of(array, **changes):
    interface = {"typestr": array.dtype.str, "shape": array.shape, "data": (array.ctypes.data, True)}
    interface.update(changes)
    return interface


# --- Tensors and Python numbers ---------------------------------------------

def test_tensor_passes_through_or_widens():
    t = Tensor([1, 2, 3, 4, 5, 6], (2, 3))
    assert asarray(t) is t
    assert asarray(t, "float64") is t
    assert asarray(obj=t, dtype=None) is t
    widened = asarray(t, "complex128")
    assert widened.dtype == "complex128" and widened.shape == (2, 3)
    assert widened.tolist() == [[complex(v, 0) for v in row] for row in t.tolist()]
    c = Tensor([1 + 1j], (), "complex128")
    assert asarray(c) is c and asarray(c, "complex128") is c
    with pytest.raises(veldra.error, match="^asarray: refusing to cast complex128 to float64 "
                                           "\\(discards the imaginary part\\)$"):
        asarray(c, "float64")


@pytest.mark.parametrize("obj, dtype, expected_dtype, expected", [
    (3, None, "float64", 3.0),
    (True, None, "float64", 1.0),
    (2.5, None, "float64", 2.5),
    (-7, "complex128", "complex128", -7 + 0j),
    (2.5, "complex128", "complex128", 2.5 + 0j),
    (1 + 2j, None, "complex128", 1 + 2j),
    (1 + 2j, "complex128", "complex128", 1 + 2j),
    (np.float64(4.5), None, "float64", 4.5),          # through the array interface
    (np.complex64(1 - 1j), None, "complex128", 1 - 1j),
])
def test_numbers_give_rank0_tensors(obj, dtype, expected_dtype, expected):
    t = asarray(obj, dtype)
    assert t.shape == () and t.dtype == expected_dtype
    value = t.tolist()
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((Tensor([1.0]), "int32"), {}, veldra.error, "^asarray: dtype must be 'float64' or 'complex128'$"),
    (([1.0, 2.0], "Float64"), {}, veldra.error, "^asarray: dtype must be 'float64' or 'complex128'$"),
    ((1 + 2j, "float64"), {}, veldra.error, COMPLEX_TO_REAL),
    ((Tensor.__new__(Tensor),), {}, veldra.error, "^uninitialized veldra.Tensor$"),
    (([1.0, 2.0],), {}, veldra.error, NO_INTERFACE),
    (((1, 2),), {}, veldra.error, NO_INTERFACE),
    (("abc",), {}, veldra.error, NO_INTERFACE),
    ((None,), {}, veldra.error, NO_INTERFACE),
    ((10 ** 400,), {}, OverflowError, None),
    ((1.0, 5), {}, TypeError, None),
    ((), {}, TypeError, None),
    ((1.0,), {"bogus": 1}, TypeError, None),
    ((1.0, None, None), {}, TypeError, None),
])
def test_refusals(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        asarray(*args, **kwargs)


# --- NumPy arrays (read through their __array_struct__ capsule) -------------

NUMERIC_DTYPES = ["bool", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                  "float32", "float64", "complex64", "complex128"]


def sample(dtype, shape, seed=3):
    rng = np.random.default_rng(seed)
    values = rng.integers(-100, 100, size=shape)
    if np.dtype(dtype).kind in "fc":
        values = values / 8.0
    if np.dtype(dtype).kind == "c":
        values = values + 1j * rng.integers(-9, 9, size=shape) / 4.0
    if np.dtype(dtype).kind == "u":
        values = np.abs(values)
    return values.astype(dtype)


def layouts(a):
    """The same values under C order, F order, negative-step slices and a transpose."""
    yield "C", np.ascontiguousarray(a)
    yield "F", np.asfortranarray(a)
    yield "reversed", a[::-1, ::-2]
    yield "transposed", a.T
    yield "byte-swapped", a.astype(a.dtype.newbyteorder())
    yield "byte-swapped transposed", a.astype(a.dtype.newbyteorder()).T[::-1]


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_numpy_arrays_of_every_read_dtype_and_layout(dtype):
    base = sample(dtype, (9, 14))
    for label, a in layouts(base):
        expected = np.asarray(a, dtype=np.complex128 if a.dtype.kind == "c" else np.float64)
        t = asarray(a)
        assert_imported(t, expected)
        widened = asarray(a, "complex128")
        assert widened.dtype == "complex128", label
        np.testing.assert_array_equal(to_numpy(widened), a.astype(np.complex128), err_msg=label)
        if a.dtype.kind == "c":
            with pytest.raises(veldra.error, match=COMPLEX_TO_REAL):
                asarray(a, "float64")
        else:
            assert asarray(a, "float64").dtype == "float64"


@pytest.mark.parametrize("a", [
    np.arange(24.0).reshape(2, 3, 4)[:, ::-1, 1::2],
    np.arange(120, dtype=np.int16).reshape(2, 3, 4, 5).transpose(3, 1, 0, 2),
    np.arange(60, dtype=">c16").reshape(3, 4, 5)[::2, :, ::-3],
    np.broadcast_to(np.arange(5.0), (4, 5)),           # zero stride
    np.zeros((0, 5)), np.zeros((5, 0), dtype=np.int32), np.zeros((3, 0, 2), dtype=">f8"),
    np.array(7, dtype=np.uint16), np.array(True), np.array(2 + 3j, dtype=">c8"),
    np.arange(4095.0), np.arange(4096.0), np.arange(4096.0)[::-1], np.arange(4096, dtype=">f8"),
    np.arange(5000.0).reshape(50, 100).T, np.arange(3 * 5000, dtype=np.float32).reshape(3, 5000)[:, ::-1],
])
def test_numpy_arrays_of_other_ranks_and_strides(a):
    assert_imported(asarray(a), np.asarray(a, dtype=np.complex128 if a.dtype.kind == "c" else np.float64))


def test_integer_extremes_convert_as_numpy_does():
    a = np.array([np.iinfo(np.uint64).max, 2 ** 63, 0], dtype=np.uint64)
    assert asarray(a).tolist() == [2.0 ** 64, 2.0 ** 63, 0.0]
    b = np.array([-1, np.iinfo(np.int64).min, 2 ** 53 + 1], dtype=">i8")
    assert asarray(b).tolist() == b.astype(np.float64).tolist()


@pytest.mark.parametrize("dtype", ["float16", "<U3", "S2", "datetime64[s]", "timedelta64[s]", "object",
                                   "longdouble", "clongdouble", [("x", "<f8"), ("y", "<i4")]])
def test_numpy_arrays_of_unread_dtypes_are_refused(dtype):
    with pytest.raises(veldra.error, match=UNSUPPORTED):
        asarray(np.zeros(3, dtype=dtype))


def test_the_copy_does_not_share_the_source():
    a = np.arange(6.0)
    t = asarray(a)
    a[:] = -1
    assert t.tolist() == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]


def test_tensor_round_trip_through_numpy():
    t = Tensor([1 + 2j, 3, -4j, 5.5], (2, 2), "complex128")
    back = asarray(np.asarray(t))
    assert back is not t and back.tolist() == t.tolist()


# --- the dictionary form ------------------------------------------------------

def test_dictionary_form_c_order_and_explicit_strides():
    block = np.arange(6.0)
    t = asarray(DictExporter(interface_of(block, shape=(2, 3)), block))
    assert t.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    t = asarray(DictExporter(interface_of(block, shape=(2, 3), strides=(8, 16)), block))
    assert t.tolist() == [[0.0, 2.0, 4.0], [1.0, 3.0, 5.0]]
    t = asarray(DictExporter(interface_of(block, shape=(2, 3), strides=None), block))
    assert t.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    t = asarray(DictExporter(interface_of(block, shape=[3], strides=[-16],
                                          data=(block.ctypes.data + 40, False)), block))
    assert t.tolist() == [5.0, 3.0, 1.0]


def test_dictionary_form_reads_only_its_four_keys():
    block = np.arange(4, dtype=np.int32)
    interface = interface_of(block, offset=8, descr=[("", "<i4")], mask=None, version=3)

    class DictSubclass(dict):
        pass

    assert asarray(DictExporter(DictSubclass(interface), block)).tolist() == [0.0, 1.0, 2.0, 3.0]


def test_dictionary_form_empty_and_null_addresses():
    t = asarray(DictExporter({"typestr": "<f8", "shape": (0, 3), "data": (0, True)}))
    assert t.shape == (0, 3) and t.tolist() == []
    for shape in [(1,), ()]:
        with pytest.raises(veldra.error, match=NULL_ADDRESS):
            asarray(DictExporter({"typestr": "<f8", "shape": shape, "data": (0, True)}))


def test_dictionary_form_complex_typestr_and_dtype():
    block = np.array([1 + 2j, -3j])
    assert asarray(DictExporter(interface_of(block), block)).tolist() == [1 + 2j, -3j]
    with pytest.raises(veldra.error, match=COMPLEX_TO_REAL):
        asarray(DictExporter(interface_of(block), block), "float64")
    real = np.array([1.5, 2.0])
    assert asarray(DictExporter(interface_of(real), real), dtype="complex128").tolist() == [1.5 + 0j, 2 + 0j]


@pytest.mark.parametrize("interface, error, message", [
    ("not a dict", veldra.error, "^asarray: __array_interface__ is not a dict$"),
    ({"typestr": "<f8", "shape": (1,)}, veldra.error, MALFORMED),
    ({"shape": (1,), "data": (8, True)}, veldra.error, MALFORMED),
    ({"typestr": "<f8", "data": (8, True)}, veldra.error, MALFORMED),
    ({"typestr": "<f8", "shape": (1,), "data": [8, True]}, veldra.error, MALFORMED),
    ({"typestr": "<f8", "shape": (1,), "data": ()}, veldra.error, MALFORMED),
    ({"typestr": "<f2", "shape": (1,), "data": (8, True)}, veldra.error, UNSUPPORTED),
    ({"typestr": "|f8", "shape": (1,), "data": (8, True)}, veldra.error, UNSUPPORTED),
    ({"typestr": 8, "shape": (1,), "data": (8, True)}, TypeError, None),
    ({"typestr": "<f8", "shape": (2, -1), "data": (8, True)}, veldra.error, "^shape extents must be non-negative$"),
    ({"typestr": "<f8", "shape": (1.0,), "data": (8, True)}, TypeError, None),
    ({"typestr": "<f8", "shape": 3, "data": (8, True)}, TypeError, None),
    ({"typestr": "<f8", "shape": (2 ** 31, 2 ** 31), "data": (8, True)}, veldra.error, OVERFLOW),
    ({"typestr": "<f8", "shape": (2 ** 30, 2 ** 30), "data": (8, True)}, veldra.error, OVERFLOW),
    ({"typestr": "<f8", "shape": (0, 2 ** 62, 2 ** 62), "data": (8, True)}, veldra.error,
     "^dimension product overflows std::size_t$"),
    ({"typestr": "<f8", "shape": (2, 3), "data": (8, True), "strides": (8,)}, veldra.error,
     "^asarray: strides and shape differ in length$"),
    ({"typestr": "<f8", "shape": (2, 3), "data": (8, True), "strides": 5}, veldra.error,
     "^asarray: strides and shape differ in length$"),
    ({"typestr": "<f8", "shape": (2,), "data": (8, True), "strides": (8.0,)}, TypeError, None),
    ({"typestr": "<f8", "shape": (2,), "data": ("8", True)}, TypeError, None),
    ({"typestr": "<c16", "shape": (2,), "data": (8, True)}, veldra.error, COMPLEX_TO_REAL),
])
def test_dictionary_form_refusals(interface, error, message):
    dtype = "float64" if interface != "not a dict" and interface.get("typestr") == "<c16" else None
    with pytest.raises(error, match=message):
        asarray(DictExporter(interface), dtype)


def test_a_count_at_the_limit_passes_the_overflow_test():
    # 2^60 - 1 elements pass the count test; the copy itself then refuses them
    # (complex128 buffers hold fewer) before reading any memory.
    limit = 2 ** 60 - 1
    with pytest.raises(veldra.error, match="^cannot create std::vector larger than max_size\\(\\)$"):
        asarray(DictExporter({"typestr": "<f8", "shape": (limit,), "data": (8, True)}), "complex128")
    with pytest.raises(veldra.error, match="^vector::reserve$"):
        asarray(DictExporter({"typestr": ">f8", "shape": (limit,), "data": (8, True)}))
    with pytest.raises(veldra.error, match=OVERFLOW):
        asarray(DictExporter({"typestr": "<f8", "shape": (limit + 1,), "data": (8, True)}))


# --- looking the attributes up --------------------------------------------------

class RaisingAttributes:
    def __init__(self, struct_error=None, dict_error=None, interface=None):
        self.struct_error = struct_error
        self.dict_error = dict_error
        self.interface = interface

    @property
    def __array_struct__(self):
        raise self.struct_error

    @property
    def __array_interface__(self):
        if self.dict_error is not None:
            raise self.dict_error
        return self.interface


def test_only_attribute_errors_are_swallowed():
    block = np.arange(3.0)
    interface = interface_of(block)
    passing = RaisingAttributes(struct_error=AttributeError("no capsule"), interface=interface)
    assert asarray(passing).tolist() == [0.0, 1.0, 2.0]
    with pytest.raises(RuntimeError, match="^capsule exporter failed$"):
        asarray(RaisingAttributes(struct_error=RuntimeError("capsule exporter failed"), interface=interface))
    with pytest.raises(veldra.error, match=NO_INTERFACE):
        asarray(RaisingAttributes(AttributeError(), AttributeError()))
    with pytest.raises(ValueError, match="^dictionary exporter failed$"):
        asarray(RaisingAttributes(AttributeError(), ValueError("dictionary exporter failed")))


# --- hand-made __array_struct__ capsules ----------------------------------------

class ArrayStruct(ctypes.Structure):
    _fields_ = [("two", ctypes.c_int), ("nd", ctypes.c_int), ("typekind", ctypes.c_char),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_int),
                ("shape", ctypes.POINTER(ctypes.c_ssize_t)), ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
                ("data", ctypes.c_void_p), ("descr", ctypes.c_void_p)]


NOT_SWAPPED = 0x200
capsule_api = ctypes.pythonapi
capsule_api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
capsule_api.PyCapsule_New.restype = ctypes.py_object


def struct_exporter(typekind, itemsize, shape, strides, data, flags=NOT_SWAPPED, two=2, name=None,
                    interface=None, keep=None):
    """An object whose capsule describes `data` (an address or None) with the given fields."""
    extents = (ctypes.c_ssize_t * max(len(shape), 1))(*shape) if shape is not None else None
    steps = (ctypes.c_ssize_t * max(len(strides), 1))(*strides) if strides is not None else None
    record = ArrayStruct(two, len(shape) if shape is not None else 1, typekind, itemsize, flags,
                         ctypes.cast(extents, ctypes.POINTER(ctypes.c_ssize_t)) if extents else None,
                         ctypes.cast(steps, ctypes.POINTER(ctypes.c_ssize_t)) if steps else None, data, None)
    capsule = capsule_api.PyCapsule_New(ctypes.addressof(record), name, None)
    return StructExporter(capsule, (record, extents, steps, keep), interface)


def test_capsule_fields_are_read():
    block = np.arange(6.0)
    t = asarray(struct_exporter(b"f", 8, (3, 2), (8, 24), block.ctypes.data, keep=block))
    assert t.tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    scalar = asarray(struct_exporter(b"f", 8, (), (), block.ctypes.data + 8, keep=block))
    assert scalar.shape == () and scalar.tolist() == 1.0


@pytest.mark.parametrize("typekind, values", [(b"b", [1.0, 0.0, 1.0]), (b"i", [2.0, 0.0, -1.0]),
                                              (b"u", [2.0, 0.0, 255.0])])
def test_capsule_single_bytes_have_no_byte_order(typekind, values):
    block = np.array([2, 0, 255], dtype=np.uint8)
    for flags in (0, NOT_SWAPPED):
        t = asarray(struct_exporter(typekind, 1, (3,), (1,), block.ctypes.data, flags=flags, keep=block))
        assert t.tolist() == values


def test_capsule_without_the_byte_order_flag_is_big_endian():
    block = np.array([1.5, -2.0], dtype=">f8")
    t = asarray(struct_exporter(b"f", 8, (2,), (8,), block.ctypes.data, flags=0, keep=block))
    assert t.tolist() == [1.5, -2.0]


def test_capsule_is_preferred_and_unreadable_capsules_fall_back_to_the_dictionary():
    capsule_block = np.array([1.0, 2.0])
    dict_block = np.array([7.0, 8.0, 9.0])
    interface = interface_of(dict_block)
    keep = (capsule_block, dict_block)
    both = struct_exporter(b"f", 8, (2,), (8,), capsule_block.ctypes.data, interface=interface, keep=keep)
    assert asarray(both).tolist() == [1.0, 2.0]
    unreadable = [
        struct_exporter(b"f", 8, (2,), (8,), capsule_block.ctypes.data, two=3, interface=interface, keep=keep),
        struct_exporter(b"f", 8, (2,), (8,), capsule_block.ctypes.data, name=b"named", interface=interface,
                        keep=keep),
        struct_exporter(b"f", 8, None, (8,), capsule_block.ctypes.data, interface=interface, keep=keep),
        StructExporter("not a capsule", None, interface),
    ]
    for exporter in unreadable:
        assert asarray(exporter).tolist() == [7.0, 8.0, 9.0]
    with pytest.raises(veldra.error, match=NO_INTERFACE):
        asarray(struct_exporter(b"f", 8, None, None, capsule_block.ctypes.data))


def test_capsule_null_strides_mean_c_order():
    block = np.arange(6, dtype=np.int16)
    t = asarray(struct_exporter(b"i", 2, (2, 3), None, block.ctypes.data, keep=block))
    assert t.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]


def test_capsule_null_data():
    with pytest.raises(veldra.error, match=NULL_ADDRESS):
        asarray(struct_exporter(b"f", 8, (2,), (8,), None))
    with pytest.raises(veldra.error, match=NULL_ADDRESS):
        asarray(struct_exporter(b"f", 8, (), (), None))
    t = asarray(struct_exporter(b"f", 8, (0, 4), (32, 8), None))
    assert t.shape == (0, 4)


@pytest.mark.parametrize("typekind, itemsize, shape, dtype, message", [
    (b"f", 2, (1,), None, UNSUPPORTED),
    (b"f", -8, (1,), None, UNSUPPORTED),
    (b"V", 8, (1,), None, UNSUPPORTED),
    (b"c", 16, (1,), "float64", COMPLEX_TO_REAL),
    (b"f", 8, (2 ** 31, 2 ** 31), None, OVERFLOW),
    (b"f", 8, (0, 2 ** 63), None, OVERFLOW),
    (b"f", 8, (0, 2 ** 64 - 1), None, OVERFLOW),
    (b"f", 8, (0, -1), None, OVERFLOW),
])
def test_capsule_refusals(typekind, itemsize, shape, dtype, message):
    block = np.zeros(2)
    signed = [s if s < 2 ** 63 else s - 2 ** 64 for s in shape]
    exporter = struct_exporter(typekind, itemsize, signed, [8] * len(shape), block.ctypes.data, keep=block)
    with pytest.raises(veldra.error, match=message):
        asarray(exporter, dtype)


# --- the interpreter lock ----------------------------------------------------------

def test_large_copies_without_byte_swapping_release_the_interpreter_lock():
    cases = [
        (np.arange(2 * 10 ** 6, dtype=np.float64), True),
        (np.arange(2 * 10 ** 6, dtype=np.int32).reshape(1000, 2000).T, True),
        (np.arange(2 * 10 ** 6, dtype=np.complex64), True),
        (np.arange(4095.0), False),
        (np.arange(10 ** 6, dtype=">f8"), False),
    ]
    for array, releases in cases:
        dtype = "complex128" if array.dtype.kind == "c" else None
        assert releases_interpreter_lock(lambda: asarray(array, dtype)) == releases, (array.dtype, array.shape)
