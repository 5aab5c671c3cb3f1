// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse direct solution of the global boundary (Schur-complement) systems.
//
// One DirectSolver handle holds one factorisation, made once at `init` and used by every
// solve of the run:
//   - symmetric positive-definite systems (upper triangle stored): supernodal Cholesky
//     LL^T by CHOLMOD (Chen, Davis, Hager and Rajamanickam, ACM TOMS 35, 2008);
//   - symmetric indefinite systems (upper triangle stored, expanded to full storage) and
//     structurally symmetric systems (full storage, e.g. the bordered pressure system):
//     unsymmetric-pattern multifrontal LU by UMFPACK (Davis, ACM TOMS 30, 2004) with
//     threshold partial pivoting;
//   - the bordered pure-Neumann pressure system: a Cholesky factor of its pinned leading
//     block (prep_bordered_csr).
//   - symmetric quasi-definite systems kept as preconditioners: L J L^T in the supernodes
//     of CHOLMOD's analysis (prep_quasi_definite_quiet).
// The set-up keeps the fallback chain of the solver it replaces: a symmetric system is
// first factorised as positive definite; an analysis failure retries it as indefinite; a
// failed numerical factorisation takes a last-ditch indefinite factorisation. Failures
// are reported as code lines of the established table, naming the library that failed
// ("CHOLMOD error -4: ..."), and end the run (Fatal) when no option is left.
//
// Differences from the reference solver that users can see: the number of non-zeros in
// the factors (statistics line) is CHOLMOD's nnz(L) or UMFPACK's nnz(L) + nnz(U) - n, so
// it differs from the reference counts; an exactly singular pivot in UMFPACK is a
// failure (code -4) instead of being perturbed silently; a column outside the matrix, or
// an entry below the diagonal of a stored upper triangle, is inconsistent input (code
// -1) instead of being read out of bounds or dropped.
//
// Threads: handles are independent (each owns its CHOLMOD workspace or UMFPACK objects
// and solve workspaces), so different handles may be set up and solved concurrently from
// OpenMP threads without locks; one handle is used by one thread at a time, except by
// solves that bring their own work storage (SolveWork), which a positive-definite handle
// serves on several threads at once. The solver's
// own thread count (the BLAS threads of the supernodal and frontal kernels) is set per
// handle for the factorisation (the preparation asks for one: threaded kernels change
// the factors' round-off with the thread count). Solves with a Cholesky factor (the
// positive-definite type and the bordered system) run our tree-parallel substitution
// (supernodal_solve.hpp) on the program's threads, with the same bits on any number of
// them; UMFPACK solves run on one thread; inside a parallel region every solve runs on
// the calling thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "numerics/csr_matrix.hpp"
#include "numerics/supernodal_solve.hpp"

namespace dorun {

/// Matrix types, numbered as the established solver numbers them (MTYPE).
inline constexpr int kMtypeSpd = 2;
inline constexpr int kMtypeSymIndef = -2;
inline constexpr int kMtypeStructSym = 1;

/// The code of a solver's failure for want of memory.
inline constexpr int kDirectSolverMemory = -2;

/// SPARSE_SOLVER_HANDLE: one factorised sparse matrix.
class SharedAnalyses;

class DirectSolver {
 public:
  DirectSolver();
  ~DirectSolver();
  DirectSolver(DirectSolver&&) noexcept;
  DirectSolver& operator=(DirectSolver&&) noexcept;
  DirectSolver(const DirectSolver&) = delete;
  DirectSolver& operator=(const DirectSolver&) = delete;

  /// True once a set-up has returned (the handle holds a usable factorisation).
  bool ready() const;
  /// Order of the factorised system.
  int n() const;
  /// Matrix type factorised: kMtypeSpd, kMtypeSymIndef or kMtypeStructSym (0 when fresh).
  int mtype() const;
  /// Number of non-zeros in the factors.
  std::int64_t factor_nnz() const;
  /// Multiply-adds of the numerical factorisation (from the factor's structure, or the
  /// library's count for an LU): a count of its work that no clock or team changes, and
  /// that of any other system of the pattern. 0 when fresh.
  double factor_work() const;
  /// True when an ordering asked for failed (METIS's, for memory) and the analysis took
  /// another, whose factor costs more: a holder kept across commands makes it anew later.
  bool ordering_fell_back() const;
  /// Share of the factor on the heaviest chain of the tree-parallel substitution (its
  /// inverse bounds the solves' speed-up from threads); 1 where the library's own solve
  /// serves.
  double substitution_critical_share() const;
  /// The library that holds the factorisation: "CHOLMOD" (positive-definite type and the
  /// bordered system's leading block) or "UMFPACK"; "Sparse solver" when fresh.
  const char* library() const;

  /// Solves A x = b with the stored factorisation (b and x hold n() values, b is left
  /// alone). Returns 0 on success, else a negative code of the established table
  /// (direct_solver_error_text); x is then not to be used. Allocation-free. An empty
  /// system (n() == 0) is a no-op returning 0.
  int solve(std::span<const double> b, std::span<double> x);
  /// The same for ncols right-hand sides at once, column c at c * n() in b and x: the
  /// factor is traversed once for all of them (blocked triangular solves).
  int solve(std::span<const double> b, std::span<double> x, int ncols);

  /// Work storage a caller brings to a solve, so that solves of one handle may run on
  /// several threads at once.
  using SolveWork = SupernodalSolve::Work;
  /// True when the handle serves solves in outside work storage: the positive-definite
  /// type on the tree-parallel substitution (or an empty system).
  bool solves_in_outside_work() const;
  /// The multi-column solve on the calling thread alone, in `work`; the bits are those of
  /// the other solves. Returns -1 (input inconsistent) where solves_in_outside_work() is false.
  int solve(std::span<const double> b, std::span<double> x, int ncols, SolveWork& work) const;

  /// Frees the factorisation; the handle is fresh again.
  void release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend void prep_lud_csr(DirectSolver&, const CsrMatrix&, bool, int, SharedAnalyses*);
  friend void prep_bordered_csr(DirectSolver&, const CsrMatrix&, int, SharedAnalyses*);
  friend void print_factorisation(const DirectSolver&);
  friend int prep_spd_quiet(DirectSolver&, const CsrMatrix&, int, std::int64_t);
  friend int prep_quasi_definite_quiet(DirectSolver&, CsrMatrix, int, std::int64_t);
};

/// The Cholesky analyses (ordering and symbolic factorisation) that set-ups of systems of
/// one sparsity pattern share, such as the systems of the Fourier modes or perturbation
/// fields of one operator: the first set-up of a pattern analyses it, every other takes
/// a copy. An analysis depends on the pattern alone, so the factors have the bits of
/// analysing each system anew, without paying the ordering again (which runs one at a
/// time, the orderings' generator being process-wide). Set-ups on several threads may
/// share one.
class SharedAnalyses {
 public:
  SharedAnalyses();
  ~SharedAnalyses();
  SharedAnalyses(const SharedAnalyses&) = delete;
  SharedAnalyses& operator=(const SharedAnalyses&) = delete;
  /// Number of patterns analysed so far.
  int patterns() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend struct DirectSolver::Impl;
};

/// Analyses and factorises `matrix` (square; upper triangle when `symmetric`, full
/// storage otherwise) into `handle` with `solver_threads` threads, releasing what the
/// handle held. Prints the kind line and the statistics line. On a failure with no
/// fallback left prints the report and throws Fatal (callers inside an OpenMP region
/// must catch it there and rethrow after the region).
/// With `shared`, a positive-definite analysis is taken from (or left in) it.
void prep_lud_csr(DirectSolver& handle, const CsrMatrix& matrix, bool symmetric, int solver_threads,
                  SharedAnalyses* shared = nullptr);

/// What prep_spd_quiet returns when the factor would hold more entries than allowed.
inline constexpr int kDirectSolverTooLarge = 1;

/// Analyses and factorises the symmetric positive-definite `matrix` (upper triangle) into
/// `handle` by a Cholesky factor, as prep_lud_csr does, but without its report or its
/// fall-backs: for a system that the caller can do without, and whose factor it keeps (a
/// large system takes the ordering of fewer entries of AMD's and METIS's, rather than the
/// one its size picks). Returns 0; the negative code
/// of a failure; or kDirectSolverTooLarge, without factorising, when the analysis finds
/// more than most_entries entries in the factor. The handle is fresh unless it returns 0.
int prep_spd_quiet(DirectSolver& handle, const CsrMatrix& matrix, int solver_threads,
                   std::int64_t most_entries);

/// The same for a symmetric quasi-definite `matrix` (upper triangle): one whose unknowns
/// split into a positive-definite and a negative-definite diagonal block, such as the
/// regularised saddle point [-E D; D^T M] with E and M positive diagonals. Its factor
/// L J L^T (J the signs of the pivots; quasi_definite_factor.hpp) needs no pivoting in any
/// ordering, so that the ordering may interleave the blocks and leave far less fill than
/// the Cholesky factor of either Schur complement. Without pivoting its rounding grows with
/// the blocks' conditioning: for a preconditioner rather than an exact solve. Solved by the
/// tree-parallel substitution (mtype() is kMtypeSymIndef); a zero pivot returns the code of
/// one (-4). The matrix is taken over and given up once analysed.
int prep_quasi_definite_quiet(DirectSolver& handle, CsrMatrix matrix, int solver_threads,
                              std::int64_t most_entries);

/// Factorises the bordered pure-Neumann system [K 1; e^T 1] (full storage, e the last
/// unit vector, K symmetric with K 1 = 0), as the pressure assembly builds it, through a
/// Cholesky factor of K + K(m, m) e e^T: about half the factor of an LU of the whole
/// system. The handle solves the whole system (order n, border unknown last) and reports
/// kMtypeStructSym. A matrix not of that form goes to prep_lud_csr as unsymmetric.
void prep_bordered_csr(DirectSolver& handle, const CsrMatrix& matrix, int solver_threads,
                       SharedAnalyses* shared = nullptr);
/// Prints the two factorisation lines of a set-up handle again (the kind and the factor
/// statistics), for a system that shares this factorisation.
void print_factorisation(const DirectSolver& handle);
/// Text after the code for the established solver codes -1..-11 (": Input inconsistent",
/// ...); empty for any other code.
std::string direct_solver_error_text(int error);

/// PARDISO_ERR_MSG: nothing for error 0; else the code line (codes -1..-11) naming the
/// library that failed ("    UMFPACK error -4: Zero pivot ..."), then `message` as a
/// free-form line when given; throws Fatal when `fatal`.
void pardiso_err_msg(int error, bool fatal, const char* message, std::string_view library);

}  // namespace dorun
