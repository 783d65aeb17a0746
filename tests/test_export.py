"""Buffer export: the array interface and DLPack, with NumPy as the consumer."""

import ctypes
import gc
import sys
import threading

import numpy as np
import pytest

import veldra
from veldra import Tensor

SHAPES = [(), (5,), (0,), (2, 3), (0, 3), (2, 0), (3, 1, 4), (2, 3, 2, 2)]
DTYPES = ["float64", "complex128"]


def make_tensor(shape, dtype):
    count = int(np.prod(shape, dtype=np.int64))
    values = [complex(k + 1, -k) if dtype == "complex128" else float(k + 1) - 0.5 for k in range(count)]
    return Tensor(values, shape, dtype)


def address_of(t):
    return t.__array_interface__["data"][0]


# The DLPack record as the exporter lays it out (before version 1.0).
class DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class DLTensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", DLDevice), ("ndim", ctypes.c_int32), ("dtype", DLDataType),
                ("shape", ctypes.POINTER(ctypes.c_int64)), ("strides", ctypes.POINTER(ctypes.c_int64)),
                ("byte_offset", ctypes.c_uint64)]


DELETER = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class DLManagedTensor(ctypes.Structure):
    _fields_ = [("dl_tensor", DLTensor), ("manager_ctx", ctypes.c_void_p), ("deleter", ctypes.c_void_p)]


capsule_api = ctypes.pythonapi
capsule_api.PyCapsule_IsValid.argtypes = [ctypes.py_object, ctypes.c_char_p]
capsule_api.PyCapsule_IsValid.restype = ctypes.c_int
capsule_api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
capsule_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
capsule_api.PyCapsule_SetName.argtypes = [ctypes.py_object, ctypes.c_char_p]
capsule_api.PyCapsule_SetName.restype = ctypes.c_int


def record_of(capsule):
    assert capsule_api.PyCapsule_IsValid(capsule, b"dltensor") == 1
    pointer = capsule_api.PyCapsule_GetPointer(capsule, b"dltensor")
    return pointer, DLManagedTensor.from_address(pointer)


def consume(capsule):
    """Takes the record over as a DLPack consumer does; returns its address."""
    pointer, _ = record_of(capsule)
    assert capsule_api.PyCapsule_SetName(capsule, b"used_dltensor") == 0
    return pointer


# --- array interface -------------------------------------------------------

def test_array_interface_dictionary():
    t = Tensor([1, 2, 3, 4, 5, 6], (2, 3))
    interface = t.__array_interface__
    assert list(interface) == ["shape", "typestr", "data", "version"]
    assert interface["shape"] == (2, 3)
    assert interface["typestr"] == "<f8"
    address, read_only = interface["data"]
    assert isinstance(address, int) and address != 0 and read_only is True
    assert interface["version"] == 3
    assert address_of(t) == address
    assert Tensor([1j], (1,), "complex128").__array_interface__["typestr"] == "<c16"


@pytest.mark.parametrize("shape", [(), (0,), (0, 3), (2, 0)])
def test_array_interface_of_scalars_and_empty_tensors(shape):
    interface = make_tensor(shape, "float64").__array_interface__
    assert interface["shape"] == shape
    assert interface["data"][0] != 0


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
def test_numpy_asarray_shares_the_buffer_read_only(shape, dtype):
    t = make_tensor(shape, dtype)
    a = np.asarray(t)
    assert a.dtype == np.dtype(dtype) and a.shape == shape
    assert a.__array_interface__["data"][0] == address_of(t)
    assert not a.flags.writeable
    with pytest.raises(ValueError):
        a[...] = 0
    assert a.tolist() == t.tolist()


def test_numpy_array_keeps_the_tensor_alive():
    a = np.asarray(make_tensor((300, 7), "complex128"))
    expected = make_tensor((300, 7), "complex128").tolist()
    gc.collect()
    assert a.tolist() == expected


def test_export_attribute_and_methods_refuse_an_uninitialised_tensor():
    blank = Tensor.__new__(Tensor)
    with pytest.raises(TypeError, match="^uninitialized veldra.Tensor$"):
        blank.__array_interface__
    with pytest.raises(TypeError, match="^uninitialized veldra.Tensor$"):
        blank.__dlpack_device__()
    with pytest.raises(veldra.error, match="^uninitialized veldra.Tensor$"):
        blank.__dlpack__()


# --- DLPack ----------------------------------------------------------------

def test_dlpack_device():
    t = Tensor([1.0])
    assert t.__dlpack_device__() == (1, 0)
    with pytest.raises(TypeError, match=r"^expected 0 argument\(s\), got 1$"):
        t.__dlpack_device__(0)


@pytest.mark.parametrize("args, kwargs", [((), {}), ((), {"stream": None}), ((1, 2), {"x": 3})])
def test_dlpack_accepts_and_ignores_any_arguments(args, kwargs):
    capsule = Tensor([1.0, 2.0]).__dlpack__(*args, **kwargs)
    assert type(capsule).__name__ == "PyCapsule"
    assert capsule_api.PyCapsule_IsValid(capsule, b"dltensor") == 1


@pytest.mark.parametrize("dtype, code, bits", [("float64", 2, 64), ("complex128", 5, 128)])
@pytest.mark.parametrize("shape", SHAPES)
def test_dlpack_record_describes_the_buffer_in_place(shape, dtype, code, bits):
    t = make_tensor(shape, dtype)
    capsule = t.__dlpack__()
    _, record = record_of(capsule)
    dl = record.dl_tensor
    assert dl.data == address_of(t)
    assert (dl.device.device_type, dl.device.device_id) == (1, 0)
    assert dl.ndim == len(shape)
    assert (dl.dtype.code, dl.dtype.bits, dl.dtype.lanes) == (code, bits, 1)
    assert bool(dl.shape)  # valid even for rank 0
    assert tuple(dl.shape[k] for k in range(len(shape))) == shape
    assert not dl.strides and dl.byte_offset == 0
    assert record.manager_ctx and record.deleter


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", SHAPES)
def test_numpy_from_dlpack(shape, dtype):
    t = make_tensor(shape, dtype)
    a = np.from_dlpack(t)
    assert a.dtype == np.dtype(dtype) and a.shape == shape
    assert a.tolist() == t.tolist()
    if a.size:
        assert a.__array_interface__["data"][0] == address_of(t)


def test_from_dlpack_keeps_the_tensor_alive():
    t = make_tensor((4, 5), "float64")
    expected = t.tolist()
    a = np.from_dlpack(t)
    del t
    gc.collect()
    assert a.tolist() == expected


def test_unconsumed_capsule_releases_its_tensor():
    t = make_tensor((3,), "float64")
    before = sys.getrefcount(t)
    capsules = [t.__dlpack__() for _ in range(3)]
    assert sys.getrefcount(t) == before + 3
    del capsules
    assert sys.getrefcount(t) == before


def test_consumed_capsule_leaves_the_release_to_its_consumer():
    t = make_tensor((3,), "float64")
    before = sys.getrefcount(t)
    capsule = t.__dlpack__()
    pointer = consume(capsule)
    del capsule
    assert sys.getrefcount(t) == before + 1
    deleter = DELETER(DLManagedTensor.from_address(pointer).deleter)
    deleter(pointer)
    assert sys.getrefcount(t) == before


def test_deleter_may_run_on_a_thread_without_the_interpreter_lock():
    # ctypes releases the interpreter lock around foreign calls, so the
    # deleter runs here, on a second thread, without it.
    tensors = [make_tensor((2, 2), "complex128") for _ in range(50)]
    before = [sys.getrefcount(t) for t in tensors]
    pointers = [consume(t.__dlpack__()) for t in tensors]
    deleters = [DELETER(DLManagedTensor.from_address(p).deleter) for p in pointers]

    def release_all():
        for deleter, pointer in zip(deleters, pointers):
            deleter(pointer)

    worker = threading.Thread(target=release_all)
    worker.start()
    worker.join()
    assert [sys.getrefcount(t) for t in tensors] == before
    last = make_tensor((2,), "float64")
    pointer = consume(last.__dlpack__())
    del last  # the record now holds the only reference: the deleter frees the Tensor
    DELETER(DLManagedTensor.from_address(pointer).deleter)(pointer)
