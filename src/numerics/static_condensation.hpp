// SPDX-License-Identifier: GPL-2.0-or-later
// Static condensation solve of one elliptic field system (pressure Poisson or viscous
// Helmholtz) on the spectral-element mesh.
//
// With f the right-hand side, u the solution, B the element-boundary unknowns (H free,
// D Dirichlet), I the interior unknowns and P_e the gather of element e's boundary
// unknowns, the interiors are eliminated element by element (Karniadakis and Sherwin,
// Spectral/hp Element Methods, 2nd ed., 4.1.6):
//   g   = f_B - sum_e P_e^T (A_bi A_ii^-1)_e f_I,e
//   r   = g_H - A_HD u_D
//   A_HH u_H = r                  (global boundary system, factorised once at init)
//   u_I,e = (A_ii^-1)_e f_I,e - (A_bi A_ii^-1)_e^T P_e u_B
// The element operators are symmetric, so A_ii^-1 A_ib is the transpose of A_bi A_ii^-1
// and only the latter is stored: the solves are bound by the memory traffic of the
// element blocks, and a third block per element costs a third more of it.
// Complex fields on real operators (perturbation fields, Fourier modes) are solved as two
// real solves, real parts then imaginary parts, with the one real factorisation.
//
// Unknown numbering of a field system (0-based):
//   [0, nmh)                   free element-boundary unknowns (rows of A_HH)
//   [nmh, nmh + nmd)           Dirichlet element-boundary unknowns (values given)
//   [nbndry_glbl, nglbl)       interior unknowns: element e, interior node j at
//                              nbndry_glbl + e * niperel + j (interior nodes in
//                              element-local order, after the nbperel boundary nodes)
// with nbndry_glbl = nmh + nmd and nglbl = nbndry_glbl + nelem * niperel.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "numerics/csr_matrix.hpp"
#include "numerics/direct_solver.hpp"
#include "numerics/ordered_assembly.hpp"

namespace dorun {

/// Counts of one field system (the numbering above).
struct StatCondSizes {
  int nglbl = 0;        // all unknowns of the field
  int nbndry_glbl = 0;  // element-boundary unknowns, nmh + nmd
  int nmd = 0;          // Dirichlet boundary unknowns
  int nmh = 0;          // free boundary unknowns
  int nbperel = 0;      // boundary nodes per element
  int niperel = 0;      // interior nodes per element
  int nelem = 0;
  std::uint64_t generation = 0;  // of the numbering loc_bmap belongs to (MeshData's)
};

/// Per-element condensed blocks of one field and field-or-mode index, built at init by
/// the solver preparation. Element e's block is a dense column-major matrix starting at
/// e * rows * cols; rows/columns count interior nodes (i) and boundary nodes (b) in
/// element-local order.
struct CondensedBlocks {
  std::vector<double> invle_i;   // per element: A_ii^-1, lower triangle packed by columns
  std::vector<double> lc_invli;  // nb x ni per element: A_bi A_ii^-1
};

/// Values of an n x n symmetric matrix's lower triangle packed by columns.
inline std::size_t packed_size(int n) {
  return std::size_t(n) * std::size_t(n + 1) / 2;
}

/// Packs the lower triangles of `blocks` n x n column-major blocks at the front of a,
/// block after block (column j of a block: its rows j .. n - 1), in place: every value
/// moves towards the front, so nothing is overwritten before it is read. The caller
/// shrinks the storage.
void pack_lower_blocks(std::span<double> a, int n, std::int64_t blocks);

/// Read-only view of the two block arrays, e.g. one index k of a larger array. With
/// block_of (one entry per element), element e reads block block_of[e] (at most e) of
/// each array: elements whose operators agree share one stored block. Without, element e
/// reads block e.
struct ElementBlocksView {
  std::span<const double> invle_i, lc_invli;
  std::span<const int> block_of;
  ElementBlocksView() = default;
  ElementBlocksView(std::span<const double> a, std::span<const double> b,
                    std::span<const int> of = {})
      : invle_i(a), lc_invli(b), block_of(of) {}
  ElementBlocksView(const CondensedBlocks& blk)  // NOLINT: a view of the owner
      : invle_i(blk.invle_i), lc_invli(blk.lc_invli) {}
  /// The block element e reads.
  int block(int e) const { return block_of.empty() ? e : block_of[std::size_t(e)]; }
};

/// Work storage of the solves of one field system; sized on first use and reused, so
/// the solves allocate nothing afterwards. Concurrent solves need one each.
struct StatCondWork {
  std::vector<double> rhs_inner;            // interior right-hand sides when copied
  std::vector<const double*> interior_rhs;  // where each column's interior right-hand side lies
  std::vector<const double*> elem_in;       // per thread: one element's columns, in
  std::vector<double*> elem_out;            // and out
  std::vector<int> by_block;                // the elements in the order of the blocks they read
  std::vector<int> block_start;             // where each block's elements start in by_block
  std::vector<double> glbl_rhs_prdct;       // condensed boundary right-hand side
  std::vector<double> partial;              // element products of a parallel condensation
  ScatterInverse bndry_inverse;             // boundary map grouped by unknown
  std::vector<double> scratch;              // per-thread element vectors
  std::vector<double> rhs_bndry_h;          // right-hand side of the boundary solve
  std::vector<double> soln_bndry;           // solution of the boundary solve
  std::vector<double> part_rhs, part_soln;  // one part of a complex field
  DirectSolver::SolveWork solve;            // boundary solves inside a parallel region
};

/// Grows every buffer of `work` to at least the capacity of like's (the boundary inverse,
/// made for one map, aside), so that `work` takes no storage for a solve that like has
/// served.
void reserve_like(StatCondWork& work, const StatCondWork& like);

/// STAT_COND_REAL: solves the field system for vect_glbl_soln (nglbl values; on entry
/// entries [nmh, nmh + nmd) hold the Dirichlet values, which stay; on return the free
/// and interior entries hold the solution). vect_glbl_rhs (nglbl) is left unchanged.
/// `handle` holds the factorised A_HH (order nmh, or nmh + 1 for the bordered pressure
/// system), `ahd` the nmh x nmd coupling to the Dirichlet unknowns, loc_bmap the
/// boundary unknown of each element-boundary node (entry e * nbperel + k). The element
/// loops run in parallel (static schedule) when elem_loop_parallel is set. The duration
/// of the boundary solve is added to time_solve (atomically: solves of several fields
/// may share it). A failed boundary solve prints its report and throws Fatal before the
/// solution is touched.
void stat_cond_real(std::span<const double> vect_glbl_rhs, std::span<double> vect_glbl_soln,
                    const StatCondSizes& sizes, DirectSolver& handle, const CsrMatrix& ahd,
                    const ElementBlocksView& blocks, std::span<const int> loc_bmap,
                    double& time_solve, bool elem_loop_parallel, StatCondWork& work);

/// The same solve for several right-hand sides of one operator at once (rhs[c] and
/// soln[c] as vect_glbl_rhs and vect_glbl_soln above; the columns may not share storage):
/// every element block is read once for all columns and the boundary system is solved
/// for all of them in one call. Used where fields share their operator (the velocity
/// components of a plain run).
void stat_cond_real_columns(std::span<const std::span<const double>> rhs,
                            std::span<const std::span<double>> soln, const StatCondSizes& sizes,
                            DirectSolver& handle, const CsrMatrix& ahd,
                            const ElementBlocksView& blocks, std::span<const int> loc_bmap,
                            double& time_solve, bool elem_loop_parallel, StatCondWork& work);

/// STAT_COND_COMPLEX: the same for complex values on the real operators: the real solve
/// applied to the real parts and to the imaginary parts. Runs on the calling thread only
/// (its callers are parallel loops over fields or modes); time_solve receives both
/// boundary solves.
void stat_cond_complex(std::span<const std::complex<double>> vect_glbl_rhs,
                       std::span<std::complex<double>> vect_glbl_soln, const StatCondSizes& sizes,
                       DirectSolver& handle, const CsrMatrix& ahd, const ElementBlocksView& blocks,
                       std::span<const int> loc_bmap, double& time_solve, StatCondWork& work);

}  // namespace dorun
