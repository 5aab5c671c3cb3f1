// SPDX-License-Identifier: GPL-2.0-or-later
// Forward and backward substitution with a supernodal Cholesky factor L (A =
// P^T L L^T P), spread over threads along the factor's elimination tree, with
// the same bits on any number of threads.
//
// Method (subtree-to-thread mapping of the supernodal elimination tree, as in
// the parallel sparse triangular solves of Gupta and Kumar, SC 1995, and
// George, Liu and Ng's subtree-to-subcube mapping): the tree is cut once, from
// its shape and weights alone, never from the thread count, into units run in
// phases. Phase 0 holds independent subtrees, split off the heaviest first
// until none holds more than a small share of the factor; the supernodes above
// them (their common ancestors, the top of the tree) form one unit each, in
// phase 1 + their height within the top (so the units of a phase never descend
// from one another).
//
// Forward solve L y = P b: a unit starts once the units below it in the tree are
// done (no barrier between phases). It writes the rows of its own columns
// directly and adds its updates of every other row into a buffer of its own (the
// rows of its root's off-diagonal structure, which hold every row outside the
// unit that the unit updates); before it starts, it adds to its own rows the
// buffered updates of the units below, in unit order. Backward solve L^T z = y:
// the phases in reverse order, a unit starting once the unit above it is done.
// A supernode near the root with a large off-diagonal block is split: its
// product with that block runs as tasks of fixed row blocks (forward) and column
// blocks (backward), so that the threads share the separators' dense work. Each
// thread takes the next task of the lists as it comes free. Every sum is made in one
// fixed order and every block is fixed by the tree, so the result does not
// depend on the team, and inside a parallel region (solves of several fields or
// modes at once) the same work runs on the calling thread alone.
//
// The dense work of a supernode is a triangular solve with its diagonal block
// and a product with its off-diagonal block, by the fixed-order kernels of
// supernode_kernels.hpp: a column's result is the same however many columns are
// solved with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dorun {

/// Read-only view of a supernodal LL^T factor as CHOLMOD stores it: supernode s
/// holds columns super[s] .. super[s+1]-1; its row indices are s_rows[pi[s] ..
/// pi[s+1]) (its own columns first, then the off-diagonal rows ascending); its
/// values are the column-major nsrow x nscol block at x[px[s]]. Row k of the
/// factor is row perm[k] of A (perm may be null: no permutation). With `signs`, the
/// factor is that of A = P^T L J L^T P, J the diagonal of the n signs (+1 or -1) of the
/// factor's columns: the factor of a quasi-definite matrix.
struct SupernodalFactorView {
  int n = 0;
  int nsuper = 0;
  const int* super = nullptr;
  const int* pi = nullptr;
  const int* px = nullptr;
  const int* s_rows = nullptr;
  const double* x = nullptr;
  const int* perm = nullptr;
  const double* signs = nullptr;
};

/// Solver of A x = b with the factor a view describes; the view's arrays must
/// outlive it.
class SupernodalSolve {
 public:
  SupernodalSolve() = default;
  /// Analyses the elimination tree of `factor` and cuts it (see the file
  /// comment). Throws std::logic_error when the row structure is not that of a
  /// Cholesky factor.
  explicit SupernodalSolve(const SupernodalFactorView& factor);

  /// Work storage of a solve: the work rows of every column and the threads'
  /// scratch. It grows to the largest call it serves, of any solver, and is never
  /// shrunk.
  struct Work {
    std::vector<double> rows, scratch;
  };

  /// x = A^-1 b for ncols right-hand sides (column c at c * n() in b and x); b
  /// and x must not overlap. Uses the threads of the calling context
  /// (omp_get_max_threads()), or the calling thread alone inside a parallel
  /// region; the bits are the same either way. Allocates only when ncols
  /// exceeds that of every earlier call.
  void solve(const double* b, double* x, int ncols = 1);
  /// The same on the calling thread alone, in `work`: calls with work storage of
  /// their own may run at the same time on one solver. The bits are those of the
  /// other solve.
  void solve(const double* b, double* x, int ncols, Work& work) const;

  /// Order of the system.
  int n() const { return f_.n; }
  /// Number of independent subtrees of the first phase.
  int subtrees() const { return nsubtrees_; }
  /// Number of phases (the subtrees, then the levels of the top of the tree).
  int phases() const { return int(phase_start_.size()) - 1; }
  /// Number of supernodes whose dense products are split into tasks.
  int split_supernodes() const {
    return int(std::count_if(row_blocks_.begin(), row_blocks_.end(), [](int b) { return b > 0; }));
  }
  /// Number of supernodes whose diagonal blocks are solved in panels.
  int panel_supernodes() const {
    return int(std::count_if(panels_.begin(), panels_.end(), [](int p) { return p > 0; }));
  }
  /// Share of the factor's entries on the heaviest chain of units from a leaf
  /// of the unit tree to its root; its inverse bounds the speed-up any team can
  /// give.
  double critical_share() const { return critical_share_; }

 private:
  struct Task;
  void cut_tree();
  std::size_t size_work(Work& work, int ncols, int nthreads) const;  // per-thread scratch
  void forward_task(const Task& task, double* w, std::int64_t ldw, const double* b, int ncols,
                    double* t) const;
  void backward_task(const Task& task, double* w, std::int64_t ldw, double* x, int ncols,
                     double* t) const;
  void forward_node(int s, double* w, std::int64_t ldw, int ncols, double* t, bool split) const;
  void forward_rows(int s, int i0, int i1, double* w, std::int64_t ldw, int ncols, double* t) const;
  void backward_node(int s, double* w, std::int64_t ldw, int ncols, double* t, bool split) const;
  void backward_cols(int s, int j0, int j1, double* w, std::int64_t ldw, int ncols,
                     double* t) const;
  void forward_unit(int u, double* w, std::int64_t ldw, const double* b, int ncols,
                    double* t) const;
  void forward_gather(int u, double* w, std::int64_t ldw, const double* b, int ncols) const;
  void forward_panel(int s, int a, double* w, std::int64_t ldw, int ncols) const;
  void forward_panel_update(int s, int a, int b, double* w, std::int64_t ldw, int ncols,
                            double* t) const;
  void backward_panel(int s, int a, double* w, std::int64_t ldw, double* x, int ncols) const;
  void backward_panel_update(int s, int a, int b, double* w, std::int64_t ldw, int ncols) const;
  void backward_unit(int u, double* w, std::int64_t ldw, double* x, int ncols, double* t) const;
  int team() const;
  void apply_signs(double* w, std::int64_t ldw, int ncols, int t, int nt) const;
  static void wait_for(std::int64_t& counter, std::int64_t target);

  SupernodalFactorView f_;
  std::vector<int> phase_start_;       // phase p holds units phase_start_[p] .. [p+1]
  std::vector<int> unit_start_;        // unit u owns unit_nodes_[unit_start_[u] .. [u+1])
  std::vector<int> unit_nodes_;        // ascending (children before parents) per unit
  std::vector<int> unit_parent_;       // unit holding the parent of unit u's root, or -1
  std::vector<int> unit_child_start_;  // units whose parent is u:
  std::vector<int> unit_children_;     //   unit_children_[unit_child_start_[u] .. [u+1])
  std::vector<std::int64_t> buf_off_;  // unit u's buffer: work rows n + buf_off_[u] ...
  std::vector<int> row_blocks_;        // per unit: row blocks of a split supernode (or 0)
  std::vector<int> col_blocks_;        // per unit: its column blocks (or 0)
  std::vector<int> panels_;            // per unit: panels of its diagonal block (or 0)
  std::vector<int> panel_off_;         // unit u's panels: entries panel_off_[u] .. of below
  enum TaskKind : int {
    kWhole,        // the unit itself
    kBlock,        // row block a (forward) or column block a (backward) of a split supernode
    kPanelSolve,   // panel a of the unit's diagonal block
    kPanelUpdate,  // panel a's product into panel b
  };
  struct Task {
    int unit;
    int kind;
    int a, b;
  };
  std::vector<Task> fwd_tasks_, bwd_tasks_;  // in an order that puts every wait earlier
  std::vector<int> fwd_target_;              // per off-diagonal entry: the work row it updates
  std::vector<int> pull_start_;              // buffered updates of row k: work rows
  std::vector<int> pull_rows_;               //   pull_rows_[pull_start_[k] .. [k+1]), unit order
  std::int64_t nbuf_ = 0;                    // buffer rows of all units
  int max_off_ = 0;                          // largest off-diagonal row count of a supernode
  int nsubtrees_ = 0;
  double critical_share_ = 1.0;
  std::int64_t entries_ = 0;  // entries of the factor

  // Progress of the current call (number epoch_, counted from 1), read and written
  // atomically: diag_done_ and bwd_done_ of a unit hold the call's number once its own
  // forward (backward) task is done; rows_done_ and cols_done_ count its block tasks
  // over all calls (epoch_ times the block count once this call's are done).
  std::vector<std::int64_t> diag_done_, rows_done_, cols_done_, bwd_done_;
  // Per panel: the call's number once its triangle is solved (forward, backward), and the
  // products taken into it over all calls.
  std::vector<std::int64_t> panel_fwd_done_, panel_fwd_updates_, panel_bwd_done_,
      panel_bwd_updates_;
  std::int64_t epoch_ = 0;

  std::vector<double> rdiag_;  // 1 / L_kk: the solves multiply rather than divide
  // The solves' own work storage: rows (n + nbuf) x ncols, column-major; per thread
  // max_off_ x ncols scratch.
  Work work_;
};

}  // namespace dorun
