// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse direct solver facade over CHOLMOD and UMFPACK, with the factorisation set-up,
// its fallback chain and its failure reports (see direct_solver.hpp).
#include "numerics/direct_solver.hpp"

#include <cholmod.h>
#include <omp.h>
#include <umfpack.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/fatal.hpp"
#include "core/fit_storage.hpp"
#include "core/io_helpers.hpp"
#include "numerics/blas_threads.hpp"
#include "numerics/quasi_definite_factor.hpp"
#include "numerics/supernodal_solve.hpp"

namespace dorun {

namespace {

// Codes of the established solver that the reports use.
constexpr int kErrInconsistent = -1;
constexpr int kErrMemory = kDirectSolverMemory;
constexpr int kErrReordering = -3;
constexpr int kErrZeroPivot = -4;
constexpr int kErrInternal = -5;
constexpr int kErrOverflow = -8;

// Systems of fewer unknowns are ordered by approximate minimum degree rather than nested
// dissection. On the small condensed boundary systems AMD's orderings leave no more fill
// than METIS's at a fraction of the time; on larger ones METIS leaves less.
constexpr int kNestedDissectionFrom = 1500;

// Compressed sparse columns, rows ascending within a column, duplicates summed.
struct Csc {
  std::vector<int> p, i;
  std::vector<double> x;
};

// Builds the CSC form of a CSR matrix of order n. With `upper` the matrix holds the upper
// triangle of a symmetric matrix, and `mirror` adds the transpose of every off-diagonal
// entry (full storage). A column outside the matrix, or below the diagonal of a stored
// upper triangle, breaks the contract: nullopt (reported as inconsistent input rather
// than read out of bounds or silently dropped).
std::optional<Csc> csr_to_csc(const CsrMatrix& a, int n, bool upper, bool mirror) {
  std::optional<CsrMatrix> copy;
  const CsrMatrix& s = settled_csr(a, copy);  // row starts exact whatever the builder deferred
  // Counting pass by column, then a bucket fill: linear in the entries, where a sort of
  // all entries costs a noticeable part of the analysis on large systems.
  std::vector<std::int64_t> start(std::size_t(n) + 1, 0);
  for (int r = 0; r < n; ++r) {
    for (int k = s.rowindex[std::size_t(r)]; k < s.rowindex[std::size_t(r) + 1]; ++k) {
      const int c = s.col[std::size_t(k)];
      if (c < 0 || c >= n || (upper && c < r)) return std::nullopt;
      ++start[std::size_t(c) + 1];
      if (mirror && c != r) ++start[std::size_t(r) + 1];
    }
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<int> rows(static_cast<std::size_t>(start[std::size_t(n)]));
  std::vector<double> vals(rows.size());
  std::vector<std::int64_t> next(start.begin(), start.end() - 1);
  for (int r = 0; r < n; ++r) {
    for (int k = s.rowindex[std::size_t(r)]; k < s.rowindex[std::size_t(r) + 1]; ++k) {
      const int c = s.col[std::size_t(k)];
      const double v = s.val[std::size_t(k)];
      rows[std::size_t(next[std::size_t(c)])] = r;
      vals[std::size_t(next[std::size_t(c)]++)] = v;
      if (mirror && c != r) {
        rows[std::size_t(next[std::size_t(r)])] = c;
        vals[std::size_t(next[std::size_t(r)]++)] = v;
      }
    }
  }
  // Rows ascending within each column (a builder may give a row's columns in any order),
  // and duplicate entries summed, compacted in place: a column is written no further on
  // than it was read, so the buckets become the result without a second copy.
  Csc m;
  m.p.assign(std::size_t(n) + 1, 0);
  std::vector<std::pair<int, double>> col;
  std::size_t w = 0;
  for (int c = 0; c < n; ++c) {
    const std::size_t b = std::size_t(start[std::size_t(c)]),
                      e = std::size_t(start[std::size_t(c) + 1]);
    col.clear();
    for (std::size_t k = b; k < e; ++k) col.emplace_back(rows[k], vals[k]);
    if (!std::is_sorted(col.begin(), col.end(),
                        [](const auto& x, const auto& y) { return x.first < y.first; }))
      std::stable_sort(col.begin(), col.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = 0; k < col.size(); ++k) {
      if (k > 0 && col[k].first == col[k - 1].first) {
        vals[w - 1] += col[k].second;
        continue;
      }
      rows[w] = col[k].first;
      vals[w++] = col[k].second;
    }
    m.p[std::size_t(c) + 1] = int(w);
  }
  rows.resize(w);
  vals.resize(w);
  fit_storage(rows);
  fit_storage(vals);
  m.i = std::move(rows);
  m.x = std::move(vals);
  return m;
}

int cholmod_code(int status) {
  switch (status) {
    case CHOLMOD_OUT_OF_MEMORY:
      return kErrMemory;
    case CHOLMOD_TOO_LARGE:
      return kErrOverflow;
    case CHOLMOD_NOT_POSDEF:
      return kErrZeroPivot;
    case CHOLMOD_INVALID:
      return kErrInconsistent;
    default:
      return status < 0 ? kErrInternal : 0;
  }
}

int umfpack_code(int status) {
  switch (status) {
    case UMFPACK_OK:
      return 0;
    case UMFPACK_ERROR_out_of_memory:
      return kErrMemory;
    case UMFPACK_WARNING_singular_matrix:
      return kErrZeroPivot;
    case UMFPACK_ERROR_invalid_matrix:
    case UMFPACK_ERROR_n_nonpositive:
    case UMFPACK_ERROR_invalid_Symbolic_object:
    case UMFPACK_ERROR_invalid_Numeric_object:
    case UMFPACK_ERROR_argument_missing:
      return kErrInconsistent;
    case UMFPACK_ERROR_ordering_failed:
      return kErrReordering;
    default:
      // Other warnings (e.g. determinant under/overflow) leave a usable factorisation.
      return status > 0 ? 0 : kErrInternal;
  }
}

void say(const char* text) {
  write_lines(" " + std::string(text) + "\n");
}

}  // namespace

std::string direct_solver_error_text(int error) {
  switch (error) {
    case -1:
      return ": Input inconsistent";
    case -2:
      return ": Not enough memory";
    case -3:
      return ": Reordering problem";
    case -4:
      return ": Zero pivot - numerical factorisation or iterative refinement problem";
    case -5:
      return ": Unclassified internal error (helpful, I know...)";
    case -6:
      return ": Preordering failed (matrix types 11 & 13 only)";
    case -7:
      return ": Diagonal matrix problem";
    case -8:
      return ": 32-bit integer overflow error";
    case -9:
      return ": Not enough memory for out-of-core (OOC) computation";
    case -10:
      return ": Problems with opening OOC temporary files";
    case -11:
      return ": Read/write problems with the OOC data file";
    default:
      return "";
  }
}

namespace {

// Memory that runs out while a system is set up costs the command, as anywhere else: no
// other factorisation (each takes more) is tried.
void memory_runs_out(int error) {
  if (error == kErrMemory) throw std::bad_alloc();
}

}  // namespace

void pardiso_err_msg(int error, bool fatal, const char* message, std::string_view library) {
  if (error == 0) return;
  if (error >= -11 && error <= -1)
    write_lines("    " + std::string(library) + " error " + std::to_string(error) +
                direct_solver_error_text(error) + "\n");
  if (message != nullptr) say(message);
  if (fatal) {
    throw Fatal(message != nullptr ? message : "sparse direct solver failure");
  }
}

// ---------------------------------------------------------------------------------------

struct SharedAnalyses::Impl {
  // One analysed pattern: the upper triangle's column pointers and row indices, and the
  // symbolic factor with its count of factor entries.
  struct Entry {
    std::vector<int> p, i;
    cholmod_factor* symbolic = nullptr;
    std::int64_t lnz = 0;
  };
  cholmod_common cc{};
  std::vector<Entry> entries;
  Impl() {
    cholmod_start(&cc);
    cc.print = 0;  // a copy that fails is said in our words
  }
  ~Impl() {
    for (Entry& e : entries) cholmod_free_factor(&e.symbolic, &cc);
    cholmod_finish(&cc);
  }
  const Entry* find(const Csc& a) const {
    for (const Entry& e : entries)
      if (e.p == a.p && e.i == a.i) return &e;
    return nullptr;
  }
};

SharedAnalyses::SharedAnalyses() : impl_(std::make_unique<Impl>()) {}
SharedAnalyses::~SharedAnalyses() = default;
int SharedAnalyses::patterns() const {
  return int(impl_->entries.size());
}

namespace {

// The multiply-adds of a Cholesky factorisation with factor f's structure: column j, of
// c_j entries with its diagonal, updates the (c_j - 1) c_j / 2 entries of the lower
// triangle its part below the diagonal spans; a supernode's column j holds its rows less
// the j columns before it.
double cholesky_work(const cholmod_factor& f) {
  const auto column = [](double c) { return 0.5 * (c - 1.0) * c; };
  double w = 0.0;
  if (f.is_super) {
    const int* super = static_cast<const int*>(f.super);
    const int* pi = static_cast<const int*>(f.pi);
    for (std::size_t s = 0; s < f.nsuper; ++s) {
      const int cols = super[s + 1] - super[s], rows = pi[s + 1] - pi[s];
      for (int j = 0; j < cols; ++j) w += column(double(rows - j));
    }
  } else if (f.nz != nullptr) {
    const int* nz = static_cast<const int*>(f.nz);
    for (std::size_t j = 0; j < f.n; ++j) w += column(double(nz[j]));
  }
  return w;
}

}  // namespace

struct DirectSolver::Impl {
  int n = 0;
  int mtype = 0;
  int threads = 1;
  // A system factorised once and kept by a caller who can do without it, whose factor's
  // size sets the memory it costs: the orderings that may leave less fill are tried too.
  bool fewest_entries = false;
  // A quasi-definite system (prep_quasi_definite_quiet): its factor L J L^T in the
  // supernodes of CHOLMOD's analysis (quasi_definite_factor.hpp), whose values and signs
  // are held here, CHOLMOD's factor keeping the structure; solved by our substitution.
  bool quasi_definite = false;
  std::vector<double> qd_values, qd_signs;
  std::int64_t factor_nnz = 0;
  double factor_work = 0.0;         // multiply-adds of the numerical factorisation
  bool ordering_fell_back = false;  // the analysis took another ordering than asked for
  bool ready = false;

  // CHOLMOD (positive-definite type): matrix, factor and the handle's own workspace.
  bool cholmod_started = false;
  cholmod_common cc{};
  Csc upper;  // upper triangle, CSC; freed once factorised
  cholmod_factor* factor = nullptr;
  cholmod_dense* xs = nullptr;  // solution, reused
  cholmod_dense* ys = nullptr;  // solve workspaces, reused
  cholmod_dense* es = nullptr;
  // Our substitution with the supernodal factor, spread over the program's threads (the
  // library's own solve is serial); absent for a factor of another form.
  std::optional<SupernodalSolve> substitution;

  // UMFPACK (indefinite and structurally symmetric types).
  Csc full;
  void* symbolic = nullptr;
  void* numeric = nullptr;
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  std::vector<int> wi;
  std::vector<double> w;
  int umfpack_ordering_used = -1;  // the ordering UMFPACK took where the one asked for failed

  // Bordered pure-Neumann system solved through a Cholesky factor of its leading block
  // (see prep_bordered_csr): n counts the border unknown, the factor has order n - 1.
  bool bordered = false;
  std::vector<double> reduced_rhs;

  ~Impl() { release(); }

  const char* library() const {
    if (mtype == 0) return "Sparse solver";
    return mtype == kMtypeSpd || bordered ? "CHOLMOD" : "UMFPACK";
  }

  void release() {
    substitution.reset();
    fewest_entries = false;
    quasi_definite = false;
    qd_values = {};
    qd_signs = {};
    if (cholmod_started) {
      cholmod_free_factor(&factor, &cc);
      cholmod_free_dense(&xs, &cc);
      cholmod_free_dense(&ys, &cc);
      cholmod_free_dense(&es, &cc);
      cholmod_finish(&cc);
      cholmod_started = false;
    }
    if (numeric != nullptr) umfpack_di_free_numeric(&numeric);
    if (symbolic != nullptr) umfpack_di_free_symbolic(&symbolic);
    upper = {};
    full = {};
    wi = {};
    w = {};
    bordered = false;
    reduced_rhs = {};
    ready = false;
    factor_nnz = 0;
    factor_work = 0.0;
    ordering_fell_back = false;
  }

  cholmod_sparse upper_view() {
    cholmod_sparse a{};
    a.nrow = a.ncol = std::size_t(n);
    a.nzmax = upper.i.size();
    a.p = upper.p.data();
    a.i = upper.i.data();
    a.x = upper.x.data();
    a.stype = 1;  // upper triangle of a symmetric matrix
    a.itype = CHOLMOD_INT;
    a.xtype = CHOLMOD_REAL;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    return a;
  }

  // The ordering method asked for whose analysis failed, or -1: CHOLMOD marks such a
  // method's factor count as empty and goes on with the others (or AMD).
  int failed_ordering() const {
    for (int k = 0; k < cc.nmethods && k < CHOLMOD_MAXMETHODS; ++k)
      if (cc.method[k].lnz < 0) return cc.method[k].ordering;
    return -1;
  }

  // Says which ordering fell back to which, and what the factor of `entries` costs.
  void ordering_fallback_note(const char* failed, const char* used, std::int64_t entries) const {
    write_lines(std::string("     Note: ") + failed + "'s ordering of a system of " +
                std::to_string(n) + " unknowns failed (for memory, as a rule): " + library() +
                " ordered it by " + used + " instead, leaving " + std::to_string(entries) +
                " factor entries; such a factor costs more to make and to solve with, several "
                "times more on large systems. The next set-up of a system asks for " +
                failed + " again.\n");
  }

  static const char* cholmod_ordering_name(int ordering) {
    return ordering == CHOLMOD_METIS    ? "METIS"
           : ordering == CHOLMOD_AMD    ? "AMD"
           : ordering == CHOLMOD_NESDIS ? "CHOLMOD's nested dissection"
                                        : "the natural ordering";
  }

  // Analysis (ordering and symbolic factorisation) for the current mtype. METIS keeps
  // its random generator in process-wide state, so orderings made at the same time on
  // several threads (the systems of several fields or Fourier modes) draw from one
  // sequence in an order that changes from run to run, and so would the orderings and
  // the rounding of every solve: they are made one at a time, with the shared analyses
  // looked up and extended under the same lock. The matrix's conversion before them runs
  // on every thread at once: under the lock it would hold the first systems of all
  // threads in one queue.
  int analyse(const CsrMatrix& a, SharedAnalyses* shared = nullptr) {
    static std::mutex ordering_lock;
    BlasThreads guard(threads);
    if (mtype == kMtypeSpd) {
      std::optional<Csc> csc = csr_to_csc(a, n, true, false);
      if (!csc) return kErrInconsistent;
      upper = std::move(*csc);
      cholmod_start(&cc);
      cholmod_started = true;
      cc.print = 0;  // failures are reported in our words
      cc.supernodal = CHOLMOD_SUPERNODAL;
      // Nested dissection: the condensed boundary systems couple every node of an element
      // side to the whole element boundary, and on such large graphs METIS leaves much
      // less fill than AMD; small systems are ordered by AMD (kNestedDissectionFrom).
      cc.nmethods = 1;
      cc.method[0].ordering = n < kNestedDissectionFrom ? CHOLMOD_AMD : CHOLMOD_METIS;
      // The factor with the fewer entries of AMD's and METIS's orderings: on the
      // projection's systems of a channel neither is best everywhere (on 20 x 10 elements of
      // 9 nodes AMD leaves 9.24M entries and METIS 10.37M, on 40 x 20 elements 62.7M and
      // 62.1M). CHOLMOD's own nested dissection, which left 60.2M there, took more memory
      // in its supernodes.
      if (fewest_entries && n >= kNestedDissectionFrom && !quasi_definite) {
        cc.nmethods = 2;
        cc.method[0].ordering = CHOLMOD_AMD;
        cc.method[1].ordering = CHOLMOD_METIS;
      }
      if (quasi_definite) {
        // Saddle points are ordered by METIS alone: on the projection's system of a
        // channel of 4 x 50 elements of 9 nodes AMD left 4.15M entries, METIS 1.65M. Its
        // supernodes take no columns that would add zeros (the default's relaxed ones held
        // 1.62 times the entries there), only the small ones merged whole: 1.18 times the
        // entries, solved as fast as the default's.
        for (int k = 0; k < 3; ++k) {
          cc.nrelax[k] = 4;
          cc.zrelax[k] = 0.0;
        }
      }
      SharedAnalyses::Impl* known = shared != nullptr ? shared->impl_.get() : nullptr;
      const std::lock_guard<std::mutex> one_at_a_time(ordering_lock);
      if (known != nullptr) {
        if (const SharedAnalyses::Impl::Entry* e = known->find(upper)) {
          factor = cholmod_copy_factor(e->symbolic, &cc);
          if (factor == nullptr) return kErrMemory;
          factor_nnz = e->lnz;
          return 0;
        }
      }
      cholmod_sparse view = upper_view();
      factor = cholmod_analyze(&view, &cc);
      if (factor == nullptr && cc.status == CHOLMOD_NOT_INSTALLED) {
        cc.nmethods = 0;  // a CHOLMOD built without METIS: its default orderings
        cc.status = CHOLMOD_OK;
        factor = cholmod_analyze(&view, &cc);
      }
      if (factor == nullptr) {
        const int code = cholmod_code(cc.status);
        return code != 0 ? code : kErrInternal;
      }
      factor_nnz = std::int64_t(cc.lnz);
      // An ordering asked for that failed (METIS's, when its memory ran out): CHOLMOD took
      // AMD's instead, which leaves a factor of more entries. Not shared, so that the next
      // system of the pattern (and the next init) asks for the better one again.
      const int fell_back = failed_ordering();
      ordering_fell_back = fell_back >= 0;
      if (ordering_fell_back) {
        ordering_fallback_note(cholmod_ordering_name(fell_back),
                               cholmod_ordering_name(factor->ordering), std::int64_t(cc.lnz));
        known = nullptr;
      }
      if (known != nullptr) {
        // Kept before the numerical factorisation fills the factor in.
        cholmod_factor* copy = cholmod_copy_factor(factor, &known->cc);
        if (copy != nullptr)
          known->entries.push_back({upper.p, upper.i, copy, factor_nnz});
        else
          write_lines("     Note: the analysis of a system of " + std::to_string(n) +
                      " unknowns could not be kept for the systems of its pattern (no memory "
                      "for the copy): each of them is ordered anew, at the cost of its "
                      "ordering's time.\n");
      }
      return 0;
    }
    std::optional<Csc> csc = csr_to_csc(a, n, mtype == kMtypeSymIndef, mtype == kMtypeSymIndef);
    if (!csc) return kErrInconsistent;
    full = std::move(*csc);
    umfpack_di_defaults(control);
    control[UMFPACK_PRL] = 0;
    // The systems that come here (the bordered pressure, indefinite fall-backs) have a
    // symmetric pattern; orderings as above.
    control[UMFPACK_STRATEGY] = UMFPACK_STRATEGY_SYMMETRIC;
    control[UMFPACK_ORDERING] =
        n < kNestedDissectionFrom ? UMFPACK_ORDERING_AMD : UMFPACK_ORDERING_METIS;
    // No iterative refinement: it made each solve cost about four plain ones (most of a
    // pure-Neumann pressure step) and changed the solution only at round-off level.
    control[UMFPACK_IRSTEP] = 0;
    const std::lock_guard<std::mutex> one_at_a_time(ordering_lock);
    int status = umfpack_di_symbolic(n, n, full.p.data(), full.i.data(), full.x.data(), &symbolic,
                                     control, info);
    if (status == UMFPACK_ERROR_invalid_system || status == UMFPACK_ERROR_ordering_failed) {
      control[UMFPACK_ORDERING] = UMFPACK_ORDERING_AMD;  // built without METIS
      status = umfpack_di_symbolic(n, n, full.p.data(), full.i.data(), full.x.data(), &symbolic,
                                   control, info);
    }
    // METIS failing (for memory) is no failure of UMFPACK's: it orders by AMD instead, and
    // says so only in the ordering it reports. Said once the factor's size is known.
    ordering_fell_back = status == UMFPACK_OK &&
                         control[UMFPACK_ORDERING] == UMFPACK_ORDERING_METIS &&
                         info[UMFPACK_ORDERING_USED] != UMFPACK_ORDERING_METIS;
    if (ordering_fell_back) umfpack_ordering_used = int(info[UMFPACK_ORDERING_USED]);
    return umfpack_code(status);
  }

  int factorise() {
    BlasThreads guard(threads);
    if (mtype == kMtypeSpd && quasi_definite) return factorise_quasi_definite_values();
    if (mtype == kMtypeSpd) {
      cholmod_sparse view = upper_view();
      cholmod_factorize(&view, factor, &cc);
      if (cc.status == CHOLMOD_NOT_POSDEF || factor->minor < factor->n) return kErrZeroPivot;
      const int code = cholmod_code(cc.status);
      if (code != 0) return code;
      factor_work = cholesky_work(*factor);
      xs = cholmod_zeros(std::size_t(n), 1, CHOLMOD_REAL, &cc);
      if (xs == nullptr) return kErrMemory;
      upper = {};  // the Cholesky solve needs only the factor
      set_up_substitution();
      // Solved by our substitution, the system calls the library no more: its workspace
      // goes (the solve of a factor the substitution cannot take allocates its own).
      if (substitution) cholmod_free_work(&cc);
      return 0;
    }
    const int status = umfpack_di_numeric(full.p.data(), full.i.data(), full.x.data(), symbolic,
                                          &numeric, control, info);
    const int code = umfpack_code(status);
    if (code != 0) return code;
    int lnz = 0, unz = 0, nr = 0, nc = 0, nz_udiag = 0;
    umfpack_di_get_lunz(&lnz, &unz, &nr, &nc, &nz_udiag, numeric);
    factor_work = 0.5 * info[UMFPACK_FLOPS];
    factor_nnz = std::int64_t(lnz) + std::int64_t(unz) - std::int64_t(n);
    if (ordering_fell_back)
      ordering_fallback_note("METIS",
                             umfpack_ordering_used == UMFPACK_ORDERING_AMD ? "AMD"
                             : umfpack_ordering_used == UMFPACK_ORDERING_NONE
                                 ? "the natural ordering"
                                 : "another ordering",
                             factor_nnz);
    wi.assign(std::size_t(n), 0);
    w.assign(std::size_t(5) * std::size_t(n), 0.0);
    return 0;
  }

  // Gives up what the failed positive-definite attempt left and analyses the matrix as
  // symmetric indefinite; a failure here leaves no option.
  void analyse_as_indefinite(const CsrMatrix& a) {
    release();
    mtype = kMtypeSymIndef;
    const int error = analyse(a);
    memory_runs_out(error);
    pardiso_err_msg(error, true,
                    "    Error! Failure of INDEFINITE SYMMETRIC analysis & symbolic "
                    "factorization. Program terminating.",
                    library());
  }

  // The supernodal view of the analysis's structure, with the values at x.
  SupernodalFactorView structure_view(const double* x) const {
    SupernodalFactorView v;
    v.n = int(factor->n);
    v.nsuper = int(factor->nsuper);
    v.super = static_cast<const int*>(factor->super);
    v.pi = static_cast<const int*>(factor->pi);
    v.px = static_cast<const int*>(factor->px);
    v.s_rows = static_cast<const int*>(factor->s);
    v.x = x;
    v.perm = static_cast<const int*>(factor->Perm);
    return v;
  }

  // L J L^T of the quasi-definite matrix in the supernodes of its analysis: the lower
  // triangle of P A P^T gathered by columns, then factorised (on the caller's BLAS
  // threads); the substitution solves with it.
  int factorise_quasi_definite_values() {
    if (!factor->is_super || factor->px == nullptr) return kErrInternal;
    // The library is not called again on this system (the factor is made and solved here):
    // its workspace of the analysis, some 30 bytes an unknown, goes before the factor is made.
    cholmod_free_work(&cc);
    const int* perm = static_cast<const int*>(factor->Perm);
    std::vector<int> inv(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) inv[std::size_t(perm != nullptr ? perm[k] : k)] = k;
    LowerColumns lower;
    lower.start.assign(std::size_t(n) + 1, 0);
    for (int j = 0; j < n; ++j)
      for (std::int64_t p = upper.p[std::size_t(j)]; p < upper.p[std::size_t(j) + 1]; ++p)
        ++lower.start[std::size_t(std::min(inv[std::size_t(upper.i[std::size_t(p)])],
                                           inv[std::size_t(j)])) +
                      1];
    std::partial_sum(lower.start.begin(), lower.start.end(), lower.start.begin());
    lower.rows.resize(std::size_t(lower.start[std::size_t(n)]));
    lower.vals.resize(lower.rows.size());
    std::vector<int> fill(lower.start.begin(), lower.start.end() - 1);
    for (int j = 0; j < n; ++j)
      for (std::int64_t p = upper.p[std::size_t(j)]; p < upper.p[std::size_t(j) + 1]; ++p) {
        const int a = inv[std::size_t(upper.i[std::size_t(p)])], b = inv[std::size_t(j)];
        const int at = fill[std::size_t(std::min(a, b))]++;
        lower.rows[std::size_t(at)] = std::max(a, b);
        lower.vals[std::size_t(at)] = upper.x[std::size_t(p)];
      }
    upper = {};
    const std::size_t nsuper = factor->nsuper;
    qd_values.assign(std::size_t(static_cast<const int*>(factor->px)[nsuper]), 0.0);
    qd_signs.assign(std::size_t(n), 1.0);
    const int bad = factorise_quasi_definite(structure_view(nullptr), lower, qd_values, qd_signs);
    if (bad != 0) return kErrZeroPivot;
    SupernodalFactorView v = structure_view(qd_values.data());
    v.signs = qd_signs.data();
    return take_substitution(v) ? 0 : kErrInternal;  // CHOLMOD's own solve knows no signs
  }

  void set_up_substitution() {
    if (!factor->is_super || !factor->is_ll || factor->xtype != CHOLMOD_REAL) return;
    take_substitution(structure_view(static_cast<const double*>(factor->x)));
  }

  // The substitution with the factor v describes: false where it cannot take the factor.
  bool take_substitution(const SupernodalFactorView& v) {
    try {
      substitution.emplace(v);
      return true;
    } catch (const std::bad_alloc&) {
      substitution.reset();
      throw;  // memory that runs out costs the command (memory_runs_out)
    } catch (const std::exception&) {
      substitution.reset();  // a factor it cannot take: the library's own solve serves
      return false;
    }
  }

  // x = A^-1 b by the Cholesky factor of order m, for ncols columns of m values each.
  int cholmod_solve_into(const double* b, int m, double* x, int ncols = 1) {
    if (substitution) {
      substitution->solve(b, x, ncols);
      return 0;
    }
    if (quasi_definite) return kErrInternal;  // the library's solve knows no signs
    // The library's solve: on one thread (its BLAS calls are too small for a team).
    BlasThreads guard(1);
    cholmod_dense bd{};
    bd.nrow = std::size_t(m);
    bd.ncol = std::size_t(ncols);
    bd.nzmax = std::size_t(m) * std::size_t(ncols);
    bd.d = std::size_t(m);
    bd.x = const_cast<double*>(b);  // read only by the solve
    bd.xtype = CHOLMOD_REAL;
    bd.dtype = CHOLMOD_DOUBLE;
    if (!cholmod_solve2(CHOLMOD_A, factor, &bd, nullptr, &xs, nullptr, &ys, &es, &cc)) {
      const int code = cholmod_code(cc.status);
      return code != 0 ? code : kErrInternal;
    }
    const double* xv = static_cast<const double*>(xs->x);
    std::copy(xv, xv + std::size_t(m) * std::size_t(ncols), x);
    return 0;
  }

  // [K 1; e^T 1] [p; l] = [f; g] with K 1 = 0 and e the last unit vector of order m:
  // summing the first m rows gives l = mean(f); K p = f - l 1 is then consistent, and
  // (K + alpha e e^T) q = f - l 1 gives q_last = 0 and K q = f - l 1, so p = q + c 1
  // with c chosen to meet the border row p_last = g - l.
  int solve_bordered(std::span<const double> b, std::span<double> x) {
    const int m = n - 1;
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += b[std::size_t(i)];
    const double l = sum / double(m);
    for (int i = 0; i < m; ++i) reduced_rhs[std::size_t(i)] = b[std::size_t(i)] - l;
    const int code = cholmod_solve_into(reduced_rhs.data(), m, x.data());
    if (code != 0) return code;
    const double c = (b[std::size_t(m)] - l) - x[std::size_t(m) - 1];
    for (int i = 0; i < m; ++i) x[std::size_t(i)] += c;
    x[std::size_t(m)] = l;
    return 0;
  }

  int solve(std::span<const double> b, std::span<double> x, int ncols) {
    if (n == 0) return 0;
    if (!ready) return kErrInconsistent;
    if (ncols > 1 && mtype == kMtypeSpd && !bordered)
      return cholmod_solve_into(b.data(), n, x.data(), ncols);
    for (int c = 0; c < ncols; ++c) {
      const std::size_t off = std::size_t(c) * std::size_t(n);
      const int code = solve(b.subspan(off, std::size_t(n)), x.subspan(off, std::size_t(n)));
      if (code != 0) return code;
    }
    return 0;
  }

  int solve(std::span<const double> b, std::span<double> x) {
    if (n == 0) return 0;
    if (!ready) return kErrInconsistent;
    if (bordered) return solve_bordered(b, x);
    if (mtype == kMtypeSpd) return cholmod_solve_into(b.data(), n, x.data());
    // The frontal triangular solves run on one thread: their BLAS calls are too small
    // for a thread team to pay.
    BlasThreads guard(1);
    const int status =
        umfpack_di_wsolve(UMFPACK_A, full.p.data(), full.i.data(), full.x.data(), x.data(),
                          b.data(), numeric, control, info, wi.data(), w.data());
    return umfpack_code(status);
  }
};

DirectSolver::DirectSolver() : impl_(std::make_unique<Impl>()) {}
DirectSolver::~DirectSolver() = default;
DirectSolver::DirectSolver(DirectSolver&&) noexcept = default;
DirectSolver& DirectSolver::operator=(DirectSolver&&) noexcept = default;

bool DirectSolver::ready() const {
  return impl_ && impl_->ready;
}
int DirectSolver::n() const {
  return impl_ ? impl_->n : 0;
}
int DirectSolver::mtype() const {
  if (impl_ && impl_->quasi_definite) return kMtypeSymIndef;
  return impl_ ? impl_->mtype : 0;
}
double DirectSolver::factor_work() const {
  return impl_ ? impl_->factor_work : 0.0;
}

std::int64_t DirectSolver::factor_nnz() const {
  return impl_ ? impl_->factor_nnz : 0;
}
bool DirectSolver::ordering_fell_back() const {
  return impl_ && impl_->ordering_fell_back;
}

double DirectSolver::substitution_critical_share() const {
  return impl_ && impl_->substitution ? impl_->substitution->critical_share() : 1.0;
}
const char* DirectSolver::library() const {
  return impl_ ? impl_->library() : "Sparse solver";
}

int DirectSolver::solve(std::span<const double> b, std::span<double> x) {
  if (!impl_) return kErrInconsistent;
  return impl_->solve(b, x);
}

int DirectSolver::solve(std::span<const double> b, std::span<double> x, int ncols) {
  if (!impl_) return kErrInconsistent;
  return impl_->solve(b, x, ncols);
}

bool DirectSolver::solves_in_outside_work() const {
  return impl_ && impl_->ready &&
         (impl_->n == 0 ||
          (impl_->mtype == kMtypeSpd && !impl_->bordered && impl_->substitution.has_value()));
}

int DirectSolver::solve(std::span<const double> b, std::span<double> x, int ncols,
                        SolveWork& work) const {
  if (!solves_in_outside_work()) return kErrInconsistent;
  if (impl_->n > 0) impl_->substitution->solve(b.data(), x.data(), ncols, work);
  return 0;
}

void DirectSolver::release() {
  if (impl_) {
    impl_->release();
    impl_->mtype = 0;
    impl_->n = 0;
  }
}

namespace {

void print_factorisation(const DirectSolver::Impl& h) {
  const char* kind = h.mtype == kMtypeSpd        ? "Symmetric positive-definite"
                     : h.mtype == kMtypeSymIndef ? "Symmetric indefinite"
                                                 : "Symmetric structure";
  const double nd = double(h.n);
  const double fill = h.n > 0 ? 100.0 * double(h.factor_nnz) / (nd * nd) : 0.0;
  const double density = h.n > 0 ? double(h.factor_nnz) / nd : 0.0;
  // The two lines in one write: set-ups on concurrent threads print their reports too.
  write_lines("         " + std::string(h.library()) + " - " + kind + " factorisation.\n" +
              "         LU factors have " + std::to_string(h.factor_nnz) + " non-zeroes (" +
              neat_real_number(fill, 2) + "% filled); " + neat_real_number(density, 1) +
              " cells per row.\n");
}

}  // namespace

void print_factorisation(const DirectSolver& handle) {
  if (handle.impl_) print_factorisation(*handle.impl_);
}

void prep_lud_csr(DirectSolver& handle, const CsrMatrix& matrix, bool symmetric, int solver_threads,
                  SharedAnalyses* shared) {
  if (!handle.impl_) handle.impl_ = std::make_unique<DirectSolver::Impl>();
  DirectSolver::Impl& h = *handle.impl_;
  h.release();  // a handle set up again gives up its old factorisation first
  h.n = matrix.nrows();
  h.threads = std::max(solver_threads, 1);

  if (h.n == 0) {
    // No unknowns (every boundary node prescribed): nothing to factorise; solves are
    // no-ops.
    h.mtype = symmetric ? kMtypeSpd : kMtypeStructSym;
  } else if (symmetric) {
    h.mtype = kMtypeSpd;
    int error = h.analyse(matrix, shared);
    memory_runs_out(error);
    pardiso_err_msg(error, false,
                    "    Failure in POSITIVE-DEFINITE analysis & symbolic factorization: "
                    "Attempting INDEFINITE...",
                    h.library());
    if (error < 0) {
      h.analyse_as_indefinite(matrix);
    }
    error = h.factorise();
    memory_runs_out(error);
    pardiso_err_msg(error, false, "    Error! Failure in numerical factorization.", h.library());
    if (error < 0 && h.mtype != kMtypeSpd) {
      say("    Error! Failure of ALL factorization options. Program terminating.");
      throw Fatal("Failure of ALL factorization options");
    }
    if (error < 0) {
      say("           Attempting a last-ditch INDEFINITE SYMMETRIC matrix facotrization...");
      h.analyse_as_indefinite(matrix);
      error = h.factorise();
      memory_runs_out(error);
      pardiso_err_msg(error, true,
                      "    Error! Failure of INDEFINITE SYMMETRIC numerical factorization. "
                      "Program terminating.",
                      h.library());
    }
  } else {
    h.mtype = kMtypeStructSym;
    int error = h.analyse(matrix);
    if (error == 0) error = h.factorise();
    memory_runs_out(error);
    pardiso_err_msg(error, true,
                    "    Error! Failure of structurally symmetric matrix solver preparation. "
                    "Program terminating.",
                    h.library());
  }
  h.ready = true;
  print_factorisation(h);
}

namespace {

// The quiet set-up of a kept factor: Cholesky or, with `quasi_definite`, L J L^T.
// With `owned`, the matrix is given up once analysed (its columns are then held), so that
// it does not stay beside the factor as that is made.
int prep_kept_factor(std::unique_ptr<DirectSolver::Impl>& impl, const CsrMatrix& matrix,
                     int solver_threads, std::int64_t most_entries, bool quasi_definite,
                     CsrMatrix* owned = nullptr) {
  if (!impl) impl = std::make_unique<DirectSolver::Impl>();
  DirectSolver::Impl& h = *impl;
  h.release();
  h.n = matrix.nrows();
  h.threads = std::max(solver_threads, 1);
  h.mtype = kMtypeSpd;
  h.fewest_entries = true;
  h.quasi_definite = quasi_definite;
  int error = h.n == 0 ? 0 : h.analyse(matrix);
  if (owned != nullptr) *owned = {};
  if (error == 0 && h.factor_nnz > most_entries) error = kDirectSolverTooLarge;
  if (error == 0 && h.n > 0) error = h.factorise();
  if (error != 0) {
    h.release();
    return error;
  }
  h.ready = true;
  return 0;
}

}  // namespace

int prep_spd_quiet(DirectSolver& handle, const CsrMatrix& matrix, int solver_threads,
                   std::int64_t most_entries) {
  return prep_kept_factor(handle.impl_, matrix, solver_threads, most_entries, false);
}

int prep_quasi_definite_quiet(DirectSolver& handle, CsrMatrix matrix, int solver_threads,
                              std::int64_t most_entries) {
  return prep_kept_factor(handle.impl_, matrix, solver_threads, most_entries, true, &matrix);
}

namespace {

// The leading block of a bordered pure-Neumann system [K 1; e^T 1] (e the last unit
// vector), as an upper triangle with alpha = K(m, m) added at (m, m), or nothing when
// the matrix is not of that form or K does not annihilate constants.
std::optional<CsrMatrix> pinned_leading_block(const CsrMatrix& a) {
  const int n = a.nrows(), m = n - 1;
  if (m < 2) return std::nullopt;
  std::optional<CsrMatrix> copy;
  const CsrMatrix& s = settled_csr(a, copy);
  auto row = [&](int r) {
    return std::pair<int, int>{s.rowindex[std::size_t(r)], s.rowindex[std::size_t(r) + 1]};
  };
  // The border row: 1 at the last unknown and at the border, nothing else non-zero.
  for (auto [k, end] = row(m); k < end; ++k) {
    const int c = s.col[std::size_t(k)];
    const double v = s.val[std::size_t(k)];
    if (v != ((c == m - 1 || c == m) ? 1.0 : 0.0)) return std::nullopt;
  }
  CsrMatrix k_upper;
  init_csr(k_upper, m, int(std::min<std::int64_t>(s.nnz() / 2 + m, INT_MAX - 1)));
  std::vector<int> cols;
  std::vector<double> vals;
  for (int r = 0; r < m; ++r) {
    cols.clear();
    vals.clear();
    double sum = 0.0, size = 0.0, border = 0.0;
    for (auto [k, end] = row(r); k < end; ++k) {
      const int c = s.col[std::size_t(k)];
      const double v = s.val[std::size_t(k)];
      if (c < 0 || c > m) return std::nullopt;
      if (c == m) {
        border += v;
        continue;
      }
      sum += v;
      size += std::abs(v);
      if (c >= r) cols.push_back(c), vals.push_back(v);
    }
    if (border != 1.0 || !(std::abs(sum) <= 1e-8 * size)) return std::nullopt;
    set_row_csr(k_upper, r, cols, vals);
  }
  // Pin the last unknown with its own diagonal, so the scale of K is kept.
  settle_csr(k_upper);
  bool pinned = false;
  for (int k = k_upper.rowindex[std::size_t(m) - 1]; k < k_upper.rowindex[std::size_t(m)]; ++k)
    if (k_upper.col[std::size_t(k)] == m - 1 && k_upper.val[std::size_t(k)] > 0.0) {
      k_upper.val[std::size_t(k)] *= 2.0;
      pinned = true;
    }
  if (!pinned) return std::nullopt;
  return k_upper;
}

}  // namespace

void prep_bordered_csr(DirectSolver& handle, const CsrMatrix& matrix, int solver_threads,
                       SharedAnalyses* shared) {
  if (!handle.impl_) handle.impl_ = std::make_unique<DirectSolver::Impl>();
  DirectSolver::Impl& h = *handle.impl_;
  h.release();
  std::optional<CsrMatrix> k = pinned_leading_block(matrix);
  if (k) {
    h.n = matrix.nrows() - 1;
    h.threads = std::max(solver_threads, 1);
    h.mtype = kMtypeSpd;
    // The analysis keeps its own copy of the block, so this one goes before the factor
    // takes its memory.
    const int analysed = h.analyse(*k, shared);
    memory_runs_out(analysed);
    k.reset();
    const int factorised = analysed == 0 ? h.factorise() : analysed;
    memory_runs_out(factorised);
    if (factorised == 0) {
      h.n = matrix.nrows();
      h.mtype = kMtypeStructSym;
      h.bordered = true;
      h.reduced_rhs.assign(std::size_t(h.n) - 1, 0.0);
      h.ready = true;
      print_factorisation(h);
      return;
    }
    h.release();
  }
  // Not of the bordered form, or K + alpha e e^T not positive definite: the general
  // factorisation of the whole system.
  prep_lud_csr(handle, matrix, false, solver_threads, shared);
}

}  // namespace dorun
