// SPDX-License-Identifier: GPL-2.0-or-later
// Tree-parallel supernodal triangular solves (see supernodal_solve.hpp).
#include "numerics/supernodal_solve.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <queue>
#include <stdexcept>

#include "core/thread_sharing.hpp"
#include "numerics/supernode_kernels.hpp"

namespace dorun {

namespace {

// The tree is cut until no subtree holds more than this share of the factor's
// entries: enough subtrees to balance eight threads when their weights differ,
// few enough that the top of the tree stays small.
constexpr int kSubtreeTarget = 48;

// Factor entries per thread below which another thread costs more to wake than
// it saves: a factor of fewer than two threads' share is solved on one.
constexpr std::int64_t kMinEntriesPerThread = 1 << 17;

// A supernode of the top with at least this many off-diagonal entries is split: its
// product with the off-diagonal block in blocks of kBlockRows rows (forward) and of
// kBlockCols columns (backward), each a task of its own, so that threads share the
// dense work of the separators near the root.
constexpr std::int64_t kSplitEntries = 1 << 16;
constexpr int kBlockRows = 256;
constexpr int kBlockCols = 32;

// A supernode of the top with at least kPanelFrom columns has its diagonal block solved
// in panels of kPanel columns: each panel's triangle is a task, and so is its product
// with every later panel's rows (forward) or earlier panel's columns (backward), which
// threads run side by side. The root separator of a three-dimensional condensed system
// holds a third of the factor in its diagonal block alone.
constexpr int kPanelFrom = 512;
constexpr int kPanel = 256;

std::size_t at(int i) {
  return static_cast<std::size_t>(i);
}

// The children of every node of the forest `parent` (-1 for a root), ascending, as one
// list: node p's are list[start[p] .. start[p + 1]).
void child_lists(const std::vector<int>& parent, std::vector<int>& start, std::vector<int>& list) {
  const int n = int(parent.size());
  start.assign(at(n) + 1, 0);
  for (int s = 0; s < n; ++s)
    if (parent[at(s)] >= 0) ++start[at(parent[at(s)]) + 1];
  for (int s = 0; s < n; ++s) start[at(s) + 1] += start[at(s)];
  list.resize(at(start[at(n)]));
  std::vector<int> next(start.begin(), start.end() - 1);
  for (int s = 0; s < n; ++s)
    if (parent[at(s)] >= 0) list[at(next[at(parent[at(s)])]++)] = s;
}

// Columns [a0, a1) of panel a of a supernode of nscol columns, counted from its first.
void panel_range(int a, int nscol, int& a0, int& a1) {
  a0 = a * kPanel;
  a1 = std::min(nscol, a0 + kPanel);
}

}  // namespace

SupernodalSolve::SupernodalSolve(const SupernodalFactorView& factor) : f_(factor) {
  if (f_.n <= 0 || f_.nsuper <= 0) return;
  cut_tree();
  rdiag_.resize(at(f_.n));
  for (int s = 0; s < f_.nsuper; ++s) {
    const int k1 = f_.super[s], nsrow = f_.pi[s + 1] - f_.pi[s];
    const double* l = f_.x + f_.px[s];
    for (int k = k1; k < f_.super[s + 1]; ++k)
      rdiag_[at(k)] = 1.0 / l[std::int64_t(k - k1) * (nsrow + 1)];
  }
}

void SupernodalSolve::cut_tree() {
  const int ns = f_.nsuper, n = f_.n;
  std::vector<int> col_super(at(n), 0), parent(at(ns), -1), roots;
  std::vector<std::int64_t> weight(at(ns), 0), below(at(ns), 0);
  for (int s = 0; s < ns; ++s) {
    for (int k = f_.super[s]; k < f_.super[s + 1]; ++k) col_super[at(k)] = s;
  }
  entries_ = 0;
  max_off_ = 0;
  for (int s = 0; s < ns; ++s) {
    const int nscol = f_.super[s + 1] - f_.super[s];
    const int nsrow = f_.pi[s + 1] - f_.pi[s];
    weight[at(s)] = std::int64_t(nscol) * nsrow;
    entries_ += weight[at(s)];
    max_off_ = std::max(max_off_, nsrow - nscol);
    if (nsrow > nscol) {
      // Off-diagonal rows lie below the supernode's columns, so a parent always
      // has a higher number than its children: ascending order is a topological
      // order.
      parent[at(s)] = col_super[at(f_.s_rows[f_.pi[s] + nscol])];
    } else {
      roots.push_back(s);
    }
  }
  // One list for the tree rather than one a supernode: thousands of allocations a
  // factorisation fewer.
  std::vector<int> child_start, children;
  child_lists(parent, child_start, children);
  for (int s = 0; s < ns; ++s) {
    below[at(s)] += weight[at(s)];
    if (parent[at(s)] >= 0) below[at(parent[at(s)])] += below[at(s)];
  }

  // Split the heaviest subtree (its root joins the top) until every subtree is
  // light enough; ties go to the lower supernode number, so the cut is the
  // tree's own.
  const std::int64_t limit = std::max<std::int64_t>(entries_ / kSubtreeTarget, 1);
  using Item = std::pair<std::int64_t,
                         int>;  // (weight, -supernode): heaviest, then lowest
  std::priority_queue<Item> heavy;
  for (int r : roots) heavy.push({below[at(r)], -r});
  std::vector<char> top(at(ns), 0);
  while (!heavy.empty() && heavy.top().first > limit) {
    const int s = -heavy.top().second;
    heavy.pop();
    top[at(s)] = 1;
    for (int k = child_start[at(s)]; k < child_start[at(s) + 1]; ++k)
      heavy.push({below[at(children[at(k)])], -children[at(k)]});
  }
  // Phase 0: the subtrees, heaviest first (a static round-robin then balances
  // well). Phase 1 + h: the top supernodes of height h within the top, heaviest
  // first.
  std::vector<std::vector<Item>> phase_units(1);
  while (!heavy.empty()) {
    phase_units[0].push_back(heavy.top());
    heavy.pop();
  }
  nsubtrees_ = int(phase_units[0].size());
  std::vector<int> height(at(ns), 0);
  for (int s = 0; s < ns; ++s) {
    if (!top[at(s)]) continue;
    const int p = parent[at(s)];
    if (p >= 0) height[at(p)] = std::max(height[at(p)], height[at(s)] + 1);
    if (phase_units.size() < at(height[at(s)]) + 2) phase_units.resize(at(height[at(s)]) + 2);
    phase_units[at(height[at(s)]) + 1].push_back({weight[at(s)], -s});
  }
  for (std::size_t p = 1; p < phase_units.size(); ++p)
    std::sort(phase_units[p].begin(), phase_units[p].end(), std::greater<Item>());

  // Units in phase order; owner unit of every supernode.
  std::vector<int> unit_of_root(at(ns), -1), owner(at(ns), -1);
  std::vector<int> roots_of_units;
  phase_start_.assign(1, 0);
  for (const auto& units : phase_units) {
    for (const Item& u : units) {
      unit_of_root[at(-u.second)] = int(roots_of_units.size());
      roots_of_units.push_back(-u.second);
    }
    phase_start_.push_back(int(roots_of_units.size()));
  }
  for (int s = ns - 1; s >= 0; --s) {
    owner[at(s)] = unit_of_root[at(s)] >= 0 ? unit_of_root[at(s)] : owner[at(parent[at(s)])];
  }
  const int nunits = int(roots_of_units.size());
  // The unit tree: a unit waits for its children's forward solves and for its
  // parent's backward solve. Its heaviest chain of work bounds the speed-up.
  unit_parent_.assign(at(nunits), -1);
  for (int u = 0; u < nunits; ++u) {
    const int p = parent[at(roots_of_units[at(u)])];
    if (p >= 0) unit_parent_[at(u)] = owner[at(p)];
  }
  child_lists(unit_parent_, unit_child_start_, unit_children_);
  // Split supernodes: the top units (one supernode each) with a large off-diagonal block.
  row_blocks_.assign(at(nunits), 0);
  col_blocks_.assign(at(nunits), 0);
  std::vector<std::int64_t> own(at(nunits), 0), chain(at(nunits), 0);
  for (int s = 0; s < ns; ++s) own[at(owner[at(s)])] += weight[at(s)];
  for (int u = nsubtrees_; u < nunits; ++u) {
    const int r = roots_of_units[at(u)];
    const int nscol = f_.super[r + 1] - f_.super[r];
    const int nsoff = (f_.pi[r + 1] - f_.pi[r]) - nscol;
    if (std::int64_t(nsoff) * nscol < kSplitEntries) continue;
    row_blocks_[at(u)] = (nsoff + kBlockRows - 1) / kBlockRows;
    col_blocks_[at(u)] = (nscol + kBlockCols - 1) / kBlockCols;
    own[at(u)] = std::int64_t(nscol) * (nscol + std::min(nsoff, kBlockRows));
  }
  // Panels: the top units whose supernode has a wide diagonal block; their off-diagonal
  // products always run as row and column blocks, so that the unit's own work is the
  // panels alone. The chain through the panels is a triangle and a panel product each.
  panels_.assign(at(nunits), 0);
  panel_off_.assign(at(nunits) + 1, 0);
  for (int u = nsubtrees_; u < nunits; ++u) {
    const int r = roots_of_units[at(u)];
    const int nscol = f_.super[r + 1] - f_.super[r];
    const int nsoff = (f_.pi[r + 1] - f_.pi[r]) - nscol;
    if (nscol < kPanelFrom) continue;
    panels_[at(u)] = (nscol + kPanel - 1) / kPanel;
    if (nsoff > 0 && row_blocks_[at(u)] == 0) {
      row_blocks_[at(u)] = (nsoff + kBlockRows - 1) / kBlockRows;
      col_blocks_[at(u)] = (nscol + kBlockCols - 1) / kBlockCols;
    }
    own[at(u)] = std::int64_t(panels_[at(u)]) * kPanel * (kPanel + kPanel / 2) +
                 std::int64_t(nscol) * std::min(nsoff, kBlockRows);
  }
  for (int u = 0; u < nunits; ++u) panel_off_[at(u) + 1] = panel_off_[at(u)] + panels_[at(u)];
  // Forward: phase by phase, the units, then the row blocks of the phase's split
  // units. Backward: phase by phase from the root, the column blocks of the phase's
  // split units, then the units. Every task comes after the tasks it waits for.
  // A unit with panels stands in both lists as its panels in order, each followed by
  // its products with the panels it updates.
  fwd_tasks_.clear();
  bwd_tasks_.clear();
  for (int p = 0; p + 1 < int(phase_start_.size()); ++p) {
    for (int u = phase_start_[at(p)]; u < phase_start_[at(p) + 1]; ++u) {
      const int np = panels_[at(u)];
      if (np == 0) fwd_tasks_.push_back({u, kWhole, 0, 0});
      for (int a = 0; a < np; ++a) {
        fwd_tasks_.push_back({u, kPanelSolve, a, 0});
        for (int b = a + 1; b < np; ++b) fwd_tasks_.push_back({u, kPanelUpdate, a, b});
      }
    }
    for (int u = phase_start_[at(p)]; u < phase_start_[at(p) + 1]; ++u)
      for (int i = 0; i < row_blocks_[at(u)]; ++i) fwd_tasks_.push_back({u, kBlock, i, 0});
  }
  for (int p = int(phase_start_.size()) - 2; p >= 0; --p) {
    for (int u = phase_start_[at(p)]; u < phase_start_[at(p) + 1]; ++u)
      for (int j = 0; j < col_blocks_[at(u)]; ++j) bwd_tasks_.push_back({u, kBlock, j, 0});
    for (int u = phase_start_[at(p)]; u < phase_start_[at(p) + 1]; ++u) {
      const int np = panels_[at(u)];
      if (np == 0) bwd_tasks_.push_back({u, kWhole, 0, 0});
      for (int a = np - 1; a >= 0; --a) {
        bwd_tasks_.push_back({u, kPanelSolve, a, 0});
        for (int b = 0; b < a; ++b) bwd_tasks_.push_back({u, kPanelUpdate, a, b});
      }
    }
  }
  std::int64_t critical = 0;
  for (int u = 0; u < nunits; ++u) {  // children lie in earlier phases: lower numbers
    std::int64_t below_u = 0;
    for (int q = unit_child_start_[at(u)]; q < unit_child_start_[at(u) + 1]; ++q)
      below_u = std::max(below_u, chain[at(unit_children_[at(q)])]);
    chain[at(u)] = own[at(u)] + below_u;
    critical = std::max(critical, chain[at(u)]);
  }
  critical_share_ = entries_ > 0 ? double(critical) / double(entries_) : 0.0;
  const std::size_t npanels = at(panel_off_[at(nunits)]);
  panel_fwd_done_.assign(npanels, 0);
  panel_fwd_updates_.assign(npanels, 0);
  panel_bwd_done_.assign(npanels, 0);
  panel_bwd_updates_.assign(npanels, 0);
  diag_done_.assign(at(nunits), 0);
  rows_done_.assign(at(nunits), 0);
  cols_done_.assign(at(nunits), 0);
  bwd_done_.assign(at(nunits), 0);
  unit_start_.assign(at(nunits) + 1, 0);
  for (int s = 0; s < ns; ++s) ++unit_start_[at(owner[at(s)]) + 1];
  for (int u = 0; u < nunits; ++u) unit_start_[at(u) + 1] += unit_start_[at(u)];
  unit_nodes_.resize(at(ns));
  {
    std::vector<int> next(unit_start_.begin(), unit_start_.end() - 1);
    for (int s = 0; s < ns; ++s) unit_nodes_[at(next[at(owner[at(s)])]++)] = s;
  }

  // Where each off-diagonal entry's update goes: the row itself when the row is
  // the unit's own, else the row's slot in the unit's buffer (the root's
  // structure holds every such row). Each row then lists the buffer slots that
  // update it, in unit order.
  buf_off_.assign(at(nunits) + 1, 0);
  auto root_off_rows = [&](int u, const int*& rows) {
    const int r = roots_of_units[at(u)];
    rows = f_.s_rows + f_.pi[r] + (f_.super[r + 1] - f_.super[r]);
    return (f_.pi[r + 1] - f_.pi[r]) - (f_.super[r + 1] - f_.super[r]);
  };
  for (int u = 0; u < nunits; ++u) {
    const int* rows = nullptr;
    buf_off_[at(u) + 1] = buf_off_[at(u)] + root_off_rows(u, rows);
  }
  nbuf_ = buf_off_[at(nunits)];
  if (std::int64_t(n) + nbuf_ > std::int64_t(INT32_MAX))
    throw std::length_error("supernodal solve: work rows overflow 32-bit indices");
  fwd_target_.assign(at(f_.pi[ns] - n), 0);
  pull_start_.assign(at(n) + 1, 0);
  std::vector<int> slot(at(n), -1);
  for (int u = 0; u < nunits; ++u) {
    const int* rrows = nullptr;
    const int len = root_off_rows(u, rrows);
    for (int i = 0; i < len; ++i) {
      slot[at(rrows[i])] = i;
      ++pull_start_[at(rrows[i]) + 1];
    }
    for (int q = unit_start_[at(u)]; q < unit_start_[at(u) + 1]; ++q) {
      const int s = unit_nodes_[at(q)];
      const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1;
      for (int p = f_.pi[s] + nscol; p < f_.pi[s + 1]; ++p) {
        const int row = f_.s_rows[p];
        int target = row;
        if (owner[at(col_super[at(row)])] != u) {
          if (slot[at(row)] < 0)
            throw std::logic_error("supernodal solve: row structure not closed under the tree");
          target = int(std::int64_t(n) + buf_off_[at(u)] + slot[at(row)]);
        }
        fwd_target_[at(p - k1 - nscol)] = target;
      }
    }
    for (int i = 0; i < len; ++i) slot[at(rrows[i])] = -1;
  }
  for (int k = 0; k < n; ++k) pull_start_[at(k) + 1] += pull_start_[at(k)];
  pull_rows_.resize(at(pull_start_[at(n)]));
  std::vector<int> next(pull_start_.begin(), pull_start_.end() - 1);
  for (int u = 0; u < nunits; ++u) {
    const int* rrows = nullptr;
    const int len = root_off_rows(u, rrows);
    for (int i = 0; i < len; ++i)
      pull_rows_[at(next[at(rrows[i])]++)] = int(std::int64_t(n) + buf_off_[at(u)] + i);
  }
}

// y_s = L_ss^-1 y_s, then (unless the supernode is split) the off-diagonal rows'
// updates -L_os y_s to their targets.
void SupernodalSolve::forward_node(int s, double* w, std::int64_t ldw, int ncols, double* t,
                                   bool split) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1;
  const int nsrow = f_.pi[s + 1] - f_.pi[s], nsoff = split ? 0 : nsrow - nscol;
  const double* l = f_.x + f_.px[s];
  if (nscol == 1) {
    const int* target = fwd_target_.data() + (f_.pi[s] - k1);
    for (int c = 0; c < ncols; ++c) {
      double* wc = w + std::int64_t(c) * ldw;
      const double v = wc[k1] * rdiag_[at(k1)];
      wc[k1] = v;
      for (int i = 0; i < nsoff; ++i) wc[target[i]] -= l[1 + i] * v;
    }
    return;
  }
  supernode_lower_solve(nscol, l, std::size_t(nsrow), rdiag_.data() + k1, w + k1, std::size_t(ldw),
                        ncols);
  if (nsoff > 0) forward_rows(s, 0, nsoff, w, ldw, ncols, t);
}

// The updates -L_os y_s of off-diagonal rows i0 .. i1 - 1 (counted from the first
// off-diagonal row) to their targets.
void SupernodalSolve::forward_rows(int s, int i0, int i1, double* w, std::int64_t ldw, int ncols,
                                   double* t) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1;
  const int nsrow = f_.pi[s + 1] - f_.pi[s], m = i1 - i0;
  const double* l = f_.x + f_.px[s] + nscol + i0;
  const int* target = fwd_target_.data() + (f_.pi[s] - k1) + i0;
  supernode_product(m, nscol, l, std::size_t(nsrow), w + k1, std::size_t(ldw), ncols, t,
                    std::size_t(m));
  for (int c = 0; c < ncols; ++c) {
    double* wc = w + std::int64_t(c) * ldw;
    const double* tc = t + std::int64_t(c) * m;
    for (int i = 0; i < m; ++i) wc[target[i]] -= tc[i];
  }
}

// z_s = L_ss^-T (y_s - L_os^T z_o), the off-diagonal rows' z already final; a split
// supernode has had its off-diagonal product taken by column blocks already.
void SupernodalSolve::backward_node(int s, double* w, std::int64_t ldw, int ncols, double* t,
                                    bool split) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1;
  const int nsrow = f_.pi[s + 1] - f_.pi[s], nsoff = split ? 0 : nsrow - nscol;
  const double* l = f_.x + f_.px[s];
  if (nscol == 1) {
    const int* rows = f_.s_rows + f_.pi[s] + 1;
    for (int c = 0; c < ncols; ++c) {
      double* wc = w + std::int64_t(c) * ldw;
      double v = wc[k1];
      for (int i = 0; i < nsoff; ++i) v -= l[1 + i] * wc[rows[i]];
      wc[k1] = v * rdiag_[at(k1)];
    }
    return;
  }
  if (nsoff > 0) backward_cols(s, 0, nscol, w, ldw, ncols, t);
  supernode_lower_transpose_solve(nscol, l, std::size_t(nsrow), rdiag_.data() + k1, w + k1,
                                  std::size_t(ldw), ncols);
}

// y_s(j0 .. j1 - 1) -= L_os(:, j0 .. j1 - 1)^T z_o.
void SupernodalSolve::backward_cols(int s, int j0, int j1, double* w, std::int64_t ldw, int ncols,
                                    double* t) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1;
  const int nsrow = f_.pi[s + 1] - f_.pi[s], nsoff = nsrow - nscol;
  const double* l = f_.x + f_.px[s] + std::int64_t(j0) * nsrow + nscol;
  supernode_gather_rows(nsoff, f_.s_rows + f_.pi[s] + nscol, w, std::size_t(ldw), ncols, t,
                        std::size_t(nsoff));
  supernode_transpose_product_subtract(nsoff, j1 - j0, l, std::size_t(nsrow), t, std::size_t(nsoff),
                                       ncols, w + k1 + j0, std::size_t(ldw));
}

// The unit's columns from b (permuted), the updates the units below buffered for
// them added in unit order, its buffer cleared, then its supernodes forward.
void SupernodalSolve::forward_unit(int u, double* w, std::int64_t ldw, const double* b, int ncols,
                                   double* t) const {
  forward_gather(u, w, ldw, b, ncols);
  const bool split = row_blocks_[at(u)] > 0;
  for (int q = unit_start_[at(u)]; q < unit_start_[at(u) + 1]; ++q)
    forward_node(unit_nodes_[at(q)], w, ldw, ncols, t, split);
}

void SupernodalSolve::forward_gather(int u, double* w, std::int64_t ldw, const double* b,
                                     int ncols) const {
  const int n = f_.n;
  const int q0 = unit_start_[at(u)], q1 = unit_start_[at(u) + 1];
  for (int c = 0; c < ncols; ++c) {
    double* wc = w + std::int64_t(c) * ldw;
    const double* bc = b + std::int64_t(c) * n;
    for (int q = q0; q < q1; ++q) {
      const int s = unit_nodes_[at(q)];
      for (int k = f_.super[s]; k < f_.super[s + 1]; ++k) {
        double v = bc[f_.perm ? f_.perm[k] : k];
        for (int p = pull_start_[at(k)]; p < pull_start_[at(k) + 1]; ++p)
          v += wc[pull_rows_[at(p)]];
        wc[k] = v;
      }
    }
    std::fill(wc + n + buf_off_[at(u)], wc + n + buf_off_[at(u) + 1], 0.0);
  }
}

// Forward: panel a's triangle, its rows final once the earlier panels' products are in.
void SupernodalSolve::forward_panel(int s, int a, double* w, std::int64_t ldw, int ncols) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1, nsrow = f_.pi[s + 1] - f_.pi[s];
  int a0 = 0, a1 = 0;
  panel_range(a, nscol, a0, a1);
  const double* l = f_.x + f_.px[s] + std::int64_t(a0) * nsrow + a0;
  supernode_lower_solve(a1 - a0, l, std::size_t(nsrow), rdiag_.data() + k1 + a0, w + k1 + a0,
                        std::size_t(ldw), ncols);
}

// Forward: the rows of panel b less the product of their block of panel a's columns
// with panel a's solution.
void SupernodalSolve::forward_panel_update(int s, int a, int b, double* w, std::int64_t ldw,
                                           int ncols, double* t) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1, nsrow = f_.pi[s + 1] - f_.pi[s];
  int a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  panel_range(a, nscol, a0, a1);
  panel_range(b, nscol, b0, b1);
  const int m = b1 - b0;
  const double* l = f_.x + f_.px[s] + std::int64_t(a0) * nsrow + b0;
  supernode_product(m, a1 - a0, l, std::size_t(nsrow), w + k1 + a0, std::size_t(ldw), ncols, t,
                    std::size_t(m));
  for (int c = 0; c < ncols; ++c) {
    double* wc = w + std::int64_t(c) * ldw + k1 + b0;
    const double* tc = t + std::int64_t(c) * m;
    for (int i = 0; i < m; ++i) wc[i] -= tc[i];
  }
}

// Backward: panel a's transposed triangle, once the later panels' products are in; its
// columns then go to x.
void SupernodalSolve::backward_panel(int s, int a, double* w, std::int64_t ldw, double* x,
                                     int ncols) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1, nsrow = f_.pi[s + 1] - f_.pi[s];
  int a0 = 0, a1 = 0;
  panel_range(a, nscol, a0, a1);
  const double* l = f_.x + f_.px[s] + std::int64_t(a0) * nsrow + a0;
  supernode_lower_transpose_solve(a1 - a0, l, std::size_t(nsrow), rdiag_.data() + k1 + a0,
                                  w + k1 + a0, std::size_t(ldw), ncols);
  for (int c = 0; c < ncols; ++c) {
    const double* wc = w + std::int64_t(c) * ldw;
    double* xc = x + std::int64_t(c) * f_.n;
    for (int k = k1 + a0; k < k1 + a1; ++k) xc[f_.perm ? f_.perm[k] : k] = wc[k];
  }
}

// Backward: the columns of panel b less the transposed product of panel a's rows of
// them with panel a's solution.
void SupernodalSolve::backward_panel_update(int s, int a, int b, double* w, std::int64_t ldw,
                                            int ncols) const {
  const int k1 = f_.super[s], nscol = f_.super[s + 1] - k1, nsrow = f_.pi[s + 1] - f_.pi[s];
  int a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  panel_range(a, nscol, a0, a1);
  panel_range(b, nscol, b0, b1);
  const double* l = f_.x + f_.px[s] + std::int64_t(b0) * nsrow + a0;
  supernode_transpose_product_subtract(a1 - a0, b1 - b0, l, std::size_t(nsrow), w + k1 + a0,
                                       std::size_t(ldw), ncols, w + k1 + b0, std::size_t(ldw));
}

// The unit's supernodes backward (its ancestors final), then its columns to x.
void SupernodalSolve::backward_unit(int u, double* w, std::int64_t ldw, double* x, int ncols,
                                    double* t) const {
  const int n = f_.n;
  const int q0 = unit_start_[at(u)], q1 = unit_start_[at(u) + 1];
  const bool split = col_blocks_[at(u)] > 0;
  for (int q = q1 - 1; q >= q0; --q) backward_node(unit_nodes_[at(q)], w, ldw, ncols, t, split);
  for (int c = 0; c < ncols; ++c) {
    const double* wc = w + std::int64_t(c) * ldw;
    double* xc = x + std::int64_t(c) * n;
    for (int q = q0; q < q1; ++q) {
      const int s = unit_nodes_[at(q)];
      for (int k = f_.super[s]; k < f_.super[s + 1]; ++k) xc[f_.perm ? f_.perm[k] : k] = wc[k];
    }
  }
}

// Waits until another thread has brought the counter to `target` (wait_for_value: a
// short spin, then yielding, then asleep until the counter changes), so that a waiting
// thread gives its core to the one it waits for when the machine has more threads than
// cores.
void SupernodalSolve::wait_for(std::int64_t& counter, std::int64_t target) {
  const std::atomic_ref<std::int64_t> done(counter);
  wait_for_value(done, [target](std::int64_t v) { return v >= target; });
}

int SupernodalSolve::team() const {
  if (omp_in_parallel() || nsubtrees_ < 2) return 1;
  // One thread or the whole team, as for the element loops (element_team): a team in
  // between would make the runtime end and restart threads between the step's loops.
  return entries_ / kMinEntriesPerThread >= 2 ? omp_get_max_threads() : 1;
}

std::size_t SupernodalSolve::size_work(Work& work, int ncols, int nthreads) const {
  const std::int64_t ldw = std::int64_t(f_.n) + nbuf_;
  // One work may serve solvers of different orders (a thread's solves of every field).
  if (work.rows.size() < std::size_t(ldw) * std::size_t(ncols))
    work.rows.assign(std::size_t(ldw) * std::size_t(ncols), 0.0);
  const std::size_t per_thread =
      thread_share_stride(std::size_t(std::max(max_off_, kPanel)) * std::size_t(ncols));
  if (work.scratch.size() < per_thread * std::size_t(nthreads))
    work.scratch.assign(per_thread * std::size_t(nthreads), 0.0);
  return per_thread;
}

void SupernodalSolve::forward_task(const Task& task, double* w, std::int64_t ldw, const double* b,
                                   int ncols, double* t) const {
  const int u = task.unit;
  const int r = unit_nodes_[at(unit_start_[at(u)])];  // the root (a top unit's only node)
  if (task.kind == kWhole) {
    forward_unit(u, w, ldw, b, ncols, t);
  } else if (task.kind == kBlock) {
    const int nsoff = (f_.pi[r + 1] - f_.pi[r]) - (f_.super[r + 1] - f_.super[r]);
    forward_rows(r, task.a * kBlockRows, std::min(nsoff, (task.a + 1) * kBlockRows), w, ldw, ncols,
                 t);
  } else if (task.kind == kPanelSolve) {
    if (task.a == 0) forward_gather(u, w, ldw, b, ncols);
    forward_panel(r, task.a, w, ldw, ncols);
  } else {
    forward_panel_update(r, task.a, task.b, w, ldw, ncols, t);
  }
}

void SupernodalSolve::backward_task(const Task& task, double* w, std::int64_t ldw, double* x,
                                    int ncols, double* t) const {
  const int u = task.unit;
  const int r = unit_nodes_[at(unit_start_[at(u)])];
  if (task.kind == kWhole) {
    backward_unit(u, w, ldw, x, ncols, t);
  } else if (task.kind == kBlock) {
    const int nscol = f_.super[r + 1] - f_.super[r];
    backward_cols(r, task.a * kBlockCols, std::min(nscol, (task.a + 1) * kBlockCols), w, ldw, ncols,
                  t);
  } else if (task.kind == kPanelSolve) {
    backward_panel(r, task.a, w, ldw, x, ncols);
  } else {
    backward_panel_update(r, task.a, task.b, w, ldw, ncols);
  }
}

// The task lists in order put every task after those it reads, so one thread runs them
// in list order with no waits and no progress marks: the same tasks, the same bits.
void SupernodalSolve::solve(const double* b, double* x, int ncols, Work& work) const {
  if (f_.n == 0 || ncols <= 0) return;
  const std::int64_t ldw = std::int64_t(f_.n) + nbuf_;
  size_work(work, ncols, 1);
  double* w = work.rows.data();
  double* t = work.scratch.data();
  for (const Task& task : fwd_tasks_) forward_task(task, w, ldw, b, ncols, t);
  apply_signs(w, ldw, ncols, 0, 1);
  for (const Task& task : bwd_tasks_) backward_task(task, w, ldw, x, ncols, t);
}

// y = J y between the two substitutions, rows split among the team (t of nt).
void SupernodalSolve::apply_signs(double* w, std::int64_t ldw, int ncols, int t, int nt) const {
  if (f_.signs == nullptr) return;
  const int k0 = int(std::int64_t(f_.n) * t / nt), k1 = int(std::int64_t(f_.n) * (t + 1) / nt);
  for (int c = 0; c < ncols; ++c) {
    double* col = w + std::int64_t(c) * ldw;
    for (int k = k0; k < k1; ++k)
      if (f_.signs[k] < 0.0) col[k] = -col[k];
  }
}

void SupernodalSolve::solve(const double* b, double* x, int ncols) {
  if (f_.n == 0 || ncols <= 0) return;
  const int nteam = team();
  if (nteam == 1) {
    solve(b, x, ncols, work_);
    return;
  }
  const std::int64_t ldw = std::int64_t(f_.n) + nbuf_;
  const std::size_t per_thread = size_work(work_, ncols, nteam);
  double* w = work_.rows.data();
  const std::int64_t e = ++epoch_;
  // Progress is published with a wake-up for the threads asleep on it.
  auto mark = [](std::int64_t& counter, std::int64_t value) {
    std::atomic_ref<std::int64_t> c(counter);
    c.store(value, std::memory_order_release);
    c.notify_all();
  };
  auto count = [](std::int64_t& counter) {
    std::atomic_ref<std::int64_t> c(counter);
    c.fetch_add(1, std::memory_order_acq_rel);
    c.notify_all();
  };
  // Unit u's forward solve of this call is done when its own task and its row blocks
  // are (the counters only grow: by 1 per task and call).
  auto wait_forward = [&](int u) {
    wait_for(diag_done_[at(u)], e);
    wait_for(rows_done_[at(u)], e * row_blocks_[at(u)]);
  };
  const int nf = int(fwd_tasks_.size()), nb = int(bwd_tasks_.size());
  std::atomic<int> next_fwd{0}, next_bwd{0};
  TeamBarrier barrier;
#pragma omp parallel num_threads(nteam)
  {
    double* t = work_.scratch.data() + per_thread * std::size_t(omp_get_thread_num());
    // Threads take the tasks of the forward list, then of the backward list, one at a
    // time in list order, and wait only for the tasks they read, which come earlier in
    // the lists: the earliest unfinished task can always run, so all do. Which thread
    // runs a task changes nothing in its result; taking the next task as a thread comes
    // free (rather than a fixed share of them) keeps a thread the system has
    // descheduled from holding back the tasks it has not started.
    for (int k = next_fwd.fetch_add(1); k < nf; k = next_fwd.fetch_add(1)) {
      const Task& task = fwd_tasks_[at(k)];
      const int u = task.unit;
      auto wait_children = [&] {
        for (int q = unit_child_start_[at(u)]; q < unit_child_start_[at(u) + 1]; ++q)
          wait_forward(unit_children_[at(q)]);
      };
      if (task.kind == kWhole) {
        wait_children();
      } else if (task.kind == kBlock) {
        wait_for(diag_done_[at(u)], e);
      } else if (task.kind == kPanelSolve) {
        if (task.a == 0)
          wait_children();
        else
          wait_for(panel_fwd_updates_[at(panel_off_[at(u)] + task.a)], e * task.a);
      } else {
        // The products into panel b come in the order of a, one after another.
        wait_for(panel_fwd_done_[at(panel_off_[at(u)] + task.a)], e);
        wait_for(panel_fwd_updates_[at(panel_off_[at(u)] + task.b)], (e - 1) * task.b + task.a);
      }
      forward_task(task, w, ldw, b, ncols, t);
      if (task.kind == kWhole) {
        mark(diag_done_[at(u)], e);
      } else if (task.kind == kBlock) {
        count(rows_done_[at(u)]);
      } else if (task.kind == kPanelSolve) {
        mark(panel_fwd_done_[at(panel_off_[at(u)] + task.a)], e);
        if (task.a == panels_[at(u)] - 1) mark(diag_done_[at(u)], e);
      } else {
        count(panel_fwd_updates_[at(panel_off_[at(u)] + task.b)]);
      }
    }
    if (f_.signs != nullptr) {
      // Every row's forward value is final before any is signed, and signed before the
      // backward substitution reads it.
      barrier.arrive_and_wait();
      apply_signs(w, ldw, ncols, omp_get_thread_num(), omp_get_num_threads());
      barrier.arrive_and_wait();
    }
    for (int k = next_bwd.fetch_add(1); k < nb; k = next_bwd.fetch_add(1)) {
      const Task& task = bwd_tasks_[at(k)];
      const int u = task.unit, up = unit_parent_[at(u)];
      wait_forward(u);
      if (up >= 0) wait_for(bwd_done_[at(up)], e);
      const int np = panels_[at(u)];
      if (task.kind == kWhole) {
        wait_for(cols_done_[at(u)], e * col_blocks_[at(u)]);
      } else if (task.kind == kPanelSolve) {
        // Panel a takes the products of the np - 1 - a panels after it, the last panel
        // none but the column blocks.
        if (task.a == np - 1)
          wait_for(cols_done_[at(u)], e * col_blocks_[at(u)]);
        else
          wait_for(panel_bwd_updates_[at(panel_off_[at(u)] + task.a)], e * (np - 1 - task.a));
      } else if (task.kind != kBlock) {
        // Into panel b from the panels after it, the last one first.
        wait_for(panel_bwd_done_[at(panel_off_[at(u)] + task.a)], e);
        wait_for(panel_bwd_updates_[at(panel_off_[at(u)] + task.b)],
                 (e - 1) * (np - 1 - task.b) + (np - 1 - task.a));
      }
      backward_task(task, w, ldw, x, ncols, t);
      if (task.kind == kWhole) {
        mark(bwd_done_[at(u)], e);
      } else if (task.kind == kBlock) {
        count(cols_done_[at(u)]);
      } else if (task.kind == kPanelSolve) {
        mark(panel_bwd_done_[at(panel_off_[at(u)] + task.a)], e);
        if (task.a == 0) mark(bwd_done_[at(u)], e);
      } else {
        count(panel_bwd_updates_[at(panel_off_[at(u)] + task.b)]);
      }
    }
    // The last tasks are the leaves' backward solves; threads without one wait here,
    // awake, rather than asleep in the runtime's join.
    barrier.arrive_and_wait();
  }
}

}  // namespace dorun
