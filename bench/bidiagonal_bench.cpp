// veldra's bidiagonal reductions against LAPACK's dgebrd / zgebrd from
// OpenBLAS on the same square matrices, without bases and with both bases
// formed (dorgbr / zungbr twice on the peer's side).
//
// Usage: bidiagonal_bench [orders] [complex orders] [threads], comma lists;
// thread count 0 means all (default), both libraries get the same count.

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.hpp"
#include "parallel/parallel_for.hpp"
#include "svd/bidiagonalization.hpp"

extern "C" {
// Takes its count by value, unlike the Fortran routines below, which take even scalars by address
// and read matrices column by column.
void openblas_set_num_threads(int);
void dgebrd_(int const* m, int const* n, double* a, int const* lda, double* d, double* e, double* tauq, double* taup,
             double* work, int const* lwork, int* info);
void dorgbr_(char const* vect, int const* m, int const* n, int const* k, double* a, int const* lda, double const* tau,
             double* work, int const* lwork, int* info);
void zgebrd_(int const* m, int const* n, std::complex<double>* a, int const* lda, double* d, double* e,
             std::complex<double>* tauq, std::complex<double>* taup, std::complex<double>* work, int const* lwork,
             int* info);
void zungbr_(char const* vect, int const* m, int const* n, int const* k, std::complex<double>* a, int const* lda,
             std::complex<double> const* tau, std::complex<double>* work, int const* lwork, int* info);
}

namespace {

using complex = std::complex<double>;
template <class T>
using buffer = veldra::buffer<T>;

// The overloads let run() pick the reduction from the element type alone. The outputs are
// allocated inside the call, so their cost is part of the measured time, as it is in peer().
void ours(buffer<double>& a, std::size_t n, bool vectors) {
    buffer<double> d(n, 0.0), e(n, 0.0), u, v;
    veldra::detail::bidiagonalize<double>(a, n, d, e, u, v, vectors);
}
// Complex input goes to the unblocked reduction, so the complex figures set that routine, not
// bidiagonalize, against zgebrd.
void ours(buffer<complex>& a, std::size_t n, bool vectors) {
    buffer<double> d(n, 0.0), e(n, 0.0);
    buffer<complex> u, v;
    veldra::detail::bidiagonalize_unblocked<complex>(a, n, d, e, u, v, vectors);
}

// Taking n and lw by value gives the wrapper locals whose addresses Fortran can use. The one n
// serves as rows, columns and leading dimension, so the matrix must be square and stored without
// padding.
void gebrd(int n, double* a, double* d, double* e, double* tq, double* tp, double* w, int lw, int* info) {
    dgebrd_(&n, &n, a, &n, d, e, tq, tp, w, &lw, info);
}
void gebrd(int n, complex* a, double* d, double* e, complex* tq, complex* tp, complex* w, int lw, int* info) {
    zgebrd_(&n, &n, a, &n, d, e, tq, tp, w, &lw, info);
}
// `which` selects the basis: 'Q' for the left one, 'P' for the transposed right one. tau must be
// the matching array from gebrd, tq or tp.
void orgbr(char which, int n, double* a, double const* tau, double* w, int lw, int* info) {
    dorgbr_(&which, &n, &n, &n, a, &n, tau, w, &lw, info);
}
void orgbr(char which, int n, complex* a, complex const* tau, complex* w, int lw, int* info) {
    zungbr_(&which, &n, &n, &n, a, &n, tau, w, &lw, info);
}

// The peer on the column-major reading of the same buffer (the transpose,
// which has the same reduction cost), and with vectors both bases formed.
template <class T>
void peer(std::vector<T>& a, int n, bool vectors) {
    std::vector<double> d(n), e(n);
    // One workspace serves all three calls, since they run one after another. 64 * n entries leave
    // room for (n + n) * 32, a block size of 32; n = 1024 gives 65536 entries.
    std::vector<T> tq(n), tp(n), work(static_cast<std::size_t>(64) * n);
    int const lwork = static_cast<int>(work.size());
    int info = 0;
    gebrd(n, a.data(), d.data(), e.data(), tq.data(), tp.data(), work.data(), lwork, &info);
    if (!vectors) return;
    // gebrd leaves the reflectors of both bases in the one array, and orgbr overwrites its input
    // with the basis it forms. The copy therefore has to be made before the first orgbr call; the
    // second can then consume a itself.
    std::vector<T> q = a;
    orgbr('Q', n, q.data(), tq.data(), work.data(), lwork, &info);
    orgbr('P', n, a.data(), tp.data(), work.data(), lwork, &info);
}

template <class T>
void run(std::vector<std::size_t> const& orders, char const* kind, std::size_t threads) {
    for (std::size_t n : orders)
        for (bool vectors : {false, true}) {
            // The fixed seed gives both sides, with and without bases, the same matrix for a given
            // n.
            std::vector<T> const data = bench::random_values<T>(n * n, 7);
            auto const [mine, theirs] = bench::run_alternately(
                [&] {
                    // The timed function runs many times and the reduction works in place, so
                    // every run starts from a new copy of data. The peer's lambda copies too,
                    // which puts that cost on both sides of the ratio.
                    buffer<T> a(data.begin(), data.end());
                    ours(a, n, vectors);
                },
                [&] {
                    std::vector<T> a = data;
                    peer(a, static_cast<int>(n), vectors);
                });
            // threads only labels the line here; main has already applied the count.
            std::string const name = std::string(kind) + (vectors ? " with bases" : "") + " n=" + std::to_string(n) +
                                     " threads=" + (threads ? std::to_string(threads) : "all");
            bench::report(name, mine, theirs);
        }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> const orders = bench::parse_list(argc > 1 ? argv[1] : "256,512,1024,2048");
    std::vector<std::size_t> const complex_orders = bench::parse_list(argc > 2 ? argv[2] : "256,512,1024");
    for (std::size_t threads : bench::parse_list(argc > 3 ? argv[3] : "0")) {
        // The cap has to be stored before thread_budget() is read below: for 0, OpenBLAS is given
        // the budget that veldra reports under this cap. The header comes after both settings
        // because it prints the counts in force.
        veldra::detail::thread_cap().store(threads);
        openblas_set_num_threads(threads ? static_cast<int>(threads)
                                         : static_cast<int>(veldra::detail::thread_budget()));
        bench::print_header("bidiagonal reductions");
        run<double>(orders, "bidiagonalize float64 (vs dgebrd)", threads);
        run<complex>(complex_orders, "bidiagonalize complex128 (vs zgebrd)", threads);
    }
}
