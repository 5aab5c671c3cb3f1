// SPDX-License-Identifier: GPL-2.0-or-later
// Static condensation solves for real and complex fields (see static_condensation.hpp).
#include "numerics/static_condensation.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "core/fatal.hpp"
#include "core/thread_sharing.hpp"
#include "numerics/element_kernels.hpp"

namespace dorun {

namespace {

[[noreturn]] void refuse(const std::string& why) {
  std::fflush(stdout);
  fatal_report(std::cout, "Static condensation solve: " + why);
}

void check_sizes(const StatCondSizes& s, const DirectSolver& handle, std::span<const double> rhs,
                 std::span<const double> soln, std::span<const int> loc_bmap,
                 const ElementBlocksView& blk) {
  const std::size_t ni = std::size_t(s.niperel);
  const std::size_t nb = std::size_t(s.nbperel);
  const std::size_t ne = std::size_t(s.nelem);
  if (s.nbndry_glbl != s.nmh + s.nmd ||
      std::int64_t(s.nglbl) != std::int64_t(s.nbndry_glbl) + std::int64_t(ne * ni) ||
      rhs.size() < std::size_t(s.nglbl) || soln.size() < std::size_t(s.nglbl) ||
      loc_bmap.size() < ne * nb) {
    refuse("inconsistent field sizes");
  }
  if (!handle.ready() || (handle.n() != s.nmh && handle.n() != s.nmh + 1)) {
    refuse("the boundary system is not factorised for this field");
  }
  // Elements sharing blocks read as many blocks as the largest position they name.
  std::size_t read = ne;
  if (!blk.block_of.empty()) {
    bool bad = blk.block_of.size() != ne;
    read = 0;
    for (std::size_t e = 0; e < blk.block_of.size() && !bad; ++e) {
      bad = blk.block_of[e] < 0 || std::size_t(blk.block_of[e]) > e;
      read = std::max(read, std::size_t(blk.block_of[e]) + 1);
    }
    if (bad) refuse("inconsistent element block sharing");
  }
  if (ni > 0 &&
      (blk.invle_i.size() < packed_size(int(ni)) * read || blk.lc_invli.size() < nb * ni * read)) {
    refuse("element blocks missing");
  }
}

// The elements into work.by_block in ascending order of the block they read, ascending
// within one block (a counting sort: the blocks number at most the elements).
void order_by_block(const ElementBlocksView& blk, int nelem, StatCondWork& work) {
  const std::size_t ne = std::size_t(nelem);
  work.by_block.resize(ne);
  work.block_start.assign(ne + 1, 0);
  for (int e = 0; e < nelem; ++e) ++work.block_start[std::size_t(blk.block(e)) + 1];
  for (std::size_t b = 0; b < ne; ++b) work.block_start[b + 1] += work.block_start[b];
  for (int e = 0; e < nelem; ++e) work.by_block[std::size_t(work.block_start[blk.block(e)]++)] = e;
}

// g = f_B - sum_e P_e^T LC_INVLI_e f_I,e for each of the nc right-hand sides into
// work.glbl_rhs_prdct (column c at c * nbndry_glbl), the interiors of column c read from
// work.interior_rhs[c], each element block read once for all columns. On one thread the
// element products add straight into g. On several, each element's product goes to its
// own slots and every boundary unknown then sums its slots in ascending position: the
// serial order, so the same bits on any number of threads.
void condense_rhs(std::span<const std::span<const double>> rhs, const StatCondSizes& s,
                  const ElementBlocksView& blk, std::span<const int> loc_bmap, bool parallel,
                  StatCondWork& work) {
  const std::size_t nbg = std::size_t(s.nbndry_glbl);
  const std::size_t nc = rhs.size();
  double* g = work.glbl_rhs_prdct.data();
  const int ni = s.niperel;
  const int nb = s.nbperel;
  // g = f_B - (the sum of the element products), the sum starting from 0.0 as in an
  // accumulation into a cleared vector.
  if (ni < 1) {
    for (std::size_t c = 0; c < nc; ++c)
      for (std::size_t i = 0; i < nbg; ++i) g[c * nbg + i] = rhs[c][i] - 0.0;
    return;
  }
  const std::size_t nbe = std::size_t(nb);
  const std::size_t nie = std::size_t(ni);
  const int team = parallel ? element_team(std::int64_t(s.nelem) * (nb + ni)) : 1;
  const std::size_t per_thread = thread_share_stride(nc);
  work.elem_in.resize(std::size_t(team) * per_thread);
  // Products of element e, column c, to prod + c * stride.
  auto element = [&](int e, int tid, double* prod, std::size_t stride) {
    const double** fi = work.elem_in.data() + std::size_t(tid) * per_thread;
    for (std::size_t c = 0; c < nc; ++c) fi[c] = work.interior_rhs[c] + std::size_t(e) * nie;
    condense_element_columns(blk.lc_invli.data() + std::size_t(blk.block(e)) * nbe * nie, nb, ni,
                             fi, int(nc), prod, stride);
  };
  if (team == 1) {
    std::fill(g, g + nc * nbg, 0.0);
    grow_exactly(work.scratch, nc * nbe);
    for (int e = 0; e < s.nelem; ++e) {
      element(e, 0, work.scratch.data(), nbe);
      const int* map = loc_bmap.data() + std::size_t(e) * nbe;
      for (std::size_t c = 0; c < nc; ++c) {
        double* gc = g + c * nbg;
        const double* prod = work.scratch.data() + c * nbe;
        for (int k = 0; k < nb; ++k) gc[map[k]] += prod[k];
      }
    }
    for (std::size_t c = 0; c < nc; ++c)
      for (std::size_t i = 0; i < nbg; ++i) g[c * nbg + i] = rhs[c][i] - g[c * nbg + i];
  } else {
    const std::size_t nslots = std::size_t(s.nelem) * nbe;
    grow_exactly(work.partial, nc * nslots);
    work.bndry_inverse.build_for(loc_bmap.first(nslots), int(nbg), s.generation);
    const int ng = int(nbg);
    TeamBarrier barrier;
#pragma omp parallel num_threads(team)
    {
      const int tid = omp_get_thread_num();
      for (int e : thread_block(s.nelem))
        element(e, tid, work.partial.data() + std::size_t(e) * nbe, nslots);
      barrier.arrive_and_wait();
      for (int i : thread_block(ng))
        for (std::size_t c = 0; c < nc; ++c)
          g[c * nbg + std::size_t(i)] =
              rhs[c][std::size_t(i)] -
              work.bndry_inverse.sum(
                  std::span<const double>(work.partial.data() + c * nslots, nslots), i);
      barrier.arrive_and_wait();
    }
  }
}

// The homogeneous boundary values of every column from the boundary solution (column c at
// bndry + c * ldb) into soln, and u_I,e = INVLE_I_e f_I,e - LC_INVLI_e^T P_e u_B for every
// element and column (f_I from work.interior_rhs, u_I written in place; with copy_in, f_I of
// the elements recovered together is copied first, where it lies in u_I's storage). The elements go
// in the order of the blocks they read (work.by_block), and the elements that share blocks are
// recovered together, their blocks read once for all their columns (eight columns at a time
// by the shared kernel where so many come together): between two solves the
// rest of a step pushes the blocks out of the caches, and from the memory they cost more
// than the arithmetic on them. Both in one parallel region, each thread taking an equal run
// of that order: on several threads the elements take their homogeneous values from the
// boundary solution itself, so they need not wait for the copy; on one the copy comes first
// and the elements read all their boundary values from soln. The kernel sums in an order
// fixed by the block sizes alone, whatever the columns beside, so every thread count gives
// the same bits.
void recover_interiors(std::span<const std::span<double>> soln, const double* bndry,
                       std::size_t ldb, const StatCondSizes& s, const ElementBlocksView& blk,
                       std::span<const int> loc_bmap, bool parallel, bool copy_in,
                       StatCondWork& work) {
  const int ni = s.niperel;
  const int nb = s.nbperel;
  const std::size_t nc = soln.size();
  const int nmh = s.nmh;
  auto copy_bndry = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = 0; c < nc; ++c)
      std::copy(bndry + c * ldb + lo, bndry + c * ldb + hi, soln[c].data() + lo);
  };
  if (ni < 1) {
    for_entry_blocks(std::size_t(nmh), parallel, copy_bndry);
    return;
  }
  const std::size_t nbg = std::size_t(s.nbndry_glbl);
  const std::size_t nie = std::size_t(ni);
  const int team = parallel ? element_team(std::int64_t(s.nelem) * (nb + ni)) : 1;
  const std::size_t nbe = std::size_t(nb);
  const bool shared = !blk.block_of.empty();
  if (shared) order_by_block(blk, s.nelem, work);
  // Elements that share their blocks are recovered together, up to `batch` of them (at
  // most kBatchColumns columns, a multiple of the shared kernel's where one fits).
  constexpr std::size_t kBatchColumns = 4 * kSharedRecoveryColumns;
  std::size_t batch = std::max<std::size_t>(kBatchColumns / nc, 1);
  for (std::size_t m = batch; m > 0; --m)
    if (m * nc % kSharedRecoveryColumns == 0) {
      batch = m;
      break;
    }
  const std::size_t ncols = batch * nc;
  // Per thread: the boundary values of a batch's columns, the shared kernel's work, the
  // copied interior right-hand sides, and the columns' pointers.
  const std::size_t lanes = std::size_t(2 * ni + nb) * kSharedRecoveryColumns;
  const std::size_t copied = copy_in ? ncols * nie : 0;
  const std::size_t stride = thread_share_stride(ncols * nbe + lanes + copied),
                    per_thread = thread_share_stride(ncols);
  grow_exactly(work.scratch, std::size_t(team) * stride);
  work.elem_in.resize(std::size_t(team) * per_thread);
  work.elem_out.resize(std::size_t(team) * per_thread);
  TeamBarrier barrier;
  run_on_team(team, [&](int tid, int nt) {
    copy_bndry(std::size_t(nmh) * std::size_t(tid) / std::size_t(nt),
               std::size_t(nmh) * std::size_t(tid + 1) / std::size_t(nt));
    double* ub = work.scratch.data() + std::size_t(tid) * stride;
    double* lane_work = ub + ncols * nbe;
    double* fcopy = lane_work + lanes;
    const double** fi = work.elem_in.data() + std::size_t(tid) * per_thread;
    double** ui = work.elem_out.data() + std::size_t(tid) * per_thread;
    // Element e's columns at place `at` of the call's.
    const auto take = [&](int e, std::size_t at) {
      const int* map = loc_bmap.data() + std::size_t(e) * nbe;
      for (std::size_t c = 0; c < nc; ++c) {
        const double* sc = soln[c].data();
        double* u = ub + (at + c) * nbe;
        if (nt == 1) {
          for (int k = 0; k < nb; ++k) u[k] = sc[map[k]];
        } else {
          for (int k = 0; k < nb; ++k)
            u[k] = map[k] < nmh ? bndry[c * ldb + std::size_t(map[k])] : sc[map[k]];
        }
        const double* f = work.interior_rhs[c] + std::size_t(e) * nie;
        if (copy_in) {
          double* to = fcopy + (at + c) * nie;
          std::copy_n(f, nie, to);
          f = to;
        }
        fi[at + c] = f;
        ui[at + c] = soln[c].data() + nbg + std::size_t(e) * nie;
      }
    };
    // Each thread takes one contiguous share of that order (a static schedule).
    const std::size_t ne = std::size_t(s.nelem);
    const std::size_t lo = ne * std::size_t(tid) / std::size_t(nt);
    const std::size_t hi = ne * std::size_t(tid + 1) / std::size_t(nt);
    const auto element = [&](std::size_t i) { return shared ? work.by_block[i] : int(i); };
    for (std::size_t i = lo; i < hi;) {
      const int own = blk.block(element(i));
      std::size_t m = 0;
      do {
        take(element(i), m * nc);
        ++m;
        ++i;
      } while (i < hi && m < batch && blk.block(element(i)) == own);
      const std::size_t cols = m * nc;
      const double* inv = blk.invle_i.data() + std::size_t(own) * packed_size(ni);
      const double* lc = blk.lc_invli.data() + std::size_t(own) * nbe * nie;
      if (cols >= std::size_t(kSharedRecoveryColumns)) {
        recover_shared_element_columns(inv, lc, nb, ni, int(cols), fi, ub, ui, lane_work);
      } else {
        recover_element_columns(inv, lc, nb, ni, fi, ub, int(cols), ui);
      }
    }
    barrier.arrive_and_wait(nt);
  });
}

}  // namespace

void pack_lower_blocks(std::span<double> a, int n, std::int64_t blocks) {
  const std::size_t sq = std::size_t(n) * std::size_t(n);
  std::size_t to = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::size_t from = std::size_t(b) * sq;
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) a[to++] = a[from + std::size_t(j) * n + i];
  }
}

void stat_cond_real_columns(std::span<const std::span<const double>> rhs,
                            std::span<const std::span<double>> soln, const StatCondSizes& sizes,
                            DirectSolver& handle, const CsrMatrix& ahd,
                            const ElementBlocksView& blocks, std::span<const int> loc_bmap,
                            double& time_solve, bool elem_loop_parallel, StatCondWork& work) {
  const std::size_t nc = rhs.size();
  if (nc == 0) return;
  if (soln.size() != nc) refuse("inconsistent field sizes");
  for (std::size_t c = 0; c < nc; ++c)
    check_sizes(sizes, handle, rhs[c], soln[c], loc_bmap, blocks);
  const std::size_t nmh = std::size_t(sizes.nmh);
  const std::size_t nmd = std::size_t(sizes.nmd);
  const std::size_t n = std::size_t(handle.n());
  const std::size_t nbg = std::size_t(sizes.nbndry_glbl);
  // The interiors of the right-hand sides are read where they lie, unless a column of
  // the solution shares storage with one of them: the recovery writes the interiors of
  // the solution. A right-hand side that is a column of the solution (the same storage
  // from its start: a solve in place) is read by the recovery only at the elements it
  // writes, so each element's interiors are copied just before (a few hundred values, not
  // a copy of every column's interiors); any other overlap copies the whole interiors first.
  const std::size_t nint = std::size_t(sizes.nelem) * std::size_t(std::max(sizes.niperel, 0));
  work.interior_rhs.resize(nc);
  const std::less<const double*> before;
  bool shared = false, in_place = false;
  for (std::size_t c = 0; c < nc; ++c)
    for (std::size_t d = 0; d < nc; ++d) {
      if (!(before(rhs[c].data(), soln[d].data() + soln[d].size()) &&
            before(soln[d].data(), rhs[c].data() + rhs[c].size())))
        continue;
      if (rhs[c].data() == soln[d].data()) {
        in_place = true;
      } else {
        shared = true;
      }
    }
  if (shared) grow_exactly(work.rhs_inner, nc * nint);
  for (std::size_t c = 0; c < nc; ++c) {
    const double* from = rhs[c].data() + nbg;
    if (shared) {
      std::copy_n(from, nint, work.rhs_inner.data() + c * nint);
      from = work.rhs_inner.data() + c * nint;
    }
    work.interior_rhs[c] = from;
  }
  grow_exactly(work.glbl_rhs_prdct, nc * nbg);
  grow_exactly(work.rhs_bndry_h, nc * n);
  grow_exactly(work.soln_bndry, nc * n);

  condense_rhs(rhs, sizes, blocks, loc_bmap, elem_loop_parallel, work);

  // r = g_H - A_HD u_D per column, row by row (in blocks over threads when the element
  // loops may be, all columns in one pass); the bordering row of a bordered system gets 0.
  for_entry_blocks(nmh, elem_loop_parallel, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = 0; c < nc; ++c) {
      double* r = work.rhs_bndry_h.data() + c * n;
      const double* g = work.glbl_rhs_prdct.data() + c * nbg;
      if (nmd == 0) {
        std::copy(g + lo, g + hi, r + lo);
        continue;
      }
      matmul_csr_rows(ahd, std::span<const double>(soln[c].data() + nmh, nmd), int(lo), int(hi),
                      std::span<double>(r, nmh));
      for (std::size_t i = lo; i < hi; ++i) r[i] = g[i] - r[i];
    }
  });
  if (n > nmh)
    for (std::size_t c = 0; c < nc; ++c) work.rhs_bndry_h[c * n + nmh] = 0.0;

  const double t0 = omp_get_wtime();
  // Inside a parallel region the solve runs on this thread; in this work's own storage
  // where the handle allows it, so that threads may solve with one handle at once.
  const std::span<const double> b(work.rhs_bndry_h.data(), nc * n);
  const std::span<double> x(work.soln_bndry.data(), nc * n);
  const int error = omp_in_parallel() && handle.solves_in_outside_work()
                        ? handle.solve(b, x, int(nc), work.solve)
                        : handle.solve(b, x, int(nc));
  const double dt = omp_get_wtime() - t0;
#pragma omp atomic update
  time_solve += dt;
  if (error != 0) {
    // A failed solve must never leave unset values in a field.
    pardiso_err_msg(error, false, nullptr, handle.library());
    refuse("the sparse direct solve failed");
  }
  recover_interiors(soln, work.soln_bndry.data(), n, sizes, blocks, loc_bmap, elem_loop_parallel,
                    in_place && !shared, work);
}

void reserve_like(StatCondWork& work, const StatCondWork& like) {
  reserve_like(work.rhs_inner, like.rhs_inner);
  reserve_like(work.interior_rhs, like.interior_rhs);
  reserve_like(work.elem_in, like.elem_in);
  reserve_like(work.elem_out, like.elem_out);
  reserve_like(work.by_block, like.by_block);
  reserve_like(work.block_start, like.block_start);
  reserve_like(work.glbl_rhs_prdct, like.glbl_rhs_prdct);
  reserve_like(work.partial, like.partial);
  reserve_like(work.scratch, like.scratch);
  reserve_like(work.rhs_bndry_h, like.rhs_bndry_h);
  reserve_like(work.soln_bndry, like.soln_bndry);
  reserve_like(work.part_rhs, like.part_rhs);
  reserve_like(work.part_soln, like.part_soln);
  reserve_like(work.solve.rows, like.solve.rows);
  reserve_like(work.solve.scratch, like.solve.scratch);
}

void stat_cond_real(std::span<const double> vect_glbl_rhs, std::span<double> vect_glbl_soln,
                    const StatCondSizes& sizes, DirectSolver& handle, const CsrMatrix& ahd,
                    const ElementBlocksView& blocks, std::span<const int> loc_bmap,
                    double& time_solve, bool elem_loop_parallel, StatCondWork& work) {
  const std::span<const double> rhs[1] = {vect_glbl_rhs};
  const std::span<double> soln[1] = {vect_glbl_soln};
  stat_cond_real_columns(rhs, soln, sizes, handle, ahd, blocks, loc_bmap, time_solve,
                         elem_loop_parallel, work);
}

void stat_cond_complex(std::span<const std::complex<double>> vect_glbl_rhs,
                       std::span<std::complex<double>> vect_glbl_soln, const StatCondSizes& sizes,
                       DirectSolver& handle, const CsrMatrix& ahd, const ElementBlocksView& blocks,
                       std::span<const int> loc_bmap, double& time_solve, StatCondWork& work) {
  const std::size_t ng = std::size_t(std::max(sizes.nglbl, 0));
  if (vect_glbl_rhs.size() < ng || vect_glbl_soln.size() < ng) refuse("inconsistent field sizes");
  grow_exactly(work.part_rhs, ng);
  grow_exactly(work.part_soln, ng);
  const std::span<const double> prhs(work.part_rhs.data(), ng);
  const std::span<double> psoln(work.part_soln.data(), ng);
  // The operators are real: the complex solve is the real solve of the real parts and
  // then of the imaginary parts, with the same factorisation.
  for (int part = 0; part < 2; ++part) {
    for (std::size_t i = 0; i < ng; ++i) {
      work.part_rhs[i] = part == 0 ? vect_glbl_rhs[i].real() : vect_glbl_rhs[i].imag();
      work.part_soln[i] = part == 0 ? vect_glbl_soln[i].real() : vect_glbl_soln[i].imag();
    }
    stat_cond_real(prhs, psoln, sizes, handle, ahd, blocks, loc_bmap, time_solve, false, work);
    for (std::size_t i = 0; i < ng; ++i) {
      if (part == 0) {
        vect_glbl_soln[i].real(work.part_soln[i]);
      } else {
        vect_glbl_soln[i].imag(work.part_soln[i]);
      }
    }
  }
}

}  // namespace dorun
