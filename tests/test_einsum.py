"""einsum against numpy.einsum: results over a table of specs, the exact
summation order of the direct loop, every refusal and its message, label
classes independent of the locale, and thread-cap and kernel-path
independence."""

import os
import shutil
import subprocess
import threading

import numpy as np
import pytest

import veldra
from veldra import Tensor

from child_support import run_child
from factor_support import DTYPES, gemm_path, random_array, thread_cap
from numpy_bridge import same_bits

EPS = np.finfo(np.float64).eps


def einsum(spec, *arrays):
    return np.asarray(veldra.einsum(spec, *[veldra.asarray(np.array(a, order="C")) for a in arrays]))


# (spec, operand shapes): traces, diagonals, permutations, sums, outer and
# batched products, chains, repeated labels, 0 and 1 extents, implicit outputs,
# whitespace, upper-case labels.
SPECS = [
    ("ii->", [(4, 4)]),
    ("ii", [(4, 4)]),
    ("ii->i", [(3, 3)]),
    ("iij->j", [(2, 2, 3)]),
    ("iijj->ij", [(2, 2, 3, 3)]),
    ("ij->ij", [(3, 5)]),
    ("ij->ji", [(3, 5)]),
    ("ba", [(3, 4)]),
    ("abc->cab", [(2, 3, 4)]),
    ("abc->bac", [(2, 3, 4)]),
    ("ij->", [(3, 5)]),
    ("ij->i", [(3, 5)]),
    ("ij->j", [(3, 5)]),
    ("i->", [(0,)]),
    ("ij->i", [(3, 0)]),
    ("ij->i", [(0, 3)]),
    ("ij->ji", [(0, 3)]),
    ("->", [()]),
    ("", [()]),
    (",->", [(), ()]),
    ("i,->i", [(3,), ()]),
    ("ij,,k", [(2, 3), (), (4,)]),
    ("i,j->ij", [(3,), (4,)]),
    ("i,j", [(3,), (4,)]),
    ("ij,kl->ijkl", [(2, 3), (2, 2)]),
    ("i,i->", [(7,)] * 2),
    ("i,i", [(7,)] * 2),
    ("i,i->", [(0,)] * 2),
    ("ij,jk->ik", [(3, 4), (4, 5)]),
    ("ij,jk", [(3, 4), (4, 5)]),
    ("ij,jk->ik", [(1, 4), (4, 1)]),
    ("ij,jk->ik", [(3, 0), (0, 5)]),
    ("ij,jk->ik", [(0, 4), (4, 5)]),
    ("ij,j->i", [(3, 4), (4,)]),
    ("ij,j->i", [(1, 4), (4,)]),
    ("ij,j->i", [(3, 20000), (20000,)]),
    ("i,ij->j", [(4, ), (4, 300)]),
    ("ai,i->a", [(1, 4), (4,)]),
    ("abc,cd->abd", [(2, 3, 4), (4, 5)]),
    ("ij,jk->ki", [(3, 4), (4, 5)]),
    ("ij,ji->", [(3, 4), (4, 3)]),
    ("ij,ij->ij", [(3, 4), (3, 4)]),
    ("bij,bjk->bik", [(3, 2, 4), (3, 4, 5)]),
    ("bij,bjk->ibk", [(3, 2, 4), (3, 4, 5)]),
    ("bi,bi->b", [(3, 6), (3, 6)]),
    ("bi,bi->b", [(3, 0), (3, 0)]),
    ("zAb,bzc->c", [(2, 3, 4), (4, 2, 5)]),
    ("ijk,jil->kl", [(2, 3, 4), (3, 2, 5)]),
    ("abc,cbd->ad", [(3, 4, 5), (5, 4, 2)]),
    ("bij,bjk->bik", [(2, 0, 3), (2, 3, 4)]),
    ("bij,bjk->bik", [(2, 3, 0), (2, 0, 4)]),
    ("ii,ij->j", [(3, 3), (3, 4)]),
    ("ij,j->", [(3, 4), (4,)]),
    ("ij,jk,kl->il", [(3, 4), (4, 5), (5, 2)]),
    ("ii,ij,jk->k", [(3, 3), (3, 4), (4, 2)]),
    ("ij,jk,kl->", [(3, 4), (4, 5), (5, 2)]),
    ("ij,jk,kl,lm", [(2, 3), (3, 4), (4, 5), (5, 2)]),
    ("ab,bc,cd,de->ea", [(2, 3), (3, 4), (4, 5), (5, 2)]),
    ("ab,bc,cd,de,ef->af", [(2, 3), (3, 4), (4, 5), (5, 2), (2, 3)]),
    ("a,b,c->abc", [(2,), (3,), (4,)]),
    ("i,i,i->", [(5,)] * 3),
    ("ij,jk,kl->il", [(3, 0), (0, 5), (5, 2)]),
    ("bA", [(2, 3)]),
    ("Ab,bC->CA", [(2, 3), (3, 4)]),
    (" i j , j k - > i k ", [(3, 4), (4, 5)]),
    ("\ti,\ni\r\x0b\x0c->", [(4,), (4,)]),
]


def numpy_spec(spec):
    # NumPy takes no whitespace inside "->" nor tabs and line breaks.
    return "".join(spec.split())


def terms_per_element(spec, shapes):
    """The product of the extents of the summed labels."""
    spec = numpy_spec(spec)
    inputs, _, output = spec.partition("->")
    labels = inputs.replace(",", "")
    if "->" not in spec:
        output = "".join(c for c in set(labels) if labels.count(c) == 1)
    extents = {c: n for sub, shape in zip(inputs.split(","), shapes) for c, n in zip(sub, shape)}
    return int(np.prod([extents[c] for c in set(labels) if c not in output]))


def magnitude_bound(spec, arrays):
    """16·ε·(terms + operands) times the same sum over magnitudes: a bound on
    the rounding of any summation order."""
    terms = terms_per_element(spec, [a.shape for a in arrays])
    return 16 * EPS * (terms + len(arrays)) * np.einsum(numpy_spec(spec), *[np.abs(a) for a in arrays])


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("spec, shapes", SPECS)
def test_matches_numpy(spec, shapes, dtype):
    arrays = [random_array(shape, dtype, seed) for seed, shape in enumerate(shapes)]
    expected = np.einsum(numpy_spec(spec), *arrays)
    result = einsum(spec, *arrays)
    assert result.shape == np.shape(expected)
    assert result.dtype == np.dtype(dtype)
    assert np.all(np.abs(result - expected) <= magnitude_bound(spec, arrays))


@pytest.mark.parametrize("dtype", DTYPES)
def test_a_thousand_small_operands(dtype):
    # Scalars and vectors over i and j (kept) and k (summed), cycled over 1000
    # operands, all close to 1 in magnitude so that the product stays in range.
    rng = np.random.default_rng(1000)
    extents = {"i": 3, "j": 2, "k": 4}
    subscripts = ["", "i", "", "j", "k", "i", ""] * 142 + ["k"] * 6
    arrays = []
    for labels in subscripts:
        shape = tuple(extents[c] for c in labels)
        a = np.exp(0.01 * rng.standard_normal(shape))
        if dtype == "complex128":
            a = a * np.exp(1j * rng.uniform(-np.pi, np.pi, shape))
        arrays.append(np.asarray(a))
    result = einsum(",".join(subscripts) + "->ij", *arrays)

    def product_of(labels):
        return np.prod([a for a, s in zip(arrays, subscripts) if s == labels], axis=0)
    kept = np.outer(product_of("i"), product_of("j")) * product_of("").item()
    expected = kept * product_of("k").sum()
    magnitude = np.abs(kept) * np.abs(product_of("k")).sum()
    assert result.shape == (3, 2) and result.dtype == np.dtype(dtype)
    assert np.all(np.abs(result - expected) <= 8 * len(arrays) * EPS * magnitude)


def test_rank_zero_result_is_a_tensor():
    t = veldra.einsum("i,i->", Tensor([1.0, 2.0]), Tensor([3.0, 4.0]))
    assert isinstance(t, Tensor) and t.shape == () and t.tolist() == 11.0


def test_direct_loop_sums_in_index_order():
    rng = np.random.default_rng(5)
    a = rng.standard_normal((2, 3)) * 10.0 ** rng.integers(-8, 8, (2, 3))
    rows = [((0.0 + a[i, 0]) + a[i, 1]) + a[i, 2] for i in range(2)]
    assert same_bits(einsum("ij->i", a), np.array(rows))
    columns = [(0.0 + a[0, j]) + a[1, j] for j in range(3)]
    assert same_bits(einsum("ij->j", a), np.array(columns))
    b = rng.standard_normal((2, 2, 3)) * 1e8
    assert same_bits(einsum("iij->j", b), np.array([(0.0 + b[0, 0, j]) + b[1, 1, j] for j in range(3)]))
    # Each element's sum starts at +0.0, so a copied -0.0 comes out as +0.0.
    assert same_bits(einsum("ii->i", np.array([[-0.0, 1.0], [2.0, -0.0]])), np.array([0.0, 0.0]))


def test_complex_products_are_not_conjugated():
    x, y = np.array([1 + 2j]), np.array([3 + 4j])
    assert einsum("i,i->", x, y) == -5 + 10j
    assert einsum("bi,bi->b", x[None], y[None]).tolist() == [-5 + 10j]
    assert einsum("ii->", np.array([[1 + 1j, 9j], [9j, 2 - 3j]])) == 3 - 2j


def test_empty_extent_ends_the_direct_loop_at_once():
    # 2^62 outer combinations of an empty inner label: zeros without a pass over them.
    assert veldra.einsum("ak->", Tensor([], (2**62, 0))).tolist() == 0.0
    assert veldra.einsum("ak->k", Tensor([], (2**62, 0))).shape == (0,)


@pytest.mark.parametrize("spec, shapes", [
    ("ij,jk->ik", [(2**32, 0), (0, 2**32)]),   # matrix-product pattern: M·N
    ("abc,abc->ab", [(2**32, 2**32, 0)] * 2),  # pairwise contraction: batch count
    ("abc->ab", [(2**32, 2**32, 0)]),          # direct loop: output count
])
def test_result_sizes_beyond_64_bits_are_refused(spec, shapes):
    with pytest.raises(veldra.error, match="^dimension product overflows std::size_t$"):
        veldra.einsum(spec, *[Tensor([], shape) for shape in shapes])


@pytest.mark.parametrize("call, error", [
    (lambda v: veldra.einsum(b"i", v), TypeError),  # bytes are not a str
    (lambda v: veldra.einsum("\ud800", v), UnicodeEncodeError),
    (lambda v: veldra.einsum("i", v, optimize=True), TypeError),
])
def test_interpreter_errors_pass_through(call, error):
    with pytest.raises(error):
        call(Tensor([1.0]))


def test_dtype_is_checked_before_the_spec():
    with pytest.raises(veldra.error, match="^einsum operands must share one dtype$"):
        veldra.einsum("?", Tensor([1.0]), Tensor([1.0], (1,), "complex128"))


def error_of(spec, *shapes):
    operands = [Tensor([0.0] * int(np.prod(shape, dtype=np.int64)), shape) for shape in shapes]
    with pytest.raises(veldra.error) as info:
        veldra.einsum(spec, *operands)
    return str(info.value)


@pytest.mark.parametrize("spec, shapes, message", [
    ("ij", [(2, 2), (2, 2)], "einsum: number of operands does not match the spec"),
    ("ij,jk->ik", [(2, 2)] * 3, "einsum: number of operands does not match the spec"),
    ("", [(2,)], "einsum: operand rank does not match its subscripts"),
    ("  \t", [(2,)], "einsum: operand rank does not match its subscripts"),
    ("ij,jk->ik", [(2,), (2, 5, 1)], "einsum: operand rank does not match its subscripts"),
    ("ij,jk->ik", [(2, 3), (4, 5)], "einsum: inconsistent extent for a repeated label"),
    ("ii->i", [(2, 3)], "einsum: inconsistent extent for a repeated label"),
    ("ij,jk->ik", [(2, 1), (3, 4)], "einsum: inconsistent extent for a repeated label"),
    ("i->i->", [(2,)], "einsum: invalid character in output subscripts"),
    ("i->i.", [(2,)], "einsum: invalid character in output subscripts"),
    ("i.j->ij", [(2, 2)], "einsum: invalid character in input subscripts"),
    ("...i->i", [(2,)], "einsum: invalid character in input subscripts"),
    ("ij-k", [(2, 2)], "einsum: invalid character in input subscripts"),
    ("ij->ik", [(2, 2)], "einsum: output label not present in any input"),
    ("ij->ii", [(2, 2)], "einsum: repeated output label"),
    ("i\x00j->ij", [(2, 2)], "einsum: invalid character in input subscripts"),
])
def test_spec_errors(spec, shapes, message):
    assert error_of(spec, *shapes) == message


# Bytes around the letter ranges and non-ASCII letters and spaces (é, ê, ß,
# no-break space, next line) are not labels, whatever the locale.
@pytest.mark.parametrize("character", ["@", "[", "`", "{", "0", "_", "\u00e9", "\u00ea", "\u00df", "\u00a0", "\u0085"])
def test_only_ascii_letters_are_labels(character):
    assert error_of(character + "->", (2,) * len(character.encode())) == "einsum: invalid character in input subscripts"
    assert error_of("i->" + character, (2,)) == "einsum: invalid character in output subscripts"


def test_ascii_whitespace_is_ignored_anywhere():
    a = Tensor([1.0, 2.0, 3.0, 4.0], (2, 2))
    for space in " \t\n\v\f\r":
        assert veldra.einsum(f"{space}i{space}j{space}-{space}>{space}j{space}i", a).tolist() == [[1.0, 3.0], [2.0, 4.0]]


LOCALE_PROBE = r"""
import locale
import veldra
print(veldra.__file__)
# Under this locale the C library calls both bytes of UTF-8 "ê" (0xC3 0xAA) letters.
print(locale.setlocale(locale.LC_CTYPE))
try:
    veldra.einsum("\u00ea", veldra.Tensor([0.0] * 4, (2, 2)))
    print("accepted")
except veldra.error as e:
    print(e)
"""


def test_label_classes_ignore_a_latin1_locale(tmp_path):
    if shutil.which("localedef") is None or not os.path.isdir("/usr/share/i18n/locales"):
        pytest.skip("localedef or the locale sources are missing")
    built = subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1", str(tmp_path / "de_DE.ISO-8859-1")],
                           capture_output=True)
    if built.returncode not in (0, 1):  # 1: warnings only
        pytest.skip("could not build a Latin-1 locale")
    env = {"LOCPATH": str(tmp_path), "LC_ALL": "de_DE.ISO-8859-1"}
    result = run_child(LOCALE_PROBE, env=env)
    assert result.returncode == 0, result.stderr
    module, applied, outcome = result.stdout.splitlines()
    assert os.path.realpath(module) == os.path.realpath(veldra.__file__), "the child imported another build"
    if applied != "de_DE.ISO-8859-1":
        pytest.skip("the Latin-1 locale did not take effect")
    assert outcome == "einsum: invalid character in input subscripts"


ROUTE_SPECS = [
    ("i,i->", [(300000,)] * 2),
    ("ij,j->i", [(3000, 200), (200,)]),
    ("i,ij->j", [(300,), (300, 2000)]),
    ("ij,jk->ik", [(96, 80), (80, 100)]),
    ("bij,bjk->kbi", [(24, 48, 48), (24, 48, 48)]),
    ("ij->ji", [(700, 513)]),
    ("ij,jk,kl->il", [(60, 50), (50, 70), (70, 40)]),
]


def available_paths():
    paths = []
    for code in (0, 1, 2):
        if veldra.limit_gemm_path(code) == code:
            paths.append(code)
    veldra.limit_gemm_path(3)
    return paths


@pytest.mark.parametrize("dtype", DTYPES)
def test_same_bits_for_every_thread_cap_and_path(dtype):
    cases = [(spec, [veldra.asarray(random_array(s, dtype, k)) for k, s in enumerate(shapes)])
             for spec, shapes in ROUTE_SPECS]
    for path in available_paths():
        with gemm_path(path):
            with thread_cap(1):
                serial = [np.asarray(veldra.einsum(spec, *ops)) for spec, ops in cases]
            for cap in (2, 3, 0):
                with thread_cap(cap):
                    for (spec, ops), expected in zip(cases, serial):
                        assert same_bits(np.asarray(veldra.einsum(spec, *ops)), expected), (spec, path, cap)


def test_concurrent_calls_match_serial_ones():
    # Two Python threads run einsum at once with the lock released; one of
    # them finds the pool busy and runs its loops serially, with the same bits.
    a = veldra.asarray(random_array((200, 300), "float64", 1))
    b = veldra.asarray(random_array((300, 250), "float64", 2))
    specs = ["ij,jk->ik", "ij,jk->ki", "ij->ji"]
    expected = {spec: np.asarray(veldra.einsum(spec, a, b) if "," in spec else veldra.einsum(spec, a))
                for spec in specs}
    failures = []

    def worker(spec):
        for _ in range(20):
            r = veldra.einsum(spec, a, b) if "," in spec else veldra.einsum(spec, a)
            if not same_bits(np.asarray(r), expected[spec]):
                failures.append(spec)

    threads = [threading.Thread(target=worker, args=(spec,)) for spec in specs for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_lock_threshold_does_not_change_results():
    # 4095 elements keep the interpreter lock, 4096 release it.
    for lengths in [(2047, 2048), (2048, 2048)]:
        x, y = (random_array((n,), "float64", n) for n in lengths)
        assert same_bits(einsum("i,j->ij", x, y), np.outer(x, y))
