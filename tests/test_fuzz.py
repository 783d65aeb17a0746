"""Every function of the module and every method and attribute of Tensor,
called with generated bad arguments: each call must end in a result or in an
exception the entry documents (with its documented message where a table
gives one), never in a crash, a hang or another exception.

The run is seeded and bounded: VELDRA_FUZZ_SEED fixes the seed (default 19),
VELDRA_FUZZ_SECONDS turns on a longer run of about that many seconds (with a
seed from the clock unless one is given). The seed is in every failure message.
"""

import array
import ctypes
import faulthandler
import math
import os
import random
import sys
import time

import numpy as np
import pytest

import veldra
from veldra import Tensor, _veldra
from conftest import SANITIZED

SECONDS = float(os.environ.get("VELDRA_FUZZ_SECONDS", "0"))
SEED = int(os.environ.get("VELDRA_FUZZ_SEED") or (time.time_ns() % 10**9 if SECONDS else 19))
CASES_PER_ENTRY = 500
if SECONDS:
    print(f"fuzz seed {SEED} for about {SECONDS:g} s", file=sys.__stderr__)


class Hostile(Exception):
    """Raised by the lying dunder methods below: where an entry lets the
    interpreter's error through, this is what must come out."""


# ---------------------------------------------------------------- values

class LyingIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if self.value is None:
            raise Hostile("__index__")
        return self.value


class LyingFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        if self.value is None:
            raise Hostile("__float__")
        return self.value


class LyingSequence:
    """Claims `length` items and fails at item `fail_at` (IndexError or Hostile)."""

    def __init__(self, length, fail_at, error=IndexError):
        self.length, self.fail_at, self.error = length, fail_at, error

    def __len__(self):
        if self.length is None:
            raise Hostile("__len__")
        return self.length

    def __getitem__(self, i):
        if i >= self.fail_at:
            raise self.error("item")
        return 1.0

    def __iter__(self):
        raise Hostile("__iter__")


class BadBool:
    def __bool__(self):
        raise Hostile("__bool__")


class IntSubclass(int):
    def __index__(self):
        raise Hostile("never called for an int")


def uninitialised():
    return Tensor.__new__(Tensor)


UNINITIALISED = uninitialised()

HUGE_INTS = [2**31, 2**32, 2**40, 2**59, 2**60, 2**62, 2**63 - 1, 2**63, 2**64 - 1, 2**64, 10**30]
NEGATIVE_INTS = [-1, -2**31 - 1, -2**63, -2**63 - 1, -10**30]


def junk(rng):
    """A value of a wrong or lying kind."""
    return rng.choice([
        None, True, False, 0, 1, -1, 3, rng.choice(HUGE_INTS), rng.choice(NEGATIVE_INTS), IntSubclass(2),
        1.5, -0.0, math.nan, math.inf, -math.inf, 1 + 2j, "", "x", "jacobi\0x", "\udc80", "float64", b"ab",
        [], [1.0, 2.0], (1,), (2**64,), {}, object(), LyingIndex(None), LyingIndex(2**70), LyingIndex("3"),
        LyingIndex(2), LyingFloat(None), LyingFloat("x"), LyingFloat(2.0),
        LyingSequence(None, 0), LyingSequence(5, 2), LyingSequence(2**62, 3), LyingSequence(3, 1, Hostile),
        BadBool(), np.zeros(3), UNINITIALISED, Tensor, veldra.error,
    ])


def number(rng):
    return rng.choice([0.0, 1.0, -2.5, 3, True, math.nan, math.inf, -math.inf, 1e308, 5e-324,
                       1 + 1j, math.nan * 1j])


def matrix_values(rng, count, dtype):
    values = [rng.uniform(-1, 1) for _ in range(count)]
    if count and rng.random() < 0.3:
        values[rng.randrange(count)] = rng.choice([math.nan, math.inf, -math.inf])
    if dtype == "complex128":
        values = [complex(v, rng.uniform(-1, 1)) for v in values]
    return values


SMALL_SHAPES = [(), (0,), (1,), (3,), (0, 0), (0, 3), (3, 0), (1, 1), (2, 2), (3, 3), (4, 4), (2, 3), (3, 2),
                (5, 3), (2, 2, 2), (1, 0, 2)]
# No elements, but an extent nothing may walk. A result may legitimately be
# huge (the sums along the empty axis of (2**40, 0), the product of an
# (m, 0) and a (0, n) matrix): MemoryError, which the sanitizer's allocator
# turns into an abort; against the sanitized module only extents whose results
# are refused before any allocation (2^60 elements and more) are used.
EMPTY_HUGE_SHAPES = [(2**62, 0), (0, 2**62), (2**62, 0, 2**62)] + (
    [] if SANITIZED else [(2**40, 0), (0, 2**40), (2**33, 2**31, 0), (2**40, 0, 3)])


def tensor(rng):
    """A valid Tensor of a small, empty-huge or lock-releasing shape, either
    dtype, with NaN or infinity at times; or an uninitialised one."""
    if rng.random() < 0.05:
        return UNINITIALISED
    dtype = rng.choice(["float64", "complex128"])
    roll = rng.random()
    shape = rng.choice([(70, 70), (65, 64)] if roll < 0.05 else EMPTY_HUGE_SHAPES if roll < 0.12 else SMALL_SHAPES)
    count = math.prod(shape)
    kind = rng.random()
    if kind < 0.15:
        values = [0.0] * count  # singular, not positive definite
    elif kind < 0.3 and len(shape) == 2 and shape[0] == shape[1]:
        n = shape[0]
        values = [float(n + 1) if i == j else 0.5 for i in range(n) for j in range(n)]  # positive definite
    else:
        values = matrix_values(rng, count, dtype)
    return Tensor(values, shape, dtype)


def tensor_or_junk(rng):
    return tensor(rng) if rng.random() < 0.8 else junk(rng)



def affordable(count):
    """Whether an element count is safe to ask for: small, or refused by the
    size checks before anything is allocated (at least 2^60), or, outside the
    sanitizer, far beyond this machine's memory (MemoryError)."""
    return count <= 2**16 or count >= 2**60 or (not SANITIZED and count >= 2**44)


def extent(rng):
    return rng.choice([0, 1, 2, 3, 5] * 4 + HUGE_INTS + NEGATIVE_INTS)


def shape_argument(rng):
    """A shape: extents of every size, or a lying or wrong object."""
    if rng.random() < 0.15:
        return junk(rng)
    extents = [extent(rng) for _ in range(rng.choice([0, 1, 1, 2, 2, 3]))]
    if rng.random() < 0.2 and extents:
        extents[rng.randrange(len(extents))] = rng.choice([1.0, "2", None, LyingIndex(None), LyingIndex(2),
                                                           LyingIndex(-1), True])
    return rng.choice([tuple, list])(extents)


def shape_count(shape):
    """The element count a shape argument asks for, or None when it cannot be
    read as a shape of non-negative ints below 2^63."""
    try:
        extents = [e if isinstance(e, int) else e.__index__() for e in shape]
    except Exception:
        return None
    if any(not 0 <= e < 2**63 for e in extents):
        return None
    return math.prod(extents)


def text(rng, known):
    return rng.choice(known + ["", "QR", "Jacobi", known[0] + "\0", "\udc80", known[0] + " "]) \
        if rng.random() < 0.8 else junk(rng)


# ------------------------------------------------ foreign-array descriptions

MEMORY = array.array("d", [float(i) for i in range(1024)])
ADDRESS = MEMORY.buffer_info()[0]


class Exposes:
    def __init__(self, interface=None, struct=None, raise_on=None):
        self._interface, self._struct, self._raise_on = interface, struct, raise_on

    def __getattr__(self, name):
        if name == self._raise_on:
            raise Hostile(name)
        if name == "__array_interface__" and self._interface is not None:
            return self._interface
        if name == "__array_struct__" and self._struct is not None:
            return self._struct
        raise AttributeError(name)


class ArrayStruct(ctypes.Structure):
    _fields_ = [("two", ctypes.c_int), ("nd", ctypes.c_int), ("typekind", ctypes.c_char),
                ("itemsize", ctypes.c_int), ("flags", ctypes.c_int), ("shape", ctypes.c_void_p),
                ("strides", ctypes.c_void_p), ("data", ctypes.c_void_p), ("descr", ctypes.c_void_p)]


_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
KEEP_ALIVE = []


def capsule(rng):
    """An __array_struct__ capsule over MEMORY: well-formed, or with a wrong
    name, version, kind, size, rank or pointers."""
    nd = rng.choice([0, 1, 2, -1])
    extents = (ctypes.c_ssize_t * 2)(*rng.choice([(8, 8), (4, 2), (0, 2**62), (2**62, 2**62), (2, 0)]))
    strides = (ctypes.c_ssize_t * 2)(*rng.choice([(64, 8), (8, 64), (0, 0), (-8, 8)]))
    if nd == 1 and extents[0] > 64:
        extents[0] = 8
    if nd >= 1 and strides[0] < 0:
        strides[0] = 8
    s = ArrayStruct(rng.choice([2, 2, 2, 3]), nd, rng.choice([b"f", b"i", b"c", b"b", b"O", b"x"]),
                    rng.choice([8, 8, 4, 1, 2, 16, -8]), rng.choice([0x200, 0]),
                    rng.choice([ctypes.addressof(extents)] * 3 + [None]),
                    rng.choice([ctypes.addressof(strides), None]), rng.choice([ADDRESS] * 3 + [None]), None)
    # The capsule is trusted: a copy must stay inside MEMORY. Counts of 2^60
    # and more are refused before anything is read.
    if 0 < math.prod(extents[:max(nd, 0)]) < 2**60:
        extents[0], extents[1] = min(extents[0], 4), min(extents[1], 8)
    KEEP_ALIVE.extend([s, extents, strides])
    del KEEP_ALIVE[:-300]
    name = rng.choice([None, None, b"not_the_struct"])
    return _new_capsule(ctypes.addressof(s), name, None)


def interface(rng):
    """An __array_interface__ dictionary: well-formed over MEMORY, or with a
    wrong typestr, short or null data, bad or mismatched strides and shapes."""
    d = {}
    if rng.random() < 0.9:
        d["typestr"] = rng.choice(["<f8", "<i4", "|b1", ">f8", "<c16", "<c8", "|u1", "<f2", "|f8", "<U8", "<f8 ",
                                   "", 8, b"<f8", "\udc80", None])
    shape = rng.choice([(8, 8), (4,), (), (0, 3), (3, 0), (0, 2**62, 2**62), (2**31, 2**31), (2**62,),
                        (-1,), (2.0,), "ab", None, LyingSequence(2, 1), (LyingIndex(None),), (LyingIndex(4),)])
    if rng.random() < 0.9:
        d["shape"] = shape
    if rng.random() < 0.9:
        d["data"] = rng.choice([(ADDRESS, True), (ADDRESS,), (), [ADDRESS, True], (0, True), (None, True),
                                (2**64, True), (-1, True), (LyingIndex(ADDRESS), True), ADDRESS])
    if rng.random() < 0.5:
        d["strides"] = rng.choice([None, (64, 8), (8, 64), (8,), (8, 8, 8), (-8, 8), (0, 0), (2**63, 8),
                                   ("8", 8), 8, (LyingIndex(None), 8)])
    # The address is trusted: only descriptions that stay inside MEMORY may
    # reach the copy, and a garbage address only with nothing to read.
    data = d.get("data")
    address = data[0] if isinstance(data, tuple) and data else None
    if address == -1 or (isinstance(address, (int, LyingIndex)) and address != 0 and reads_beyond_memory(d)):
        d["shape"] = (0, 3)
    return dict(d) if rng.random() < 0.9 else list(d.items())


def reads_beyond_memory(d):
    shape = d.get("shape")
    if not isinstance(shape, tuple) or not all(isinstance(e, int) for e in shape):
        return False
    if any(e == 0 for e in shape):
        return False
    strides = d.get("strides")
    itemsize = {"<c16": 16, "<f8": 8, ">f8": 8}.get(d.get("typestr"), 8)
    if strides is None:
        return math.prod(shape) * itemsize > 8 * len(MEMORY)
    if not (isinstance(strides, tuple) and len(strides) == len(shape) and all(isinstance(s, int) for s in strides)):
        return False
    low = sum(min(0, (e - 1) * s) for e, s in zip(shape, strides))
    high = sum(max(0, (e - 1) * s) for e, s in zip(shape, strides)) + itemsize
    return low < 0 or high > 8 * len(MEMORY)


def foreign(rng):
    choice = rng.random()
    if choice < 0.45:
        return Exposes(interface=interface(rng))
    if choice < 0.75:
        return Exposes(struct=capsule(rng), interface=interface(rng) if rng.random() < 0.5 else None)
    if choice < 0.85:
        return Exposes(interface=interface(rng), raise_on=rng.choice(["__array_struct__", "__array_interface__"]))
    return rng.choice([junk(rng), tensor(rng), number(rng), np.arange(6.0).reshape(2, 3)[:, ::2],
                       np.zeros((0, 4)), np.array(5, dtype=np.int16), np.array([1, 2], dtype=">i4")])


# ------------------------------------------------------------ expectations

def message_in(*texts):
    """A message matcher: exact texts, or prefixes written with a final '…'."""
    def matches(message):
        return any(message.startswith(t[:-1]) if t.endswith("…") else message == t for t in texts)
    matches.texts = texts
    return matches


ANY = None
UNWRAP = ("expected a veldra.Tensor", "uninitialized veldra.Tensor")
SIZE_LIMITS = ("dimension product overflows std::size_t", "cannot create std::vector larger than max_size()",
               "vector::reserve", "tensor: data size does not match the shape")


def non_finite(context):
    return context + ": the matrix holds an infinite or NaN entry"


def unknown_method(args):
    method = args[1] if len(args) > 1 else ""
    return f"unknown method '{method}'" if isinstance(method, str) else "unknown method …"


class Framework:
    """An entry made by the binding framework: its parameters are converted last
    to first with the framework's messages, then the entry's own checks fail
    with veldra.error and one of `messages`."""

    def __init__(self, call, kinds, messages=()):
        self.call, self.kinds, self.messages = call, kinds, messages

    def expected_conversion(self, args):
        if len(args) != len(self.kinds):
            return TypeError, f"expected {len(self.kinds)} argument(s), got {len(args)}"
        for kind, arg in reversed(list(zip(self.kinds, args))):
            failure = conversion_failure(kind, arg)
            if failure:
                return failure
        return None

    def judge(self, args, kwargs, outcome):
        if kwargs:
            return expect(outcome, [(TypeError, ANY)])
        conversion = self.expected_conversion(args)
        if conversion:
            return expect(outcome, [conversion])
        messages = self.messages(args) if callable(self.messages) else self.messages
        # A result beyond the buffer limit (lstsq of a (0, 2**62) matrix, say)
        # is the standard library's length error, as in every entry.
        allowed = [(veldra.error, message_in(*messages, *SIZE_LIMITS)), (MemoryError, ANY)]
        return expect(outcome, allowed, success=True)


def conversion_failure(kind, arg):
    if kind == "tensor":
        if not isinstance(arg, Tensor):
            return TypeError, "expected a veldra.Tensor"
        if arg is UNINITIALISED:
            return TypeError, "uninitialized veldra.Tensor"
    elif kind == "str":
        if not isinstance(arg, str):
            return TypeError, "expected str, got " + type(arg).__name__
        try:
            arg.encode("utf-8")
        except UnicodeEncodeError:
            return UnicodeEncodeError, ANY
    elif kind in ("size", "int"):
        if not isinstance(arg, int):
            return TypeError, "expected int, got " + type(arg).__name__
        value = int.__int__(arg)
        low, high = (0, 2**64) if kind == "size" else (-2**31, 2**31)
        if not low <= value < high:
            return TypeError, "int out of range"
    return None


class HandWritten:
    """An entry that parses its own arguments: any of `allowed` (exception type
    and message matcher, ANY for the interpreter's own), or success."""

    def __init__(self, call, allowed, success=True):
        self.call, self.allowed, self.success = call, allowed, success

    def judge(self, args, kwargs, outcome):
        allowed = list(self.allowed) + [(MemoryError, ANY)]
        return expect(outcome, allowed, success=self.success)


def expect(outcome, allowed, success=False):
    """None when the outcome is allowed, else what went wrong."""
    if outcome is None:
        return None if success else f"returned, expected one of {describe(allowed)}"
    for kind, matcher in allowed:
        if type(outcome) is kind or (kind is not TypeError and isinstance(outcome, kind)):
            if matcher is None:
                return None
            message = str(outcome)
            if callable(matcher) and matcher(message) or matcher == message:
                return None
    return f"raised {type(outcome).__name__}({str(outcome)!r}), expected one of {describe(allowed)}"


def describe(allowed):
    return [(k.__name__, getattr(m, "texts", m)) for k, m in allowed]


def parser_errors():
    """What the interpreter's argument parser and its conversions raise."""
    return [(TypeError, ANY), (ValueError, ANY), (OverflowError, ANY), (Hostile, ANY)]


LU_FAILURES = ("LU decomposition requires a square matrix", non_finite("LU decomposition"))
EIGEN_FAILURES = ("eigh expects a matrix (rank-2 tensor)",
                  "Hermitian eigendecomposition: the Jacobi method is for real symmetric matrices",
                  "symmetric eigendecomposition requires a square matrix",
                  "Hermitian eigendecomposition requires a square matrix",
                  non_finite("symmetric eigendecomposition"), non_finite("Hermitian eigendecomposition"),
                  "symmetric eigendecomposition: QL did not converge within its steps",
                  "symmetric eigendecomposition: Jacobi did not converge within its sweeps",
                  "the secular equation did not converge")
SVD_FAILURES = ("SVD: one-sided Jacobi did not converge within its sweeps",
                "SVD: the bidiagonal QR iteration did not converge within its steps",
                "the secular equation did not converge")
EINSUM_FAILURES = ("einsum: invalid character in input subscripts", "einsum: number of operands does not match the spec",
                   "einsum: operand rank does not match its subscripts",
                   "einsum: inconsistent extent for a repeated label", "einsum: invalid character in output subscripts",
                   "einsum: output label not present in any input", "einsum: repeated output label")
ASARRAY_FAILURES = (
    "asarray: dtype must be 'float64' or 'complex128'", "uninitialized veldra.Tensor",
    "asarray: refusing to cast complex128 to float64 (discards the imaginary part)",
    "asarray: refusing to cast a complex array to float64 (discards the imaginary part)",
    "asarray: object exposes no __array_interface__", "asarray: __array_interface__ is not a dict",
    "asarray: malformed __array_interface__",
    "asarray: unsupported typestr (bool, integers, float32/64 and complex64/128 are read)",
    "shape extents must be non-negative", "asarray: the shape's element count overflows",
    "asarray: strides and shape differ in length", "asarray: __array_interface__ gives a null data address",
) + SIZE_LIMITS
TENSOR_FAILURES = ("Tensor: data has no length to infer a shape from", "Tensor: invalid shape",
                   "dtype must be 'float64' or 'complex128'", "Tensor: could not read the data buffer") + SIZE_LIMITS


# ---------------------------------------------------------------- entries
#
# Each entry: (name, judge, generator of (args, kwargs)). A generator draws
# mostly the right number of arguments, each good or bad.

def positional(rng, makers):
    args = [make(rng) for make in makers]
    roll = rng.random()
    if roll < 0.05:
        args.append(junk(rng))
    elif roll < 0.1 and args:
        args.pop()
    kwargs = {"a": args[0]} if roll > 0.98 and args else {}
    return args, kwargs


def framework(name, kinds, messages=()):
    makers = {"tensor": tensor_or_junk, "size": lambda r: r.choice([0, 1, 2, 3, 8, True] + HUGE_INTS +
                                                                     NEGATIVE_INTS + [junk(r)]),
              "int": lambda r: r.choice([0, 1, 2, 3, -2**31, 2**31 - 1] + HUGE_INTS + NEGATIVE_INTS + [junk(r)])}
    function = getattr(_veldra, name)
    judge = Framework(function, kinds, messages)

    def generate(rng):
        return positional(rng, [makers[k] if k in makers else
                                (lambda r: text(r, ["divide_and_conquer", "tridiagonal_ql", "jacobi",
                                                    "bidiagonal_qr"])) for k in kinds])
    return name, function, judge, generate


def hand(name, makers, allowed, call=None):
    function = call or getattr(_veldra, name)
    return name, function, HandWritten(function, allowed), lambda rng: positional(rng, makers)


def counts_are_affordable(args):
    """Whether a constructor or take call asks for an affordable element count."""
    return True


def eigh_messages(args):
    return (unknown_method(args),) + EIGEN_FAILURES


def svd_messages(args):
    return (unknown_method(args), "svd expects a matrix (rank-2 tensor)", non_finite("SVD")) + SVD_FAILURES


def take_lists(rng, t):
    rank = len(t.shape) if isinstance(t, Tensor) and t is not UNINITIALISED else rng.randrange(3)
    lists = []
    for which in range(4):
        if rng.random() < 0.1:
            lists.append(junk(rng))
            continue
        n = rank if rng.random() < 0.9 else rank + rng.choice([-1, 1])
        values = {0: lambda: rng.choice([0, 1, 2, -1, 5, 2**63 - 1, -2**63, 2**63]),
                  1: lambda: rng.choice([0, 1, 2, -1, -2, 2**62, 2**63]),
                  2: lambda: rng.choice([0, 1, 2, 3, -1, 2**40, 2**62, 2**63 - 1, 2**64]),
                  3: lambda: rng.choice([0, 1, 1, True, LyingIndex(1), 2.0])}[which]
        lists.append([values() for _ in range(max(n, 0))])
    return lists


def take_arguments(rng):
    t = tensor_or_junk(rng)
    starts, steps, counts, keep = take_lists(rng, t)
    # A step of 0 repeats one element any number of times: keep the total affordable.
    if isinstance(counts, list) and all(isinstance(c, int) and 0 <= c < 2**63 for c in counts):
        if not affordable(math.prod(counts)):
            counts = [min(c, 3) for c in counts]
    return [t, starts, steps, counts, keep], {}


def reshape_arguments(rng):
    return [tensor_or_junk(rng), shape_argument(rng)], {}


def full_arguments(rng):
    shape = shape_argument(rng)
    count = shape_count(shape) if isinstance(shape, (tuple, list)) else None
    if count is not None and not affordable(count):
        shape = (2, 3)
    return positional(rng, [lambda r: shape, lambda r: number(r) if r.random() < 0.7 else junk(r),
                            lambda r: r.choice([True, False, 0, 1, BadBool(), None, "x"])])


def eye_arguments(rng):
    n = rng.choice([0, 1, 3, -1, -5, 2**31, 2**32, 2**62, 2**63 - 1, 2**63, LyingIndex(None), 2.0, "3"])
    if isinstance(n, int) and 0 <= n < 2**63 and not affordable(n * n):
        n = 3
    return positional(rng, [lambda r: n, lambda r: r.choice([True, False, BadBool()])])


def bound(rng):
    return rng.choice([0.0, 1.0, -1.0, 0.5, 10, math.nan, math.inf, -math.inf, 1e300, 2**1100, LyingFloat(None),
                       LyingFloat(2.0), "1", None, 1 + 0j])


def arange_arguments(rng):
    start, stop, step = bound(rng), bound(rng), bound(rng)
    try:
        count = math.ceil((float(stop) - float(start)) / float(step))
        if 0 < count < math.inf and not affordable(count):
            stop = start
    except Exception:
        pass
    return positional(rng, [lambda r: start, lambda r: stop, lambda r: step])


def linspace_arguments(rng):
    num = rng.choice([0, 1, 2, 5, -1, 2**60, 2**63 - 1, 2**63, LyingIndex(3), LyingIndex(None), 2.5])
    if isinstance(num, int) and 0 <= num < 2**63 and not affordable(num):
        num = 4
    return positional(rng, [bound, bound, lambda r: num])


def einsum_arguments(rng):
    spec = rng.choice(["ij,jk->ik", "i,i->", "ij->ji", "ii->i", "ij", "i,j->ij", "", "->", "i.j", "ij->ik",
                       "ij->ii", "i->i->", "a,b,c", "é", "ij,jk", b"ij", None, "\udc80", "i\0j"])
    operands = [tensor_or_junk(rng) for _ in range(rng.choice([0, 1, 1, 2, 2, 3]))]
    return [spec] + operands, {}


def asarray_arguments(rng):
    args = [foreign(rng)]
    kwargs = {}
    roll = rng.random()
    if roll < 0.5:
        dtype = rng.choice([None, "float64", "complex128", "int32", "float64\0", "", 5, "\udc80"])
        if rng.random() < 0.5:
            args.append(dtype)
        else:
            kwargs["dtype"] = dtype
    elif roll < 0.55:
        kwargs["copy"] = True
    return args, kwargs


def constructor_arguments(rng):
    data = rng.choice([[1.0, 2.0, 3.0, 4.0], [], [1, 2j], [[1.0, 2.0]], "12", b"ab", 5, None,
                       LyingSequence(None, 0), LyingSequence(4, 2), LyingSequence(3, 1, Hostile),
                       LyingSequence(2**62, 1), [LyingFloat(None)], [LyingFloat(2.0)] * 4, ON_BUILT_TENSOR,
                       np.arange(4.0), array.array("d", [1.0, 2.0]), (x for x in [1.0]), range(4)])
    if isinstance(data, LyingSequence) and data.length == 2**62 and not SANITIZED:
        data = LyingSequence(2**45, 1)  # reserving room for the claimed length: MemoryError
    args = [data]
    if rng.random() < 0.7:
        shape = shape_argument(rng) if rng.random() < 0.7 else None
        args.append(shape)
    if rng.random() < 0.5:
        args.append(rng.choice(["float64", "complex128", "Float64", "float64\0", "", 5, None, "\udc80"]))
    kwargs = {}
    if rng.random() < 0.1:
        kwargs[rng.choice(["shape", "dtype", "bogus"])] = rng.choice([None, "float64", (2, 2)])
        args = args[:1]
    if rng.random() < 0.03:
        args = []
    return args, kwargs


def construct(*args, **kwargs):
    return Tensor(*args, **kwargs)


ON_BUILT_TENSOR = [1.0] * 6


def reinitialise(*args, **kwargs):
    # __init__ on an object made by __new__ alone, or on a built Tensor (refused).
    t = Tensor([1.0]) if args and args[0] is ON_BUILT_TENSOR else uninitialised()
    return t.__init__(*args, **kwargs)


def method_arguments(rng):
    self_ = rng.choice([tensor(rng), UNINITIALISED, UNINITIALISED, junk(rng)])
    extra = [junk(rng) for _ in range(rng.choice([0, 0, 0, 1, 2]))]
    return [self_] + extra, {"stream": None} if rng.random() < 0.1 else {}


def call_method(name):
    def call(self, *args, **kwargs):
        return getattr(Tensor, name)(self, *args, **kwargs)
    return call


def get_attribute(name):
    def call(self, *args, **kwargs):
        value = Tensor.__dict__[name].__get__(self)
        return value(*args, **kwargs) if args or kwargs else value  # an attribute is not callable
    return call


class Member:
    """A method or attribute of Tensor called on `self`, which the interpreter
    checks to be a Tensor first; on an uninitialised one the member reports it
    (`unwrap_error`) after its argument count (`takes`: None for any count)."""

    def __init__(self, name, unwrap_error, takes):
        self.name, self.unwrap_error, self.takes = name, unwrap_error, takes

    def judge(self, args, kwargs, outcome):
        self_, extra = args[0], args[1:]
        if not isinstance(self_, Tensor):
            return expect(outcome, [(TypeError, ANY)])  # the interpreter's descriptor check
        if self.takes is not None and (extra or kwargs):
            arity = (TypeError, f"expected 0 argument(s), got {len(extra)}" if self.takes == "framework" and
                     not kwargs else ANY)
            return expect(outcome, [arity])
        if self_ is UNINITIALISED:
            return expect(outcome, [(self.unwrap_error, "uninitialized veldra.Tensor")])
        return expect(outcome, [(MemoryError, ANY)], success=True)


def method(name, unwrap_error, takes):
    function = call_method(name)
    return name, function, Member(name, unwrap_error, takes), method_arguments


def attribute(name):
    function = get_attribute(name)
    return "." + name, function, Member(name, TypeError, "attribute"), method_arguments


def matmul_arguments(rng):
    return [tensor_or_junk(rng) if rng.random() < 0.7 else UNINITIALISED, tensor_or_junk(rng)], {}


def matmul(self, *args, **kwargs):
    result = Tensor._matmul(self, *args, **kwargs)
    return result


def set_fallback(*args, **kwargs):
    try:
        return _veldra._set_matmul_fallback(*args, **kwargs)
    finally:
        _veldra._set_matmul_fallback(veldra._matmul_fallback)


def unwrapped(*extra):
    return [(veldra.error, message_in(*UNWRAP, *extra))]


ENTRIES = [
    framework("_set_num_threads", ["size"]),
    framework("get_num_threads", []),
    framework("_limit_gemm_path", ["int"]),
    framework("_gemm_path", []),
    framework("_amx_probed", []),
    framework("solve", ["tensor", "tensor"], ("solve(a, b) needs a rank-2 a and a rank-1 or rank-2 b",
                                              "solve operands must share one dtype",
                                              "solve: right-hand side size differs from the matrix",
                                              "solve: right-hand side row count differs from the matrix",
                                              "solve: matrix is singular") + LU_FAILURES),
    framework("inverse", ["tensor"], ("inverse expects a matrix (rank-2 tensor)", "inverse: matrix is singular")
              + LU_FAILURES),
    framework("lstsq", ["tensor", "tensor"], ("lstsq(a, b) needs a rank-2 a and a rank-1 or rank-2 b",
                                              "lstsq operands must share one dtype",
                                              "lstsq: right-hand side size differs from the matrix",
                                              non_finite("lstsq")) + SVD_FAILURES),
    framework("cholesky", ["tensor"], ("cholesky expects a matrix (rank-2 tensor)",
                                       "Cholesky decomposition requires a square matrix",
                                       non_finite("Cholesky decomposition"),
                                       "Cholesky: matrix is not positive-definite")),
    framework("qr", ["tensor"], ("qr expects a matrix (rank-2 tensor)", non_finite("QR decomposition"))),
    framework("eigh", ["tensor", "str"], eigh_messages),
    framework("eigvalsh", ["tensor"], ("eigvalsh expects a matrix (rank-2 tensor)",
                                       "symmetric eigenvalues require a square matrix",
                                       non_finite("symmetric eigenvalues"),
                                       "symmetric eigendecomposition: QL did not converge within its steps")),
    framework("matrix_rank", ["tensor"], ("matrix_rank expects a matrix (rank-2 tensor)",
                                          non_finite("singular values")) + SVD_FAILURES),
    framework("pinv", ["tensor"], ("pinv expects a matrix (rank-2 tensor)", non_finite("pinv")) + SVD_FAILURES),
    framework("svd", ["tensor", "str"], svd_messages),
    hand("determinant", [tensor_or_junk], parser_errors() + unwrapped("determinant expects a matrix (rank-2 tensor)",
                                                                      *LU_FAILURES)),
    hand("slogdet", [tensor_or_junk], parser_errors() + unwrapped("slogdet expects a matrix (rank-2 tensor)",
                                                                  *LU_FAILURES)),
    ("_take", _veldra._take, HandWritten(_veldra._take, parser_errors() + [
        (IndexError, "_take: a range leaves its axis"),
        (veldra.error, message_in(*UNWRAP, "_take: one range per axis", *SIZE_LIMITS))]), take_arguments),
    hand("_binary", [lambda r: r.choice(["+", "-", "*", "/", "^", "%", "", "++", "\0", 5, "\udc80"]),
                     tensor_or_junk, tensor_or_junk],
         parser_errors() + [(ValueError, "_binary: op is one of + - * / ^ (power)")] +
         unwrapped("element-wise operands must share one dtype",
                   "operands could not be broadcast together with shapes …", *SIZE_LIMITS)),
    hand("_negate", [tensor_or_junk], parser_errors() + unwrapped()),
    hand("_equal", [tensor_or_junk, tensor_or_junk], parser_errors() +
         unwrapped("_equal: the tensors differ in dtype or size")),
    hand("_unary", [lambda r: r.choice(["exp", "log", "sqrt", "sin", "cos", "tan", "tanh", "abs", "ABS", "exp\0",
                                        "", None, "\udc80"]), tensor_or_junk],
         parser_errors() + [(ValueError, "_unary: name is exp, log, sqrt, sin, cos, tan, tanh or abs")] +
         unwrapped()),
    hand("_reduce", [lambda r: r.choice(["sum", "mean", "max", "min", "prod", "", None, "sum\0"]), tensor_or_junk,
                     lambda r: r.choice([-1, 0, 1, 2, 3, -2, 2**40, 2**63, LyingIndex(None), LyingIndex(1), 1.0])],
         parser_errors() + [(ValueError, "_reduce: op is sum, mean, max or min"),
                            (TypeError, "max and min take a float64 tensor: complex128 has no order")] +
         unwrapped("axis …", "a zero-size reduction to a maximum or a minimum has no identity", *SIZE_LIMITS)),
    ("_reshape", _veldra._reshape, HandWritten(_veldra._reshape, parser_errors() + unwrapped(
        "shape extents must be non-negative", "cannot reshape a tensor of size …", *SIZE_LIMITS)),
     reshape_arguments),
    ("_full", _veldra._full, HandWritten(_veldra._full, parser_errors() + [
        (veldra.error, message_in("shape extents must be non-negative", *SIZE_LIMITS))]), full_arguments),
    ("_eye", _veldra._eye, HandWritten(_veldra._eye, parser_errors() + [
        (ValueError, "negative dimensions are not allowed"), (veldra.error, message_in(*SIZE_LIMITS))]),
     eye_arguments),
    ("_arange", _veldra._arange, HandWritten(_veldra._arange, parser_errors() + [
        (veldra.error, message_in("arange needs finite bounds and a finite, non-zero step", *SIZE_LIMITS))]),
     arange_arguments),
    ("_linspace", _veldra._linspace, HandWritten(_veldra._linspace, parser_errors() + [
        (ValueError, "linspace: the number of samples must be non-negative"),
        (veldra.error, message_in(*SIZE_LIMITS))]), linspace_arguments),
    ("_set_matmul_fallback", set_fallback, HandWritten(set_fallback, [(TypeError, ANY)]),
     lambda rng: positional(rng, [junk])),
    ("einsum", _veldra.einsum, HandWritten(_veldra.einsum, [(TypeError, ANY), (UnicodeEncodeError, ANY)] + unwrapped(
        "einsum(spec, *operands) needs a spec and \u22651 operand", "einsum operands must share one dtype",
        *EINSUM_FAILURES, *SIZE_LIMITS)), einsum_arguments),
    ("asarray", _veldra.asarray, HandWritten(_veldra.asarray, [
        (TypeError, ANY), (ValueError, ANY), (OverflowError, ANY), (Hostile, ANY),
        (veldra.error, message_in(*ASARRAY_FAILURES))]), asarray_arguments),
    ("Tensor()", construct, HandWritten(construct, [
        (TypeError, ANY), (UnicodeEncodeError, ANY), (veldra.error, message_in(*TENSOR_FAILURES))]),
     constructor_arguments),
    ("Tensor.__init__", reinitialise, HandWritten(reinitialise, [
        (TypeError, ANY), (UnicodeEncodeError, ANY), (veldra.error, message_in(*TENSOR_FAILURES))]),
     constructor_arguments),
    ("Tensor._matmul", matmul, HandWritten(matmul, [(TypeError, ANY)] + unwrapped(
        "Tensor._matmul: veldra/__init__.py set no fallback", *EINSUM_FAILURES, *SIZE_LIMITS)),
     matmul_arguments),
    method("tolist", veldra.error, "interpreter"),
    method("__dlpack__", veldra.error, None),
    method("__dlpack_device__", TypeError, "framework"),
] + [attribute(name) for name in ("shape", "ndim", "size", "dtype", "__array_interface__")]


def test_every_function_and_tensor_member_is_fuzzed():
    covered = {name for name, *_ in ENTRIES}
    functions = {name for name in dir(_veldra) if callable(getattr(_veldra, name))} - {"Tensor", "error"}
    members = {"." + name for name in ("shape", "ndim", "size", "dtype", "__array_interface__")}
    members |= {"tolist", "__dlpack__", "__dlpack_device__", "Tensor._matmul", "Tensor()", "Tensor.__init__"}
    assert functions | members == covered


def run_entry(name, function, judge, generate, rng, cases):
    failures = []
    for case in range(cases):
        args, kwargs = generate(rng)
        try:
            result = function(*args, **kwargs)
        except BaseException as e:  # every exception is judged, KeyboardInterrupt aside
            if isinstance(e, KeyboardInterrupt):
                raise
            outcome = e
        else:
            outcome = None
            if isinstance(result, Tensor):
                result.shape, result.size, result.dtype  # a returned Tensor is whole
        verdict = judge.judge(args, kwargs, outcome)
        if verdict:
            failures.append(f"{name}{tuple(map(shorten, args))} {kwargs}: {verdict}")
    return failures


def shorten(value):
    text_ = repr(value)
    return text_ if len(text_) < 80 else text_[:77] + "..."


@pytest.mark.parametrize("entry", ENTRIES, ids=[e[0] for e in ENTRIES])
def test_bad_arguments_end_in_documented_exceptions(entry):
    name, function, judge, generate = entry
    rng = random.Random(f"{SEED}:{name}")
    # A call that hangs (a loop over a huge extent of an empty tensor, say)
    # ends the run with the stacks printed instead of stalling it.
    faulthandler.dump_traceback_later(300 + 2 * SECONDS / len(ENTRIES), exit=True, file=sys.__stderr__)
    try:
        failures = run_entry(name, function, judge, generate, rng, CASES_PER_ENTRY)
        cases = CASES_PER_ENTRY
        deadline = time.monotonic() + SECONDS / len(ENTRIES)
        while time.monotonic() < deadline and not failures:
            failures = run_entry(name, function, judge, generate, rng, CASES_PER_ENTRY)
            cases += CASES_PER_ENTRY
    finally:
        faulthandler.cancel_dump_traceback_later()
    print(f"fuzz seed {SEED}: {cases} cases of {name}")
    _veldra._set_num_threads(0)
    _veldra._limit_gemm_path(3)
    assert not failures, f"seed {SEED}: {len(failures)} failures, first ones:\n" + "\n".join(failures[:10])
